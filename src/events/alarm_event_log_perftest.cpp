// Cost of one log-sink Fire: an ordinary append (to the file kept open), and
// one that first cuts a 600 kB log back to its newest 200 kB.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/files.h"
#include "events/alarm_event_log.h"
#include "platform/system_dirs.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first loop appends 20000 lines, and the second times 50 Fires that each start with a cut.
constexpr int kAppends = 20000;
constexpr int kCuts = 50;
constexpr size_t kCutLogBytes = 600 * 1024;

// Converts the total to microseconds and divides it by the number of Fires.
double MicrosecondsPer(Clock::duration total, int count) {
    return std::chrono::duration<double, std::micro>(total).count() / count;
}

// Repeats one log line until the text reaches 600 kB, 614400 bytes.
std::string SampleLog() {
    std::string text;
    while (text.size() < kCutLogBytes)
        text += "2024/03/01 10:20:30 Alarm: Level low at Studio A Variable: \"Input level\" = -42.5 \n";
    return text;
}

}  // namespace

int main() {
    const std::string dir = MakeUniqueDirectory(JoinPath(TemporaryDirectoryPath(), "qv-log-perf-"));
    // An empty result means no directory could be made.
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }

    CAlarmVar var;
    var.label = "Input level";
    CAlarmConfig alarm([] {});
    alarm.label = "Level low";
    alarm.var = &var;
    alarm.lastValue = "-42.5";
    // A false state selects the start-of-alarm line.
    alarm.state = false;

    tinyxml2::XMLDocument document;
    // A 100000 kB limit keeps the first loop from ever cutting; 20000 lines of about 85 bytes come
    // to roughly 1.7 MB.
    document.Parse("<log label=\"Log\" file=\"alarms.log\" max_size=\"100000\"/>");
    CAlarmEvent_Log sink(dir);
    sink.Load(*document.RootElement());

    Clock::time_point start = Clock::now();
    for (int i = 0; i < kAppends; ++i)
        sink.Fire("Studio A", "12345", "2024/03/01 10:20:30", alarm, "");
    const double append = MicrosecondsPer(Clock::now() - start, kAppends);

    // With a limit of 500 kB, each 600 kB file is over it, so every timed Fire cuts first.
    sink.maxSizeKb = CAlarmEvent_Log::kDefaultMaxSizeKb;
    const std::string log = SampleLog();
    Clock::duration cutTotal{};
    for (int i = 0; i < kCuts; ++i) {
        // The log is rewritten before the clock starts, so only the cut and the append are timed.
        FileWrite_NoCache(sink.filePath, log);
        start = Clock::now();
        sink.Fire("Studio A", "12345", "2024/03/01 10:20:30", alarm, "");
        cutTotal += Clock::now() - start;
    }

    std::printf("log sink Fire, append:            %8.2f us per line (%d lines)\n", append, kAppends);
    std::printf("log sink Fire, cut 600 kB->200 kB: %8.2f us per line (%d cuts, durable write)\n",
                MicrosecondsPer(cutTotal, kCuts), kCuts);
    std::filesystem::remove_all(dir);
    return 0;
}
