// QuorixVigiluxCtl: the operator's tool for a running QuorixVigilux monitor.
// Results go to standard output, failures to standard error; the exit code
// tells scripts what happened (see the usage text).

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "alarm_changes.h"
#include "alarm_listing.h"

#include "base/files.h"
#include "base/time_text.h"
#include "monitor_client.h"
#include "site_check.h"

namespace {

// Prefix of every failure line on standard error.
constexpr const char* kTool = "QuorixVigiluxCtl";
// The default reply wait for every command except test-mail; --timeout replaces it for every
// command.
constexpr int kReplyTimeoutMs = 5000;
// A test mail is sent while the monitor waits for the mail server.
constexpr int kTestMailTimeoutMs = 60000;

// Exit codes for every command except check, which returns its CheckStatus value instead; the
// usage text lists the same meanings.
enum ExitCode {
    kDone = 0,
    kUsage = 1,
    kNoMonitor = 2,
    kNoAnswer = 3,
    kRefused = 4,
    kLinkDown = 5,
};

// A printf format whose one %s takes the program name; a literal percent sign added to this text
// would need doubling.
const char* const kUsageText =
    "Usage: %s [--timeout MS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to a running QuorixVigilux monitor over its message bus, the socket\n"
    "quorix/quorixvigilux/socket in the runtime folder ($QUORIX_RUNTIME_DIR, else\n"
    "/run/quorix, else /tmp/quorix-run).\n"
    "\n"
    "Commands:\n"
    "  state              print whether the monitor's link to the device server is up\n"
    "                     (exit code 5 when it is down)\n"
    "  alarms [--active] [--json]\n"
    "                     list every alarm: board, alarm, state, since, value and starts\n"
    "                     in the rate-limit window, then the device link and the boards;\n"
    "                     --active only the alarms in alarm, --json one JSON object a\n"
    "                     line for scripts\n"
    "  check              one line for monitoring systems, with performance data after\n"
    "                     \"|\"; exit code 0 OK, 1 WARNING (a board is absent), 2 CRITICAL\n"
    "                     (device link down or an alarm active), 3 UNKNOWN (no monitor\n"
    "                     answers)\n"
    "  version            print the monitor's version\n"
    "  reload             make the monitor reload its configuration, event sinks included\n"
    "  reload-alarms      make the monitor reload its configuration, keeping its event sinks\n"
    "  notify             tell the monitor the stored configuration changed, as the\n"
    "                     program's own commands do (it reloads and tells its other clients)\n"
    "  stop               ask the monitor to stop, and wait until it lets this tool go\n"
    "  test-mail FILE     have the monitor send a test mail as defined by the \"mail\"\n"
    "                     element in FILE; prints the mail server's error when it fails\n"
    "  watch [--count N]  print the monitor's notifications as they arrive (configuration\n"
    "                     and alarm states changed, device link up or down, stopping),\n"
    "                     each alarm that started or ended after \"alarm states changed\",\n"
    "                     until the monitor stops or N notifications were printed\n"
    "\n"
    "Options:\n"
    "  --timeout MS       how long to wait for a reply (default 5000; test-mail 60000)\n"
    "  -h, --help         print this text\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  wrong command line, or FILE cannot be read\n"
    "  2  no monitor is running\n"
    "  3  the monitor did not answer in time, or the connection was lost\n"
    "  4  the monitor refused: command not supported, or the test mail was not sent\n"
    "  5  state: the monitor's link to the device server is down\n"
    "  check has its own codes (above).\n";

// When help is asked for, the text goes to standard output with exit 0; with any other code it
// goes to standard error.
int Usage(const char* program, int code) {
    std::fprintf(code == kDone ? stdout : stderr, kUsageText, program);
    return code;
}

// Failure lines go to standard error with the tool name, which keeps standard output for results.
int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kTool, text.c_str());
    return code;
}

