// How long a board waits when it fires a mail sink, and how fast the outbox
// empties. Prints:
//   1. Fire of a mail sink while the mail server is silent (accepts the
//      connection, never answers): sent at once, as without an outbox (each
//      call waits out the client's 30 s greeting time-out), and stored in the
//      outbox while the sender is stuck on that server;
//   2. a backlog of the stored mails delivered to a working local server
//      (tests/smtp_server.py, aiosmtpd): mails per second.
//
// usage: mail_outbox_perftest [--before N] [--after N] [--attach-kb N]
// Needs /usr/bin/python3 with aiosmtpd (Debian package python3-aiosmtpd).

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/log.h"
#include "events/alarm_event_mail.h"
#include "events/mail_outbox.h"
#include "events/mail_sender.h"
#include "events/mail_settings.h"
#include "platform/durable_file.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Defaults: 2 fires sent at once, 1000 fires stored, and no attachment.
struct Options {
    int before = 2;
    int after = 1000;
    int attachKb = 0;
};

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The value at index fraction times count, capped at the last one. With 1000 times, p99 is index
// 990; with 2 times, p50 is index 1, the larger.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

void PrintFigures(const char* what, const std::vector<double>& times) {
    std::printf("%-44s n=%-5zu p50 %9.3f ms  p99 %9.3f ms  max %9.3f ms\n", what, times.size(),
                Percentile(times, 0.5), Percentile(times, 0.99), *std::max_element(times.begin(), times.end()));
    std::fflush(stdout);
}

// The account at the local server, plain, without login.
void UseServer(uint16_t port) {
    tinyxml2::XMLDocument document;
    const std::string xml = "<alarmevent private_smtp=\"true\" mail_from=\"Vigilux &lt;vigilux@example.org&gt;\" "
                            "smtp_server=\"127.0.0.1\" smtp_login=\"user\" smtp_password=\"secret\" smtp_port=\"" +
                            std::to_string(port) + "\"/>";
    document.Parse(xml.c_str());
    ApplySmtpSettings(document.RootElement());
}

class CMailServer {
public:
    CMailServer(const CTempDir& dir, const std::string& spool, const std::vector<std::string>& extra)
        : m_run("/usr/bin/python3", Arguments(spool, extra), dir) {}
    // Waits for the script's "READY <port>" line, exiting the program when it does not come within
    // the 20000 wait.
    uint16_t WaitReady() {
        if (!m_run.WaitForStdout("READY ", 20000)) {
            std::fprintf(stderr, "the SMTP server did not start: %s\n", m_run.Stderr().c_str());
            std::exit(1);
        }
        const std::string out = m_run.Stdout();
        // The port is the number after the first blank, for example "READY 2525" gives 2525.
        return static_cast<uint16_t>(std::stoi(out.substr(out.find(' ') + 1)));
    }

private:
    static std::vector<std::string> Arguments(const std::string& spool, const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {std::string(QV_TESTS_DIR) + "/smtp_server.py", "--spool", spool};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
    CProgramRun m_run;
};

std::vector<double> FireTimes(CAlarmEvent_Mail& sink, CAlarmConfig& alarm, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // A new lastValue on each fire gives each mail different content.
        alarm.lastValue = std::to_string(i);
        const Clock::time_point start = Clock::now();
        sink.Fire("Studio A", "12345", "2026/12/13 03:00:00", alarm, "");
        times.push_back(Milliseconds(Clock::now() - start));
    }
    return times;
}

// What a stored mail cannot be faster than: a file written, synced,
// renamed, its folder synced.
std::vector<double> DurableWriteTimes(const CTempDir& dir, int count) {
    fs::create_directory(dir.Join("floor"));
    const std::string content(2048, 'x');
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        int error = 0;
        const std::string path = dir.Join("floor/" + std::to_string(i));
        WriteFileDurably(path, content.data(), content.size(), FileSharing::OwnerOnly, &error);
        times.push_back(Milliseconds(Clock::now() - start));
    }
    return times;
}

