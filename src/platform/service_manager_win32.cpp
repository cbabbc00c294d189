// The Windows service control manager. Every connection to the manager is
// opened with full access and closed before the operation returns; the
// stored options are the value "Parameters" of the service's registry key.
#include "platform/service_manager.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/win32_support.h"

namespace {

// The value name is wide, so the options are converted with the system code page and go through
// the wide registry calls.
constexpr wchar_t kParametersValue[] = L"Parameters";
// The service's key is this prefix plus its name, opened under HKEY_LOCAL_MACHINE.
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
// The account that Update hands back to the manager.
constexpr char kLocalSystem[] = ".\\LocalSystem";
// A start reports itself pending this long before it reports again.
constexpr DWORD kStartWaitHintMs = 3000;
// The stop and start operations poll the service's state at the pace of
// its wait hint, kept within these bounds, and give up after kPollLimitMs.
constexpr DWORD kPollMinMs = 100;
// With these bounds, a wait hint of 3000 ms gives a poll every 1000 ms, and a hint of 0 gives a
// poll every 100 ms.
constexpr DWORD kPollMaxMs = 1000;
// The limit is counted as the sum of the pauses slept, not as elapsed time, so the time spent
// reading the state adds to it.
constexpr DWORD kPollLimitMs = 60000;

// A handle of the service control manager, closed with its scope.
class ScHandle {
public:
    // Takes ownership of a handle that may be null; copies are forbidden, so each handle is closed
    // once.
    explicit ScHandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
    ~ScHandle() {
        if (m_handle) CloseServiceHandle(m_handle);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};

ScHandle OpenManager() {
    // Full access needs administrator rights; without them the handle is null and callers report
    // GetLastError.
    return ScHandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

ScHandle OpenNamedService(const ScHandle& manager, const std::string& name) {
    // A null manager yields a null service without any call to the system, so GetLastError still
    // holds the manager's error when the caller reports it.
    return ScHandle(manager ? OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS) : nullptr);
}

std::string ServiceKey(const std::string& name) {
    return kServicesKey + name;
}

// The options are text of the system's code page.
std::wstring Widen(const std::string& text) {
    // The first call only measures the length; when it returns 0 the result is empty, and the
    // second call, given no room, writes nothing.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    // This measures the narrow length the same way as Widen, with no default character requested
    // for unmappable ones.
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
    return narrow;
}

DWORD PollInterval(DWORD waitHint) {
    // For example, a wait hint of 30 ms gives 100, and one of 2500 ms gives 1000.
    return std::clamp(waitHint, kPollMinMs, kPollMaxMs);
}

// --- The service's own process ---
// The status the service reports, and the state behind the dispatcher's
// callbacks; the control handler runs on the manager's thread.
std::mutex g_statusLock;
// Touched only under g_statusLock, because ReportStatus runs both on the service thread and inside
// ControlHandler on the dispatcher's thread.
SERVICE_STATUS g_status;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
// Counts the reports of pending states.
DWORD g_checkPoint = 1;
// Set by Dispatch for as long as the dispatcher runs; ServiceMain and ControlHandler dereference
// it directly.
const ServiceCallbacks* g_callbacks = nullptr;

// Reports a state; pending states carry the next check point.
void ReportStatus(DWORD state, DWORD waitHint, bool acceptStop) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    // Until RegisterServiceCtrlHandlerA has succeeded there is no handle, and reports are dropped,
    // e.g. ReportRunning called outside a service run.
    if (!g_statusHandle) return;
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = acceptStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWin32ExitCode = 0;
    g_status.dwServiceSpecificExitCode = 0;
    g_status.dwWaitHint = waitHint;
    // The check point rises with each pending report and is zero once the service is running or
    // stopped; e.g. start pending sends 1, a later stop pending 2, and the counter is never reset.
    const bool settled = state == SERVICE_RUNNING || state == SERVICE_STOPPED;
    g_status.dwCheckPoint = settled ? 0 : g_checkPoint++;
    SetServiceStatus(g_statusHandle, &g_status);
}

// Runs on the dispatcher's thread, while main runs on the thread the manager gave ServiceMain.
void WINAPI ControlHandler(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    {
        // Stop pending is reported before the callback runs, so the manager sees the request taken
        // even if the callback only asks main to end; ServiceMain reports stopped once main
        // returns.
        ReportStatus(SERVICE_STOP_PENDING, 0, true);
        const auto& request = control == SERVICE_CONTROL_STOP ? g_callbacks->onStop : g_callbacks->onShutdown;
        if (request) request();
        break;
    }
    // Pause and continue are never offered as accepted controls, so they are ignored without a
    // report.
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        break;
    default: {
        DWORD state;
        {
            // The state is copied under the lock and reported after the lock is released, because
            // ReportStatus takes the same lock itself.
            std::lock_guard<std::mutex> lock(g_statusLock);
            state = g_status.dwCurrentState;
        }
        // The current state again; no control is taken while starting.
        ReportStatus(state, 0, state != SERVICE_START_PENDING);
        break;
    }
    }
}