// The exit for a failed exchange, with its line.
int Report(CMonitorClient::Result result, int timeoutMs) {
    // Ok maps to exit 0 with nothing printed. Timeouts, lost connections, unreadable replies and
    // Busy all share exit 3, and Unsupported is the only refusal.
    switch (result) {
        case CMonitorClient::Result::Ok: return kDone;
        case CMonitorClient::Result::NoMonitor: return Fail(kNoMonitor, "no monitor is running");
        case CMonitorClient::Result::TimedOut:
            return Fail(kNoAnswer, "the monitor did not answer within " + std::to_string(timeoutMs) + " ms");
        case CMonitorClient::Result::Lost: return Fail(kNoAnswer, "the monitor closed the connection");
        case CMonitorClient::Result::BadReply:
            return Fail(kNoAnswer, "the monitor sent a reply this tool does not understand");
        case CMonitorClient::Result::Unsupported:
            return Fail(kRefused, "the monitor does not support this command");
        case CMonitorClient::Result::Busy:
            return Fail(kNoAnswer, "the monitor is busy sending alarm states to other clients; try again");
    }
    // Reached for a result value not listed above.
    return kNoAnswer;
}

// Accepts a decimal from 1 to 1000000000 with nothing after it; 0, -5, 12x or empty text fail and
// leave value untouched. The upper bound keeps the cast to int in range.
bool ParseCount(const char* text, int& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 1 || parsed > 1000000000) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// Each watch line starts with the current time and is flushed at once, so a pipe reading the
// output sees it as it happens.
void PrintLine(const std::string& text) {
    std::printf("%s  %s\n", NowTimeText().c_str(), text.c_str());
    std::fflush(stdout);
}

void PrintNotification(const CMonitorClient::Bytes& message) {
    std::string text = DescribeNotification(message);
    // Messages that DescribeNotification leaves empty are shown as their size and hex bytes, so
    // bytes 1 and 255 print as "message of 2 bytes: 01 FF".
    if (text.empty()) {
        text = "message of " + std::to_string(message.size()) + " bytes:";
        for (unsigned char byte : message) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02X", byte);
            text += hex;
        }
    }
    PrintLine(text);
}

// Prints the notifications and, after each "alarm states changed", the
// alarms that started or ended since the listing before. Notifications that
// arrive while a listing is read wait their turn.
class CWatch {
public:
    // A count of 0 means no limit; the client is borrowed and must outlive the watch.
    CWatch(CMonitorClient& client, int count, int timeoutMs) : m_client(client), m_count(count), m_timeoutMs(timeoutMs) {}

    int Run() {
        // The version query shows which monitor is watched, and once it is
        // answered the monitor lists this client for its notifications.
        CMonitorClient::Bytes reply;
        // Notifications that arrive during this request go into m_pending instead of being lost.
        CMonitorClient::Result result = m_client.Request(ClientCommand::Version, {}, reply, m_timeoutMs, Queue());
        if (result != CMonitorClient::Result::Ok) return Report(result, m_timeoutMs);
        uint32_t version = 0;
        // A four-byte reply is read as a little-endian number; a reply of any other length leaves
        // version at 0.
        if (reply.size() == 4)
            version = reply[0] | (reply[1] << 8) | (reply[2] << 16) | (static_cast<uint32_t>(reply[3]) << 24);
        // A monitor without the alarm-state request still has its notifications watched.
        AlarmStates states;
        // A failed listing leaves m_listed false, so later AlarmsChanged notifications print with
        // no change lines.
        m_listed = m_client.QueryAlarmStates(states, m_timeoutMs, Queue()) == CMonitorClient::Result::Ok;
        // This first Update only records the baseline, so alarms that are already active are not
        // printed as started.
        m_changes.Update(states);
        std::printf("watching QuorixVigilux %s\n", VersionText(version).c_str());
        std::fflush(stdout);
        bool stopping = false;
        // With a count, the loop ends after that many notifications are printed, queued ones
        // included.
        while (m_count == 0 || m_printed < m_count) {
            CMonitorClient::Bytes message;
            // Queued notifications go first, in arrival order, before a new one is read; Next
            // waits with no limit here.
            if (!m_pending.empty()) {
                message = std::move(m_pending.front());
                m_pending.pop_front();
            } else if ((result = m_client.Next(message, -1)) != CMonitorClient::Result::Ok) {
                // After a ServerStopping notification, the connection closing ends the watch with
                // exit 0; before one, the failure is reported.
                return stopping ? kDone : Report(result, m_timeoutMs);
            }
            PrintNotification(message);
            ++m_printed;
            stopping = stopping || IsNotification(message, Notification::ServerStopping);
            // Fetching the new listing may queue more notifications, and the following rounds
            // print them.
            if (m_listed && IsNotification(message, Notification::AlarmsChanged)) PrintChanges();
        }
        return kDone;
    }

private:
    // The handler captures this, so it is valid only while the watch lives.
    CMonitorClient::NotificationHandler Queue() {
        return [this](const CMonitorClient::Bytes& message) { m_pending.push_back(message); };
    }

