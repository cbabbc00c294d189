#include "app/vigilux_win_service.h"

#include <utility>

CVigiluxWinService::CVigiluxWinService(EntryPoint entry)
    : CWinService("QuorixVigilux", "Quorix Vigilux", "Quorix Vigilux Service"), m_entry(std::move(entry)) {}

int CVigiluxWinService::Run(const std::vector<std::string>& words) {
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    return m_entry(static_cast<int>(copies.size()), argv.data());
}
