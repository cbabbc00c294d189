#include "platform/durable_file.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/file_io.h"

namespace {

// The configuration's access list: full control for the system, the
// administrators and the file's owner, read for the users; Everyone gets no
// write access (a world-writable configuration would let anyone redirect the
// alarm mail).
constexpr char kOwnerAndGroupAccess[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FR;;;BU)";
// Private files (the mail outbox): the system, the administrators and the
// owner alone.
constexpr char kOwnerOnlyAccess[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";

std::atomic<unsigned> g_counter{0};

DurableWriteStep Fail(DurableWriteStep step, int* error, HANDLE file, const std::string& temporary) {
    const DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!temporary.empty()) DeleteFileA(temporary.c_str());
    if (error) *error = static_cast<int>(code);
    return step;
}

}  // namespace

DurableWriteStep WriteFileDurably(const std::string& path, const void* data, size_t size, FileSharing sharing,
                                  int* error, CDurablePublishLock* publishLock) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const char* access = sharing == FileSharing::OwnerAndGroup ? kOwnerAndGroupAccess
                         : sharing == FileSharing::OwnerOnly    ? kOwnerOnlyAccess
                                                                : nullptr;
    if (access && ConvertStringSecurityDescriptorToSecurityDescriptorA(access, SDDL_REVISION_1, &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;

    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temporary;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE && !FileFaultDue(FileOperation::Open); ++attempt) {
        temporary = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(g_counter++);
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (descriptor) LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return Fail(DurableWriteStep::Create, error, file, {});

    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (FileFaultDue(FileOperation::Write) || !WriteFile(file, bytes + done, piece, &written, nullptr) || written == 0)
            return Fail(DurableWriteStep::Write, error, file, temporary);
        done += written;
    }
    if (FileFaultDue(FileOperation::Sync) || !FlushFileBuffers(file))
        return Fail(DurableWriteStep::Sync, error, file, temporary);
    if (!CloseHandle(file)) return Fail(DurableWriteStep::Sync, error, INVALID_HANDLE_VALUE, temporary);
    // Write-through: the move is on the disk when the call returns, so there
    // is no separate directory sync.
    if (publishLock) publishLock->Lock();
    const bool renamed = RenameFile(temporary, path);
    const DWORD renameError = GetLastError();
    if (publishLock) publishLock->Unlock();
    SetLastError(renameError);
    if (!renamed) return Fail(DurableWriteStep::Rename, error, INVALID_HANDLE_VALUE, temporary);
    return DurableWriteStep::Done;
}

bool SyncDirectory(const std::string& directory, int* error) {
    // A directory handle (backup semantics) opened for writing can be
    // flushed: its entries reach the disk.
    HANDLE handle = CreateFileA(directory.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        if (error) *error = static_cast<int>(GetLastError());
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        return false;
    }
    CloseHandle(handle);
    return true;
}
