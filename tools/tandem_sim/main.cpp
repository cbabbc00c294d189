// QuorixTandemSim: a device server for machines without one. Serves a
// scenario file on 127.0.0.1 until SIGINT or SIGTERM.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/stop_signals.h"
#include "scenario.h"
#include "tandem_sim.h"
#include "transcript.h"

namespace {

constexpr const char* kAddress = "127.0.0.1";
constexpr int kDefaultPort = 3003;

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: QuorixTandemSim [--port N] [--log FILE] [--quiet] SCENARIO\n"
                 "  --port N    listen on 127.0.0.1:N (default %d; 0 picks a free port)\n"
                 "  --log FILE  append the transcript to FILE instead of standard error\n"
                 "  --quiet     write no transcript\n"
                 "The chosen port is printed on standard output. SCENARIO: see README.md.\n",
                 kDefaultPort);
}

// The port is read in base 10. Empty text, trailing characters, negative values and values above
// 65535 are rejected; 0 is accepted.
bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = kDefaultPort;
    std::string logPath;
    std::string scenarioPath;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return 0;
        }
        // A --port or --log with nothing after it falls through to the last branch and ends in a
        // usage error.
        if (option == "--port" && i + 1 < argc) {
            if (!ParsePort(argv[++i], port)) {
                std::fprintf(stderr, "QuorixTandemSim: bad port '%s'\n", argv[i]);
                return 1;
            }
        } else if (option == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (option == "--quiet") {
            quiet = true;
        } else if (!option.empty() && option[0] != '-' && scenarioPath.empty()) {
            scenarioPath = option;
        } else {
            Usage(stderr);
            return 1;
        }
    }
    if (scenarioPath.empty()) {
        Usage(stderr);
        return 1;
    }
    SimScenario scenario;
    std::string error;
    if (!LoadScenario(scenarioPath, scenario, error)) {
        std::fprintf(stderr, "QuorixTandemSim: %s\n", error.c_str());
        return 1;
    }
    // --quiet gives a null stream. The --log file is still opened whether or not --quiet is given.
    CSimTranscript transcript(quiet ? nullptr : stderr);
    if (!logPath.empty() && !transcript.OpenFile(logPath)) {
        std::fprintf(stderr, "QuorixTandemSim: cannot open log file '%s'\n", logPath.c_str());
        return 1;
    }
    // The handlers are installed before listening, so a signal that arrives after the port is
    // printed is caught.
    if (!StopSignals::Install()) {
        std::fprintf(stderr, "QuorixTandemSim: cannot install the signal handlers\n");
        return 1;
    }
    transcript.Note("scenario " + scenarioPath);
    CTandemSim sim(std::move(scenario), transcript);
    if (!sim.Start(kAddress, static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "QuorixTandemSim: cannot listen on %s:%d\n", kAddress, port);
        return 1;
    }
    // The port printed is the one actually bound, which matters when --port 0 was given. Flushing
    // makes the line visible to a reader of a pipe at once.
    std::printf("QuorixTandemSim listening on %s:%u\n", kAddress, static_cast<unsigned>(sim.Port()));
    std::fflush(stdout);
    // A hang-up stops the simulator as the other signals do.
    for (StopSignals::Received received = StopSignals::Received::Nothing;
         received != StopSignals::Received::Stop && received != StopSignals::Received::HangUp;) {
        // Results other than Stop and HangUp make the loop wait again.
        received = StopSignals::Wait(-1);
    }
    // The simulator stops before the handlers are restored, so a signal during shutdown is still
    // handled.
    sim.Stop();
    StopSignals::Restore();
    return 0;
}