void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    {
        std::lock_guard<std::mutex> lock(g_statusLock);
        g_status = SERVICE_STATUS{};
        // The manager passes the service name as argv[0], and every later report goes through the
        // handle returned here.
        g_statusHandle = RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : "", ControlHandler);
        // If registration fails, the service thread ends without any report, and main never runs.
        if (!g_statusHandle) return;
    }
    // Controls are refused while the service starts, until main calls ReportRunning.
    ReportStatus(SERVICE_START_PENDING, kStartWaitHintMs, false);
    // main receives every start argument, with the service name first.
    std::vector<std::string> arguments(argv, argv + argc);
    g_callbacks->main(arguments);
    // Stopped is reported only after main has returned, and this is what lets
    // StartServiceCtrlDispatcherA in Dispatch return.
    ReportStatus(SERVICE_STOPPED, 0, true);
}

}  // namespace

const char* ServiceManagerKind() {
    return "windows";
}

ServiceFolder ServiceWorkingFolder() {
    return ServiceFolder::Program;
}

CServiceManager::CServiceManager(std::string serviceName) : m_name(std::move(serviceName)) {}

bool CServiceManager::Fail(std::string problem) {
    m_problem = std::move(problem);
    return false;
}

bool CServiceManager::SystemFail(const std::string& what, int error) {
    return Fail(what + ": " + SystemErrorMessage(error));
}

bool CServiceManager::IsInstalled() const {
    ScHandle manager = OpenManager();
    // Installed means that the named service opens with full access.
    return static_cast<bool>(OpenNamedService(manager, m_name));
}

namespace {

bool ReadStatus(const ScHandle& service, SERVICE_STATUS& status) {
    return QueryServiceStatus(service.get(), &status) != 0;
}

}  // namespace

bool CServiceManager::QueryRunning(bool& running) {
    running = false;
    ScHandle manager = OpenManager();
    if (!manager) return SystemFail("cannot open the service control manager", static_cast<int>(GetLastError()));
    ScHandle service = OpenNamedService(manager, m_name);
    SERVICE_STATUS status;
    if (!service || !ReadStatus(service, status))
        return SystemFail("cannot read the state of " + m_name, static_cast<int>(GetLastError()));
    // Only SERVICE_RUNNING counts; start pending, stop pending and paused all read as not running.
    running = status.dwCurrentState == SERVICE_RUNNING;
    return true;
}

