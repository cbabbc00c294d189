// Every XML document the monitor loads, read by the alarm server's own
// loaders from real files: the variables catalogue, the configuration (as
// it is after deciphering config.qxas), a board's and the server's alarm
// state files, and an older installation's plain files that are converted
// into config.qxas. The other documents are those of the test fixtures, so
// that each document is read together with the rest of a working set.
//
// Input: byte 0 picks the document (modulo the count below); the rest is
// its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "boards/alarm_board.h"
#include "crypto/qxas_file.h"
#include "platform/system_dirs.h"
#include "server/alarm_server.h"
#include "server/config_check.h"

namespace {

enum class Document { Variables, Config, BoardState, ServerState, OlderEvents, OlderConfig, Count };

constexpr const char* kBoardSerial = "12345";

std::string g_folder;
SettingsMap g_settings;
std::string g_variables;
std::string g_config;        // the fixtures' configuration with their sinks
std::string g_olderEvents;
std::string g_olderConfig;

std::string Path(const char* key, const std::string& name) {
    return JoinPath(g_settings[key], name);
}

std::string Fixture(const char* name) {
    std::string text;
    if (!ReadWholeFile(JoinPath(QV_FIXTURES_DIR, name), text)) std::abort();
    return text;
}

// A plain write: the loaders read what is there, durability is not the point.
void Put(const std::string& path, const std::string& text) {
    MakeDirs(true, path);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void Remove(const std::string& path) {
    std::remove(path.c_str());
}

// Each input starts from the working set; the picked document replaces its
// part of it.
void WriteWorkingSet(Document picked, const std::string& text) {
    Put(Path("DATA", "variables.xml"), picked == Document::Variables ? text : g_variables);
    Put(Path("CFG", "config.qxas"), EncodeQxas(picked == Document::Config ? text : g_config, kQxasKeyLengthProgram));
    const std::string boardState = JoinPath(Path("CFG", std::string("SN") + kBoardSerial), "alarms.xml");
    const std::string serverState = JoinPath(Path("CFG", "SERVER"), "alarms.xml");
    if (picked == Document::BoardState) Put(boardState, text); else Remove(boardState);
    if (picked == Document::ServerState) Put(serverState, text); else Remove(serverState);
    const std::string olderEvents = JoinPath(Path("RUN", "Cfg"), "alarmevent.xml");
    const std::string olderConfig = JoinPath(Path("RUN", "Cfg"), "config.xml");
    Remove(olderEvents);
    Remove(olderConfig);
    if (picked == Document::OlderEvents || picked == Document::OlderConfig) {
        Remove(Path("CFG", "config.qxas"));
        Put(olderEvents, picked == Document::OlderEvents ? text : g_olderEvents);
        Put(olderConfig, picked == Document::OlderConfig ? text : g_olderConfig);
    }
}

// What a start reads, in the order it reads it, then the board's alarms.
void LoadAll() {
    CAlarm_Server server;
    server.SetSettings(g_settings);
    server.ConvertCfgFiles(CAlarm_Server::ConvertMode::PlainFiles);
    server.ParseVariables();
    server.ParseEvents();
    server.LoadStateFile();
    server.LoadServerConfig();
    CAlarm_Board board(server, g_settings, std::string(kBoardSerial) + "/1 (QX-2U)");
    board.SetIdentity(kBoardSerial, "QX-2U", "", "FM5");
    board.OpenStateDocument();
    server.LoadBoardConfig(board);
    board.PruneStateElements();
    server.CheckBoardPresence();
    (void)CheckConfiguration(g_settings);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogVerbosity(-1);
    // Many small files are written for each input: a memory file system
    // where there is one.
    char shm[] = "/dev/shm/fuzz_xml_loaders.XXXXXX";
    char tmp[] = "/tmp/fuzz_xml_loaders.XXXXXX";
    const char* folder = mkdtemp(shm);
    if (!folder) folder = mkdtemp(tmp);
    if (!folder) std::abort();
    g_folder = folder;
    std::atexit([] { DeleteTree(g_folder); });
    for (const char* name : {"cfg", "data", "run", "log", "runtime"}) MakeDirs(false, JoinPath(folder, name));
    SetEnvironment("QUORIX_RUNTIME_DIR", JoinPath(folder, "runtime"));
    g_settings = {{"CFG", JoinPath(folder, "cfg")}, {"DATA", JoinPath(folder, "data")},
                  {"RUN", JoinPath(folder, "run")}, {"LOG", JoinPath(folder, "log")}};
    g_variables = Fixture("variables.xml");
    g_olderEvents = Fixture("alarmevent.xml");
    g_olderConfig = Fixture("config.xml");
    // The fixtures' plain files, converted once, are the working configuration.
    WriteWorkingSet(Document::OlderEvents, g_olderEvents);
    CAlarm_Server server;
    server.SetSettings(g_settings);
    if (!server.ConvertCfgFiles(CAlarm_Server::ConvertMode::PlainFiles) ||
        !ReadQxasFile(Path("CFG", "config.qxas"), g_config))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto picked = static_cast<Document>(data[0] % static_cast<uint8_t>(Document::Count));
    WriteWorkingSet(picked, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    LoadAll();
    return 0;
}
