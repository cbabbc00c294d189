/*
 * Tests qxbz2_compress_file through the files it writes. Each produced archive is decoded with
 * bzlib's buffer decompressor and compared with the input bytes. The tests cover the naming rule
 * for a given and an empty output name, the replacement of a stale archive, and the single logged
 * message and emptied outputPath for three failures. All files are written and read through
 * CTempDir.
 */
#include "mail/bz2_compress.h"

#include "base/log.h"
#include "support/temp_dir.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The original bytes of a bzip2 file, or "<bad>" when it does not decode.
std::string Decompress(const std::string& compressed, size_t expectedSize)
{
    // The buffer holds one byte more than expected, so a result that decodes longer overflows it
    // and gives "<bad>". For example, an expected size of 9 gives a 10-byte buffer.
    std::string plain(expectedSize + 1, '\0');
    unsigned int length = static_cast<unsigned int>(plain.size());
    // length goes in as the buffer size and comes back as the decoded size. The final 0 and 0
    // select the normal-memory mode and no verbosity.
    const int result = BZ2_bzBuffToBuffDecompress(plain.data(), &length, const_cast<char*>(compressed.data()),
                                                  static_cast<unsigned int>(compressed.size()), 0, 0);
    if (result != BZ_OK)
        return "<bad>";
    // Trimming to the decoded length makes a result that is too short fail the comparison as well.
    plain.resize(length);
    return plain;
}

std::string LogText(size_t lines)
{
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "2025/01/02 03:04:05 board SN1234 level=" + std::to_string(i % 113) + "\n";
    return text;
}

TEST(Bz2CompressTest, CompressesToTheNameGivenWithBz2)
{
    struct Case {
        const char* name;
        std::string content;
    };
    // The three sizes follow different paths through the read loop: a zero-byte first read, a
    // single short read, and many full reads.
    const Case cases[] = {{"empty.log", ""}, {"small.log", "one line\n"}, {"large.log", LogText(40000)}};
    CTempDir dir;
    for (const Case& c : cases) {
        const std::string input = dir.WriteFile(c.name, c.content);
        // The name is given without ".bz2"; the function appends it.
        std::string output = dir.Join(std::string("out-") + c.name);
        ASSERT_TRUE(qxbz2_compress_file(input, output)) << c.name;
        EXPECT_EQ(output, dir.Join(std::string("out-") + c.name + ".bz2"));
        EXPECT_EQ(Decompress(dir.ReadFile(std::string("out-") + c.name + ".bz2"), c.content.size()), c.content);
        EXPECT_EQ(dir.ReadFile(c.name), c.content) << "the input stays as it was";
    }
}

TEST(Bz2CompressTest, EmptyOutputNameWritesBesideTheInputAndReplaces)
{
    CTempDir dir;
    const std::string input = dir.WriteFile("Ethernet_SN1234.log", "level=-3\n");
    // If the stale archive were kept, decoding on the last line would give "<bad>" instead of the
    // new text.
    dir.WriteFile("Ethernet_SN1234.log.bz2", "stale content of an older run");
    std::string output;
    ASSERT_TRUE(qxbz2_compress_file(input, output));
    EXPECT_EQ(output, input + ".bz2");
    // 9 is the length of "level=-3\n".
    EXPECT_EQ(Decompress(dir.ReadFile("Ethernet_SN1234.log.bz2"), 9), "level=-3\n");
}

TEST(Bz2CompressTest, FailuresAreLoggedAndLeaveNothing)
{
    CTempDir dir;
    std::vector<std::string> logged;
    // Only level-0 messages are kept, since each failure is expected to log exactly one of them.
    CLogCapture capture([&](int level, const std::string& text) {
        if (level == 0)
            logged.push_back(text);
    });
    struct Case {
        std::string input;
        std::string output;
        std::string message;
    };
    const std::string missing = dir.Join("missing.log");
    const std::string input = dir.WriteFile("present.log", "x");
    // The folders do not exist, so the exclusive create fails, and the message carries the name
    // with ".bz2" already appended.
    const std::string noFolder = dir.Join("no/such/folder/out");
    const Case cases[] = {
        {"", "", "qxbz2_compress_file invalid input file name"},
        {missing, dir.Join("out"), "qxbz2_compress_file '" + missing + "' not exist"},
        {input, noFolder, "qxbz2_compress_file can not create ouput file '" + noFolder + ".bz2'"},
    };
    for (const Case& c : cases) {
        logged.clear();
        std::string output = c.output;
        EXPECT_FALSE(qxbz2_compress_file(c.input, output));
        // Each failure must leave the caller's output name empty.
        EXPECT_EQ(output, "");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], c.message);
    }
    // The missing-input case fails before any ".bz2" name is made, so "out.bz2" must never appear.
    EXPECT_FALSE(std::filesystem::exists(dir.Join("out.bz2")));
}

}  // namespace
