// What the device server sends on a link, over a real TCP connection: the
// client's line splitting (a receive buffer that grows up to 8 KiB, lines across segments,
// CR LF, a line too long for the buffer) and the parsing of the lines. A
// board's link hands its pushed ("!") lines to a board whose alarms come
// from the test fixtures (variables, comparisons, alarm state), and takes
// the other lines as answers; the alarm server's own link takes each line
// as a line of the device server's board list.
//
// Input: byte 0 bit 0 picks the link (0: a board's, 1: the server's board
// list); then chunks, each sent at once and read before the next: a 16-bit
// header (least significant byte first) whose low 14 bits give the length;
// with bit 15 set the chunk is its one next byte repeated that often (a long
// line), otherwise that many bytes follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "boards/alarm_board.h"
#include "boards/tandem_notify.h"
#include "boards/telnet_client.h"
#include "crypto/qxas_file.h"
#include "platform/poller.h"
#include "platform/system_dirs.h"
#include "platform/tcp_socket.h"
#include "server/alarm_server.h"

namespace {

constexpr size_t kChunkLengthMask = 0x3fff;
constexpr unsigned kRepeatBit = 0x8000;
// A board list longer than this is not looked at further in one input.
constexpr int kMaxBoardLines = 64;
constexpr int kWaitMs = 1000;
// Bounds the reads of one chunk, and those after the close.
constexpr int kMaxReads = 128;

CTcpListener* g_listener = nullptr;
CPoller* g_poller = nullptr;
CAlarm_Server* g_server = nullptr;
CAlarm_Board* g_board = nullptr;
std::string g_folder;
SettingsMap g_settings;

std::string Fixture(const char* name) {
    std::string text;
    if (!ReadWholeFile(JoinPath(QV_FIXTURES_DIR, name), text)) std::abort();
    return text;
}

// The board SN12345 of the fixtures, its alarms loaded and bound.
void MakeBoard() {
    char folder[] = "/tmp/fuzz_link_lines.XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_folder = folder;
    const std::string& root = g_folder;
    std::atexit([] { DeleteTree(g_folder); });
    for (const char* name : {"cfg", "data", "run", "log", "runtime"}) MakeDirs(false, JoinPath(root, name));
    SetEnvironment("QUORIX_RUNTIME_DIR", JoinPath(root, "runtime"));
    g_settings = {{"CFG", JoinPath(root, "cfg")}, {"DATA", JoinPath(root, "data")},
                  {"RUN", JoinPath(root, "run")}, {"LOG", JoinPath(root, "log")}};
    if (!FileWrite_NoCache(JoinPath(g_settings["DATA"], "variables.xml"), Fixture("variables.xml")) ||
        !WriteQxasFile(JoinPath(g_settings["CFG"], "config.qxas"), Fixture("config.xml")))
        std::abort();
    g_server = new CAlarm_Server();
    g_server->SetSettings(g_settings);
    if (!g_server->ParseVariables() || !g_server->LoadServerConfig()) std::abort();
    g_board = new CAlarm_Board(*g_server, g_settings, "12345/1 (QX-2U)");
    g_board->SetIdentity("12345", "QX-2U", "", "FM5");
    g_server->LoadBoardConfig(*g_board);
}

// Sends the chunks, reading after each with read(); then closes and reads
// until the link sees the end.
template <typename Read>
void Feed(const uint8_t* data, size_t size, CTcpSocket& peer, Read read) {
    std::string chunk;
    std::vector<void*> ready;
    for (size_t offset = 0; offset + 2 <= size;) {
        const unsigned header = data[offset] | (static_cast<unsigned>(data[offset + 1]) << 8);
        offset += 2;
        size_t length = header & kChunkLengthMask;
        if (header & kRepeatBit) {
            if (offset >= size) break;
            chunk.assign(length, static_cast<char>(data[offset++]));
        } else {
            if (length > size - offset) length = size - offset;
            chunk.assign(reinterpret_cast<const char*>(data + offset), length);
            offset += length;
        }
        if (!peer.SendAll(chunk.data(), chunk.size())) return;
        // Read while the socket holds more (the buffer starts small).
        for (int i = 0; i < kMaxReads; ++i) {
            if (!read()) return;
            if (!g_poller->Wait(ready, 0) || ready.empty()) break;
        }
    }
    peer.Close();
    for (int i = 0; i < kMaxReads; ++i) {
        g_poller->Wait(ready, kWaitMs);
        if (!read()) return;
    }
}

void BoardLink(const uint8_t* data, size_t size) {
    CTandemNotify link([](std::span<const std::string_view> lines) { g_board->OnPushedLines(lines); });
    CTandemClient& client = link.Client();
    if (client.CTelnetClient::Connect("127.0.0.1", g_listener->Port()) != CTelnetClient::kConnected) std::abort();
    CTcpSocket peer = g_listener->Accept(kWaitMs);
    CTelnetClient::CWatch watch;
    if (!peer.IsOpen() || !client.Watch(*g_poller, &link, watch)) std::abort();
    link.StartReading();
    Feed(data, size, peer, [&] { return link.ReadAvailable(watch); });
}

void BoardList(const uint8_t* data, size_t size, bool acceptAll) {
    CTelnetClient client;
    if (client.Connect("127.0.0.1", g_listener->Port()) != CTelnetClient::kConnected) std::abort();
    CTcpSocket peer = g_listener->Accept(kWaitMs);
    CTelnetClient::CWatch watch;
    if (!peer.IsOpen() || !client.Watch(*g_poller, &client, watch)) std::abort();
    int boards = 0;
    Feed(data, size, peer, [&] {
        if (watch.Receive() == CTelnetClient::kConnectionLost) return false;
        std::string_view line;
        while (watch.TakeBufferedLine(line, acceptAll)) {
            if (++boards > kMaxBoardLines) continue;
            // As the alarm server makes the board of a listed line.
            CAlarm_Board board(*g_server, g_settings, std::string(line));
            const std::string serial = board.Serial();
            if (!serial.empty() && CAlarm_Board::SerialIsUsable(serial)) (void)CAlarm_Board::ElementName(serial);
        }
        return true;
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogVerbosity(-1);
    MakeBoard();
    g_poller = new CPoller();
    g_listener = new CTcpListener();
    if (!g_poller->IsOpen() || !g_listener->Listen("127.0.0.1", 0)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        BoardList(data + 1, size - 1, (data[0] & 2) != 0);
    else
        BoardLink(data + 1, size - 1);
    return 0;
}
