#pragma once
// The calling thread's last system error and the system's text for a code.

#include <string>

int LastSystemError();
// The system's short description of the code (errno values on POSIX).
std::string SystemErrorMessage(int code);
