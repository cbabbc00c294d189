/*
 * Maps each crash-time call onto the matching ANSI Win32 call; nothing needs preparing, and the
 * local time comes straight from GetLocalTime.
 */
#include "platform/crash_safe_calls.h"

#include <windows.h>

#include "platform/bounded_text.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

void CrashSafeCallsPrepare() {}

bool CrashSafeMakeDirs(const char* path) {
    CBoundedText<MAX_PATH * 2> partial;
    // Example: for C:\logs\a the parent C:\logs is made, then the full path; creation errors are
    // ignored and only the final attribute check decides.
    for (const char* c = path; *c; ++c) {
        // Each parent in turn; a drive ("C:") or a leading separator is skipped.
        if (IsSeparator(*c) && partial.Size() > 0 && partial.Text()[partial.Size() - 1] != ':')
            CreateDirectoryA(partial.Text(), nullptr);
        partial.AppendChar(*c);
    }
    CreateDirectoryA(path, nullptr);
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CrashSafeFileExists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool CrashSafeCopyFile(const char* source, const char* destination) {
    return CopyFileA(source, destination, FALSE) != 0;
}

bool CrashSafeDeleteFile(const char* path) {
    return DeleteFileA(path) != 0;
}

bool CrashSafeRemoveDirectory(const char* path) {
    return RemoveDirectoryA(path) != 0;
}

bool CrashSafeStartProgram(const char* program, const char* const* arguments) {
    CBoundedText<32768> line;
    // Example: program r.exe with items a and b gives the line "r.exe" a b with a trailing blank.
    line.Append("\"").Append(program).Append("\" ");
    for (const char* const* item = arguments; *item; ++item) line.Append(*item).Append(" ");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into the command line, hence the writable buffer; no handles are
    // inherited, and the child gets no console.
    if (!CreateProcessA(program, line.Data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &process))
        return false;
    // Both handles are closed at once because the started program is never waited for.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

CrashLocalTime CrashSafeLocalTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return CrashLocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

uint32_t CrashSafeProcessId() {
    return GetCurrentProcessId();
}
