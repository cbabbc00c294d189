/*
 * Implements the same local transport on Windows with overlapped, message-mode named pipes.
 * CLocalListener keeps one waiting pipe instance. Accept connects it, hands that instance to a
 * CLocalSocket and creates the next. Each Send, Receive and Accept issues one overlapped operation
 * through COverlapped, whose Wait races the completion against the caller's CStopEvent, the
 * socket's wake event set by Shutdown, and a time limit. The outcomes map to LocalResult values,
 * with a Win32 error code or a SystemErrorCode value in the error out-parameter.
 */
#include "platform/local_socket.h"

#include <vector>

#include "platform/system_error.h"
#include "platform/win32_support.h"

namespace {

// Sets both pipe buffer sizes, and is also the chunk size DrainMessage reads with.
constexpr DWORD kPipeBufferBytes = 65536;

// Manual-reset and initially clear: once set, the event stays set for every waiter until
// ResetEvent, which lets one stop wake several waits.
HANDLE NewEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// -1 marks a socket without a wake event, and such a socket is never treated as shut.
bool IsSetEvent(intptr_t event) {
    return event != -1 && WaitForSingleObject(AsHandle(event), 0) == WAIT_OBJECT_0;
}

// Errors meaning the other end closed or this end's operation was cancelled, as Shutdown does;
// callers report them as Closed rather than Error.
bool PeerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
           error == ERROR_OPERATION_ABORTED;
}

// One overlapped operation on the pipe, with its own event.
class COverlapped {
public:
    COverlapped() { m_overlapped.hEvent = NewEvent(); }
    ~COverlapped() {
        if (m_overlapped.hEvent) CloseHandle(m_overlapped.hEvent);
    }
    COverlapped(const COverlapped&) = delete;
    COverlapped& operator=(const COverlapped&) = delete;

    bool IsValid() const { return m_overlapped.hEvent != nullptr; }
    OVERLAPPED* Get() { return &m_overlapped; }

    enum class End { Done, Stopped, Shut, TimedOut, Failed };

    // Waits for the pending operation, the stop event, the socket's own
    // shut-down event or the time limit. An operation cut short is cancelled
    // and waited for; one that completed meanwhile counts as Done, so no
    // message is lost to a stop.
    End Wait(HANDLE pipe, intptr_t stop, intptr_t wake, int timeoutMs) {
        // The operation's own event is always index 0, so when it is signalled together with
        // another handle WaitForMultipleObjects reports the completion; wake comes next, then
        // stop, and wakeIndex records where wake landed.
        HANDLE handles[3] = {m_overlapped.hEvent};
        DWORD count = 1;
        DWORD wakeIndex = MAXDWORD;
        if (wake != -1) {
            wakeIndex = count;
            handles[count++] = AsHandle(wake);
        }
        if (stop != -1) handles[count++] = AsHandle(stop);
        const DWORD result =
            WaitForMultipleObjects(count, handles, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (result == WAIT_OBJECT_0) return End::Done;
        End why = End::Failed;
        if (result == WAIT_TIMEOUT) why = End::TimedOut;
        else if (result == WAIT_OBJECT_0 + wakeIndex) why = End::Shut;
        else if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) why = End::Stopped;
        // The system may still write into the OVERLAPPED and the caller's buffer, so the operation
        // is cancelled and then waited for before either goes out of scope.
        CancelIoEx(pipe, &m_overlapped);
        DWORD ignored = 0;
        // A read that ended with ERROR_MORE_DATA also finished, with the buffer full; returning
        // Done lets the caller's GetOverlappedResult see that error and take the truncation path.
        if (GetOverlappedResult(pipe, &m_overlapped, &ignored, TRUE) || GetLastError() == ERROR_MORE_DATA)
            return End::Done;
        return why;
    }

private:
    OVERLAPPED m_overlapped{};
};

