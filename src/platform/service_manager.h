#pragma once
// The platform's service manager, as the service commands use it: register a
// service (its program, automatic start, failure policy), remove, start,
// stop and query it, keep its stored options beside it; and, in the
// service's own process, tell the manager how the service is doing.
//
// Linux: systemd (service_manager_posix.cpp). The unit "<name>.service" is
// written into $QUORIX_SYSTEMD_DIR (default /etc/systemd/system), the stored
// options into "<name>.parameters" beside it; systemctl does the rest
// ($QUORIX_SYSTEMCTL names another program, for tests); a process started by
// systemd reports with sd_notify (the unit is Type=notify, so "systemctl
// start" returns once the service really runs). The stop and shut-down
// requests arrive as the stop signal (stop_signals.h), a reload as the
// hang-up.
//
// An operation that fails returns false and leaves the cause, in words, in
// LastProblem.

#include <string>

// What the usage text calls this platform's service: "systemd".
const char* ServiceManagerKind();

struct ServiceDefinition {
    std::string name;
    std::string displayName;
    std::string description;
    // The program's full path; the manager starts it with "--service".
    std::string executable;
    // When the process fails it is started again after restartDelayMs, at
    // most restartCount times within resetPeriodSeconds.
    int restartDelayMs = 0;
    int restartCount = 0;
    int resetPeriodSeconds = 0;
};

class CServiceManager {
public:
    explicit CServiceManager(std::string serviceName);

    bool IsInstalled() const;
    // False when the state cannot be read.
    bool QueryRunning(bool& running);
    // Registers the service to start with the machine.
    bool Create(const ServiceDefinition& definition);
    // Registers it anew over its registration, running under the system's
    // own account again.
    bool Update(const ServiceDefinition& definition);
    // Removes the registration and the stored options.
    bool Delete();
    // Returns once the service runs (true) or has failed to start.
    bool Start();
    // Returns once the service has stopped.
    bool Stop();
    // The stored options ("" when none are stored).
    bool ReadParameters(std::string& parameters) const;
    // Stores the options atomically; "" removes them.
    bool StoreParameters(const std::string& parameters);

    const std::string& LastProblem() const { return m_problem; }

    // --- In the service's own process ---
    // True when the service manager started this process as its service;
    // otherwise false with the system's error code in error.
    static bool StartedByManager(int& error);
    // The service runs (its configuration loaded), or begins to stop.
    static void ReportRunning();
    static void ReportStopping();

private:
    bool Fail(std::string problem);
    bool SystemFail(const std::string& what, int error);

    std::string m_name;
    std::string m_problem;
};
