/*
 * Runs DecodeFileCommand over containers in both forms and under both key lengths. It also covers
 * a hand-broken document, plain XML, a truncated container and a missing file. Each case checks
 * both the return value and the exact output text, with the temporary path put in.
 */
#include "crypto/decode_file_command.h"

#include <gtest/gtest.h>

#include "crypto/qxas_file.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kXml = "<?xml version=\"1.0\"?>\n<config><alarmevent/></config>\n";
constexpr const char* kMarker = "QXMC";
constexpr size_t kMagicSize = 4;  // 0x01 "qas"

// The older form: the magic, then the payload without the two markers.
std::string OlderContainer(const std::string& container) {
    const size_t marker = std::string(kMarker).size();
    // Keeps the 4 magic bytes and drops the marker after them and the one at the end. For example,
    // a 36-byte container gives 4 + (36-4-8) = 28 bytes.
    return container.substr(0, kMagicSize) + container.substr(kMagicSize + marker, container.size() - kMagicSize - 2 * marker);
}

TEST(DecodeFileCommand, PrintsThePlainTextOfEveryFormAndSaysWhatFailed) {
    CTempDir dir("qv-decode");
    struct Case {
        const char* name;
        std::string bytes;
        bool decoded;
        std::string output;  // %s: the path
    };
    const std::string program = EncodeQxas(kXml, kQxasKeyLengthProgram);
    const std::string encoder = EncodeQxas(kXml, kQxasKeyLengthEncoder);
    const std::string broken = "<config><alarmevent></config>";
    const Case cases[] = {
        {"written by the program", program, true, kXml},
        {"written by the encoder", encoder, true, kXml},
        {"older container, program key", OlderContainer(program), true, kXml},
        {"older container, encoder key", OlderContainer(encoder), true, kXml},
        // A document broken by hand is shown, so that it can be mended.
        {"broken XML", EncodeQxas(broken, kQxasKeyLengthEncoder), true, broken + "\n"},
        {"plain XML", kXml, false, "File '%s' is not a .qxas container of this program.\n"},
        {"cut container", program.substr(0, program.size() / 2), false,
         "File '%s' is not a .qxas container of this program.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteFile("config.qxas", c.bytes);
        const std::string path = dir.Join("config.qxas");
        std::string output;
        EXPECT_EQ(DecodeFileCommand(path, output), c.decoded);
        std::string expected = c.output;
        // Each expected message holds %s at most once, and the real path replaces it.
        if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(output, expected);
    }
    std::string output;
    // A path that was never written gives the open failure, not the container failure.
    EXPECT_FALSE(DecodeFileCommand(dir.Join("missing.qxas"), output));
    EXPECT_EQ(output, "Failed to open file '" + dir.Join("missing.qxas") + "'.\n");
}

}  // namespace
