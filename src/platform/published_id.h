#pragma once
// The identifier block: the process id that the running instance publishes
// under a name ("QUORIX_<lock>_PID"), so that a later run asked to stop it
// knows whom to stop. Readers trust it only while the instance's
// single-instance lock is held (named_lock.h).
//
// POSIX: a file of that name in the runtime folder (mode 0640), replaced
// whole by a rename; read only when it is this user's own and not writable
// by group or others, never through a link. Windows: a named shared memory block "Global\<name>" guarded by the
// named mutex "Global\<name>LOCKER"; it lasts as long as its writer.

#include <cstdint>
#include <string>

class CPublishedId {
public:
    CPublishedId() = default;
    // Withdraws what this object published.
    ~CPublishedId();
    CPublishedId(const CPublishedId&) = delete;
    CPublishedId& operator=(const CPublishedId&) = delete;

    bool Publish(const std::string& name, uint32_t pid);
    void Withdraw();

private:
    std::string m_name;
    intptr_t m_handle = -1;  // the system's object where the port keeps one
};

// The id published under the name; false when there is none to read.
bool ReadPublishedId(const std::string& name, uint32_t& pid);
