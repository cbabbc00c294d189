#pragma once
// One server run per runtime directory. The first instance holds an exclusive lock on
// "QUORIX_<lock>_SINGLEMUTEX.lock" in the runtime directory for its whole
// run and publishes its process id in "QUORIX_<lock>_PID"; a later instance
// finds the lock held and ends, or with --kill stops the first one.

#include <cstdint>
#include <memory>
#include <string>

class CLockFile;

class CSingleInstance {
public:
    // Takes the lock when nobody holds it. When the lock file cannot be
    // opened, "CSingleInstance CreateMutex failed" is logged and the run
    // goes on as if it were alone. The directory is kept and not used.
    CSingleInstance(const std::string& lockName, const std::string& directory);
    // Gives the lock back and removes the identifier file this run wrote.
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    bool AnotherInstanceRunning() const;
    // False when the lock file could not be opened or locked: this run has
    // no guard against a second instance.
    bool Guarded() const { return m_lock != nullptr; }
    // The folder of the lock ($QUORIX_RUNTIME_DIR, /run/quorix, ...).
    const std::string& RuntimeFolder() const { return m_runtime; }
    // Writes this process's id for later kill requests (only the lock
    // holder can). Failures are silent.
    bool PublishPid();
    // Stops the instance of this runtime directory: client command 15 on its
    // bus, then a wait until it has let go of its lock. Without a bus it
    // falls back on the identifier file: SIGTERM (the normal stop path),
    // SIGKILL when it has not ended in time; only when the file is this
    // user's own, not writable by others, and names the process that holds
    // this directory's lock and runs this same program.
    bool KillOther();

private:
    std::string LockPath() const;
    std::string PidPath() const;

    std::string m_lockName;
    std::string m_directory;
    std::string m_runtime;
    std::unique_ptr<CLockFile> m_lock;
    bool m_holder = false;
    bool m_otherRunning = false;
    bool m_published = false;
};
