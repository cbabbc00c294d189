#include "app/single_instance.h"

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/system_dirs.h"

namespace {

constexpr char kNamePrefix[] = "QUORIX_";
// How long a stopped instance may take for its normal shut-down (its logger
// alone may take a second to drain), then how long SIGKILL may take.
constexpr int kCleanEndMs = 3000;
constexpr int kForcedEndMs = 500;

}  // namespace

CSingleInstance::CSingleInstance(const std::string& lockName, const std::string& directory)
    : m_lockName(lockName), m_directory(directory), m_runtime(RuntimeDirectory()) {
    auto lock = std::make_unique<CLockFile>();
    const std::string path = JoinPath(m_runtime, kNamePrefix + m_lockName + "_SINGLEMUTEX.lock");
    int error = 0;
    if (!lock->Open(path, true, &error)) {
        LogSystemError(error, "CSingleInstance CreateMutex failed");
        m_lockName.clear();
        return;
    }
    bool busy = false;
    if (lock->TryLock(&busy, &error)) {
        m_holder = true;
    } else if (busy) {
        m_otherRunning = true;
    } else {
        LogSystemError(error, "CSingleInstance CreateMutex failed");
        m_lockName.clear();
        return;
    }
    m_lock = std::move(lock);
}

CSingleInstance::~CSingleInstance() {
    if (m_published) {
        std::error_code error;
        std::filesystem::remove(PidPath(), error);
    }
    // Closing the lock file gives the lock back.
}

std::string CSingleInstance::PidPath() const {
    return JoinPath(m_runtime, kNamePrefix + m_lockName + "_PID");
}

bool CSingleInstance::AnotherInstanceRunning() const {
    return m_lock && m_otherRunning;
}

bool CSingleInstance::PublishPid() {
    if (!m_lock || !m_holder) return false;
    // Written beside and renamed over, so a reader never sees half a number.
    const std::string path = PidPath();
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << CurrentProcessId() << '\n';
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    m_published = !error;
    return m_published;
}

bool CSingleInstance::KillOther() {
    if (!m_lock) return false;
    const std::string lockPath = JoinPath(m_runtime, kNamePrefix + m_lockName + "_SINGLEMUTEX.lock");
    // The identifier is trusted only while its writer still holds the lock.
    if (!LockFileHeldElsewhere(lockPath)) return false;
    std::string content;
    if (!ReadWholeFile(PidPath(), content)) return false;
    const int32_t pid = AtoI(content);
    if (pid <= 0 || !ProcessIsThisProgram(static_cast<uint32_t>(pid))) return false;

    const uint32_t victim = static_cast<uint32_t>(pid);
    if (!TerminateProcess(victim, false, nullptr)) return false;
    if (WaitProcessEnd(victim, kCleanEndMs)) return true;
    if (!TerminateProcess(victim, true, nullptr)) return !ProcessAlive(victim);
    return WaitProcessEnd(victim, kForcedEndMs);
}
