// QuorixBusTestServer: serves the message bus with the stand-in monitor, for
// the bus tests and the client tool's tests until the monitor itself serves
// it. Runs until a client sends command 15 or a stop signal arrives.
//
//   QuorixBusTestServer [--link-down]

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/local_socket.h"
#include "platform/stop_signals.h"
#include "stand_in_monitor.h"

namespace {

constexpr int kPollMs = 50;

}  // namespace

int main(int argc, char** argv) {
    bool linkUp = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--link-down") == 0) {
            linkUp = false;
        } else {
            std::fprintf(stderr, "usage: %s [--link-down]\n", argv[0]);
            return 1;
        }
    }
    StopSignals::Install();
    CStandInMonitor monitor(linkUp);
    if (!monitor.Open()) {
        std::fprintf(stderr, "cannot start the stand-in monitor\n");
        return 1;
    }
    std::string endpoint = LocalSocketPath("quorix", "quorixvigilux", "socket");
    bool announced = false;
    while (monitor.IsRunning() && StopSignals::Wait(kPollMs) == StopSignals::Received::Nothing) {
        if (!announced && std::filesystem::exists(endpoint)) {
            std::printf("listening on %s\n", endpoint.c_str());
            std::fflush(stdout);
            announced = true;
        }
    }
    return 0;
}