bool CServiceManager::Create(const ServiceDefinition& definition) {
    ScHandle manager = OpenManager();
    if (!manager) return SystemFail("cannot open the service control manager", static_cast<int>(GetLastError()));
    // The service process starts the entry point with --service.
    const std::string path = "\"" + definition.executable + "\" --service";
    // Registered as its own process that starts with the machine; no account is given, so the
    // manager runs it as the local system account.
    ScHandle service(CreateServiceA(manager.get(), definition.name.c_str(), definition.displayName.c_str(),
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return SystemFail("cannot create the service " + definition.name, static_cast<int>(GetLastError()));

    // One restart action per allowed restart, each after restartDelayMs; with a count of 3 and 100
    // ms, three failures are followed by restarts, after which failures take no action until
    // dwResetPeriod seconds pass without a failure.
    std::vector<SC_ACTION> actions(definition.restartCount, SC_ACTION{SC_ACTION_RESTART,
                                                                      static_cast<DWORD>(definition.restartDelayMs)});
    // Copied because the structure takes a pointer to modifiable text; the copy must live until
    // the call below.
    std::string rebootMessage = definition.rebootMessage;
    SERVICE_FAILURE_ACTIONSA failure{};
    failure.dwResetPeriod = static_cast<DWORD>(definition.resetPeriodSeconds);
    failure.lpRebootMsg = rebootMessage.empty() ? nullptr : rebootMessage.data();
    failure.lpCommand = nullptr;
    failure.cActions = static_cast<DWORD>(actions.size());
    failure.lpsaActions = actions.data();
    // The results of both ChangeServiceConfig2A calls are not checked, so Create returns true as
    // soon as the service exists.
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    if (!definition.description.empty()) {
        std::string description = definition.description;
        SERVICE_DESCRIPTIONA text{description.data()};
        ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &text);
    }
    return true;
}

// The definition is not used; only the account and the dependencies are set again.
bool CServiceManager::Update(const ServiceDefinition&) {
    ScHandle manager = OpenManager();
    ScHandle service = OpenNamedService(manager, m_name);
    if (!service) return SystemFail("cannot open the service " + m_name, static_cast<int>(GetLastError()));
    DWORD needed = 0;
    // The first call, with no buffer, only learns the size it needs; the buffer is at least one
    // bare structure, so the cast always has room.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<char> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGA)));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service.get(), config, static_cast<DWORD>(buffer.size()), &needed))
        return SystemFail("cannot read the configuration of " + m_name, static_cast<int>(GetLastError()));
    // An empty or missing account name leaves nothing to change, and the method returns true.
    if (!config->lpServiceStartName || !*config->lpServiceStartName) return true;
    // Whatever account it ran as, it runs as the local system again, with no
    // dependencies.
    if (!ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, "\0", kLocalSystem, "", nullptr))
        return SystemFail("cannot change the account of " + m_name, static_cast<int>(GetLastError()));
    return true;
}

bool CServiceManager::Delete() {
    ScHandle manager = OpenManager();
    ScHandle service = OpenNamedService(manager, m_name);
    // DeleteService only marks the service for deletion; the manager removes it once all handles
    // to it are closed and it has stopped.
    if (!service || !DeleteService(service.get()))
        return SystemFail("cannot delete the service " + m_name, static_cast<int>(GetLastError()));
    return true;
}

namespace {

// Polls while the service is in the pending state; false when its state
// cannot be read or it is still pending after the limit.
bool WaitWhilePending(const ScHandle& service, DWORD pending, SERVICE_STATUS& status) {
    DWORD waited = 0;
    // The loop ends as soon as the state is no longer the pending one, whatever it has become;
    // callers check what it is.
    while (status.dwCurrentState == pending) {
        // For example, with a wait hint of 3000 ms each pause is 1000 ms, so the state is read
        // about 60 times before the wait gives up.
        if (waited >= kPollLimitMs) return false;
        const DWORD pause = PollInterval(status.dwWaitHint);
        Sleep(pause);
        waited += pause;
        if (!ReadStatus(service, status)) return false;
    }
    return true;
}

}  // namespace

