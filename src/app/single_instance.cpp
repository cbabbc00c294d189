#include "app/single_instance.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "bus/client_pipe.h"
#include "bus/message.h"
#include "bus/message_codes.h"
#include "platform/durable_file.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/system_dirs.h"

namespace {

constexpr char kNamePrefix[] = "QUORIX_";
// How long a stopped instance may take for its normal shut-down (its logger
// alone may take a second to drain), then how long SIGKILL may take.
constexpr int kCleanEndMs = 3000;
constexpr int kForcedEndMs = 500;
// How long an instance asked to stop over its bus may take to let go of its
// lock (its board workers and logger stop first).
constexpr int kBusStopMs = 10000;
constexpr int kPollMs = 20;
constexpr unsigned kPidFileMode = 0640;
// An identifier file is a number and a line feed.
constexpr size_t kMaxPidFile = 32;

// Client command 15 on the bus of this runtime directory; only the instance
// that holds this directory's lock listens there.
bool RequestStopThroughBus() {
    CClientPipe pipe;
    return pipe.IsOpen() && pipe.Write(CMessageClient(ClientCommand::Stop));
}

bool WaitForLockRelease(const std::string& lockPath, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (LockFileHeldElsewhere(lockPath)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

}  // namespace

CSingleInstance::CSingleInstance(const std::string& lockName, const std::string& directory)
    : m_lockName(lockName), m_directory(directory), m_runtime(RuntimeDirectory()) {
    auto lock = std::make_unique<CLockFile>();
    const std::string path = LockPath();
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

std::string CSingleInstance::LockPath() const {
    return JoinPath(m_runtime, kNamePrefix + m_lockName + "_SINGLEMUTEX.lock");
}

std::string CSingleInstance::PidPath() const {
    return JoinPath(m_runtime, kNamePrefix + m_lockName + "_PID");
}

bool CSingleInstance::AnotherInstanceRunning() const {
    return m_lock && m_otherRunning;
}

bool CSingleInstance::PublishPid() {
    if (!m_lock || !m_holder) return false;
    // A fresh temporary (never an existing name, never through a link)
    // renamed over the file, so a reader never sees half a number.
    const std::string content = std::to_string(CurrentProcessId()) + "\n";
    m_published = WriteFileDurably(PidPath(), content.data(), content.size(), kPidFileMode, nullptr) ==
                  DurableWriteStep::Done;
    return m_published;
}

bool CSingleInstance::KillOther() {
    if (!m_lock) return false;
    const std::string lockPath = LockPath();
    if (!LockFileHeldElsewhere(lockPath)) return false;
    // The orderly way: the instance stops itself as a client's command 15
    // asks, and its lock is given back when it has ended.
    if (RequestStopThroughBus() && WaitForLockRelease(lockPath, kBusStopMs)) return true;

    // Without a bus, the identifier file is trusted only when it is this
    // user's own, not writable by others, and names the process that holds
    // this directory's lock: never an instance of another runtime directory.
    std::string content;
    if (!ReadOwnedFile(PidPath(), kMaxPidFile, content)) return false;
    const int32_t pid = AtoI(content);
    if (pid <= 0) return false;
    const uint32_t victim = static_cast<uint32_t>(pid);
    if (!LockFileHeldBy(lockPath, victim) || !ProcessIsThisProgram(victim)) return false;

    if (!TerminateProcess(victim, false, nullptr)) return false;
    if (WaitProcessEnd(victim, kCleanEndMs)) return true;
    if (!TerminateProcess(victim, true, nullptr)) return !ProcessAlive(victim);
    return WaitProcessEnd(victim, kForcedEndMs);
}
