#include "events/alarm_log_file.h"

#include <map>
#include <utility>

#include "platform/file_io.h"
#include "platform/system_error.h"

namespace {

// The open alarm logs by path; an entry lives while a sink holds it.
std::mutex g_filesLock;
std::map<std::string, std::weak_ptr<CAlarmLogFile>> g_files;

bool SameFile(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.file == b.file;
}

}  // namespace

std::shared_ptr<CAlarmLogFile> CAlarmLogFile::Get(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_filesLock);
    std::weak_ptr<CAlarmLogFile>& entry = g_files[path];
    std::shared_ptr<CAlarmLogFile> file = entry.lock();
    if (!file) {
        file = std::make_shared<CAlarmLogFile>(path);
        entry = file;
    }
    return file;
}

CAlarmLogFile::CAlarmLogFile(std::string path) : m_path(std::move(path)) {}

CAlarmLogFile::~CAlarmLogFile() {
    std::lock_guard<std::mutex> guard(g_filesLock);
    // Get may have put a new one in this one's place already.
    auto found = g_files.find(m_path);
    if (found != g_files.end() && found->second.expired()) g_files.erase(found);
}

CAlarmLogFile::Appended CAlarmLogFile::Append(const std::string& line, int32_t maxSizeKb) {
    std::lock_guard<std::mutex> guard(m_lock);
    FileStamp named;
    const bool exists = ReadFileStamp(m_path, named);
    if (m_file && (!exists || !SameFile(named, m_opened))) m_file.reset();
    if (!m_file && !Open(named)) return Appended::Failed;

    if (maxSizeKb >= 1 && named.size / 1024 > static_cast<uint64_t>(maxSizeKb)) return Appended::OverLimit;
    if (!WriteToFile(m_file.get(), line.data(), line.size())) {
        const int error = LastSystemError();
        m_file.reset();
        SetLastSystemError(error);
        return Appended::Failed;
    }
    // Where an open file holds on to its name, an operator's move or delete
    // must not wait for the next cut: the file is let go after each line.
    if (!kNameFreeWhileOpen) m_file.reset();
    return Appended::Written;
}

void CAlarmLogFile::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_file.reset();
}

bool CAlarmLogFile::Open(FileStamp& named) {
    // Unbuffered, so that each line goes out in one write to the end of the
    // file and lines of several threads never mix.
    std::unique_ptr<std::FILE, Closer> file(OpenFile(m_path, "a"));
    if (!file || std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0 || !ReadFileStamp(file.get(), m_opened)) {
        const int error = LastSystemError();
        file.reset();
        SetLastSystemError(error);
        return false;
    }
    named = m_opened;
    m_file = std::move(file);
    return true;
}
