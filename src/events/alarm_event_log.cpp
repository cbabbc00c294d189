#include "events/alarm_event_log.h"
#include "events/alarm_log_file.h"
#include "events/event_failures.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "events/expand_template.h"
#include "platform/file_io.h"
#include "platform/system_error.h"

namespace {

constexpr const char* kServerLineTemplate = "%%DATETIME%% Alarm: %%CONFIG_LABEL%% at %%SERVER%%\n";
constexpr const char* kEndLineTemplate =
    "%%DATETIME%% End of alarm: %%CONFIG_LABEL%% at %%SERVER%% Variable: \"%%VARIABLE%%\" = %%CURRENT_VALUE%% \n";
constexpr const char* kStartLineTemplate =
    "%%DATETIME%% Alarm: %%CONFIG_LABEL%% at %%SERVER%% Variable: \"%%VARIABLE%%\" = %%CURRENT_VALUE%% "
    "%%MISSED%%\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ExpandLine(const std::string& siteName, const std::string& source, const std::string& timeText,
                       const CAlarmConfig& alarm, const std::string& message) {
    if (!message.empty())
        return ExpandTemplate(kServerLineTemplate, siteName, source, timeText, alarm, message, "", "");
    // The alarm's state is already the new one: true means it has just ended.
    const char* lineTemplate = alarm.state ? kEndLineTemplate : kStartLineTemplate;
    const std::string variableText = alarm.var ? alarm.var->label : std::string();
    return ExpandTemplate(lineTemplate, siteName, source, timeText, alarm, message, variableText, alarm.lastValue);
}

// The newest keepBytes of the open file (size bytes long), from the first
// line that starts inside them; false when the file cannot be read.
bool ReadTail(std::FILE* file, long size, long keepBytes, std::string& tail) {
    const long start = std::max(0L, size - keepBytes);
    // One byte more before the cut tells whether a line starts right at it.
    const long readFrom = start > 0 ? start - 1 : 0;
    std::string data(static_cast<size_t>(size - readFrom), '\0');
    if (std::fseek(file, readFrom, SEEK_SET) != 0 || std::fread(data.data(), 1, data.size(), file) != data.size())
        return false;
    if (start == 0) {
        tail.swap(data);
        return true;
    }
    const size_t lineEnd = data.find('\n');
    tail = lineEnd == std::string::npos ? std::string() : data.substr(lineEnd + 1);
    return true;
}

// Clones on several board threads may name one file. A cut replaces the
// file, and a line appended to the old one in the meantime would be lost, so
// a cut holds this lock alone. Appends share it: each line goes out in one
// write to a file opened for appending, so lines never mix.
std::shared_mutex g_fileLock;

using Appended = CAlarmLogFile::Appended;

// Lines that could not be written, per file, until one can be written again:
// then they are reported in the program's log and in the alarm log itself.
std::mutex g_lostLock;
std::map<std::string, uint64_t> g_lostLines;

uint64_t LostLines(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lostLock);
    auto found = g_lostLines.find(path);
    return found == g_lostLines.end() ? 0 : found->second;
}

void NoteLostLine(const std::string& path, int error) {
    uint64_t lost = 0;
    {
        std::lock_guard<std::mutex> guard(g_lostLock);
        lost = ++g_lostLines[path];
    }
    // Said once per run of failures; the rest are only counted.
    if (lost == 1)
        LogError("Alarm log %s cannot be written: %s; its lines are counted until it can", path.c_str(),
                 SystemErrorText(error).c_str());
}

void NoteReported(const std::string& path, uint64_t reported) {
    std::lock_guard<std::mutex> guard(g_lostLock);
    auto found = g_lostLines.find(path);
    if (found == g_lostLines.end()) return;
    found->second -= std::min(found->second, reported);
    if (found->second == 0) g_lostLines.erase(found);
}

std::string LostNotice(uint64_t lost) {
    return std::to_string(lost) + " alarm log lines could not be written";
}