    void PrintChanges() {
        AlarmStates now;
        // A failed listing prints no changes and keeps the tracker's old states, so the next
        // successful listing reports the whole difference.
        if (m_client.QueryAlarmStates(now, m_timeoutMs, Queue()) != CMonitorClient::Result::Ok) return;
        for (const AlarmChange& change : m_changes.Update(now)) PrintLine(ChangeLine(change));
    }

    CMonitorClient& m_client;
    const int m_count;
    const int m_timeoutMs;
    int m_printed = 0;
    bool m_listed = false;
    CAlarmChangeTracker m_changes;
    std::deque<CMonitorClient::Bytes> m_pending;
};

int Alarms(CMonitorClient& client, bool activeOnly, bool json, int timeoutMs) {
    AlarmStates states;
    // Nothing is printed on failure; Report then gives the message and the exit code.
    CMonitorClient::Result result = client.QueryAlarmStates(states, timeoutMs);
    if (result == CMonitorClient::Result::Ok) {
        const std::string text = json ? AlarmJsonLines(states, activeOnly) : AlarmTable(states, activeOnly);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return Report(result, timeoutMs);
}

// client is null when connecting failed, and failure is the text used in that case.
int Check(CMonitorClient* client, const std::string& failure, int timeoutMs) {
    SiteCheck check = CheckUnknown(failure);
    if (client) {
        AlarmStates states;
        CMonitorClient::Result result = client->QueryAlarmStates(states, timeoutMs);
        if (result == CMonitorClient::Result::Ok) {
            check = CheckSite(states);
        } else if (result == CMonitorClient::Result::TimedOut) {
            check = CheckUnknown("the monitor did not answer within " + std::to_string(timeoutMs) + " ms");
        } else {
            // Every other failure, including a lost connection and a bad reply, gets a generic
            // text unless it is Unsupported or Busy.
            check = CheckUnknown(result == CMonitorClient::Result::Unsupported ? "the monitor does not support the alarm-state request"
                                 : result == CMonitorClient::Result::Busy ? "the monitor is busy; try again"
                                                                          : "the monitor did not answer");
        }
    }
    std::printf("%s\n", check.line.c_str());
    // The status's numeric value becomes the exit code, which the usage text documents as 0 OK to
    // 3 UNKNOWN.
    return static_cast<int>(check.status);
}

int Stop(CMonitorClient& client, int timeoutMs) {
    CMonitorClient::Result result = client.Send(ClientCommand::Stop);
    if (result != CMonitorClient::Result::Ok) {
        return Report(result, timeoutMs);
    }
    // A stopping monitor tells its clients (14) and closes their connections.
    CMonitorClient::Bytes message;
    // Reads notifications until Next fails. Only Lost, the monitor closing the connection, counts
    // as stopped; a timeout or any other failure is reported.
    while ((result = client.Next(message, timeoutMs)) == CMonitorClient::Result::Ok) {
    }
    if (result != CMonitorClient::Result::Lost) {
        return Report(result, timeoutMs);
    }
    std::printf("monitor stopping\n");
    return kDone;
}

// The file is read here and its text is sent whole; a failure to read it is a usage error with
// exit 1.
int TestMail(CMonitorClient& client, const std::string& path, int timeoutMs) {
    std::string xml;
    if (!ReadWholeFile(path, xml)) {
        return Fail(kUsage, "cannot read " + path);
    }
    bool sent = false;
    std::string error;
    CMonitorClient::Result result = client.SendTestMail(xml, sent, error, timeoutMs);
    // Ok only means the exchange finished; sent and error tell whether the mail server took the
    // mail.
    if (result != CMonitorClient::Result::Ok) {
        return Report(result, timeoutMs);
    }
    if (!sent) {
        return Fail(kRefused, "test mail not sent: " + error);
    }
    std::printf("test mail sent\n");
    return kDone;
}

}  // namespace

