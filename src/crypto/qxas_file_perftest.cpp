// Prints the median cost of ReadQxasFile on a configuration of about 1 MB,
// and of the decode alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "crypto/qxas_file.h"
#include "platform/system_dirs.h"

namespace {

// Odd, so the median is one real sample: after sorting 31 times, index 15 is the middle.
constexpr int kRuns = 31;

// Appends whole boards of 8 alarm elements until the size reaches targetSize, so the result
// slightly overshoots it; board numbers start at 100000 so each opening and closing tag pair is
// distinct.
std::string MakeConfiguration(size_t targetSize) {
    std::string xml = "<?xml version=\"1.0\"?>\n<config ratelimit_period=\"5\" ratelimit_count=\"5\">\n";
    for (int board = 0; xml.size() < targetSize; ++board) {
        xml += "  <SN" + std::to_string(100000 + board) + ">\n";
        for (int alarm = 0; alarm < 8; ++alarm)
            xml += "    <alarm label=\"Level alarm " + std::to_string(alarm) +
                   "\" variable=\"LEVEL\" process=\"Audio\" extension=\"Inputs\" index=\"" + std::to_string(alarm) +
                   "\" events=\"log|mail|\" mintime_in=\"2\" mintime_out=\"2\" enable=\"true\"/>\n";
        xml += "  </SN" + std::to_string(100000 + board) + ">\n";
    }
    return xml + "</config>\n";
}

template <typename Body>
double MedianMilliseconds(Body body) {
    // Every run is kept and sorted, so a slow first run or an outlier does not move the result.
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // 1 << 20 is 1048576 bytes.
    const std::string xml = MakeConfiguration(1 << 20);
    const std::string directory = MakeUniqueDirectory(JoinPath(TemporaryDirectoryPath(), "qxas_perf_"));
    if (directory.empty())
        return 1;
    const std::string path = JoinPath(directory, "config.qxas");
    if (!WriteQxasFile(path, xml))
        return 1;
    // Read once, outside the timed loops, so the decode figure covers deciphering only and no file
    // access.
    std::string container;
    ReadWholeFile(path, container);

    // Each run ANDs its result into ok, so a single failed run marks the whole report.
    bool ok = true;
    const double readMs = MedianMilliseconds([&] {
        std::string text;
        // The comparison with xml runs inside the timed body and is included in the read figure.
        ok = ReadQxasFile(path, text) && text == xml && ok;
    });
    const double decodeMs = MedianMilliseconds([&] {
        std::string text;
        ok = DecodeQxas(container, kQxasKeyLengthProgram, text) && ok;
    });
    std::filesystem::remove_all(directory);

    // Throughput is megabytes per millisecond times 1000; 1.0 MB read in 4 ms prints 250 MB/s.
    const double megabytes = static_cast<double>(xml.size()) / (1 << 20);
    std::printf("configuration: %zu bytes, median of %d runs%s\n", xml.size(), kRuns, ok ? "" : " (READ FAILED)");
    std::printf("ReadQxasFile (read, decipher, XML check): %.2f ms, %.1f MB/s\n", readMs, megabytes / readMs * 1000);
    std::printf("decode alone:                              %.2f ms, %.1f MB/s\n", decodeMs,
                megabytes / decodeMs * 1000);
    // A failed read gives a nonzero exit status even though the timings were printed.
    return ok ? 0 : 1;
}