// Cuts the file when it is past its limit, then appends the line; the cut
// holds the file lock alone. A failure leaves the system error set.
Appended CutAndAppend(CAlarmLogFile& log, int32_t maxSizeKb, const std::string& line) {
    const std::string& path = log.Path();
    // The cut replaces the file: the kept-open one is let go first.
    log.Close();
    // Read access too, for the cut; writes always go to the end. Unbuffered,
    // so that the line goes out in one write.
    FilePtr file(OpenFile(path, "a+"));
    if (!file || std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0)
        return Appended::Failed;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return Appended::Failed;
    const long size = std::ftell(file.get());
    if (size < 0)
        return Appended::Failed;

    // Another board may have cut the file meanwhile.
    const long sizeKb = size / 1024;
    if (maxSizeKb >= 1 && sizeKb > maxSizeKb) {
        Log(2, "Log file size of '%s' is %ld kB but limited to %d kB... truncating", path.c_str(), sizeKb, maxSizeKb);
        // The cut file with the new line replaces the old one in one step, so
        // a cut that fails leaves the whole log in place and the line is
        // appended to it as usual.
        std::string tail;
        if (ReadTail(file.get(), size, CAlarmEvent_Log::kKeepBytes, tail)) {
            // Closed first: Windows replaces no file that is open.
            file.reset();
            if (FileWrite_NoCache(path, tail + line)) return Appended::Written;
            file.reset(OpenFile(path, "a+"));
        }
        LogError("Log file truncating error !!!");
        if (!file || std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0) return Appended::Failed;
    }

    // A read between needs a positioning call before the write.
    std::fseek(file.get(), 0, SEEK_END);
    const bool written = WriteToFile(file.get(), line.data(), line.size());
    const int error = LastSystemError();
    const bool closed = std::fclose(file.release()) == 0;
    if (!written) SetLastSystemError(error);
    return closed && written ? Appended::Written : Appended::Failed;
}

}  // namespace

CAlarmEvent_Log::CAlarmEvent_Log(const std::string& baseDir) : baseDir(baseDir) {}

bool CAlarmEvent_Log::Load(const tinyxml2::XMLElement& element) {
    if (!CAlarmEvent::Load(element))
        return false;
    const char* file = element.Attribute("file");
    if (!file)
        return false;
    std::string directory;
    std::string name = file;
    SplitPath(file, directory, name);
    // A "file" that names only a directory gives nothing to append to.
    if (name.empty())
        return false;
    filePath = JoinPath(ResolvePath(baseDir, directory), name);

    maxSizeKb = kDefaultMaxSizeKb;
    if (const char* maxSize = element.Attribute("max_size")) {
        const int32_t value = AtoI(maxSize);
        if (value >= kMinMaxSizeKb)
            maxSizeKb = value;
    }
    return true;
}

bool CAlarmEvent_Log::Fire(const std::string& siteName, const std::string& source, const std::string& timeText,
                           const CAlarmConfig& alarm, const std::string& message) {
    // Lines lost before are reported in front of the first one that goes in.
    const uint64_t lost = LostLines(filePath);
    std::string text = ExpandLine(siteName, source, timeText, alarm, message);
    if (lost > 0) text.insert(0, timeText + " " + LostNotice(lost) + "\n");
    if (!m_file || m_file->Path() != filePath) m_file = CAlarmLogFile::Get(filePath);
    Appended appended = Appended::Failed;
    {
        std::shared_lock<std::shared_mutex> shared(g_fileLock);
        appended = m_file->Append(text, maxSizeKb);
    }
    if (appended == Appended::OverLimit) {
        std::unique_lock<std::shared_mutex> alone(g_fileLock);
        appended = CutAndAppend(*m_file, maxSizeKb, text);
    }
    if (appended != Appended::Written) {
        NoteLostLine(filePath, LastSystemError());
        CountEventFailure(label);
        return false;
    }
    if (lost > 0) {
        NoteReported(filePath, lost);
        LogError("%s to %s", LostNotice(lost).c_str(), filePath.c_str());
    }
    return true;
}

std::unique_ptr<CAlarmEvent> CAlarmEvent_Log::Clone() const {
    auto clone = std::make_unique<CAlarmEvent_Log>(std::string());
    clone->label = label;
    clone->filePath = filePath;
    clone->maxSizeKb = maxSizeKb;
    clone->m_file = m_file;
    return clone;
}

std::string CAlarmEvent_Log::TypeName() const { return "log"; }