bool CServiceManager::Start() {
    ScHandle manager = OpenManager();
    ScHandle service = OpenNamedService(manager, m_name);
    if (!service) return SystemFail("cannot open the service " + m_name, static_cast<int>(GetLastError()));
    // Starting a service that runs already succeeds.
    if (!StartServiceA(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return SystemFail("cannot start the service " + m_name, static_cast<int>(GetLastError()));
    // The state is read after the start because StartServiceA returns no status; a service that is
    // already running leaves the wait at once.
    SERVICE_STATUS status;
    if (!ReadStatus(service, status))
        return SystemFail("cannot read the state of " + m_name, static_cast<int>(GetLastError()));
    if (!WaitWhilePending(service, SERVICE_START_PENDING, status))
        return Fail("the service " + m_name + " did not report that it runs");
    // A service whose main ended, or whose ServiceMain returned early, reaches stopped without
    // ever running.
    if (status.dwCurrentState == SERVICE_STOPPED)
        return Fail("the service " + m_name + " stopped as it started (its log file tells why)");
    return true;
}

bool CServiceManager::Stop() {
    ScHandle manager = OpenManager();
    ScHandle service = OpenNamedService(manager, m_name);
    if (!service) return SystemFail("cannot open the service " + m_name, static_cast<int>(GetLastError()));
    SERVICE_STATUS status;
    // ControlService fills in the status as it stands right after the request, and that status
    // seeds the wait.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        // A service that is not running counts as stopped.
        if (error == ERROR_SERVICE_NOT_ACTIVE) return true;
        return SystemFail("cannot stop the service " + m_name, static_cast<int>(error));
    }
    // Leaving stop pending for any state other than stopped also fails.
    if (!WaitWhilePending(service, SERVICE_STOP_PENDING, status) || status.dwCurrentState != SERVICE_STOPPED)
        return Fail("the service " + m_name + " did not stop within " + std::to_string(kPollLimitMs / 1000) + " s");
    return true;
}

bool CServiceManager::ReadParameters(std::string& parameters) const {
    parameters.clear();
    HKEY key = nullptr;
    // A missing key means no options are stored, and the method still returns true.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKey(m_name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return true;
    DWORD type = 0;
    DWORD size = 0;
    // The first query learns the size in bytes; values of any type other than REG_SZ are ignored.
    if (RegQueryValueExW(key, kParametersValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        // The stored bytes are the text: no terminating zero comes with them.
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, kParametersValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
            ERROR_SUCCESS) {
            // The second query can return a smaller size, so the text is trimmed to it and then
            // cut at any zero; e.g. 10 bytes give five characters, and a zero at index 3 leaves
            // three.
            value.resize(std::min<size_t>(size / sizeof(wchar_t), value.size()));
            parameters = Narrow(value.substr(0, value.find(L'\0')));
        }
    }
    RegCloseKey(key);
    return true;
}

bool CServiceManager::StoreParameters(const std::string& parameters) {
    HKEY key = nullptr;
    // The key must already exist, so options can be stored only once the service is registered.
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKey(m_name).c_str(), 0, KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) return SystemFail("cannot open the registry key of " + m_name, static_cast<int>(result));
    if (parameters.empty()) {
        result = RegDeleteValueW(key, kParametersValue);
        // Deleting options that were never stored counts as success.
        if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    } else {
        // Stored without its terminating zero. The registry counts a zero
        // that follows the bytes given as part of the text, so none may
        // follow them in the buffer.
        std::wstring text = Widen(parameters);
        const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        // The space lies beyond the counted bytes, so it is not stored; for "-v", bytes is 4 while
        // the buffer holds three characters.
        text += L' ';
        result = RegSetValueExW(key, kParametersValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), bytes);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return SystemFail("cannot store the options of " + m_name, static_cast<int>(result));
    return true;
}

bool CServiceManager::Dispatch(const ServiceCallbacks& callbacks, int& error) {
    // The callbacks are reached through this pointer by ServiceMain and ControlHandler while
    // StartServiceCtrlDispatcherA blocks, and the pointer is cleared once the dispatcher returns.
    g_callbacks = &callbacks;
    // One entry: the service of this process, whatever its name.
    char noName[] = "";
    // For a service that runs as its own process, the table's name may be empty; the pair of nulls
    // ends the table.
    SERVICE_TABLE_ENTRYA table[] = {{noName, ServiceMain}, {nullptr, nullptr}};
    const bool dispatched = StartServiceCtrlDispatcherA(table) != 0;
    // A process that was not started by the manager, e.g. one started from a console, gets
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT here.
    if (!dispatched) error = static_cast<int>(GetLastError());
    g_callbacks = nullptr;
    return dispatched;
}

void CServiceManager::ReportRunning() {
    // Reporting running resets the check point to zero and starts accepting stop and shutdown.
    ReportStatus(SERVICE_RUNNING, 0, true);
}

void CServiceManager::ReportStopping() {
    // Stop pending takes the next check point and keeps accepting stop and shutdown.
    ReportStatus(SERVICE_STOP_PENDING, 0, true);
}
