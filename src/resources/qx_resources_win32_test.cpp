// The icon library and the program's resources, read the way a consumer
// reads them: qxResources.dll loaded as a data file, its icon groups and
// their images found by name and number in language 1033 and decoded by the
// system; the library loaded and unloaded as code; the program's version
// through the version API.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every resource is looked up in US English only, and ExpectGroup checks that this is each group's
// only language.
const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

struct Image {
    int side;
    int depth;
};

// Shared tails of the image lists, largest first: four 8-bit images, then nine 32-bit ones from
// 256 down to 16 pixels.
const std::vector<Image> kSmall8 = {{48, 8}, {32, 8}, {24, 8}, {16, 8}};
const std::vector<Image> kTrueColour = {{256, 32}, {128, 32}, {96, 32}, {72, 32}, {64, 32},
                                        {48, 32},  {32, 32},  {24, 32}, {16, 32}};

// head is taken by value so a braced list can start it; the result is head, then a, then b.
std::vector<Image> Join(std::vector<Image> head, const std::vector<Image>& a, const std::vector<Image>& b)
{
    head.insert(head.end(), a.begin(), a.end());
    head.insert(head.end(), b.begin(), b.end());
    return head;
}

// The build passes the files' paths as the build machine names them; Wine
// sees its root as drive Z:.
std::wstring WindowsPath(const char* path)
{
    std::string text(path);
    // Only absolute POSIX paths are rewritten, so /a/b becomes Z:\a\b; other paths pass through
    // unchanged.
    if (!text.empty() && text[0] == '/') {
        text = "Z:" + text;
        for (char& c : text)
            if (c == '/')
                c = '\\';
    }
    return std::wstring(text.begin(), text.end());
}

#pragma pack(push, 2)
// One icon-group directory entry. pack(2) keeps its size at 14 bytes; without it the DWORD would
// round the size up to 16 and the offsets into the directory would be wrong.
struct GroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

std::string ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    // Matches the language exactly. A missing resource gives an empty string, which the callers'
    // size checks then report.
    HRSRC found = FindResourceExW(module, type, name, kEnglishUs);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names)
{
    auto* list = reinterpret_cast<std::vector<std::wstring>*>(names);
    // Numbered names are written as '#' plus the number, so the string name "0" and the number 2
    // ("#2") stay distinct in the lists.
    list->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name)) : name);
    return TRUE;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages)
{
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

std::vector<std::wstring> Names(HMODULE module, LPCWSTR type)
{
    std::vector<std::wstring> names;
    EnumResourceNamesW(module, type, CollectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

// Checks one icon group: its images in order, numbered from first_id on,
// each found as an icon resource of its size and depth that the system
// turns into an icon.
void ExpectGroup(HMODULE module, LPCWSTR group, const std::vector<Image>& images, int first_id)
{
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module, RT_GROUP_ICON, group, CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{kEnglishUs});

    std::string directory = ResourceBytes(module, RT_GROUP_ICON, group);
    // The directory starts with three WORDs (reserved, type, count), so it needs at least 6 bytes.
    ASSERT_GE(directory.size(), 6u);
    WORD header[3];
    std::memcpy(header, directory.data(), sizeof header);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 1);
    ASSERT_EQ(header[2], images.size());
    // Exactly the header plus one entry per image; for example, 14 images take 6 + 14 * 14 = 202
    // bytes.
    ASSERT_EQ(directory.size(), 6 + images.size() * sizeof(GroupEntry));
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        GroupEntry entry;
        std::memcpy(&entry, directory.data() + 6 + i * sizeof entry, sizeof entry);
        const Image& want = images[i];
        // A byte cannot hold 256, so 0 stands for that size.
        EXPECT_EQ(entry.width, want.side == 256 ? 0 : want.side);
        EXPECT_EQ(entry.height, want.side == 256 ? 0 : want.side);
        EXPECT_EQ(entry.bits, want.depth);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.id, first_id + static_cast<int>(i));

        std::string image = ResourceBytes(module, RT_ICON, MAKEINTRESOURCEW(entry.id));
        // Each icon resource must be exactly the size its directory entry records.
        ASSERT_EQ(image.size(), entry.bytes);
        if (want.side == 256) {
            EXPECT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "256x256 is stored as PNG";
        } else {
            BITMAPINFOHEADER bitmap;
            ASSERT_GE(image.size(), sizeof bitmap);
            std::memcpy(&bitmap, image.data(), sizeof bitmap);
            EXPECT_EQ(bitmap.biWidth, want.side);
            EXPECT_EQ(bitmap.biHeight, 2 * want.side) << "a bitmap with its AND mask below";
            EXPECT_EQ(bitmap.biBitCount, want.depth);
        }
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()), static_cast<DWORD>(image.size()),
                                              TRUE, 0x00030000, want.side, want.side, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << "the system does not decode it";
        if (icon)
            DestroyIcon(icon);
    }
}

void ExpectAsInvokerManifest(HMODULE module, int id)
{
    std::string manifest = ResourceBytes(module, RT_MANIFEST, MAKEINTRESOURCEW(id));
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\""), std::string::npos)
        << manifest;
}

class ResourceLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded as a data file, so the entry point does not run and only the resources are read.
        module_ = LoadLibraryExW(WindowsPath(QV_RESOURCES_DLL).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << "cannot load " << QV_RESOURCES_DLL << " as a data file: " << GetLastError();
    }
    void TearDown() override
    {
        if (module_)
            FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_F(ResourceLibrary, HoldsThreeIconGroupsOfFortyImages)
{
    EXPECT_EQ(Names(module_, RT_GROUP_ICON), (std::vector<std::wstring>{L"0", L"#1", L"#2"}));
    std::vector<std::wstring> images = Names(module_, RT_ICON);
    // Group 0 holds 1 + 4 + 9 = 14 images and groups 1 and 2 hold 13 each, which makes 40,
    // numbered 1 to 40.
    ASSERT_EQ(images.size(), 40u);
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(images[i], L"#" + std::to_wstring(i + 1));
}

TEST_F(ResourceLibrary, EachGroupHasItsImagesSizesDepthsAndNumbers)
{
    struct Case {
        LPCWSTR group;
        std::vector<Image> images;
        int first_id;
    };
    // The first ids follow from those counts: group 0 uses 1 to 14, group 1 uses 15 to 27 and
    // group 2 uses 28 to 40.
    const Case cases[] = {
        {L"0", Join({{256, 8}}, kSmall8, kTrueColour), 1},
        {MAKEINTRESOURCEW(1), Join({}, kSmall8, kTrueColour), 15},
        {MAKEINTRESOURCEW(2), Join({}, kSmall8, kTrueColour), 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(IS_INTRESOURCE(c.group) ? "group " + std::to_string(reinterpret_cast<uintptr_t>(c.group))
                                             : std::string("group \"0\""));
        ExpectGroup(module_, c.group, c.images, c.first_id);
    }
}

TEST_F(ResourceLibrary, CarriesTheAsInvokerManifest)
{
    // The library's manifest is resource 2, while the program's is resource 1.
    ExpectAsInvokerManifest(module_, 2);
}

TEST(ResourceLibraryFile, LoadsAndUnloadsAsCodeAndExportsNothing)
{
    std::wstring path = WindowsPath(QV_RESOURCES_DLL);
    // Loaded as code, so the entry point runs; if it returned FALSE, the load would fail and this
    // would be null.
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "the entry point refused the load: " << GetLastError();

    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // Reads the headers as 64-bit ones; a nonzero entry address shows the entry point was linked
    // in.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    EXPECT_NE(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    // The linker may leave an empty export directory; it must name nothing.
    const IMAGE_DATA_DIRECTORY& exports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exports.Size != 0) {
        const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports.VirtualAddress);
        EXPECT_EQ(directory->NumberOfFunctions, 0u);
        EXPECT_EQ(directory->NumberOfNames, 0u);
    }

    // Goes through the module loaded as code: numbered group 1 must yield a 32-pixel icon.
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    if (icon)
        DestroyIcon(icon);
    EXPECT_TRUE(FreeLibrary(module));
    // Freeing the only reference must remove the module from the process.
    EXPECT_EQ(GetModuleHandleW(L"qxResources.dll"), nullptr);
}

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty program path means no program was built, so these tests are skipped.
        if (std::strlen(QV_PROGRAM_FILE) == 0)
            GTEST_SKIP() << "QuorixVigilux.exe is not part of this build";
        path_ = WindowsPath(QV_PROGRAM_FILE);
    }
    std::wstring path_;
};

TEST_F(ProgramResources, IconGroupAndManifest)
{
    HMODULE module = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Names(module, RT_GROUP_ICON), std::vector<std::wstring>{L"0"});
    // The program's group 0 starts with two 256-pixel images (4-bit and 8-bit), so it has 15
    // images numbered from 1.
    ExpectGroup(module, L"0", Join({{256, 4}, {256, 8}}, kSmall8, kTrueColour), 1);
    ExpectAsInvokerManifest(module, 1);
    FreeLibrary(module);
}

TEST_F(ProgramResources, VersionFromTheProjectVersion)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(QV_VERSION_MINOR, QV_VERSION_MAJOR));
    // The patch number is the fourth part of the file version and the third part is 0, matching
    // the text major.minor.0.patch checked below.
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(QV_VERSION_PATCH, 0));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(QV_VERSION_MINOR, QV_VERSION_MAJOR));
    // The product version carries no patch, so its low half is 0.
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    auto text = [&](const wchar_t* key) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        // A missing key gives an empty string, which then fails the comparison.
        if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) || !value)
            return std::wstring();
        return std::wstring(value);
    };
    const std::wstring major = std::to_wstring(QV_VERSION_MAJOR), minor = std::to_wstring(QV_VERSION_MINOR);
    EXPECT_EQ(text(L"ProductVersion"), major + L"." + minor);
    EXPECT_EQ(text(L"FileVersion"), major + L"." + minor + L".0." + std::to_wstring(QV_VERSION_PATCH));
}

}  // namespace