HANDLE NewPipeInstance(const std::string& path, bool first) {
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when the name already exists. Message type
    // and read mode keep each write a separate message, and PIPE_REJECT_REMOTE_CLIENTS refuses
    // clients from other machines.
    return CreateNamedPipeA(path.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
}

// Reads the rest of a message that did not fit; its length.
size_t DrainMessage(HANDLE pipe) {
    // Each pass reads up to 65536 bytes; ERROR_MORE_DATA means more of the message is left, and
    // success marks its end. A 200000-byte remainder takes four passes: 65536 × 3 + 3392.
    std::vector<char> scratch(kPipeBufferBytes);
    size_t total = 0;
    for (;;) {
        COverlapped operation;
        DWORD got = 0;
        BOOL ok = ReadFile(pipe, scratch.data(), static_cast<DWORD>(scratch.size()), &got, operation.Get());
        // Waiting with TRUE blocks until the read ends; draining has no stop event and no time
        // limit.
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(pipe, operation.Get(), &got, TRUE);
        total += got;
        // Any error but ERROR_MORE_DATA also ends the drain, returning what was read so far.
        if (ok || GetLastError() != ERROR_MORE_DATA) return total;
    }
}

}  // namespace

// ---- CStopEvent

CStopEvent::CStopEvent() : m_handle(FromHandle(NewEvent())) {}

CStopEvent::~CStopEvent() {
    if (m_handle != -1) CloseHandle(AsHandle(m_handle));
}

// The event stays signalled until Reset, so every current and later wait on it returns at once.
void CStopEvent::Set() {
    SetEvent(AsHandle(m_handle));
}

void CStopEvent::Reset() {
    ResetEvent(AsHandle(m_handle));
}

bool CStopEvent::IsSet() const {
    return WaitFor(0);
}

bool CStopEvent::WaitFor(int timeoutMs) const {
    // A negative timeout waits without limit; anything but WAIT_OBJECT_0, including a failed wait,
    // reads as not set.
    return WaitForSingleObject(AsHandle(m_handle), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

// ---- CLocalSocket

CLocalSocket::~CLocalSocket() {
    Close();
}

CLocalSocket::CLocalSocket(CLocalSocket&& other) noexcept
    : m_handle(other.m_handle), m_wake(other.m_wake), m_error(other.m_error) {
    // Both handles move, and the source is left with -1 in each, so only one object closes them.
    other.m_handle = -1;
    other.m_wake = -1;
}

CLocalSocket& CLocalSocket::operator=(CLocalSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_wake = other.m_wake;
        m_error = other.m_error;
        other.m_handle = -1;
        other.m_wake = -1;
    }
    return *this;
}

bool CLocalSocket::Connect(const std::string& path) {
    Close();
    // OPEN_EXISTING with share mode 0 opens one existing instance. With no server it fails with
    // ERROR_FILE_NOT_FOUND, and when every instance is taken with ERROR_PIPE_BUSY; the error goes
    // to m_error.
    HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        m_error = static_cast<int>(GetLastError());
        return false;
    }
    // A client handle starts in byte read mode; message mode makes each ReadFile stop at a message
    // boundary and report ERROR_MORE_DATA for a longer message.
    DWORD mode = PIPE_READMODE_MESSAGE;
    HANDLE wake = NewEvent();
    // Shutdown sets the wake event from another thread to end a pending Send or Receive on this
    // socket.
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) || wake == nullptr) {
        m_error = static_cast<int>(GetLastError());
        if (wake) CloseHandle(wake);
        CloseHandle(pipe);
        return false;
    }
    m_handle = FromHandle(pipe);
    m_wake = FromHandle(wake);
    return true;
}

void CLocalSocket::Close() {
    if (m_handle != -1) {
        CloseHandle(AsHandle(m_handle));
        m_handle = -1;
    }
    if (m_wake != -1) {
        CloseHandle(AsHandle(m_wake));
        m_wake = -1;
    }
}

void CLocalSocket::Shutdown() {
    if (m_handle == -1) return;
    // Setting wake first makes any later Send or Receive return Closed at once. CancelIoEx without
    // an OVERLAPPED cancels every pending operation on the handle, whichever thread issued it.
    if (m_wake != -1) SetEvent(AsHandle(m_wake));
    CancelIoEx(AsHandle(m_handle), nullptr);
    // No DisconnectNamedPipe here: it would throw away what the peer has not
    // read yet (the last notification before a stop). The peer sees the pipe
    // closed once this end is closed, after what was sent.
}

