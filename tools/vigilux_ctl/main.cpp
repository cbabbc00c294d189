// QuorixVigiluxCtl: the operator's tool for a running QuorixVigilux monitor.
// Results go to standard output, failures to standard error; the exit code
// tells scripts what happened (see the usage text).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/time_text.h"
#include "monitor_client.h"

namespace {

constexpr const char* kTool = "QuorixVigiluxCtl";
constexpr int kReplyTimeoutMs = 5000;
// A test mail is sent while the monitor waits for the mail server.
constexpr int kTestMailTimeoutMs = 60000;

enum ExitCode {
    kDone = 0,
    kUsage = 1,
    kNoMonitor = 2,
    kNoAnswer = 3,
    kRefused = 4,
};

const char* const kUsageText =
    "Usage: %s [--timeout MS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to a running QuorixVigilux monitor over its message bus, the socket\n"
    "quorix/quorixvigilux/socket in the runtime folder ($QUORIX_RUNTIME_DIR, else\n"
    "/run/quorix, else /tmp/quorix-run).\n"
    "\n"
    "Commands:\n"
    "  state              print whether the monitor's link to the device server is up\n"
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
    "  4  the monitor refused: command not supported, or the test mail was not sent\n";

int Usage(const char* program, int code) {
    std::fprintf(code == kDone ? stdout : stderr, kUsageText, program);
    return code;
}

int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kTool, text.c_str());
    return code;
}

// The exit for a failed exchange, with its line.
int Report(CMonitorClient::Result result, int timeoutMs) {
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
    }
    return kNoAnswer;
}

bool ParseCount(const char* text, int& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 1 || parsed > 1000000000) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

void PrintNotification(const CMonitorClient::Bytes& message) {
    std::string text = DescribeNotification(message);
    if (text.empty()) {
        text = "message of " + std::to_string(message.size()) + " bytes:";
        for (unsigned char byte : message) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02X", byte);
            text += hex;
        }
    }
    std::printf("%s  %s\n", NowTimeText().c_str(), text.c_str());
    std::fflush(stdout);
}

int Watch(CMonitorClient& client, int count, int timeoutMs) {
    // The version query shows which monitor is watched, and once it is
    // answered the monitor lists this client for its notifications.
    uint32_t version = 0;
    CMonitorClient::Bytes reply;
    int printed = 0;
    CMonitorClient::Result result =
        client.Request(ClientCommand::Version, {}, reply, timeoutMs, [&](const CMonitorClient::Bytes& message) {
            PrintNotification(message);
            ++printed;
        });
    if (result != CMonitorClient::Result::Ok) {
        return Report(result, timeoutMs);
    }
    if (reply.size() == 4) {
        version = reply[0] | (reply[1] << 8) | (reply[2] << 16) | (static_cast<uint32_t>(reply[3]) << 24);
    }
    std::printf("watching QuorixVigilux %s\n", VersionText(version).c_str());
    std::fflush(stdout);
    bool stopping = false;
    CMonitorClient::Bytes message;
    while (count == 0 || printed < count) {
        result = client.Next(message, -1);
        if (result != CMonitorClient::Result::Ok) {
            return stopping ? kDone : Report(result, timeoutMs);
        }
        PrintNotification(message);
        ++printed;
        stopping = stopping || IsNotification(message, Notification::ServerStopping);
    }
    return kDone;
}

int Stop(CMonitorClient& client, int timeoutMs) {
    CMonitorClient::Result result = client.Send(ClientCommand::Stop);
    if (result != CMonitorClient::Result::Ok) {
        return Report(result, timeoutMs);
    }
    // A stopping monitor tells its clients (14) and closes their connections.
    CMonitorClient::Bytes message;
    while ((result = client.Next(message, timeoutMs)) == CMonitorClient::Result::Ok) {
    }
    if (result != CMonitorClient::Result::Lost) {
        return Report(result, timeoutMs);
    }
    std::printf("monitor stopping\n");
    return kDone;
}

int TestMail(CMonitorClient& client, const std::string& path, int timeoutMs) {
    std::string xml;
    if (!ReadWholeFile(path, xml)) {
        return Fail(kUsage, "cannot read " + path);
    }
    bool sent = false;
    std::string error;
    CMonitorClient::Result result = client.SendTestMail(xml, sent, error, timeoutMs);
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

int main(int argc, char** argv) {
    std::vector<std::string> words;
    int timeoutMs = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            return Usage(argv[0], kDone);
        }
        if (argument == "--timeout" || argument == "--count") {
            int& value = argument == "--timeout" ? timeoutMs : count;
            if (i + 1 >= argc || !ParseCount(argv[i + 1], value)) {
                return Fail(kUsage, argument + " needs a positive number");
            }
            ++i;
            continue;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            return Fail(kUsage, "unknown option " + argument + " (see --help)");
        }
        words.push_back(argument);
    }
    if (words.empty()) {
        return Usage(argv[0], kUsage);
    }
    const std::string& command = words[0];
    const size_t expectedWords = command == "test-mail" ? 2 : 1;
    static const char* const kCommands[] = {"state", "version", "reload", "reload-alarms", "notify",
                                            "stop",  "test-mail", "watch"};
    bool known = false;
    for (const char* name : kCommands) {
        known = known || command == name;
    }
    if (!known) {
        return Fail(kUsage, "unknown command " + command + " (see --help)");
    }
    if (words.size() != expectedWords || (count != 0 && command != "watch")) {
        return Fail(kUsage, "wrong arguments for " + command + " (see --help)");
    }
    if (timeoutMs == 0) {
        timeoutMs = command == "test-mail" ? kTestMailTimeoutMs : kReplyTimeoutMs;
    }

    CMonitorClient client;
    if (client.Connect() != CMonitorClient::Result::Ok) {
        return Fail(kNoMonitor, "no monitor is running (cannot connect to " + client.Endpoint() + ": " +
                                    client.ConnectError() + ")");
    }
    if (command == "state") {
        bool up = false;
        CMonitorClient::Result result = client.QueryLinkState(up, timeoutMs);
        if (result == CMonitorClient::Result::Ok) {
            std::printf("link to the device server: %s\n", up ? "up" : "down");
        }
        return Report(result, timeoutMs);
    }
    if (command == "version") {
        uint32_t version = 0;
        CMonitorClient::Result result = client.QueryVersion(version, timeoutMs);
        if (result == CMonitorClient::Result::Ok) {
            std::printf("%s\n", VersionText(version).c_str());
        }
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
    return Watch(client, count, timeoutMs);
}
