// A service for the tests of the service manager port. Started by the
// service manager with --service, it reads its stored options (the path of
// its record file), writes "started" with its start arguments and options
// there, reports running, and on a stop request writes "stopping" and ends.
// Started any other way it prints the dispatcher's error code and ends
// with 2.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace {

std::mutex g_lock;
std::condition_variable g_stopped;
bool g_stop = false;

void Record(const std::string& path, const std::string& line) {
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

}  // namespace

int main() {
    ServiceCallbacks callbacks;
    callbacks.main = [](const std::vector<std::string>& arguments) {
        CServiceManager manager(arguments.empty() ? std::string() : arguments[0]);
        std::string record;
        manager.ReadParameters(record);
        std::string line = "started";
        for (const std::string& argument : arguments) line += " " + argument;
        Record(record, line + " | " + record);
        CServiceManager::ReportRunning();
        std::unique_lock<std::mutex> lock(g_lock);
        g_stopped.wait(lock, [] { return g_stop; });
        Record(record, "stopping");
    };
    callbacks.onStop = callbacks.onShutdown = [] {
        std::lock_guard<std::mutex> lock(g_lock);
        g_stop = true;
        g_stopped.notify_all();
    };
    CServiceManager manager("");
    int error = 0;
    if (!manager.Dispatch(callbacks, error)) {
        std::printf("dispatcher error %d\n", error);
        return 2;
    }
    return 0;
}