LocalResult CLocalSocket::Send(const void* data, size_t length, int timeoutMs, int& error) {
    error = 0;
    if (m_handle == -1) {
        error = ERROR_INVALID_HANDLE;
        return LocalResult::Error;
    }
    // After Shutdown the socket no longer sends and reports a broken pipe as Closed.
    if (IsSetEvent(m_wake)) {
        error = SystemErrorCode(SystemErrorKind::BrokenPipe);
        return LocalResult::Closed;
    }
    HANDLE pipe = AsHandle(m_handle);
    COverlapped operation;
    if (!operation.IsValid()) {
        error = static_cast<int>(GetLastError());
        return LocalResult::Error;
    }
    DWORD written = 0;
    // An overlapped write either finishes at once (ok is true) or returns ERROR_IO_PENDING; only
    // the pending case waits.
    BOOL ok = WriteFile(pipe, data, static_cast<DWORD>(length), &written, operation.Get());
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        // Send passes no stop event, so only completion, the wake event or the time limit ends the
        // wait; a negative timeout waits without limit.
        switch (operation.Wait(pipe, -1, m_wake, timeoutMs)) {
            case COverlapped::End::Done: break;
            case COverlapped::End::TimedOut:
                error = SystemErrorCode(SystemErrorKind::TimedOut);
                return LocalResult::TimedOut;
            case COverlapped::End::Shut:
            case COverlapped::End::Stopped:
                error = SystemErrorCode(SystemErrorKind::BrokenPipe);
                return LocalResult::Closed;
            case COverlapped::End::Failed:
                error = static_cast<int>(GetLastError());
                return LocalResult::Error;
        }
        // The operation has ended by now, so FALSE suffices: no further wait, only the outcome and
        // the byte count.
        ok = GetOverlappedResult(pipe, operation.Get(), &written, FALSE);
    }
    if (ok) return LocalResult::Ok;
    error = static_cast<int>(GetLastError());
    return PeerGone(static_cast<DWORD>(error)) ? LocalResult::Closed : LocalResult::Error;
}

LocalResult CLocalSocket::Receive(void* buffer, size_t capacity, size_t& received, const CStopEvent* stop,
                                  int timeoutMs, int& error) {
    received = 0;
    error = 0;
    if (m_handle == -1) {
        error = ERROR_INVALID_HANDLE;
        return LocalResult::Error;
    }
    if (IsSetEvent(m_wake)) {
        error = SystemErrorCode(SystemErrorKind::BrokenPipe);
        return LocalResult::Closed;
    }
    // A stop that is already set ends the call before a read is issued, so no message is taken
    // from the pipe and then lost.
    if (stop != nullptr && stop->IsSet()) return LocalResult::Stopped;
    HANDLE pipe = AsHandle(m_handle);
    COverlapped operation;
    if (!operation.IsValid()) {
        error = static_cast<int>(GetLastError());
        return LocalResult::Error;
    }
    DWORD got = 0;
    // In message read mode a read returns at most one message; a smaller capacity fills the buffer
    // and reports ERROR_MORE_DATA.
    BOOL ok = ReadFile(pipe, buffer, static_cast<DWORD>(capacity), &got, operation.Get());
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        switch (operation.Wait(pipe, stop != nullptr ? stop->m_handle : -1, m_wake, timeoutMs)) {
            case COverlapped::End::Done: break;
            case COverlapped::End::Stopped: return LocalResult::Stopped;
            case COverlapped::End::TimedOut:
                error = SystemErrorCode(SystemErrorKind::TimedOut);
                return LocalResult::TimedOut;
            case COverlapped::End::Shut:
                error = SystemErrorCode(SystemErrorKind::BrokenPipe);
                return LocalResult::Closed;
            case COverlapped::End::Failed:
                error = static_cast<int>(GetLastError());
                return LocalResult::Error;
        }
        ok = GetOverlappedResult(pipe, operation.Get(), &got, FALSE);
    }
    if (ok) {
        received = got;
        return LocalResult::Ok;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_MORE_DATA) {
        // Too long for the buffer: the rest is read and dropped, and the
        // message's whole length reported.
        received = got + DrainMessage(pipe);
        // For example, a 100-byte message into a 40-byte buffer gives got 40; DrainMessage reads
        // 60 more, so received is 100, the same length the POSIX MSG_TRUNC read reports.
        return LocalResult::Truncated;
    }
    error = static_cast<int>(code);
    return PeerGone(code) ? LocalResult::Closed : LocalResult::Error;
}

