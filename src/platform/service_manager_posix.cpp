/*
 * Carries out the service operations on Linux by writing a systemd unit file and running systemctl
 * as a child process for each change of state. Update renders the ServiceDefinition as unit text,
 * writes it durably and has systemd reload. Create adds enabling to that, and Delete disables the
 * unit, removes its file and the parameters file, then reloads. Start, Stop and QueryRunning turn
 * systemctl's exit codes into results, leaving a cause in words in m_problem on failure. In the
 * service's own process, Dispatch runs main directly on the calling thread, and the Report methods
 * send ready and stopping notices through sd_notify.
 */
#include "platform/service_manager.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/durable_file.h"
#include "platform/system_dirs.h"
#include "platform/system_error.h"

namespace {

constexpr char kDefaultUnitDirectory[] = "/etc/systemd/system";
// Tried in order, and the first one that can be executed wins; when neither can, the first is
// still returned, so the failure shows up only when the child fails to start.
constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};
// Both the unit file and the parameters file are written with this sharing.
constexpr FileSharing kUnitFileSharing = FileSharing::ReadableByAll;
// Variables that place the program's folders; a service installed while
// they are set runs with the same folders.
constexpr const char* kCarriedVariables[] = {"QUORIX_APPDATA", "QUORIX_RUNTIME_DIR", "QUORIX_SYSTEMD_DIR"};

std::string UnitDirectory() {
    const std::string directory = GetEnvironment("QUORIX_SYSTEMD_DIR");
    return directory.empty() ? kDefaultUnitDirectory : directory;
}

std::string Systemctl() {
    // An override is used as given, with no check that it can be executed.
    const std::string program = GetEnvironment("QUORIX_SYSTEMCTL");
    if (!program.empty()) return program;
    for (const char* path : kSystemctlPaths) {
        if (access(path, X_OK) == 0) return path;
    }
    return kSystemctlPaths[0];
}

// A word for a unit file: in double quotes, with the characters that
// systemd would read otherwise escaped ('%' specifiers, '$' variables).
std::string UnitQuote(const std::string& text) {
    // Quotes and backslashes get a backslash in front, and '%' and '$' are doubled; for example
    // /opt/a$b%c becomes "/opt/a$$b%%c".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        if (c == '$') quoted += '$';
        quoted += c;
    }
    return quoted + "\"";
}

