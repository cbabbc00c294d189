#include "app/single_instance.h"

#include "base/log.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/published_id.h"

namespace {

constexpr char kNamePrefix[] = "QUORIX_";
// How long a stopped instance may take for its normal shut-down (its logger
// alone may take a second to drain), then how long a forced end may take.
constexpr int kCleanEndMs = 3000;
constexpr int kForcedEndMs = 500;

}  // namespace

CSingleInstance::CSingleInstance(const std::string& lockName, const std::string& directory)
    : m_lockName(lockName), m_directory(directory) {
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

// The published identifier is withdrawn before the lock is given back.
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
    // The identifier is trusted only while its writer still holds the lock.
    if (!NamedLockHeldElsewhere(LockName())) return false;
    uint32_t victim = 0;
    if (!ReadPublishedId(PidName(), victim) || !ProcessIsThisProgram(victim)) return false;

    if (!StopProcess(victim, false, nullptr)) return false;
    if (WaitProcessEnd(victim, kCleanEndMs)) return true;
    if (!StopProcess(victim, true, nullptr)) return !ProcessAlive(victim);
    return WaitProcessEnd(victim, kForcedEndMs);
}
