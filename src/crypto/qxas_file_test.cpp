/*
 * Exercises the qxas container from both ends: WriteQxasFile, EncodeToQxas and EncodeQxas produce
 * bytes, and ReadQxasFile and DecodeQxas must give back exactly the original XML or fail with
 * empty output. Fixture tests each get their own CTempDir and either write through the API or
 * plant raw bytes with m_dir.WriteFile. The layout checked here is a 4-byte magic, a 4-byte
 * marker, a 4-byte little-endian length, the data enciphered in 8-byte blocks, and the marker
 * again at the end; an older form lacks both markers. Injected disk faults, random bytes and the
 * openssl command line probe the same functions from outside.
 */
#include "crypto/qxas_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kXml = "<?xml version=\"1.0\"?>\n<config ratelimit_count=\"5\"><server/></config>\n";

class QxasFileTest : public ::testing::Test {
protected:
    // Builds a path inside this test's own directory.
    std::string Path(const std::string& name) const { return m_dir.Join(name); }
    CTempDir m_dir{"qv-crypto"};
};

TEST_F(QxasFileTest, WrittenFileHasContainerLayoutAndReadsBack) {
    const std::string path = Path("config.qxas");
    ASSERT_TRUE(WriteQxasFile(path, kXml));
    const std::string bytes = m_dir.ReadFile("config.qxas");
    // kXml is 69 bytes, rounded up to 72; with the 12 header bytes and the 4-byte end marker the
    // file is 88 bytes.
    const size_t padded = (kXml.size() + 7) / 8 * 8;
    ASSERT_EQ(bytes.size(), 4 + 4 + 4 + padded + 4);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x01qasQXMC", 8));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "QXMC");
    // Only read and write for owner and group; any other bit, execute included, fails the test.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);

    std::string text;
    ASSERT_TRUE(ReadQxasFile(path, text));
    EXPECT_EQ(text, kXml);
}

TEST_F(QxasFileTest, SizesFollowThePadding) {
    // 5 bytes: 4 + 8 enciphered; 16 bytes: no padding block.
    EXPECT_EQ(EncodeQxas("abcde", kQxasKeyLengthProgram).size(), 24u);
    // 16 bytes fill exactly two blocks: 12 + 16 + 4 = 32.
    EXPECT_EQ(EncodeQxas(std::string(16, 'a'), kQxasKeyLengthProgram).size(), 32u);
    // An empty document encodes to nothing, and writing it fails before any file is created.
    EXPECT_TRUE(EncodeQxas("", kQxasKeyLengthProgram).empty());
    EXPECT_FALSE(WriteQxasFile(Path("empty.qxas"), ""));
    EXPECT_FALSE(fs::exists(Path("empty.qxas")));
}

TEST_F(QxasFileTest, EncoderFileReadsWithTheShortKey) {
    const std::string path = Path("encoded.qxas");
    ASSERT_TRUE(EncodeToQxas(path, kXml));
    std::string plain;
    // The encoder's key length gives bytes that the program key length does not turn back into the
    // XML, yet ReadQxasFile below still reads them.
    EXPECT_FALSE(DecodeQxas(m_dir.ReadFile("encoded.qxas"), kQxasKeyLengthProgram, plain) && plain == kXml);
    std::string text;
    ASSERT_TRUE(ReadQxasFile(path, text));
    EXPECT_EQ(text, kXml);
}

TEST_F(QxasFileTest, OlderContainerWithoutMarkersReads) {
    const std::string modern = EncodeQxas(kXml, kQxasKeyLengthProgram);
    // Keeps the magic, then drops the front marker and the end marker: the length word and the
    // blocks follow the magic directly.
    const std::string older = modern.substr(0, 4) + modern.substr(8, modern.size() - 12);
    const std::string path = Path("older.qxas");
    m_dir.WriteFile("older.qxas", older);
    std::string text;
    ASSERT_TRUE(ReadQxasFile(path, text));
    EXPECT_EQ(text, kXml);
}

TEST_F(QxasFileTest, RewriteReplacesTheWholeFile) {
    const std::string path = Path("config.qxas");
    // The first document is over 4000 bytes; the shorter second write must leave none of its
    // trailing bytes behind.
    ASSERT_TRUE(WriteQxasFile(path, std::string(4000, ' ') + kXml));
    ASSERT_TRUE(WriteQxasFile(path, kXml));
    std::string text;
    ASSERT_TRUE(ReadQxasFile(path, text));
    EXPECT_EQ(text, kXml);
}

