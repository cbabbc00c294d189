/*
 * Checks the path helpers with case tables, then checks directory creation, the durable writer,
 * copying, deleting and reading against files under a CTempDir. LogLines records the logged texts,
 * so a test can assert which messages a call produced, such as the ResolvePath complaint or the
 * refusal of empty content. Each test makes its own CTempDir, so no test depends on files that
 * another one left behind.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "support/temp_dir.h"

namespace {

// Collects the texts logged while it lives.
struct LogLines {
    // Filled by the capture callback. The capture is declared after it, so it is built after this
    // vector and destroyed before it.
    std::vector<std::string> lines;
    CLogCapture capture{[this](int, const std::string& text) { lines.push_back(text); }};
    // Substring match, so a test can look for a message without the surrounding text.
    bool Contains(const std::string& text) const {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(FilesTest, ResolvePath) {
    struct Case {
        std::string base, relative, expected;
        bool bad;
    };
    // In "../../x" from "/data", the first ".." removes "data" and the second has nothing left to
    // remove, so the complaint is logged and the "/" built so far is returned without "x".
    // Backslashes act like '/', and "." parts and doubled separators are dropped.
    const Case cases[] = {
        {"/data", "../logs", "/logs/", false},
        {"/data", "/x/y", "/x/y", false},
        {"/data", "./sub/./deeper", "/data/sub/deeper/", false},
        {"/data/", "sub//deeper/", "/data/sub/deeper/", false},
        {"/data", "..\\logs", "/logs/", false},
        {"/data", "../../x", "/", true},
        {"/data", "", "/data", false},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so one case's complaint cannot count for the next.
        LogLines log;
        EXPECT_EQ(ResolvePath(c.base, c.relative), c.expected) << c.base << " + " << c.relative;
        EXPECT_EQ(log.Contains("Bad relative directory request !!!"), c.bad) << c.relative;
    }
}

TEST(FilesTest, ResolvePathWithoutBaseStartsFromTheCurrentDirectory) {
    const std::string cwd = std::filesystem::current_path().string();
    // Built with JoinPath, so the expectation holds in any working directory and includes the
    // separator that ResolvePath adds at the end.
    EXPECT_EQ(ResolvePath("", "x"), JoinPath(cwd, "x/"));
}

TEST(FilesTest, SplitPath) {
    struct Case {
        std::string path, directory, name;
        bool result;
    };
    // Doubled separators before the name are dropped, backslashes come back as '/', a leading "//"
    // is kept, and "/file" gives an empty directory but still returns true.
    const Case cases[] = {
        {"/dir//file.txt", "/dir", "file.txt", true},
        {"C:/dir//file.txt", "C:/dir", "file.txt", true},
        {"a\\b\\c.log", "a/b", "c.log", true},
        {"//server/share/f", "//server/share", "f", true},
        {"file.txt", "", "file.txt", false},
        {"/file", "", "file", true},
    };
    for (const Case& c : cases) {
        // Outputs start as "unset", so the "file.txt" case shows that a false result still sets
        // the directory to empty.
        std::string directory = "unset", name = "unset";
        EXPECT_EQ(SplitPath(c.path, directory, name), c.result) << c.path;
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    std::string directory = "keep", name = "keep";
    EXPECT_TRUE(SplitPath("", directory, name));
    EXPECT_EQ(directory + name, "keepkeep");
}

TEST(FilesTest, JoinPathPutsExactlyOneSeparator) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
}

TEST(FilesTest, MakeDirsCreatesEveryComponent) {
    CTempDir dir;
    EXPECT_TRUE(MakeDirs(false, dir.Join("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Join("a/b/c")));

    EXPECT_TRUE(MakeDirs(true, dir.Join("x/y/file.xml")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Join("x/y")));
    EXPECT_FALSE(std::filesystem::exists(dir.Join("x/y/file.xml")));

    // A name with no directory part has nothing to create, so this returns true.
    EXPECT_TRUE(MakeDirs(true, "file.xml"));
    dir.WriteFile("plain", "x");
    // Fails because "plain" is a regular file and cannot hold "sub".
    EXPECT_FALSE(MakeDirs(false, dir.Join("plain/sub")));
}

TEST(FilesTest, FileWriteNoCacheWritesExactContent) {
    CTempDir dir;
    // Sizes below, at and above 4096 bytes, each written over the same file.
    for (size_t size : {size_t{100}, size_t{4096}, size_t{5000}}) {
        const std::string path = dir.Join("state.xml");
        const std::string content(size, 'x');
        EXPECT_TRUE(FileWrite_NoCache(path, content));
        EXPECT_EQ(dir.ReadFile("state.xml"), content);
    }
    // No temporary file is left beside it.
    int entries = 0;
    // Counts every entry; only state.xml may remain.
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(FilesTest, FileWriteNoCacheWithEmptyContentKeepsTheTarget) {
    CTempDir dir;
    const std::string path = dir.WriteFile("state.xml", "old");
    LogLines log;
    EXPECT_FALSE(FileWrite_NoCache(path, ""));
    // The log line names the path and the zero size.
    EXPECT_TRUE(log.Contains("FileWrite_NoCache " + path + " with size 0"));
    EXPECT_EQ(dir.ReadFile("state.xml"), "old");
}

TEST(FilesTest, FileWriteNoCacheReportsAMissingDirectory) {
    CTempDir dir;
    LogLines log;
    EXPECT_FALSE(FileWrite_NoCache(dir.Join("missing/state.xml"), "data"));
    // Only the prefix up to ": " is checked, because the system's error text after it may vary.
    EXPECT_TRUE(log.Contains("FileWrite_NoCache: can not create file " + dir.Join("missing/state.xml") + ": "));
}

TEST(FilesTest, FileWriteNoCacheAppliesTheMode) {
    CTempDir dir;
    ASSERT_TRUE(FileWrite_NoCache(dir.Join("config.qxas"), "data", FileSharing::OwnerAndGroup));
    namespace fs = std::filesystem;
    const fs::perms mode = fs::status(dir.Join("config.qxas")).permissions();
    // OwnerAndGroup gives 0660, while the default FileSharing::Private gives 0640.
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    // State files and copies: nobody else reads them.
    ASSERT_TRUE(FileWrite_NoCache(dir.Join("alarms.xml"), "data"));
    ASSERT_TRUE(CopyFile(dir.Join("alarms.xml"), dir.Join("copy.xml")));
    for (const char* name : {"alarms.xml", "copy.xml"})
        EXPECT_EQ(fs::status(dir.Join(name)).permissions(), fs::perms(0640)) << name;
}

TEST(FilesTest, CopyTreeAndDeleteTree) {
    CTempDir dir;
    dir.WriteFile("src/a.txt", "A");
    dir.WriteFile("src/sub/b.txt", "B");
    EXPECT_TRUE(CopyTree(dir.Join("src"), dir.Join("dst")));
    EXPECT_EQ(dir.ReadFile("dst/a.txt"), "A");
    EXPECT_EQ(dir.ReadFile("dst/sub/b.txt"), "B");
    // A missing source makes the copy fail.
    EXPECT_FALSE(CopyTree(dir.Join("absent"), dir.Join("dst2")));

    EXPECT_TRUE(DeleteTree(dir.Join("dst")));
    EXPECT_FALSE(FileExists(dir.Join("dst")));
    // An empty directory name is refused.
    EXPECT_FALSE(DeleteTree(""));
}

TEST(FilesTest, ReadWholeFile) {
    CTempDir dir;
    std::string content = "keep";
    EXPECT_FALSE(ReadWholeFile(dir.Join("absent"), content));
    EXPECT_EQ(content, "keep");
    // An embedded NUL byte must come back with the full length of 3.
    dir.WriteFile("f", std::string("a\0b", 3));
    EXPECT_TRUE(ReadWholeFile(dir.Join("f"), content));
    EXPECT_EQ(content, std::string("a\0b", 3));
}

TEST(FilesTest, TempDirectoryEndsWithTheSeparator) {
    EXPECT_EQ(TempDirectory().back(), kPathSeparator);
}
