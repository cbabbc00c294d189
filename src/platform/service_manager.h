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
// Windows: the service control manager (service_manager_win32.cpp). The
// service runs "<program>" --service as the local system account, starts
// with the machine, is restarted 100 ms after a failure three times a day;
// its options are the text value "Parameters" of its registry key, stored
// without a terminating zero. The stop and shut-down requests arrive on the
// manager's thread as the callbacks handed to Dispatch.
//
// An operation that fails returns false and leaves the cause, in words, in
// LastProblem.

#include <functional>
#include <string>
#include <vector>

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
    // Shown by the manager when it restarts the machine (Windows).
    std::string rebootMessage;
};

// Where a service run works: the state folder (Linux, where the program's
// own folder is read-only) or the program's own folder (Windows, so that
// the settings' defaults resolve beside it).
enum class ServiceFolder { State, Program };
ServiceFolder ServiceWorkingFolder();

// What the service's own process does for the manager. main runs the
// service with its start arguments (the service name first) and returns
// when it has stopped; onStop and onShutdown take a stop or shut-down
// request (Windows: called on the manager's thread, after the stop is
// reported pending; Linux: never, the stop signal does it).
struct ServiceCallbacks {
    std::function<void(const std::vector<std::string>& arguments)> main;
    std::function<void()> onStop;
    std::function<void()> onShutdown;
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
    // Hands this thread to the service manager until the service has
    // stopped (main has returned). False with the system's error code when
    // the manager did not start this process as its service.
    bool Dispatch(const ServiceCallbacks& callbacks, int& error);
    // The service runs (its configuration loaded), or begins to stop.
    static void ReportRunning();
    static void ReportStopping();

private:
    bool Fail(std::string problem);
    bool SystemFail(const std::string& what, int error);

    std::string m_name;
    std::string m_problem;
};
