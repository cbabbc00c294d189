/*
 * Maps the shared error interface onto the Windows per-thread error value and FormatMessageA; each
 * condition kind becomes a Win32 ERROR_ code.
 */
#include "platform/system_error.h"

#include <windows.h>

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

void SetLastSystemError(int code) {
    SetLastError(static_cast<DWORD>(code));
}

std::string SystemErrorMessage(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
        nullptr);
    // A zero length or no buffer means the system has no text for the code, so the fallback names
    // the number instead ("Unknown error " and its decimal value).
    std::string message = length && text ? std::string(text, length) : "Unknown error " + std::to_string(code);
    if (text) LocalFree(text);
    // Strips trailing CR, LF and spaces from the system text so it can sit inside a longer line of
    // output.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

int SystemErrorCode(SystemErrorKind kind) {
    switch (kind) {
        case SystemErrorKind::NotFound: return ERROR_FILE_NOT_FOUND;
        case SystemErrorKind::TimedOut: return ERROR_TIMEOUT;
        case SystemErrorKind::BrokenPipe: return ERROR_BROKEN_PIPE;
        case SystemErrorKind::NotOwner: return ERROR_NOT_OWNER;
        case SystemErrorKind::BadMessage: return ERROR_INVALID_DATA;
        case SystemErrorKind::TooLong: return ERROR_MORE_DATA;
    }
    // Reached only for a value outside the enumerators.
    return ERROR_INVALID_PARAMETER;
}
