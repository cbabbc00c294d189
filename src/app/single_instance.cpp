#include "app/single_instance.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "bus/client_pipe.h"
#include "bus/message.h"
#include "bus/message_codes.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/published_id.h"
#include "platform/system_dirs.h"

namespace {

constexpr char kNamePrefix[] = "QUORIX_";
// How long a stopped instance may take for its normal shut-down (its logger
// alone may take a second to drain), then how long a forced end may take.
constexpr int kCleanEndMs = 3000;
constexpr int kForcedEndMs = 500;
// How long an instance asked to stop over its bus may take to let go of its
// lock (its board workers and logger stop first).
constexpr int kBusStopMs = 10000;
constexpr int kPollMs = 20;

// Client command 15 on the bus of this runtime directory; only the instance
// that holds this directory's lock listens there.
bool RequestStopThroughBus() {
    CClientPipe pipe;
    return pipe.IsOpen() && pipe.Write(CMessageClient(ClientCommand::Stop));
}

bool WaitForLockRelease(const std::string& lockName, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (NamedLockHeldElsewhere(lockName)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

}  // namespace

CSingleInstance::CSingleInstance(const std::string& lockName, const std::string& directory)
    : m_lockName(lockName), m_directory(directory), m_runtime(RuntimeDirectory()) {
    auto lock = std::make_unique<CNamedLock>();
    int error = 0;
    if (!lock->Open(LockName(), true, &error)) {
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

// The published identifier goes before the lock is given back.
CSingleInstance::~CSingleInstance() {
    m_published.reset();
    m_lock.reset();
}

std::string CSingleInstance::LockName() const {
    return kNamePrefix + m_lockName + "_SINGLEMUTEX";
}

std::string CSingleInstance::PidName() const {
    return kNamePrefix + m_lockName + "_PID";
}

bool CSingleInstance::AnotherInstanceRunning() const {
    return m_lock && m_otherRunning;
}

bool CSingleInstance::PublishPid() {
    if (!m_lock || !m_holder) return false;
    if (m_published) return true;
    auto published = std::make_unique<CPublishedId>();
    if (!published->Publish(PidName(), CurrentProcessId())) return false;
    m_published = std::move(published);
    return true;
}

bool CSingleInstance::KillOther() {
    if (!m_lock) return false;
    const std::string lockName = LockName();
    if (!NamedLockHeldElsewhere(lockName)) return false;
    // The orderly way: the instance stops itself as a client's command 15
    // asks, and its lock is given back when it has ended.
    if (RequestStopThroughBus() && WaitForLockRelease(lockName, kBusStopMs)) return true;

    // Without a bus, the identifier is trusted only when it names the
    // process that holds this lock: never an instance of another runtime
    // directory.
    uint32_t victim = 0;
    if (!ReadPublishedId(PidName(), victim)) return false;
    if (!NamedLockHeldBy(lockName, victim) || !ProcessIsThisProgram(victim)) return false;

    if (!StopProcess(victim, false, nullptr)) return false;
    if (WaitProcessEnd(victim, kCleanEndMs)) return true;
    if (!StopProcess(victim, true, nullptr)) return !ProcessAlive(victim);
    return WaitProcessEnd(victim, kForcedEndMs);
}
