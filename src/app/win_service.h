#pragma once
// The program's own service: install, uninstall, start, stop, restart,
// change its stored options, or run as it. The logic is the platform's
// neutral part; the service manager itself (systemd on Linux) sits behind
// platform/service_manager.h. A stop or shut-down of the service reaches a
// service run as a stop request (stop_request.h), a reload as the hang-up.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/service_manager.h"

class CWinService {
public:
    // Service name, display name (used in messages), description.
    CWinService(std::string name, std::string displayName, std::string description);
    virtual ~CWinService() = default;
    CWinService(const CWinService&) = delete;
    CWinService& operator=(const CWinService&) = delete;

    // Carries out the operation; commandLine is what the installed service
    // runs with (stored by install and set-parameters). Run-as-service
    // returns once the service has stopped: true when its run ended well.
    bool Execute(ServiceOperation operation, const std::string& commandLine);
    // Why the last Execute failed, in words ("" when it did not).
    const std::string& FailureReason() const { return m_failure; }

    // The service object while this process runs as the service, or null.
    static CWinService* Current();
    // Tell the service manager that the service runs, or stops.
    void ReportRunning();
    void ReportStopping();

protected:
    // A stop or shut-down request of the service manager; returns once the
    // run has (nearly) finished its shut-down.
    virtual void OnStop() {}
    virtual void OnShutdown() {}
    // The service's work: the words of its command line (the service name
    // first, then the stored options). Returns the run's exit code.
    virtual int Run(const std::vector<std::string>& words) = 0;

private:
    ServiceDefinition Definition() const;
    bool Install(const std::string& commandLine);
    bool UpdateAccount();
    bool Uninstall();
    bool Start();
    bool Stop();
    bool SetParameters(const std::string& commandLine);
    bool RunAsService();
    // On the manager's thread: the working folder, the stored options, Run.
    int ServiceMain(const std::vector<std::string>& arguments);
    // Logs the Part's message at level 5 and keeps it as the reason.
    bool Refuse(const char* format);
    bool ManagerFailed();

    std::string m_name;
    std::string m_displayName;
    std::string m_description;
    CServiceManager m_manager;
    std::string m_failure;
};

// The words of a service command line: split at blanks and tabs, no empty
// words, no quoting.
std::vector<std::string> SplitServiceWords(const std::string& text);
