#include "crypto/encode_file_command.h"

#include <gtest/gtest.h>

#include "crypto/qxas_file.h"
#include "crypto/test_temp_dir.h"

namespace {

TEST(EncodedFileName, CutsAtTheLastDotOfTheWholePath) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/settings.xml", "/data/settings.qxas"},
        {"/data.d/settings", "/data.qxas"},
        {"archive.tar.xml", "archive.tar.qxas"},
        {"settings", "settings.qxas"},
        {"settings.", "settings.qxas"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodedFileName(c.path), c.expected) << c.path;
}

using EncodeFileCommandTest = TempDirTest;

TEST_F(EncodeFileCommandTest, EncodesBesideTheInput) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<alarmevent><mail label=\"Mail\"/></alarmevent>\n";
    WriteBytes(Path("alarmevent.xml"), xml);
    const std::string output = Path("alarmevent.qxas");
    EXPECT_EQ(EncodeFileCommand(Path("alarmevent.xml")), "File file '" + output + "' successfully encoded.\n");
    std::string text;
    ASSERT_TRUE(ReadQxasFile(output, text));
    EXPECT_EQ(text, xml);
    // Written with the encoder's short key.
    std::string plain;
    EXPECT_TRUE(DecodeQxas(ReadBytes(output), kQxasKeyLengthEncoder, plain));
    EXPECT_EQ(plain, xml);
}

TEST_F(EncodeFileCommandTest, ReportsWhatFailed) {
    EXPECT_EQ(EncodeFileCommand(Path("absent.xml")), "Failed to open file '" + Path("absent.xml") + "'.\n");
    WriteBytes(Path("empty.xml"), "");
    EXPECT_EQ(EncodeFileCommand(Path("empty.xml")), "Failed to open file '" + Path("empty.xml") + "'.\n");
    EXPECT_FALSE(std::filesystem::exists(Path("empty.qxas")));
    // The output name is taken by a directory.
    WriteBytes(Path("taken.xml"), "<a/>");
    std::filesystem::create_directory(Path("taken.qxas"));
    EXPECT_EQ(EncodeFileCommand(Path("taken.xml")), "Failed to save file '" + Path("taken.qxas") + "'.\n");
}

}  // namespace
