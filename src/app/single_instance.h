#pragma once
// One server run per runtime directory. The first instance holds the
// machine-wide lock "QUORIX_<lock>_SINGLEMUTEX" for its whole run and
// publishes its process id as "QUORIX_<lock>_PID" (platform/named_lock.h,
// platform/published_id.h); a later instance finds the lock held and ends,
// or with --kill stops the first one.

#include <cstdint>
#include <memory>
#include <string>

class CNamedLock;
class CPublishedId;

class CSingleInstance {
public:
    // Takes the lock when nobody holds it. When the lock cannot be opened,
    // "CSingleInstance CreateMutex failed" is logged and the run goes on as
    // if it were alone. The directory is kept and not used.
    CSingleInstance(const std::string& lockName, const std::string& directory);
    // Withdraws the identifier this run published and gives the lock back.
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    bool AnotherInstanceRunning() const;
    // False when the lock file could not be opened or locked: this run has
    // no guard against a second instance.
    bool Guarded() const { return m_lock != nullptr; }
    // The folder of the lock ($QUORIX_RUNTIME_DIR, /run/quorix, ...).
    const std::string& RuntimeFolder() const { return m_runtime; }
    // Publishes this process's id for later kill requests (only the lock
    // holder can). Failures are silent.
    bool PublishPid();
    // Stops the instance of this runtime directory: client command 15 on its
    // bus, then a wait until it has let go of its lock. Without a bus it
    // falls back on the published identifier: first the normal stop path,
    // by force when it has not ended in time; only when the identifier is
    // trusted (platform/published_id.h) and names the process that holds
    // this lock and runs this same program.
    bool KillOther();

private:
    std::string LockName() const;
    std::string PidName() const;

    std::string m_lockName;
    std::string m_directory;
    std::string m_runtime;
    std::unique_ptr<CNamedLock> m_lock;
    std::unique_ptr<CPublishedId> m_published;
    bool m_holder = false;
    bool m_otherRunning = false;
};
