/*
 * A process-wide tally of delivery failures per sink label, under one mutex: sinks add to it and
 * readers get a copy.
 */
#include "events/event_failures.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_lock;
// Searched linearly instead of kept in a map, so the labels stay in the order of their first
// failure.
std::vector<std::pair<std::string, uint64_t>> g_counts;

}  // namespace

void CountEventFailure(const std::string& sinkLabel) {
    std::lock_guard<std::mutex> locker(g_lock);
    auto found = std::find_if(g_counts.begin(), g_counts.end(), [&](const auto& c) { return c.first == sinkLabel; });
    if (found != g_counts.end())
        ++found->second;
    else
        g_counts.emplace_back(sinkLabel, 1);
}

std::vector<std::pair<std::string, uint64_t>> EventFailureCounts() {
    std::lock_guard<std::mutex> locker(g_lock);
    return g_counts;
}
