/*
 * Runs the service's words through the given entry point as an argv, and turns a stop or shut-down
 * into a program stop request with a bounded wait.
 */
#include "app/vigilux_win_service.h"

#include <utility>

#include "app/stop_request.h"

namespace {

// How long a stop request of the service manager waits for the shut-down.
constexpr int kStopWaitMs = 3000;

}  // namespace

CVigiluxWinService::CVigiluxWinService(EntryPoint entry)
    : CWinService("QuorixVigilux", "Quorix Vigilux", "Quorix Vigilux Service"), m_entry(std::move(entry)) {}

int CVigiluxWinService::Run(const std::vector<std::string>& words) {
    // The char pointers need writable strings that outlive the entry call.
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    return m_entry(static_cast<int>(copies.size()), argv.data());
}

void CVigiluxWinService::OnStop() {
    RequestProgramStop();
    if (!MainEnded()) WaitMainEnded(kStopWaitMs);
}

void CVigiluxWinService::OnShutdown() {
    OnStop();
}
