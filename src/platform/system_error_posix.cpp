/*
 * Maps the shared error interface onto errno and strerror_r: the last system error is the calling
 * thread's errno, and each condition kind becomes its POSIX errno value.
 */
#include "platform/system_error.h"

#include <string.h>

#include <cerrno>

int LastSystemError() {
    return errno;
}

void SetLastSystemError(int code) {
    errno = code;
}

std::string SystemErrorMessage(int code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

int SystemErrorCode(SystemErrorKind kind) {
    switch (kind) {
        case SystemErrorKind::NotFound: return ENOENT;
        case SystemErrorKind::TimedOut: return ETIMEDOUT;
        case SystemErrorKind::BrokenPipe: return EPIPE;
        case SystemErrorKind::NotOwner: return EPERM;
        case SystemErrorKind::BadMessage: return EBADMSG;
        case SystemErrorKind::TooLong: return EMSGSIZE;
    }
    // Reached only for a value outside the enumerators; it still yields a valid errno code.
    return EINVAL;
}