// Options may appear anywhere among the words; the first word is the command and the rest are its
// arguments.
int main(int argc, char** argv) {
    std::vector<std::string> words;
    // Zero means no --timeout was given; ParseCount cannot produce it because it rejects 0.
    int timeoutMs = 0;
    int count = 0;
    bool activeOnly = false;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            return Usage(argv[0], kDone);
        }
        // Both flags are accepted here for any command and checked against the command after
        // parsing.
        if (argument == "--active" || argument == "--json") {
            (argument == "--active" ? activeOnly : json) = true;
            continue;
        }
        if (argument == "--timeout" || argument == "--count") {
            // --timeout and --count share the same parsing, so both take 1 to 1000000000.
            int& value = argument == "--timeout" ? timeoutMs : count;
            if (i + 1 >= argc || !ParseCount(argv[i + 1], value)) {
                return Fail(kUsage, argument + " needs a positive number");
            }
            ++i;
            continue;
        }
        // A lone - is kept as a word, not treated as an option.
        if (argument.size() > 1 && argument[0] == '-') {
            return Fail(kUsage, "unknown option " + argument + " (see --help)");
        }
        words.push_back(argument);
    }
    if (words.empty()) {
        return Usage(argv[0], kUsage);
    }
    const std::string& command = words[0];
    // Only test-mail takes an argument, the file path.
    const size_t expectedWords = command == "test-mail" ? 2 : 1;
    // The commands handled below; an unknown word is rejected before any connection is tried.
    static const char* const kCommands[] = {"state", "version", "reload", "reload-alarms", "notify",
                                            "stop",  "test-mail", "watch", "alarms", "check"};
    bool known = false;
    for (const char* name : kCommands) {
        known = known || command == name;
    }
    if (!known) {
        return Fail(kUsage, "unknown command " + command + " (see --help)");
    }
    // Extra or missing words, --count outside watch, and --active or --json outside alarms are all
    // rejected here.
    if (words.size() != expectedWords || (count != 0 && command != "watch") ||
        ((activeOnly || json) && command != "alarms")) {
        // A monitoring system reads a wrong command line as unknown.
        const int code = command == "check" ? static_cast<int>(CheckStatus::Unknown) : kUsage;
        return Fail(code, "wrong arguments for " + command + " (see --help)");
    }
    // The default depends on the command; an explicit --timeout also applies to test-mail.
    if (timeoutMs == 0) {
        timeoutMs = command == "test-mail" ? kTestMailTimeoutMs : kReplyTimeoutMs;
    }

    CMonitorClient client;
    // A failed connection is not final yet; ConnectError and Endpoint describe it in the messages
    // below.
    const bool connected = client.Connect() == CMonitorClient::Result::Ok;
    // check connects too, but turns a failed connection into an UNKNOWN line instead of exit 2.
    if (command == "check") {
        return Check(connected ? &client : nullptr, "no monitor is running (" + client.ConnectError() + ")", timeoutMs);
    }
    if (!connected) {
        return Fail(kNoMonitor, "no monitor is running (cannot connect to " + client.Endpoint() + ": " +
                                    client.ConnectError() + ")");
    }
    if (command == "state") {
        bool up = false;
        CMonitorClient::Result result = client.QueryLinkState(up, timeoutMs);
        if (result == CMonitorClient::Result::Ok) {
            std::printf("link to the device server: %s\n", up ? "up" : "down");
            // A down link is a result, not a failure: its line is printed and exit code 5 is
            // returned.
            return up ? kDone : kLinkDown;
        }
        return Report(result, timeoutMs);
    }
    if (command == "version") {
        uint32_t version = 0;
        CMonitorClient::Result result = client.QueryVersion(version, timeoutMs);
        if (result == CMonitorClient::Result::Ok) {
            std::printf("%s\n", VersionText(version).c_str());
        }
        // Report stays silent on Ok and returns exit 0, so each command prints its own line first.
        return Report(result, timeoutMs);
    }
    if (command == "reload" || command == "reload-alarms") {
        CMonitorClient::Result result = client.Send(command == "reload" ? ClientCommand::ReloadWithEvents
                                                                        : ClientCommand::ReloadWithoutEvents);
        if (result == CMonitorClient::Result::Ok) {
            std::printf("reload requested\n");
        }
        return Report(result, timeoutMs);
    }
    if (command == "notify") {
        CMonitorClient::Result result = client.SendServiceReload();
        if (result == CMonitorClient::Result::Ok) {
            std::printf("configuration change announced\n");
        }
        return Report(result, timeoutMs);
    }
    if (command == "stop") {
        return Stop(client, timeoutMs);
    }
    if (command == "test-mail") {
        return TestMail(client, words[1], timeoutMs);
    }
    if (command == "alarms") {
        return Alarms(client, activeOnly, json, timeoutMs);
    }
    // Every other command was handled above, so only watch reaches here.
    return CWatch(client, count, timeoutMs).Run();
}