TEST_F(QxasFileTest, FailedWriteLeavesNothing) {
    EXPECT_FALSE(WriteQxasFile(Path("missing/dir/config.qxas"), kXml));
    // A failed write with a missing parent creates none of the missing directories.
    EXPECT_FALSE(fs::exists(Path("missing")));
    // A directory in the way of the target is not replaced.
    fs::create_directory(Path("taken"));
    EXPECT_FALSE(WriteQxasFile(Path("taken"), kXml));
    EXPECT_TRUE(fs::is_directory(Path("taken")));
}

// The disk fails at any step of a write: the configuration read back is the
// previous one, whole, and nothing is left beside it.
TEST_F(QxasFileTest, DiskFaultsKeepThePreviousConfiguration) {
    ASSERT_TRUE(WriteQxasFile(Path("config.qxas"), kXml));
    // Four operations times three errors give twelve failed writes, each followed by a full read
    // of the earlier document.
    for (FileOperation operation : {FileOperation::Open, FileOperation::Write, FileOperation::Sync, FileOperation::Rename}) {
        for (int error : {ENOSPC, EIO, EACCES}) {
            InjectFileFault(operation, 1, error);
            EXPECT_FALSE(WriteQxasFile(Path("config.qxas"), "<config><changed/></config>"));
            std::string text;
            ASSERT_TRUE(ReadQxasFile(Path("config.qxas"), text));
            EXPECT_EQ(text, kXml);
        }
    }
    // Exactly one entry remains, config.qxas itself, so no failed write left a temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), {}), 1);
}

TEST_F(QxasFileTest, UnreadableOrNonXmlFilesFail) {
    std::string text = "stale";
    EXPECT_FALSE(ReadQxasFile(Path("absent.qxas"), text));
    // A failed read empties the output even when it held text before.
    EXPECT_TRUE(text.empty());
    // Deciphers fine, but is no XML document with a root element.
    m_dir.WriteFile("plain.qxas", EncodeQxas("just some text", kQxasKeyLengthProgram));
    EXPECT_FALSE(ReadQxasFile(Path("plain.qxas"), text));
    EXPECT_TRUE(text.empty());
}

TEST(QxasDecode, RejectsMalformedContainers) {
    const std::string good = EncodeQxas("0123456789", kQxasKeyLengthProgram);  // 4+4+4+16+4 bytes
    // The length word and the enciphered blocks, without magic, markers or end marker; the
    // older-container cases are built from it.
    const std::string payload = good.substr(8, good.size() - 12);
    // Overwrites the length word at offset 8, least significant byte first.
    auto withLength = [&](uint32_t length) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = static_cast<char>(length >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"magic only", std::string("\x01qa", 3)},
        {"wrong magic", std::string("\x02qas", 4) + good.substr(4)},
        {"magic without payload", std::string("\x01qas", 4)},
        {"markers only", std::string("\x01qasQXMC", 8)},
        {"overlapping markers", std::string("\x01qasQXMC", 8) + "MC"},
        {"both markers, nothing between", std::string("\x01qasQXMCQXMC", 12)},
        {"payload shorter than the length", std::string("\x01qasQXMC\x0a\x00QXMC", 14)},
        {"length without data", std::string("\x01qasQXMC\x0a\x00\x00\x00QXMC", 16)},
        {"missing end marker", good.substr(0, good.size() - 4)},
        {"damaged end marker", good.substr(0, good.size() - 1) + "X"},
        {"length larger than the data", withLength(17)},
        {"absurd length", withLength(0xFFFFFFFF)},
        {"zero length", withLength(0)},
        {"older container, length without data", std::string("\x01qas\x05\x00\x00\x00", 8)},
        {"older container, partial block", std::string("\x01qas", 4) + payload.substr(0, 4 + 7)},
    };
    // Every malformed case must fail and also clear the output, which starts as "stale".
    for (const Case& c : cases) {
        std::string plain = "stale";
        EXPECT_FALSE(DecodeQxas(c.bytes, kQxasKeyLengthProgram, plain)) << c.what;
        EXPECT_TRUE(plain.empty()) << c.what;
    }
    std::string plain;
    // The length may equal the padded data size: 10 bytes padded to 16, with a length of 16,
    // decode to 16 bytes, padding included.
    EXPECT_TRUE(DecodeQxas(withLength(16), kQxasKeyLengthProgram, plain));
    EXPECT_EQ(plain.size(), 16u);
}

