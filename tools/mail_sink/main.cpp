// qv_mail_sink: sets up the SMTP account and one mail sink from XML, builds
// an alarm as a board worker would hand it over, and fires the sink once (or
// sends its test mail). Prints "fired true|false" or "test true|false
// <error text>", then every log line of the run as "log <level> <text>".
// Ends with 0, or 2 on a bad command line.

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/compact_element.h"
#include "base/log.h"
#include "base/logger.h"
#include "base/text.h"
#include "events/alarm_event_mail.h"
#include "events/expand_template.h"
#include "events/mail_settings.h"

#include <tinyxml2.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "usage: qv_mail_sink --account XML --sink XML [--test] [--site TEXT] [--source TEXT] [--time TEXT]\n"
    "         [--message TEXT] [--label TEXT] [--variable LABEL] [--value TEXT] [--ended]\n"
    "         [--start-time TEXT] [--missed N] [--history START=END]... [--attach PATH]...\n"
    "         [--multi-board]\n"
    "  --account: the \"alarmevent\" element that carries the SMTP account\n"
    "  --sink: the \"mail\" element\n"
    "  --ended: the alarm has just ended (default: it has just started)\n"
    "  --history: one earlier alarm period, newest first\n";

// The defaults describe a just-started alarm with a sample site, source, time, label and value, so
// a run needs only --sink.
struct Options {
    std::string account;
    std::string sink;
    bool test = false;
    std::string site = "Studio A";
    std::string source = "12345";
    std::string time = "2025/01/02 03:04:05";
    std::string message;
    std::string label = "Level low";
    std::string variable = "Input level";
    std::string value = "-42.5";
    bool ended = false;
    std::string startTime;
    int missed = 0;
    std::vector<std::pair<std::string, std::string>> history;
    std::vector<std::string> attachments;
    bool multiBoard = false;
};

// Prints the problem and the usage to stderr and gives the bad-command-line exit code 2.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "qv_mail_sink: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// Flags take no value; every other option takes the next argument, so an option like "--site" at
// the end fails as a missing value before its name is checked. Repeated options overwrite, except
// --history and --attach, which add up.
bool Parse(int argc, char** argv, Options& options, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--test") {
            options.test = true;
            continue;
        }
        if (option == "--ended") {
            options.ended = true;
            continue;
        }
        if (option == "--multi-board") {
            options.multiBoard = true;
            continue;
        }
        if (i + 1 >= argc) {
            problem = "missing value for " + option;
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--account") {
            options.account = value;
        } else if (option == "--sink") {
            options.sink = value;
        } else if (option == "--site") {
            options.site = value;
        } else if (option == "--source") {
            options.source = value;
        } else if (option == "--time") {
            options.time = value;
        } else if (option == "--message") {
            options.message = value;
        } else if (option == "--label") {
            options.label = value;
        } else if (option == "--variable") {
            options.variable = value;
        } else if (option == "--value") {
            options.value = value;
        } else if (option == "--start-time") {
            options.startTime = value;
        } else if (option == "--missed") {
            options.missed = AtoI(value);
        } else if (option == "--history") {
            // "a=b" gives ("a", "b"); without '=' substr(0, npos) takes the whole text as the
            // start, and the end is empty.
            const size_t equals = value.find('=');
            options.history.emplace_back(value.substr(0, equals),
                                         equals == std::string::npos ? "" : value.substr(equals + 1));
        } else if (option == "--attach") {
            options.attachments.push_back(value);
        } else {
            problem = "unknown option " + option;
            return false;
        }
    }
    // Only --sink is required; --account may stay empty.
    if (options.sink.empty()) {
        problem = "--sink is required";
        return false;
    }
    return true;
}

int Run(const Options& options) {
    // Without --account the document stays empty, and ApplySmtpSettings receives its null root
    // element.
    tinyxml2::XMLDocument account;
    if (!options.account.empty() && account.Parse(options.account.c_str()) != tinyxml2::XML_SUCCESS)
        return Usage("--account is no XML element");
    ApplySmtpSettings(account.RootElement());
    tinyxml2::XMLDocument sinkDocument;
    CAlarmEvent_Mail sink;
    // The || stops at a failed parse, so Load only sees the root of a parsed document.
    if (sinkDocument.Parse(options.sink.c_str()) != tinyxml2::XML_SUCCESS || !sink.Load(*sinkDocument.RootElement()))
        return Usage("--sink is no mail element");
    // Attachments are added after Load, in command-line order.
    for (const std::string& path : options.attachments)
        sink.AddAttachment(path);
    SetMultiBoard(options.multiBoard);

    // The test mail uses only the site and the time; the exit code is 0 whether it was sent or
    // not.
    if (options.test) {
        std::string errorText;
        const bool sent = sink.SendTestMail(options.site, options.time, errorText);
        std::printf("test %s %s\n", sent ? "true" : "false", errorText.c_str());
        return 0;
    }

    // The alarm as its owner fires it: the state already changed, the
    // history and start time in its state element.
    CAlarmVar var;
    var.label = options.variable;
    // An empty lambda is given as the config's callback.
    CAlarmConfig alarm([] {});
    alarm.label = options.label;
    // var and stateElement point at locals, which live until Fire returns, the only use of the
    // config here.
    alarm.var = &var;
    alarm.lastValue = options.value;
    // state takes the --ended flag directly: true means the alarm has just ended.
    alarm.state = options.ended;
    alarm.missedToReport = options.missed;
    CCompactElement element("alarm");
    if (!options.startTime.empty())
        element.SetAttribute("start_time", options.startTime);
    // Each --history pair becomes one "previous" child, in command-line order.
    for (const auto& [start, end] : options.history)
        element.AppendChild("previous", {{"start_time", start}, {"end_time", end}});
    alarm.stateElement = &element;

    // "fired false" also exits with 0; only a bad command line gives 2.
    const bool fired = sink.Fire(options.site, options.source, options.time, alarm, options.message);
    std::printf("fired %s\n", fired ? "true" : "false");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SetLogVerbosity(2);
    Options options;
    std::string problem;
    // Command-line problems go to stderr before any capture starts.
    if (!Parse(argc, argv, options, problem))
        return Usage(problem);
    std::vector<std::pair<int, std::string>> lines;
    // Declared outside the block so the result outlives the capture.
    int result;
    {
        // The capture lives only for Run; it ends at the closing brace, so nothing can append to
        // lines while they are printed.
        CLogCapture capture([&lines](int level, const std::string& text) { lines.emplace_back(level, text); });
        result = Run(options);
    }
    // The captured log lines come after the "fired" or "test" line that Run already printed.
    for (const auto& [level, text] : lines)
        std::printf("log %d %s\n", level, text.c_str());
    std::fflush(stdout);
    // The logger stops last, after stdout has been flushed.
    CLogger::Instance().FlushAndStop();
    return result;
}
