#pragma once
// The calling thread's last system error and the system's text for a code.
// Codes are this system's own (errno values on POSIX, GetLastError and
// WSAGetLastError values on Windows); callers compare them only with the
// codes SystemErrorCode gives.

#include <string>

int LastSystemError();
// Sets the calling thread's last system error (to keep it across calls that
// may change it).
void SetLastSystemError(int code);
// The system's short description of the code.
std::string SystemErrorMessage(int code);

// The conditions the program tells apart.
enum class SystemErrorKind {
    NotFound,      // no such file or named object
    TimedOut,      // a wait or a connection attempt ran out of time
    BrokenPipe,    // the peer has gone
    NotOwner,      // releasing a lock this thread does not hold
    BadMessage,    // a message not in the expected form
    TooLong,       // a message longer than its buffer or limit
};
// This system's code for the condition.
int SystemErrorCode(SystemErrorKind kind);