// ---- CLocalListener

CLocalListener::~CLocalListener() {
    Close();
}

// Only the first instance is made here; Accept creates each further one from m_path, which is why
// the path is kept.
bool CLocalListener::Listen(const std::string& path) {
    Close();
    // The first instance fails while another server owns the name.
    HANDLE pipe = NewPipeInstance(path, true);
    if (pipe == INVALID_HANDLE_VALUE) {
        m_error = static_cast<int>(GetLastError());
        return false;
    }
    m_handle = FromHandle(pipe);
    m_path = path;
    return true;
}

LocalResult CLocalListener::Accept(CLocalSocket& client, const CStopEvent* stop) {
    client.Close();
    for (;;) {
        if (m_handle == -1) {
            m_error = ERROR_INVALID_HANDLE;
            return LocalResult::Error;
        }
        // Checked on every pass, so a stop set while a departed client was being cleared still
        // ends the loop.
        if (stop != nullptr && stop->IsSet()) return LocalResult::Stopped;
        HANDLE pipe = AsHandle(m_handle);
        COverlapped operation;
        BOOL connected = ConnectNamedPipe(pipe, operation.Get());
        DWORD code = connected ? 0 : GetLastError();
        if (!connected && code == ERROR_IO_PENDING) {
            // The wait has no wake event and no time limit. A stop cancels the pending connect and
            // returns Stopped; any other end falls through to GetOverlappedResult for the outcome.
            if (operation.Wait(pipe, stop != nullptr ? stop->m_handle : -1, -1, -1) == COverlapped::End::Stopped)
                return LocalResult::Stopped;
            DWORD ignored = 0;
            connected = GetOverlappedResult(pipe, operation.Get(), &ignored, FALSE);
            code = connected ? 0 : GetLastError();
        }
        // ERROR_PIPE_CONNECTED means a client connected between creating the instance and this
        // call, so the connection is already made.
        if (code == ERROR_PIPE_CONNECTED) connected = TRUE;
        if (!connected) {
            // A client that went away before it was taken is no failure.
            if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) {
                // Frees the instance from the departed client so the next ConnectNamedPipe can use
                // it.
                DisconnectNamedPipe(pipe);
                continue;
            }
            m_error = static_cast<int>(code);
            return LocalResult::Error;
        }
        // This instance now belongs to the client; the next one waits.
        client = CLocalSocket(m_handle);
        // The client socket gets its own wake event, like one from Connect; the listener then
        // moves on to a fresh instance of the same name.
        client.m_wake = FromHandle(NewEvent());
        HANDLE next = NewPipeInstance(m_path, false);
        m_handle = FromHandle(next);
        // If no next instance can be made, the client is still returned with Ok and the error is
        // kept in m_error.
        if (next == INVALID_HANDLE_VALUE) m_error = static_cast<int>(GetLastError());
        return LocalResult::Ok;
    }
}

// Closing the waiting instance is all that is needed: a pipe name has no file to remove and
// disappears once no handle to any instance stays open.
void CLocalListener::Close() {
    if (m_handle != -1) {
        CloseHandle(AsHandle(m_handle));
        m_handle = -1;
    }
    m_path.clear();
}

std::string LocalSocketPath(const std::string& part1, const std::string& part2, const std::string& part3) {
    return "\\\\.\\pipe\\" + part1 + "\\" + part2 + "\\" + part3 + ObjectNameSuffix();
}
