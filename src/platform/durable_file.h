#pragma once
// Replacing a file's content durably: a temporary file in the same directory
// is written, flushed to the disk and moved over the target, and the move
// itself is made durable. A reader sees the old or the new content, never a
// torn file.

#include <cstddef>
#include <string>

enum class DurableWriteStep { Done, Create, Write, Sync, Rename, SyncDirectory };

// Who may touch a file the program writes.
enum class FileSharing {
    OwnerOnly,       // the owner alone (POSIX 0600)
    Private,         // the owner writes, the group reads (POSIX 0640)
    ReadableByAll,   // the owner writes, everyone reads (POSIX 0644)
    OwnerAndGroup,   // owner and group read and write, others nothing (POSIX
                     // 0660); on Windows no write access for Everyone
};

// What a writer holds around the one step that readers see, the move over
// the target: the temporary file is written and flushed before it is taken,
// the directory flushed after it is given back. Writers of several files
// then flush the disk at the same time, while readers under the same lock
// still see each file whole, old or new.
class CDurablePublishLock {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~CDurablePublishLock() = default;
};

// Returns the step that failed (Done on success) with *error = the system
// error code. The temporary file is removed on failure. With publishLock,
// the move is made under it.
DurableWriteStep WriteFileDurably(const std::string& path, const void* data, size_t size, FileSharing sharing,
                                  int* error, CDurablePublishLock* publishLock = nullptr);

// Makes the directory's entries durable (files created, renamed or removed
// in it); false with *error = errno when the directory cannot be synced.
bool SyncDirectory(const std::string& directory, int* error);
