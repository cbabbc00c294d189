// Prints the median cost of CAlarmConfig::Update on a bound numeric
// three-channel variable ("eq" with three values, channel "any").

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/compact_element.h"

namespace {

constexpr int kBatches = 31;
constexpr int kCallsPerBatch = 200000;

// Median nanoseconds per Update over the batches, feeding the values in turn.
double MedianNanoseconds(CAlarmConfig& alarm, const std::vector<std::string>& values, int64_t& now) {
    std::vector<double> perCall;
    const std::string timeText = "2024/06/01 12:00:00";
    size_t fired = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int call = 0; call < kCallsPerBatch; ++call)
            fired += alarm.Update(++now, values[call % values.size()], timeText);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        perCall.push_back(elapsed.count() / kCallsPerBatch);
    }
    std::sort(perCall.begin(), perCall.end());
    if (fired == SIZE_MAX)
        std::printf("unreachable\n");  // keeps the calls from being optimised away
    return perCall[perCall.size() / 2];
}

}  // namespace

int main() {
    tinyxml2::XMLDocument variables;
    variables.Parse(R"(<var name="Level" label="Level" variable="LEV" value="1|2|3" operator="eq" channel="any"/>)");
    CAlarmVar var;
    if (!var.Load(*variables.RootElement()))
        return 1;

    CCompactElement state("alarm");
    state.SetAttribute("label", "Level");
    tinyxml2::XMLDocument config;
    config.Parse(R"(<alarm label="Level" variable="Level" mintime_in="1" mintime_out="1"/>)");
    CAlarmConfig alarm(nullptr);
    alarm.Load(*config.RootElement(), false);
    alarm.BindVar(&var);
    alarm.stateElement = &state;

    int64_t now = 10'000'000;
    const double steady = MedianNanoseconds(alarm, {"0;0;4", "0;4;0"}, now);
    const double matching = MedianNanoseconds(alarm, {"0;2;0"}, now);
    // Every value flips the raw condition; the 1 s minimum time never runs out.
    const double flipping = MedianNanoseconds(alarm, {"0;2;0", "0;0;0"}, now);
    std::printf("Update, bound \"eq\" 1|2|3 channel \"any\", median of %d batches of %d calls\n", kBatches,
                kCallsPerBatch);
    std::printf("  no channel matches (all three scanned): %.1f ns\n", steady);
    std::printf("  second channel matches, alarm active:   %.1f ns\n", matching);
    std::printf("  condition flips on every value:         %.1f ns\n", flipping);
    return 0;
}
