/*
 * Publishes a process identifier under a name as four bytes of named shared memory, and lets
 * another process read it back, with a named mutex held around each read and write. Publish
 * creates the block, stores the number and keeps the mapping handle in m_handle, so the block
 * lasts while this object holds it. Withdraw runs from the destructor and at the start of Publish;
 * it writes zero under the lock and then closes the handle.
 */
#include "platform/published_id.h"

#include "platform/win32_support.h"

namespace {

// Holds the identifier block's locker for one read or write.
class CLockerHold {
public:
    explicit CLockerHold(const std::string& blockName)
        : m_mutex(CreateMutexA(nullptr, FALSE, GlobalObjectName(blockName + "LOCKER").c_str())) {
        // The wait lasts at most two seconds, and any result other than WAIT_TIMEOUT counts as
        // held.
        m_held = m_mutex != nullptr && WaitForSingleObject(m_mutex, 2000) != WAIT_TIMEOUT;
    }
    ~CLockerHold() {
        if (m_held) ReleaseMutex(m_mutex);
        if (m_mutex) CloseHandle(m_mutex);
    }
    CLockerHold(const CLockerHold&) = delete;
    CLockerHold& operator=(const CLockerHold&) = delete;
    bool Held() const { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held = false;
};

bool Store(HANDLE mapping, uint32_t pid) {
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t));
    if (view == nullptr) return false;
    *static_cast<volatile uint32_t*>(view) = pid;
    UnmapViewOfFile(view);
    return true;
}

}  // namespace

CPublishedId::~CPublishedId() {
    Withdraw();
}

bool CPublishedId::Publish(const std::string& name, uint32_t pid) {
    Withdraw();
    CLockerHold locker(name);
    if (!locker.Held()) return false;
    // Creating a block whose name already exists opens that block, so a second publisher
    // overwrites the number in it.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint32_t),
                                        GlobalObjectName(name).c_str());
    if (mapping == nullptr) return false;
    if (!Store(mapping, pid)) {
        CloseHandle(mapping);
        return false;
    }
    m_name = name;
    m_handle = FromHandle(mapping);
    return true;
}

void CPublishedId::Withdraw() {
    if (m_handle == -1) return;
    {
        CLockerHold locker(m_name);
        Store(AsHandle(m_handle), 0);
    }
    CloseHandle(AsHandle(m_handle));
    m_handle = -1;
    m_name.clear();
}

bool ReadPublishedId(const std::string& name, uint32_t& pid) {
    CLockerHold locker(name);
    if (!locker.Held()) return false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, GlobalObjectName(name).c_str());
    if (mapping == nullptr) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(uint32_t));
    uint32_t value = 0;
    if (view != nullptr) {
        value = *static_cast<const volatile uint32_t*>(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    // Zero, which Withdraw leaves behind, reads as nothing published, and so does any value above
    // 0x7FFFFFFF.
    if (value == 0 || value > 0x7FFFFFFFu) return false;
    pid = value;
    return true;
}
