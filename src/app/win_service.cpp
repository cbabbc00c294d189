/*
 * Carries out the service operations against a CServiceManager named after the service, keeping
 * the last failure's reason in m_failure. Execute clears that reason and picks the operation;
 * install, uninstall and set-parameters stop and restart the service around their changes. Running
 * as the service hands three callbacks to the manager's Dispatch and publishes the object through
 * Current() only while Dispatch lasts. ServiceMain enters the working folder, appends the stored
 * options to the arguments and passes the split words to the subclass's Run, whose exit code
 * decides the outcome.
 */
#include "app/win_service.h"

#include <utility>

#include "app/settings_file.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/process.h"
#include "platform/system_dirs.h"
#include "platform/system_error.h"

namespace {

// The failure policy: restarted 100 ms after a failure, three times a day.
constexpr int kRestartDelayMs = 100;
constexpr int kRestartCount = 3;
constexpr int kResetPeriodSeconds = 86400;
constexpr char kRebootMessage[] = "Failure, You MUST reboot your PC";

// Set by RunAsService only while the manager's Dispatch runs; null otherwise.
CWinService* g_current = nullptr;

}  // namespace

// Each pass skips blanks and tabs, then takes the word up to the next one, so 'a  b' with a
// trailing tab gives a and b. Once end is npos, find_first_not_of from npos returns npos and the
// loop ends.
std::vector<std::string> SplitServiceWords(const std::string& text) {
    std::vector<std::string> words;
    size_t position = 0;
    while ((position = text.find_first_not_of(" \t", position)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t", position);
        words.push_back(text.substr(position, end == std::string::npos ? std::string::npos : end - position));
        position = end;
    }
    return words;
}

CWinService::CWinService(std::string name, std::string displayName, std::string description)
    : m_name(std::move(name)),
      m_displayName(std::move(displayName)),
      m_description(std::move(description)),
      m_manager(m_name) {}

CWinService* CWinService::Current() {
    return g_current;
}

void CWinService::ReportRunning() {
    CServiceManager::ReportRunning();
}

void CWinService::ReportStopping() {
    CServiceManager::ReportStopping();
}

// The restart policy and executable path go into every definition, for create as well as update.
ServiceDefinition CWinService::Definition() const {
    ServiceDefinition definition;
    definition.name = m_name;
    definition.displayName = m_displayName;
    definition.description = m_description;
    definition.executable = SelfExecutablePath();
    definition.restartDelayMs = kRestartDelayMs;
    definition.restartCount = kRestartCount;
    definition.resetPeriodSeconds = kResetPeriodSeconds;
    definition.rebootMessage = kRebootMessage;
    return definition;
}

// The format takes one %s, filled with the display name; returning false lets callers write return
// Refuse(...).
bool CWinService::Refuse(const char* format) {
    m_failure = StringFormat(format, m_displayName.c_str());
    Log(5, "%s", m_failure.c_str());
    return false;
}

// Returns false so m_manager.X() || ManagerFailed() yields false with the manager's reason kept.
bool CWinService::ManagerFailed() {
    m_failure = m_manager.LastProblem();
    return false;
}

bool CWinService::Execute(ServiceOperation operation, const std::string& commandLine) {
    // Cleared first so FailureReason describes only this call.
    m_failure.clear();
    if (m_name.empty()) {
        Log(5, "Install Service service not initialize!");
        m_failure = "no service name";
        return false;
    }
    switch (operation) {
    case ServiceOperation::SvcInstall:
        return Install(commandLine);
    case ServiceOperation::SvcUninstall:
        return Uninstall();
    case ServiceOperation::SvcStart:
        return Start();
    case ServiceOperation::SvcRestart:
        // A failed stop does not decide a restart: its reason is cleared and only Start's result
        // counts.
        Stop();
        m_failure.clear();
        return Start();
    case ServiceOperation::SvcRunAsService:
        return RunAsService();
    case ServiceOperation::SvcStop:
        return Stop();
    case ServiceOperation::SvcSetParameters:
        return SetParameters(commandLine);
    case ServiceOperation::None:
        break;
    }
    return false;
}

// A new service is created, given the command line, then started, so the result is Start's.
bool CWinService::Install(const std::string& commandLine) {
    if (m_manager.IsInstalled()) {
        // The stored options stay as they are.
        Log(5, "Install Service \"%s\" Failed : Already installed!", m_displayName.c_str());
        return UpdateAccount();
    }
    if (!m_manager.Create(Definition())) {
        Refuse("Install Service \"%s\" Failed : can not create service!");
        m_failure += ": " + m_manager.LastProblem();
        return false;
    }
    if (!m_manager.StoreParameters(commandLine)) return ManagerFailed();
    return Start();
}

// A running service is stopped for the update and started again only when this call stopped it. A
// failed query, stop or update keeps its reason; a failed restart sets the reason only when the
// update worked, so the result is false either way.
bool CWinService::UpdateAccount() {
    bool running = false;
    bool stopped = false;
    bool updated = m_manager.QueryRunning(running);
    if (updated && running) updated = stopped = m_manager.Stop();
    if (updated) updated = m_manager.Update(Definition());
    if (updated) {
        Log(3, "'%s' successfully updated", m_name.c_str());
    } else {
        m_failure = m_manager.LastProblem();
        LogError("Failed to update '%s': %s", m_name.c_str(), m_failure.c_str());
    }
    if (stopped && !m_manager.Start() && updated) return ManagerFailed();
    return updated;
}

// Stop succeeds at once for a service that is not running, so only a failed query or stop prevents
// the delete.
bool CWinService::Uninstall() {
    if (!m_manager.IsInstalled()) return Refuse("Uninstall Service \"%s\" Failed : service not installed!");
    if (!Stop()) return false;
    if (!m_manager.Delete()) {
        Refuse("Uninstall Service \"%s\" Failed : can not delete service!");
        m_failure += ": " + m_manager.LastProblem();
        return false;
    }
    return true;
}

bool CWinService::Start() {
    if (!m_manager.IsInstalled()) {
        m_failure = "service not installed";
        return false;
    }
    return m_manager.Start() || ManagerFailed();
}

bool CWinService::Stop() {
    if (!m_manager.IsInstalled()) return Refuse("Stop Service \"%s\" Failed : service not installed!");
    bool running = false;
    if (!m_manager.QueryRunning(running)) {
        Refuse("Stop Service \"%s\" Failed : service not stopped!");
        m_failure += ": " + m_manager.LastProblem();
        return false;
    }
    if (!running) return true;
    return m_manager.Stop() || ManagerFailed();
}

// The service is stopped before the installed check and the store, and started again only when it
// was running. If storing fails the restart is still attempted, but the reason stays the store's.
bool CWinService::SetParameters(const std::string& commandLine) {
    bool running = false;
    m_manager.QueryRunning(running);
    if (running && !m_manager.Stop()) return ManagerFailed();
    if (!m_manager.IsInstalled()) return Refuse("Install Service \"%s\" Failed : not installed!");
    if (!m_manager.StoreParameters(commandLine)) {
        ManagerFailed();
        if (running) m_manager.Start();
        return false;
    }
    if (running) return m_manager.Start() || ManagerFailed();
    return true;
}

bool CWinService::RunAsService() {
    int result = 0;
    ServiceCallbacks callbacks;
    // main stores ServiceMain's exit code in result, read after Dispatch returns; onStop and
    // onShutdown reach the subclass's overrides.
    callbacks.main = [this, &result](const std::vector<std::string>& arguments) { result = ServiceMain(arguments); };
    callbacks.onStop = [this] { OnStop(); };
    callbacks.onShutdown = [this] { OnShutdown(); };
    int error = 0;
    g_current = this;
    const bool dispatched = m_manager.Dispatch(callbacks, error);
    g_current = nullptr;
    if (!dispatched) {
        LogSystemError(error, "CWinService::StartAs failed");
        m_failure = "CWinService::StartAs failed: " + SystemErrorMessage(error) +
                    " (the service manager starts --service; use --start-service)";
        return false;
    }
    // A run that could not start fails the service, so the manager's
    // failure policy applies.
    if (result != 0) m_failure = "the service's server run ended with exit code " + std::to_string(result);
    return result == 0;
}

// The folder is the all-users directory unless the settings ask for the program's folder, when
// SplitPath overwrites directory. Failing to enter it is only logged and the run goes on. Each
// argument gets a trailing blank before the stored options, so arguments {Svc} and options '--a b'
// give the words Svc, --a, b.
int CWinService::ServiceMain(const std::vector<std::string>& arguments) {
    std::string directory = AllUsersDirectory();
    std::string program;
    if (ServiceWorkingFolder() == ServiceFolder::Program) SplitPath(SelfExecutablePath(), directory, program);
    MakeDirs(false, directory);
    if (!ChangeCurrentDirectory(directory)) LogSystemError(0, "Can not enter the service directory '%s'", directory.c_str());

    std::string parameters;
    m_manager.ReadParameters(parameters);
    std::string text;
    for (const std::string& argument : arguments) text += argument + " ";
    return Run(SplitServiceWords(text + parameters));
}
