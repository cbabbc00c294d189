#include "platform/file_stamp.h"

#include <io.h>

#include "platform/win32_support.h"

namespace {

// FILETIME counts 100 ns from 1601; the stamp counts ns from 1970.
constexpr int64_t kEpochDifference100ns = 116444736000000000LL;

int64_t Nanoseconds(const FILETIME& time) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kEpochDifference100ns) * 100;
}

bool StampOf(HANDLE file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return false;
    stamp.device = information.dwVolumeSerialNumber;
    stamp.file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp.modifiedNs = Nanoseconds(information.ftLastWriteTime);
    // Windows keeps no time of a metadata change apart from the content's.
    stamp.changedNs = stamp.modifiedNs;
    return true;
}

}  // namespace

bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
    // Opened for its attributes only, shared in every way, so that a writer
    // or a rename is never held up.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool read = StampOf(file, stamp);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return read;
}

bool ReadFileStamp(std::FILE* file, FileStamp& stamp) {
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return StampOf(reinterpret_cast<HANDLE>(handle), stamp);
}