// StartLimitBurst and StartLimitIntervalSec take restartCount and resetPeriodSeconds, so 3 and
// 86400 allow at most three starts within a day; restartDelayMs becomes RestartSec in
// milliseconds, e.g. 100 gives "100ms".
std::string UnitText(const ServiceDefinition& definition) {
    std::string text =
        "# Written by " + definition.name + " --install-service. Its options are stored in " + definition.name +
        ".parameters beside this file (" + definition.name + " --set-parameters-service).\n"
        "[Unit]\n"
        "Description=" + definition.description + "\n"
        "Documentation=man:" + definition.name + "(8)\n"
        "After=network.target\n"
        "StartLimitIntervalSec=" + std::to_string(definition.resetPeriodSeconds) + "s\n"
        "StartLimitBurst=" + std::to_string(definition.restartCount) + "\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart=" + UnitQuote(definition.executable) + " --service\n"
        "ExecReload=/bin/kill -HUP $MAINPID\n"
        "Restart=on-failure\n"
        "RestartSec=" + std::to_string(definition.restartDelayMs) + "ms\n"
        // A service run ends with exit code 1 when it stopped as asked.
        "SuccessExitStatus=1\n";
    // Each carried variable that is set in the installing process is written as one quoted
    // Environment line, e.g. Environment="QUORIX_APPDATA=/srv/q"; unset or empty ones are left
    // out.
    for (const char* variable : kCarriedVariables) {
        const std::string value = GetEnvironment(variable);
        if (!value.empty()) text += "Environment=" + UnitQuote(std::string(variable) + "=" + value) + "\n";
    }
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// Reads the whole file as bytes. It returns false when the file cannot be opened or a read error
// occurs, while reaching the end of the file is not an error.
bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

const char* ServiceManagerKind() {
    return "systemd";
}

CServiceManager::CServiceManager(std::string serviceName) : m_name(std::move(serviceName)) {}

bool CServiceManager::Fail(std::string problem) {
    m_problem = std::move(problem);
    return false;
}

bool CServiceManager::SystemFail(const std::string& what, int error) {
    return Fail(what + ": " + SystemErrorMessage(error));
}

namespace {

std::string UnitName(const std::string& name) {
    return name + ".service";
}

std::string UnitPath(const std::string& name) {
    return UnitDirectory() + "/" + UnitName(name);
}

// The parameters file lives beside the unit, so a different QUORIX_SYSTEMD_DIR moves both.
std::string ParametersPath(const std::string& name) {
    return UnitDirectory() + "/" + name + ".parameters";
}

// Runs systemctl with the arguments; its messages reach our standard
// output and error. The exit code, or -1 with *error when it did not run.
int RunSystemctl(const std::vector<std::string>& arguments, int* error) {
    CChildProcess child;
    CChildProcess::Options options;
    options.arguments = arguments;
    // A return of -1 means systemctl never ran or its end could not be awaited; any other value is
    // its exit code.
    if (!child.Start(Systemctl(), options, error)) return -1;
    if (!child.WaitEnd(-1)) return -1;
    return child.ExitCode();
}

}  // namespace

bool CServiceManager::IsInstalled() const {
    // Only the unit file's existence counts; whether systemd has loaded or enabled the unit is not
    // asked.
    return access(UnitPath(m_name).c_str(), F_OK) == 0;
}

bool CServiceManager::QueryRunning(bool& running) {
    int error = 0;
    // With is-active --quiet, systemctl prints nothing and exits with 0 only for an active unit,
    // so any nonzero code means not running rather than a failure.
    const int code = RunSystemctl({"is-active", "--quiet", UnitName(m_name)}, &error);
    if (code < 0) return SystemFail("cannot run " + Systemctl(), error);
    running = code == 0;
    return true;
}

bool CServiceManager::Update(const ServiceDefinition& definition) {
    const std::string text = UnitText(definition);
    int error = 0;
    // The unit text is written before daemon-reload, so systemd reads the new text; if the write
    // fails, no reload is run.
    if (WriteFileDurably(UnitPath(m_name), text.data(), text.size(), kUnitFileSharing, &error) != DurableWriteStep::Done)
        return SystemFail("cannot write " + UnitPath(m_name), error);
    const int code = RunSystemctl({"daemon-reload"}, &error);
    if (code < 0) return SystemFail("cannot run " + Systemctl(), error);
    if (code != 0) return Fail(Systemctl() + " daemon-reload ended with exit code " + std::to_string(code));
    return true;
}

bool CServiceManager::Create(const ServiceDefinition& definition) {
    // Create is Update followed by enable, which hooks the unit into multi-user.target through its
    // [Install] section.
    if (!Update(definition)) return false;
    int error = 0;
    const int code = RunSystemctl({"enable", "--quiet", UnitName(m_name)}, &error);
    if (code < 0) return SystemFail("cannot run " + Systemctl(), error);
    if (code != 0) return Fail(Systemctl() + " enable ended with exit code " + std::to_string(code));
    return true;
}

bool CServiceManager::Delete() {
    int error = 0;
    // A nonzero exit code from disable is not treated as failure, so a unit that is already
    // disabled or unknown still has its files removed.
    const int code = RunSystemctl({"disable", "--quiet", UnitName(m_name)}, &error);
    if (code < 0) return SystemFail("cannot run " + Systemctl(), error);
    // A unit file that is already missing counts as removed.
    if (unlink(UnitPath(m_name).c_str()) != 0 && errno != ENOENT)
        return SystemFail("cannot remove " + UnitPath(m_name), errno);
    if (!StoreParameters("")) return false;
    // The reload's outcome is ignored, because the files are already gone.
    RunSystemctl({"daemon-reload"}, &error);
    return true;
}

bool CServiceManager::Start() {
    int error = 0;
    // Starts asked for by a person do not count against the limit of
    // automatic restarts.
    RunSystemctl({"reset-failed", UnitName(m_name)}, &error);
    // Because the unit is Type=notify, start waits for READY=1, so a nonzero code also covers a
    // service that exited before it reported.
    const int code = RunSystemctl({"start", UnitName(m_name)}, &error);
    if (code < 0) return SystemFail("cannot run " + Systemctl(), error);
    if (code != 0)
        return Fail(Systemctl() + " start " + UnitName(m_name) + " ended with exit code " + std::to_string(code) +
                    " (journalctl -u " + m_name + " tells why)");
    return true;
}

bool CServiceManager::Stop() {
    int error = 0;
    const int code = RunSystemctl({"stop", UnitName(m_name)}, &error);
    if (code < 0) return SystemFail("cannot run " + Systemctl(), error);
    if (code != 0)
        return Fail(Systemctl() + " stop " + UnitName(m_name) + " ended with exit code " + std::to_string(code));
    return true;
}

bool CServiceManager::ReadParameters(std::string& parameters) const {
    parameters.clear();
    // A missing or unreadable file reads as no options, so this method always returns true.
    ReadFile(ParametersPath(m_name), parameters);
    return true;
}

bool CServiceManager::StoreParameters(const std::string& parameters) {
    const std::string path = ParametersPath(m_name);
    // Storing an empty string deletes the file, and a file that is already absent counts as
    // success.
    if (parameters.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return SystemFail("cannot remove " + path, errno);
        return true;
    }
    int error = 0;
    if (WriteFileDurably(path, parameters.data(), parameters.size(), kUnitFileSharing, &error) != DurableWriteStep::Done)
        return SystemFail("cannot write " + path, error);
    return true;
}

ServiceFolder ServiceWorkingFolder() {
    return ServiceFolder::State;
}

bool CServiceManager::Dispatch(const ServiceCallbacks& callbacks, int& error) {
    // systemd gives every process it starts for a unit its invocation id.
    if (GetEnvironment("INVOCATION_ID").empty()) {
        error = ENOTCONN;
        return false;
    }
    // main runs on this thread with the service name as its only argument; no dispatcher is
    // involved, so this returns when main returns.
    callbacks.main({m_name});
    return true;
}

void CServiceManager::ReportRunning() {
    // READY=1 lets a waiting systemctl start return; the STATUS text is what systemctl status
    // shows.
    sd_notify(0, "READY=1\nSTATUS=Watching the boards");
}

void CServiceManager::ReportStopping() {
    // STOPPING=1 tells systemd that the stop is under way.
    sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
}
