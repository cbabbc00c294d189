#pragma once
// How many events each sink could not deliver (alarm log lines not written,
// mails not sent) since the monitor started, by the sink's label. The sinks
// count their own failures; the metrics read the totals. Any thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

void CountEventFailure(const std::string& sinkLabel);
// Every sink that failed at least once, in the order of its first failure.
std::vector<std::pair<std::string, uint64_t>> EventFailureCounts();
