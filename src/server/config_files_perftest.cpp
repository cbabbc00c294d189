// Load time of a large installation: 100 boards of 50 alarms each in
// "config.qxas", a catalogue of 240 variables, two sinks. Prints the time of
// each loader and the total of ParseEvents + LoadServerConfig + the 100
// LoadBoardConfig, once for alarms that name their process and extension and
// once for older alarms that do not (their first load writes each board's
// names back).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "boards/alarm_board.h"
#include "crypto/qxas_file.h"
#include "platform/system_dirs.h"
#include "server/alarm_server.h"

namespace {

// Sizes of the generated installation: 100 × 50 = 5000 alarm elements, and a catalogue of 3 × 4 ×
// 20 = 240 variables.
constexpr int kBoards = 100;
constexpr int kAlarmsPerBoard = 50;
constexpr int kProcesses = 3;
constexpr int kExtensions = 4;
constexpr int kVarsPerExtension = 20;

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds read from the steady clock, so a change of the wall clock cannot distort a
// timing.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each process gets type PTn and the shared board type BT. Operators cycle by v % 7, so Var2_9
// gets operators[2] "lt" and the value "9|19".
std::string Catalogue() {
    static const char* const operators[] = {"ch", "le", "lt", "ge", "gt", "eq", "ne"};
    std::string xml = "<?xml version=\"1.0\"?>\n<variables>\n";
    for (int p = 0; p < kProcesses; ++p) {
        xml += StringFormat("<process name=\"Process%d\" type=\"PT%d\" boardtype=\"BT\">\n", p, p);
        for (int e = 0; e < kExtensions; ++e) {
            xml += StringFormat("<extension name=\"Extension%d\">\n", e);
            // The doubled %% prints as a single %, so each variable text carries a literal %I%.
            for (int v = 0; v < kVarsPerExtension; ++v)
                xml += StringFormat("<var name=\"Var%d_%d\" label=\"Variable %d\" variable=\"EXT%d.VAR%d.%%I%%\" "
                                    "operator=\"%s\" value=\"%d|%d\" index=\"8\"/>\n",
                                    e, v, v, e, v, operators[v % 7], v, v + 10);
            xml += "</extension>\n";
        }
        xml += "</process>\n";
    }
    return xml + "</variables>\n";
}

// older: the alarms name only their variable, as files of older versions do.
std::string Configuration(bool older) {
    // Two sinks, and a server alarm bound to the log sink only. Board b's element is SN(10000 +
    // b), so the elements run from SN10000 to SN10099.
    std::string xml = "<?xml version=\"1.0\"?>\n<config ratelimit_count=\"5\">\n<alarmevent>\n"
                      "<log label=\"Alarm log\" file=\"alarms.log\"/>\n"
                      "<mail label=\"Engineering\" to=\"eng@example.org|\"/>\n</alarmevent>\n"
                      "<server><alarm label=\"Perf site\" events=\"Alarm log|\"/></server>\n";
    for (int b = 0; b < kBoards; ++b) {
        xml += StringFormat("<SN%d>\n", 10000 + b);
        for (int a = 0; a < kAlarmsPerBoard; ++a) {
            // Alarm a names extension a % 4 and variable a % 20 of it. For example, alarm 23 names
            // Var3_3 in Extension3, which the catalogue defines for every process.
            const int e = a % kExtensions;
            const int v = a % kVarsPerExtension;
            const std::string names =
                older ? std::string() : StringFormat("process=\"Process%d\" extension=\"Extension%d\" ", b % kProcesses, e);
            xml += StringFormat("<alarm label=\"Alarm %d\" %svariable=\"Var%d_%d\" index=\"%d\" "
                                "events=\"Alarm log|Engineering|\" mintime_in=\"2\"/>\n",
                                a, names.c_str(), e, v, a % 8);
        }
        xml += StringFormat("</SN%d>\n", 10000 + b);
    }
    return xml + "</config>\n";
}

// Each run has its own Cfg directory, cfg or cfg-older, but both share the root's data directory
// and catalogue.
void Run(const std::string& root, bool older) {
    const std::string cfg = JoinPath(root, older ? "cfg-older" : "cfg");
    const std::string data = JoinPath(root, "data");
    MakeDirs(false, cfg);
    MakeDirs(false, data);
    FileWrite_NoCache(JoinPath(data, "variables.xml"), Catalogue());
    const std::string config = Configuration(older);
    WriteQxasFile(JoinPath(cfg, "config.qxas"), config);

    CAlarm_Server server;
    const SettingsMap settings{{"CFG", cfg}, {"DATA", data}, {"LOG", root}, {"RUN", root}};
    server.SetSettings(settings);
    server.SetDirectorySettings({{"LOG", root}});

    // ParseVariables is timed but left out of the total, and LoadStateFile is not timed at all.
    const auto start = Clock::now();
    server.ParseVariables();
    const double variablesMs = MsSince(start);
    server.LoadStateFile();

    auto step = Clock::now();
    server.ParseEvents();
    const double eventsMs = MsSince(step);
    step = Clock::now();
    server.LoadServerConfig();
    const double serverMs = MsSince(step);

    std::vector<std::unique_ptr<CAlarm_Board>> boards;
    // Each board is built from a list line with serial 10000 + b. It gets board type BT and
    // process type PT(b % 3), and opens its state document before the timed loop.
    for (int b = 0; b < kBoards; ++b) {
        boards.push_back(std::make_unique<CAlarm_Board>(server, settings, StringFormat("BOARD: %d/0", 10000 + b)));
        boards.back()->SetIdentity(boards.back()->Serial(), "BT", "ETH", StringFormat("PT%d", b % kProcesses));
        boards.back()->OpenStateDocument();
    }
    // Only the LoadBoardConfig calls fall inside this interval. Counting the alarms costs little
    // next to the loads.
    step = Clock::now();
    size_t alarms = 0;
    for (auto& board : boards) {
        server.LoadBoardConfig(*board);
        alarms += board->Alarms().size();
    }
    const double boardsMs = MsSince(step);
    const double totalMs = eventsMs + serverMs + boardsMs;

    // The size is the plain text's length in whole kB, rounded down by integer division.
    std::printf("%s alarms (config.qxas %zu kB plain, %zu alarms loaded)\n",
                older ? "older" : "named", config.size() / 1024, alarms);
    std::printf("  ParseVariables         %8.1f ms\n", variablesMs);
    std::printf("  ParseEvents            %8.1f ms\n", eventsMs);
    std::printf("  LoadServerConfig       %8.1f ms\n", serverMs);
    std::printf("  100 x LoadBoardConfig  %8.1f ms (%.2f ms per board)\n", boardsMs, boardsMs / kBoards);
    std::printf("  total (events, server, boards) %8.1f ms\n", totalMs);
}

}  // namespace

// The root is named after the current milliseconds, so separate runs do not share files. Verbosity
// 0 keeps the output to the timings. The named run goes first, and the root is deleted after both
// runs.
int main() {
    const std::string root = TempDirectory() + StringFormat("qv-config-perf-%llu", static_cast<unsigned long long>(NowMilliseconds()));
    MakeDirs(false, root);
    SetEnvironment("QUORIX_RUNTIME_DIR", JoinPath(root, "runtime"));
    MakeDirs(false, JoinPath(root, "runtime"));
    SetLogVerbosity(0);
    Run(root, false);
    Run(root, true);
    DeleteTree(root);
    return 0;
}