// Even rounds use up to 63 random bytes, every fourth with a valid 8-byte header; odd rounds
// damage a valid container.
TEST_F(QxasFileTest, RandomBytesNeverCrashTheReader) {
    std::mt19937 random(20240601);
    const std::string valid = EncodeQxas(kXml, kQxasKeyLengthProgram);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            bytes.resize(random() % 64);
            for (char& c : bytes)
                c = static_cast<char>(random());
            if (round % 4 == 0 && bytes.size() >= 8)
                bytes.replace(0, 8, "\x01qasQXMC", 8);
        } else {
            // A valid container with a byte flipped, then cut or extended.
            bytes = valid;
            // XOR with a value from 1 to 255, so the chosen byte always changes.
            bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
            // The new size runs from 0 to the old size plus 7; growing appends zero bytes.
            bytes.resize(random() % (bytes.size() + 8));
        }
        std::string plain;
        // Both key lengths are tried on the same bytes; a successful decode may never return more
        // bytes than it was given.
        for (size_t keyLength : {kQxasKeyLengthProgram, kQxasKeyLengthEncoder}) {
            if (DecodeQxas(bytes, keyLength, plain)) {
                EXPECT_LE(plain.size(), bytes.size());
            }
        }
        // Through the file as well, for some of them: a whole document or nothing.
        if (round % 100 == 0) {
            std::string text;
            const bool read = ReadQxasFile(m_dir.WriteFile("random.qxas", bytes), text);
            // A read succeeds exactly when it produces text, so no partial document is ever
            // returned.
            EXPECT_EQ(read, !text.empty());
        }
    }
}

// An independent tool agrees: the openssl command line deciphers a file of
// ours once each 4-byte word is reversed (it reads big-endian words).
std::string SwapWords(const std::string& bytes) {
    // Reverses the bytes of each whole 4-byte word, so "ABCDEFGH" becomes "DCBAHGFE"; up to three
    // trailing bytes stay as they are.
    std::string swapped = bytes;
    for (size_t i = 0; i + 4 <= swapped.size(); i += 4)
        std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
    return swapped;
}

TEST_F(QxasFileTest, OpensslCommandLineDecodesWrittenFile) {
    // Without the tool the test is skipped, not failed.
    if (std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the openssl command line is not installed";
    const std::string path = Path("config.qxas");
    ASSERT_TRUE(WriteQxasFile(path, kXml));
    const std::string container = m_dir.ReadFile("config.qxas");
    // Enciphered blocks: after magic, marker and length; before the end marker.
    m_dir.WriteFile("blocks.bin", SwapWords(container.substr(12, container.size() - 16)));
    // The key schedule cycles the 8 key bytes; the command line pads a short
    // hex key with zeros, so give it the 8 bytes twice (same schedule).
    std::string key8;
    // Each key byte becomes two uppercase hex digits for -K.
    for (char c : std::string("Rw7!kz%Q")) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned char>(c));
        key8 += hex;
    }
    // -nopad because the data already fills whole blocks; the legacy provider is loaded because it
    // is where the command line keeps Blowfish.
    const std::string command = "openssl enc -d -bf-ecb -nopad -provider legacy -provider default -K " + key8 +
                                key8 + " -in '" + Path("blocks.bin") + "' -out '" + Path("plain.bin") + "' 2>'" +
                                Path("openssl.err") + "'";
    if (std::system(command.c_str()) != 0) {
        const std::string error = m_dir.ReadFile("openssl.err");
        // An error that points at a missing cipher or provider skips the test; any other error
        // fails it.
        if (error.find("unsupported") != std::string::npos || error.find("legacy") != std::string::npos)
            GTEST_SKIP() << "the openssl command line has no Blowfish: " << error;
        FAIL() << "openssl failed: " << error;
    }
    const std::string plain = SwapWords(m_dir.ReadFile("plain.bin"));
    ASSERT_GE(plain.size(), kXml.size());
    EXPECT_EQ(plain.substr(0, kXml.size()), kXml);
    // Everything after the XML must be zero bytes, so for kXml the 3 bytes from 69 to 72 are
    // zeros.
    EXPECT_EQ(plain.substr(kXml.size()), std::string(plain.size() - kXml.size(), '\0'));
}

}  // namespace
