#pragma once
// What the Windows port's files share; included by *_win32.cpp only.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <string>

// Handles kept in the headers' opaque intptr_t members; -1 is "none".
inline HANDLE AsHandle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
inline intptr_t FromHandle(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

// Appended to the name of every machine-wide object: $QUORIX_NAMESPACE, else
// (tests that give each case its own runtime folder) a digest of
// $QUORIX_RUNTIME_DIR, else nothing.
std::string ObjectNameSuffix();
// "Global\<name><suffix>": one object for the whole machine.
std::string GlobalObjectName(const std::string& name);
// The named event that asks the process to take its normal stop path.
std::string StopEventName(uint32_t pid);

// Starts Winsock once per process; false when it cannot be had.
bool EnsureWinsock();
// WSAPoll on one socket; the time left is kept across retries (-1: no
// limit). 1 ready (or closed, or failed), 0 timed out, -1 error.
int PollSocket(SOCKET socket, short events, int timeoutMs);
