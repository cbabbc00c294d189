// What the operator's views cost, for 100 and 1000 boards of 20 alarms:
// the alarm-state answer's pages (made by the monitor, read by a client) and
// the metrics text of a scrape. The copy of the states under the boards'
// locks is measured by monitor_perftest --query-every, in the running
// monitor. Prints its figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <vector>

#include "bus/alarm_states.h"
#include "server/metrics_text.h"

namespace {

using Clock = std::chrono::steady_clock;

AlarmStates Site(int boards, int alarms) {
    AlarmStates states;
    states.linkUp = true;
    states.site = "Studio Site";
    for (int b = 0; b < boards; ++b) {
        BoardStateRecord board{std::to_string(100000 + b), std::to_string(100000 + b) + "/1", "SIM-BOARD", true,
                               true, {}};
        for (int a = 0; a < alarms; ++a) {
            AlarmStateRecord alarm;
            alarm.label = "Board " + std::to_string(b) + " alarm " + std::to_string(a);
            alarm.variable = "Level high";
            alarm.active = a % 2 == 0;
            alarm.since = "2026/12/13 10:00:00";
            alarm.value = "1733990400123456";
            alarm.windowStarts = 3;
            alarm.startsTotal = 1234;
            board.alarms.push_back(alarm);
        }
        states.boards.push_back(board);
    }
    return states;
}

struct Cost {
    double wallMs;  // median
    double cpuMs;   // median; on a busy machine the wall time also holds the waits for a core
};

template <typename F>
Cost Measure(int rounds, F f) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        f();
        cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main() {
    for (int boards : {100, 1000}) {
        const AlarmStates states = Site(boards, 20);
        std::vector<std::vector<unsigned char>> pages;
        const Cost encode = Measure(21, [&] { pages = EncodeAlarmStates(states); });
        size_t bytes = 0;
        for (const auto& page : pages) bytes += page.size();
        const Cost read = Measure(21, [&] {
            CAlarmStatesReader reader;
            for (const auto& page : pages) reader.AddPage(page.data(), page.size());
        });
        MetricsInput input;
        input.states = states;
        input.version = "1.3.6";
        std::string text;
        const Cost metrics = Measure(21, [&] { text = MetricsText(input); });
        std::printf("metrics,      %4d boards x 20 alarms: %zu bytes; made in %.3f ms (CPU %.3f ms)\n", boards,
                    text.size(), metrics.wallMs, metrics.cpuMs);
        std::printf("alarm states, %4d boards x 20 alarms: %zu pages, %zu bytes; encode %.3f ms (CPU %.3f ms), "
                    "read %.3f ms (CPU %.3f ms); medians of 21\n",
                    boards, pages.size(), bytes, encode.wallMs, encode.cpuMs, read.wallMs, read.cpuMs);
    }
    return 0;
}
