/*
 * Tests the settings reader at three levels: single lines through ApplySettingsLine, whole streams
 * through ReadSettingsLines with its line and byte bounds, and the two file readers ReadSettings
 * and ReadDirectorySettings. The fixture gives each file test a fresh temporary tree, with "cwd"
 * made the current directory and QUORIX_APPDATA pointed at "appdata". That lets the local and
 * machine-wide files be written apart and the created directories be checked. Bound errors are
 * collected through a log capture that keeps only error lines starting with "Settings:".
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Lines go into one map in order, so later lines see the keys of earlier ones and overwrite them.
SettingsMap Apply(const std::vector<std::string>& lines) {
    SettingsMap settings;
    for (const std::string& line : lines) ApplySettingsLine(settings, line);
    return settings;
}

// A run in its own APPDATA and current directory.
class SettingsFileTest : public ::testing::Test {
protected:
    // The current directory changes for the whole process. TearDown puts it back before the
    // temporary tree is destroyed. cwd is read back from the filesystem rather than built from
    // dir, so the comparisons use the same path the reader gets.
    void SetUp() override {
        previous = fs::current_path();
        fs::create_directories(dir.Join("cwd"));
        fs::current_path(dir.Join("cwd"));
        cwd = fs::current_path().string();
        SetEnvironment("QUORIX_APPDATA", dir.Join("appdata"));
    }
    void TearDown() override { fs::current_path(previous); }
    CTempDir dir;
    fs::path previous;
    std::string cwd;
};

}  // namespace

TEST(SettingsLineTest, Syntax) {
    struct Case {
        std::vector<std::string> lines;
        SettingsMap expected;
    };
    // Each case starts from an empty map. The key is only trimmed, so "# LOG" is a key and not a
    // comment, and case is kept. A "%%" without a closing marker stays literal: "%%A%%%%A%%-%%A"
    // gives two references, then the text "-%%A". An absent reference inserts its key empty. A
    // "\r" cuts the line there, so "b\rc" gives "b".
    const Case cases[] = {
        {{"A = b \n"}, {{"A", "b"}}},
        {{"\tKEY\t=\t value with  blanks \t\r\n"}, {{"KEY", "value with  blanks"}}},
        {{"KEY=value=more"}, {{"KEY", "value=more"}}},
        {{"X=%%"}, {{"X", "%%"}}},
        {{"no equals sign", "", "# comment"}, {}},
        {{"# LOG=D:/logs"}, {{"# LOG", "D:/logs"}}},
        {{"cfg=/x"}, {{"cfg", "/x"}}},
        {{"RUN=/r", "CFG=%%RUN%%/config"}, {{"RUN", "/r"}, {"CFG", "/r/config"}}},
        {{"A=x%%UNDEFINED%%y"}, {{"A", "xy"}, {"UNDEFINED", ""}}},
        {{"A=1", "B=%%A%%%%A%%-%%A"}, {{"A", "1"}, {"B", "11-%%A"}}},
        // The inserted value is not expanded again.
        {{"P=%%", "Q=%%P%%B%%P%%"}, {{"P", "%%"}, {"Q", "%%B%%"}}},
        {{"A=1", "A=2"}, {{"A", "2"}}},
        {{"A=b\rc"}, {{"A", "b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Apply(c.lines), c.expected) << c.lines[0];
}

TEST(SettingsLineTest, LongLinesArriveInPieces) {
    CTempDir dir;
    // 511 characters, then the rest of the line as a piece of its own.
    const std::string line = "A=" + std::string(509, 'a') + "B=tail\n";
    // fgets fills 511 characters of the 512-byte buffer: "A=" and 509 'a'. The next read starts at
    // "B=tail", which becomes a key of its own. The six-byte string keeps its NUL, and
    // std::string(buffer) stops at it, so N gets "x" and "y" is lost. LAST shows that reading goes
    // on after that.
    const std::string path = dir.WriteFile("s.conf", line + std::string("N=x\0y\n", 6) + "LAST=1\n");
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    SettingsMap settings;
    ReadSettingsLines(settings, file);
    std::fclose(file);
    EXPECT_EQ(settings["A"], std::string(509, 'a'));
    EXPECT_EQ(settings["B"], "tail");
    EXPECT_EQ(settings["N"], "x");  // a NUL byte ends the line
    EXPECT_EQ(settings["LAST"], "1");
}

// Reads the text as a settings file, with the error lines it logs.
SettingsMap ReadText(const std::string& text, std::vector<std::string>& errors) {
    // Only level-0 lines starting "Settings:" are kept, so other log output cannot change the
    // error counts the tests assert.
    CLogCapture capture([&](int level, const std::string& line) {
        if (level == 0 && line.rfind("Settings:", 0) == 0) errors.push_back(line);
    });
    CTempDir dir;
    FILE* file = std::fopen(dir.WriteFile("s.conf", text).c_str(), "rb");
    SettingsMap settings;
    ReadSettingsLines(settings, file);
    std::fclose(file);
    return settings;
}

TEST(SettingsLineTest, ValuesThatDoubleStopAtTheBound) {
    // Each line doubles A: without a bound forty lines need a terabyte.
    std::string text = "A=x\n";
    // A starts at one byte and doubles with each line. After 16 lines it is 65536 bytes, exactly
    // kMaxSettingsValue, which is still accepted. The 17th line passes the bound on its second
    // reference and is refused, and so is each later one, so A stays at 65536.
    for (int i = 0; i < 40; ++i) text += "A=%%A%%%%A%%\n";
    text += "AFTER=%%A%%\n";
    // Text around a reference counts too.
    text += "B=%%A%%x\nC=x%%A%%\n";
    std::vector<std::string> errors;
    SettingsMap settings = ReadText(text, errors);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "Settings: the value of 'A' is longer than 65536 bytes; the line is ignored");
    // The last value that fitted stays, and the lines after still apply.
    EXPECT_EQ(settings["A"].size(), kMaxSettingsValue);
    // At exactly the bound, a single reference to A still fits.
    EXPECT_TRUE(settings["AFTER"] == settings["A"]);
    // B and C were never set, so their refused lines leave them absent. B reaches 65537 bytes
    // through the x after its reference, C through the x before it.
    EXPECT_EQ(settings.count("B") + settings.count("C"), 0u);
}

TEST(SettingsLineTest, LinesPastTheBoundAreIgnored) {
    const std::string lineCount = [] {
        std::string text;
        // i runs from 0 to 1000 inclusive, giving 1001 lines. The 1001st read passes
        // kMaxSettingsLines, so K1000 is never applied.
        for (size_t i = 0; i <= kMaxSettingsLines; ++i) text += "K" + std::to_string(i) + "=v\n";
        return text;
    }();
    // Fewer lines, but longer ones.
    std::string byteCount;
    while (byteCount.size() <= kMaxSettingsBytes) byteCount += "X=" + std::string(508, 'x') + "\n";
    byteCount += "LATE=1\n";
    // Reading stops at the first bound passed, so each text logs exactly one error.
    for (const std::string& text : {lineCount, byteCount}) {
        std::vector<std::string> errors;
        SettingsMap settings = ReadText(text, errors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Settings: file longer than 1000 lines or 262144 bytes; the rest is ignored");
        EXPECT_EQ(settings.count("LATE") + settings.count("K1000"), 0u);
    }
}

TEST_F(SettingsFileTest, NoFileGivesDefaultsUnderTheCurrentDirectory) {
    SettingsMap settings;
    ReadSettings(settings);
    EXPECT_EQ(settings["RUN"], cwd);
    EXPECT_EQ(settings["CFG"], cwd + "/cfg");
    EXPECT_EQ(settings["DATA"], cwd + "/data");
    EXPECT_EQ(settings["LOG"], cwd + "/log");
    EXPECT_EQ(settings["ALLUSERCFG"], dir.Join("appdata/quorix/Vigilux"));
    for (const char* name : {"cfg", "data", "log"}) EXPECT_TRUE(fs::is_directory(cwd + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.Join("appdata/quorix/Vigilux")));
}

// Only the machine-wide file exists, so it is the one read. ALLUSERCFG is set before any file is
// read, so RUN can refer to it. The DATA and LOG defaults then follow the new RUN.
TEST_F(SettingsFileTest, MachineWideFileAndReferences) {
    dir.WriteFile("appdata/quorix/quorixvigilux.conf", "RUN=%%ALLUSERCFG%%\nCFG=%%RUN%%/config\n");
    SettingsMap settings;
    ReadSettings(settings);
    const std::string vigilux = dir.Join("appdata/quorix/Vigilux");
    EXPECT_EQ(settings["RUN"], vigilux);
    EXPECT_EQ(settings["CFG"], vigilux + "/config");
    EXPECT_EQ(settings["DATA"], vigilux + "/data");
    EXPECT_EQ(settings["LOG"], vigilux + "/log");
    EXPECT_TRUE(fs::is_directory(vigilux + "/config"));
    EXPECT_TRUE(fs::is_directory(vigilux + "/log"));
}

// The local file replaces the machine-wide one whole; nothing is merged. EXTRA is absent, and DATA
// falls back to its default.
TEST_F(SettingsFileTest, FileInTheCurrentDirectoryHidesTheMachineWideOne) {
    dir.WriteFile("appdata/quorix/quorixvigilux.conf", "DATA=" + dir.Join("wide") + "\nEXTRA=1\n");
    dir.WriteFile("cwd/quorixvigilux.conf", "LOG=" + dir.Join("mylog") + "\n");
    SettingsMap settings;
    ReadSettings(settings);
    EXPECT_EQ(settings["LOG"], dir.Join("mylog"));
    EXPECT_EQ(settings["DATA"], cwd + "/data");
    EXPECT_EQ(settings.count("EXTRA"), 0u);
}

// An empty value still counts as present, so SetDefault leaves it empty and no directory is made
// for it.
TEST_F(SettingsFileTest, KeyPresentButEmptyKeepsItsValue) {
    dir.WriteFile("cwd/quorixvigilux.conf", "LOG=\nCFG=%%EMPTY%%\n");
    SettingsMap settings;
    ReadSettings(settings);
    EXPECT_EQ(settings["LOG"], "");
    EXPECT_EQ(settings["CFG"], "");
    EXPECT_EQ(settings["EMPTY"], "");
    EXPECT_EQ(settings["DATA"], cwd + "/data");
}

TEST_F(SettingsFileTest, DirectorySettings) {
    SettingsMap defaults;
    ReadDirectorySettings(defaults);
    EXPECT_EQ(defaults, (SettingsMap{{"RUN", cwd}, {"LOG", cwd + "/log"}}));

    // Only APPDATA/quorix is looked at, never the current directory.
    dir.WriteFile("cwd/quorixdirs.conf", "LOG=/ignored\n");
    // The copy in cwd is not read. LOG is built from the RUN read here.
    dir.WriteFile("appdata/quorix/quorixdirs.conf", "RUN=/srv/quorix\n");
    SettingsMap settings;
    ReadDirectorySettings(settings);
    EXPECT_EQ(settings, (SettingsMap{{"RUN", "/srv/quorix"}, {"LOG", "/srv/quorix/log"}}));
    // ReadDirectorySettings only names directories; it never creates them.
    EXPECT_FALSE(fs::exists("/srv/quorix"));
}
