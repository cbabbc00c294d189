#pragma once
// One server run per machine. The first instance holds the machine-wide lock
// "QUORIX_<lock>_SINGLEMUTEX" for its whole run and publishes its process id
// as "QUORIX_<lock>_PID" (platform/named_lock.h, platform/published_id.h); a
// later instance finds the lock held and ends, or with --kill stops the
// first one.

#include <cstdint>
#include <memory>
#include <string>

class CNamedLock;
class CPublishedId;

class CSingleInstance {
public:
    // Takes the lock when nobody holds it. When the lock cannot be
    // opened, "CSingleInstance CreateMutex failed" is logged and the run
    // goes on as if it were alone. The directory is kept and not used.
    CSingleInstance(const std::string& lockName, const std::string& directory);
    // Gives the lock back and withdraws the identifier this run published.
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    bool AnotherInstanceRunning() const;
    // Writes this process's id for later kill requests (only the lock
    // holder can). Failures are silent.
    bool PublishPid();
    // Ends the published instance: first through its normal stop path, by
    // force when it has not ended in time. Never ends a process that is not
    // this same program, nor one named by a stale identifier while nobody
    // holds the lock.
    bool KillOther();

private:
    std::string LockName() const;
    std::string PidName() const;

    std::string m_lockName;
    std::string m_directory;
    std::unique_ptr<CNamedLock> m_lock;
    std::unique_ptr<CPublishedId> m_published;
    bool m_holder = false;
    bool m_otherRunning = false;
};
