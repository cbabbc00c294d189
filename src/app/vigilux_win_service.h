#pragma once
// The monitor's service: "QuorixVigilux" ("Quorix Vigilux", "Quorix Vigilux
// Service"), whose run is the program's entry point again with the
// service's own command line.

#include <functional>

#include "app/win_service.h"

class CVigiluxWinService : public CWinService {
public:
    using EntryPoint = std::function<int(int argc, char** argv)>;
    explicit CVigiluxWinService(EntryPoint entry);

protected:
    // Stops the server run and waits at most 3000 ms for its shut-down.
    void OnStop() override;
    void OnShutdown() override;
    int Run(const std::vector<std::string>& words) override;

private:
    EntryPoint m_entry;
};