// Counts the entries whose extension matches, for example ".mail" in the outbox or ".eml" in a
// spool.
size_t Count(const std::string& directory, const char* extension) {
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        count += entry.path().extension() == extension ? 1 : 0;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Flags come in pairs; an unknown flag and its value are skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--before") == 0) options.before = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--after") == 0) options.after = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--attach-kb") == 0) options.attachKb = std::atoi(argv[i + 1]);
    }
    SetLogVerbosity(-1);
    CTempDir dir("qv-outbox-bench");
    fs::create_directory(dir.Join("silent-spool"));
    fs::create_directory(dir.Join("spool"));

    CAlarmEvent_Mail sink;
    sink.recipients = {"ops@example.org"};
    if (options.attachKb > 0) {
        std::string log;
        // The attachment is built from log-like lines until it reaches attachKb kB. -i % 90 runs
        // from 0 down to -89, for example -5 at i = 95.
        for (int i = 0; log.size() < static_cast<size_t>(options.attachKb) * 1024; ++i)
            log += "2026/12/13 03:00:" + std::to_string(i % 60) + " SN12345 Level=" + std::to_string(-i % 90) + "\n";
        sink.AddAttachment(dir.WriteFile("Ethernet_SN12345.log", log));
    }
    CAlarmVar var;
    var.label = "Input level";
    CAlarmConfig alarm([] {});
    alarm.label = "Level low";
    alarm.var = &var;

    CMailServer silent(dir, dir.Join("silent-spool"), {"--fault", "silent"});
    UseServer(silent.WaitReady());
    std::printf("mail sink Fire, mail server silent%s\n",
                options.attachKb > 0 ? (" (" + std::to_string(options.attachKb) + " kB log attached)").c_str() : "");
    // With no outbox set, Fire sends each mail itself, so each call waits for the silent server.
    if (options.before > 0) PrintFigures("  sent at once (no outbox)", FireTimes(sink, alarm, options.before));

    CMailOutbox outbox(dir.Join("outbox"));
    outbox.Open();
    CMailSender::Timing timing;
    // A first retry of an hour keeps the stuck sender from trying again during the measurement,
    // once its attempt at the silent server has failed.
    timing.firstRetryS = 3600;
    auto stuck = std::make_unique<CMailSender>(outbox, timing);
    stuck->Start(2);
    SetMailOutbox(&outbox);
    // With the outbox set, Fire only stores the mail, which is what these times measure.
    PrintFigures("  stored in the outbox", FireTimes(sink, alarm, options.after));
    PrintFigures("  (the disk's floor: one durable 2 kB write)", DurableWriteTimes(dir, options.after));
    SetMailOutbox(nullptr);
    stuck.reset();  // waits out the attempt at the silent server

    CMailServer working(dir, dir.Join("spool"), {});
    UseServer(working.WaitReady());
    // The backlog is every mail stored above, still waiting because the stuck sender never
    // delivered.
    const size_t backlog = Count(dir.Join("outbox"), ".mail");
    const Clock::time_point start = Clock::now();
    CMailSender sender(outbox, timing);
    sender.Start(2);
    // Polls every 10 ms until the spool holds as many .eml files as the backlog, or 10 minutes
    // have passed.
    while (Count(dir.Join("spool"), ".eml") < backlog && Clock::now() - start < std::chrono::minutes(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = Milliseconds(Clock::now() - start) / 1000;
    const size_t delivered = Count(dir.Join("spool"), ".eml");
    std::printf("backlog of %zu mails to a local server: %zu delivered in %.2f s, %.1f mails/s\n", backlog,
                delivered, seconds, static_cast<double>(delivered) / seconds);
    sender.Stop();
    // The exit status is 0 only when the whole backlog reached the working server.
    return delivered == backlog ? 0 : 1;
}
