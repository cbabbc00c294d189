#pragma once
// The log sink: appends one line per event to an alarm log file, which stays
// open between lines (alarm_log_file.h). A file grown past max_size kB is cut
// back to its newest 200 kB, starting at a line boundary; a cut that cannot
// be made leaves the file as it was, so no line is lost to it. The log
// sinks of the process append side by side, each line in one write; a cut
// waits for them and holds up their next lines while it runs.

#include <cstdint>
#include <memory>
#include <string>

#include "events/alarm_event.h"

class CAlarmLogFile;

class CAlarmEvent_Log : public CAlarmEvent {
public:
    // baseDir: the directory against which a relative "file" is resolved
    // (the "LOG" setting, or "RUN" without it).
    explicit CAlarmEvent_Log(const std::string& baseDir);

    // "label" and "file" are required; "max_size" in kB, 500 when absent or
    // below 200.
    bool Load(const tinyxml2::XMLElement& element) override;
    // True when the line was written, also after a failed cut (which is
    // logged). A line that cannot be written is counted (the first of a run
    // of failures is logged with its reason) and false returned; the next
    // line that can be written is preceded by "N alarm log lines could not
    // be written", which the program's log also gets.
    bool Fire(const std::string& siteName, const std::string& source, const std::string& timeText,
              const CAlarmConfig& alarm, const std::string& message) override;
    // Copies label, filePath and maxSizeKb; a clone has no baseDir and
    // shares the open file.
    std::unique_ptr<CAlarmEvent> Clone() const override;
    std::string TypeName() const override;

    static constexpr int32_t kDefaultMaxSizeKb = 500;
    static constexpr int32_t kMinMaxSizeKb = 200;
    // What a cut keeps of the file's end.
    static constexpr long kKeepBytes = 204800;

    std::string filePath;
    std::string baseDir;
    int32_t maxSizeKb = kDefaultMaxSizeKb;

private:
    // The file at filePath, taken at the first line after filePath changed.
    std::shared_ptr<CAlarmLogFile> m_file;
};
