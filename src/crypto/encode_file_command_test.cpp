/*
 * Tests the output naming rule, then the encode command end to end in a temporary directory. The
 * cases are a successful encode that reads back both through the generic reader and under the
 * encoder's key length, the open and save failures, and refusal of non-XML input with nothing
 * written.
 */
#include "crypto/encode_file_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/qxas_file.h"
#include "support/temp_dir.h"

namespace {

TEST(EncodedFileName, CutsAtTheLastDotOfTheWholePath) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // The cut is at the last dot of the whole path, so a dot in a directory name counts when the
    // file name has none. A trailing dot just leaves the name without a dot.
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

class EncodeFileCommandTest : public ::testing::Test {
protected:
    // Builds paths inside the per-test temporary directory held by m_dir.
    std::string Path(const std::string& name) const { return m_dir.Join(name); }
    CTempDir m_dir{"qv-crypto"};
};

TEST_F(EncodeFileCommandTest, EncodesBesideTheInput) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<alarmevent><mail label=\"Mail\"/></alarmevent>\n";
    m_dir.WriteFile("alarmevent.xml", xml);
    const std::string output = Path("alarmevent.qxas");
    EXPECT_EQ(EncodeFileCommand(Path("alarmevent.xml")), "File file '" + output + "' successfully encoded.\n");
    std::string text;
    // ReadQxasFile tries both key lengths, so it cannot show which one was used; the direct decode
    // below does.
    ASSERT_TRUE(ReadQxasFile(output, text));
    EXPECT_EQ(text, xml);
    // Written with the encoder's short key.
    std::string plain;
    EXPECT_TRUE(DecodeQxas(m_dir.ReadFile("alarmevent.qxas"), kQxasKeyLengthEncoder, plain));
    EXPECT_EQ(plain, xml);
}

TEST_F(EncodeFileCommandTest, ReportsWhatFailed) {
    EXPECT_EQ(EncodeFileCommand(Path("absent.xml")), "Failed to open file '" + Path("absent.xml") + "'.\n");
    m_dir.WriteFile("empty.xml", "");
    // An empty input reports the open failure and leaves no container behind.
    EXPECT_EQ(EncodeFileCommand(Path("empty.xml")), "Failed to open file '" + Path("empty.xml") + "'.\n");
    EXPECT_FALSE(std::filesystem::exists(Path("empty.qxas")));
    // The output name is taken by a directory.
    m_dir.WriteFile("taken.xml", "<a/>");
    // A directory standing at the output name makes the write fail, which produces the save
    // failure message.
    std::filesystem::create_directory(Path("taken.qxas"));
    EXPECT_EQ(EncodeFileCommand(Path("taken.xml")), "Failed to save file '" + Path("taken.qxas") + "'.\n");
}

TEST_F(EncodeFileCommandTest, RefusesWhatIsNotXmlAndWritesNothing) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"<config>\n<SN1>\n</config>\n", "mismatched element (XMLElement name=SN1) at line 2"},
        {"MAIL_SERVER=smtp.example.org\n", "error parsing text at line 1"},
    };
    for (const Case& c : cases) {
        m_dir.WriteFile("broken.xml", c.text);
        // Seeded with Encoded, so the check shows that the command overwrote it.
        EncodeFileOutcome outcome = EncodeFileOutcome::Encoded;
        EXPECT_EQ(EncodeFileCommand(Path("broken.xml"), &outcome),
                  "File '" + Path("broken.xml") + "' is not a valid XML document: " + c.problem + ".\n");
        EXPECT_EQ(outcome, EncodeFileOutcome::NotXml);
        // Refusal happens before any write, so no container exists afterwards.
        EXPECT_FALSE(std::filesystem::exists(Path("broken.qxas")));
    }
}

}  // namespace
