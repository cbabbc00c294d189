/*
 * Implements the bus's local transport on POSIX with Unix-domain SOCK_SEQPACKET sockets.
 * CLocalListener::Listen creates the parent folders and binds the path, replacing a stale
 * endpoint. It then sets group and mode and listens, and Accept hands each connection to a
 * CLocalSocket. Send and Receive wait in poll against a deadline fixed once per call, so restarts
 * after EINTR keep the overall limit. Receive and Accept also watch a CStopEvent, an eventfd that
 * another thread sets to end the wait, and every outcome is a LocalResult with the errno in an
 * out-parameter or m_error.
 */
#include "platform/local_socket.h"

#include "platform/system_dirs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The owner alone, or the owner and the socket group (system_dirs.h).
constexpr mode_t kEndpointMode = 0600;
constexpr mode_t kGroupEndpointMode = 0660;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kGroupFolderMode = 0750;

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll; -1 stays "no limit".
int Remaining(int timeoutMs, Clock::time_point deadline) {
    if (timeoutMs < 0) {
        return -1;
    }
    // Recomputed on each call, so a poll retried after EINTR waits only what is left: a 100 ms
    // limit with 30 ms gone yields 70, and an overdue deadline yields 0 so poll only checks
    // readiness.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Creates each ancestor of directory in turn, like mkdir -p: for "/run/a/b" it tries "/run", then
// "/run/a", then "/run/a/b". A folder that already exists keeps its mode and group; only folders
// made here get the group and the 0750 or 0700 mode, still narrowed by the umask. Any other mkdir
// or chown failure stops the walk with errno set for the caller.
bool MakeFolders(const std::string& directory, bool forGroup, gid_t group) {
    std::string partial;
    size_t position = 0;
    while (position != std::string::npos) {
        // The search starts one past the previous slash, so a leading slash gives no empty first
        // prefix; once no slash is left, npos makes substr take the whole path and ends the loop.
        position = directory.find('/', position + 1);
        partial = directory.substr(0, position);
        if (partial.empty()) {
            continue;
        }
        if (mkdir(partial.c_str(), forGroup ? kGroupFolderMode : kFolderMode) == 0) {
            if (forGroup && chown(partial.c_str(), static_cast<uid_t>(-1), group) != 0) {
                return false;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    // Zeroing the whole address leaves sun_path NUL-terminated; the size check keeps room for that
    // terminator and rejects an empty path, both as ENAMETOOLONG so callers can copy errno into
    // m_error.
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Every socket of the bus: message boundaries kept, never blocking, not
// inherited by programs the monitor starts.
int NewSocket() {
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// True when a server answers at the path (the endpoint is live, not stale).
bool EndpointAnswers(const sockaddr_un& address) {
    int probe = NewSocket();
    if (probe < 0) {
        return false;
    }
    // ECONNREFUSED, from a socket file with no listener, leaves answers false, which lets Listen
    // remove the file.
    int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // A full backlog (EAGAIN) also means someone is listening.
    bool answers = result == 0 || errno == EAGAIN;
    close(probe);
    return answers;
}

}  // namespace

// ---- CStopEvent

CStopEvent::CStopEvent() : m_handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CStopEvent::~CStopEvent() {
    if (m_handle >= 0) {
        close(m_handle);
    }
}

// Adds 1 to the eventfd counter, making it readable so every poll on it wakes; repeated Sets only
// raise the count.
void CStopEvent::Set() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_handle, &one, sizeof(one));
}

// One read returns the counter and zeroes it, so a single Reset clears any number of Sets; on an
// unset event the non-blocking read fails with EAGAIN and changes nothing.
void CStopEvent::Reset() {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t got = read(m_handle, &value, sizeof(value));
}

bool CStopEvent::IsSet() const {
    return WaitFor(0);
}

bool CStopEvent::WaitFor(int timeoutMs) const {
    pollfd entry{static_cast<int>(m_handle), POLLIN, 0};
    // A zero or negative timeout pins the deadline to now; Remaining then turns a negative timeout
    // into an endless wait and a zero one into a single check.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int ready = poll(&entry, 1, Remaining(timeoutMs, deadline));
        if (ready >= 0 || errno != EINTR) {
            // Any result but EINTR ends the wait, and a poll error reads as not set.
            return ready > 0;
        }
    }
}

// ---- CLocalSocket

CLocalSocket::~CLocalSocket() {
    Close();
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor.
CLocalSocket::CLocalSocket(CLocalSocket&& other) noexcept : m_handle(other.m_handle), m_error(other.m_error) {
    other.m_handle = -1;
}

CLocalSocket& CLocalSocket::operator=(CLocalSocket&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed before the other's is taken, so a move-assign does not
        // leak it; the self-check keeps a self-move from closing its own socket.
        Close();
        m_handle = other.m_handle;
        m_error = other.m_error;
        other.m_handle = -1;
    }
    return *this;
}

bool CLocalSocket::Connect(const std::string& path) {
    Close();
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        m_error = errno;
        return false;
    }
    // Non-blocking connect: a server whose backlog is full refuses at once.
    int fd = NewSocket();
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    // A failure keeps its errno in m_error: ENOENT with no endpoint, ECONNREFUSED with no
    // listener, EAGAIN when the backlog is full.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        m_error = errno;
        close(fd);
        return false;
    }
    // Send and Receive pass MSG_DONTWAIT on every call and do their waiting in poll, so their
    // behaviour does not rest on this flag.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_handle = fd;
    return true;
}

void CLocalSocket::Close() {
    if (m_handle >= 0) {
        close(m_handle);
        m_handle = -1;
    }
}

// Unlike Close, the descriptor stays open, so a Receive waiting on it in another thread is woken
// without the descriptor number being reused under it.
void CLocalSocket::Shutdown() {
    if (m_handle >= 0) {
        shutdown(m_handle, SHUT_RDWR);
    }
}

LocalResult CLocalSocket::Send(const void* data, size_t length, int timeoutMs, int& error) {
    error = 0;
    if (m_handle < 0) {
        error = EBADF;
        return LocalResult::Error;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE, whose default
        // action ends the process.
        ssize_t sent = send(m_handle, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            return LocalResult::Ok;
        }
        if (errno == EINTR) {
            continue;
        }
        // These mean the peer is gone or this end was shut down, and they map to Closed so callers
        // can tell a hang-up from a real error.
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
            error = errno;
            return LocalResult::Closed;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            return LocalResult::Error;
        }
        pollfd entry{static_cast<int>(m_handle), POLLOUT, 0};
        // Waits for buffer space, then loops to send again; with timeoutMs 0 this poll checks
        // once, so a full buffer gives TimedOut, and EINTR here just loops.
        int ready = poll(&entry, 1, Remaining(timeoutMs, deadline));
        if (ready == 0) {
            error = ETIMEDOUT;
            return LocalResult::TimedOut;
        }
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return LocalResult::Error;
        }
    }
}

LocalResult CLocalSocket::Receive(void* buffer, size_t capacity, size_t& received,
                                  const CStopEvent* stop, int timeoutMs, int& error) {
    received = 0;
    error = 0;
    if (m_handle < 0) {
        error = EBADF;
        return LocalResult::Error;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // The stop event fills the second entry only when one is given; a count of 1 otherwise
        // keeps the -1 placeholder out of the poll.
        pollfd entries[2] = {{static_cast<int>(m_handle), POLLIN, 0}, {stop != nullptr ? static_cast<int>(stop->m_handle) : -1, POLLIN, 0}};
        int ready = poll(entries, stop != nullptr ? 2 : 1, Remaining(timeoutMs, deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return LocalResult::Error;
        }
        if (ready == 0) {
            error = ETIMEDOUT;
            return LocalResult::TimedOut;
        }
        // The stop is checked before reading, so when a record and a stop arrive together the stop
        // wins and the record stays queued for a later Receive.
        if (stop != nullptr && (entries[1].revents & POLLIN) != 0) {
            return LocalResult::Stopped;
        }
        // MSG_TRUNC makes recv report the whole record's length, so a record
        // longer than the buffer is seen (and dropped) instead of cut short.
        ssize_t got = recv(m_handle, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            // A record that poll reported but recv no longer finds (EAGAIN) just sends the loop
            // back to poll, still under the same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            error = errno;
            return errno == ECONNRESET ? LocalResult::Closed : LocalResult::Error;
        }
        if (got == 0) {
            // An empty record and the end of the stream both read as 0 bytes;
            // only a peer that has gone leaves the hang-up flag.
            pollfd entry{static_cast<int>(m_handle), POLLRDHUP, 0};
            if (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0) {
                return LocalResult::Closed;
            }
            return LocalResult::Ok;
        }
        // For example, a 300-byte record read into a 256-byte buffer stores 256 bytes and sets
        // received to 300, and the call returns Truncated.
        received = static_cast<size_t>(got);
        return received > capacity ? LocalResult::Truncated : LocalResult::Ok;
    }
}

// ---- CLocalListener

CLocalListener::~CLocalListener() {
    Close();
}

// The steps run in a fixed order: address check, folders, bind, then ownership, mode and listen. A
// connect before listen is refused, so clients reach the endpoint only once it has its final group
// and mode.
bool CLocalListener::Listen(const std::string& path) {
    Close();
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        m_error = errno;
        return false;
    }
    uint32_t groupId = 0;
    // When no socket group is configured, both the folders and the endpoint stay owner-only.
    const bool forGroup = SocketGroupId(groupId);
    const gid_t group = static_cast<gid_t>(groupId);
    size_t slash = path.rfind('/');
    // A path with no slash, or only a leading one, has no parent folder to create.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), forGroup, group)) {
        m_error = errno;
        return false;
    }
    int fd = NewSocket();
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // An existing endpoint is removed only when nobody answers on it, so a running server is not
    // displaced; a live one leaves the bind failed.
    if (bound != 0 && errno == EADDRINUSE && !EndpointAnswers(address)) {
        unlink(path.c_str());
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    if (bound != 0) {
        m_error = errno;
        close(fd);
        return false;
    }
    // Any failure here unlinks the endpoint just bound, so no socket file with the wrong group or
    // mode is left behind.
    if ((forGroup && chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) ||
        chmod(path.c_str(), forGroup ? kGroupEndpointMode : kEndpointMode) != 0 || listen(fd, SOMAXCONN) != 0) {
        m_error = errno;
        close(fd);
        unlink(path.c_str());
        return false;
    }
    m_handle = fd;
    m_path = path;
    return true;
}

LocalResult CLocalListener::Accept(CLocalSocket& client, const CStopEvent* stop) {
    client.Close();
    if (m_handle < 0) {
        m_error = EBADF;
        return LocalResult::Error;
    }
    for (;;) {
        pollfd entries[2] = {{static_cast<int>(m_handle), POLLIN, 0}, {stop != nullptr ? static_cast<int>(stop->m_handle) : -1, POLLIN, 0}};
        // Waits without limit; only a connection, the stop event or a poll error ends it.
        int ready = poll(entries, stop != nullptr ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_error = errno;
            return LocalResult::Error;
        }
        if (stop != nullptr && (entries[1].revents & POLLIN) != 0) {
            return LocalResult::Stopped;
        }
        // The accepted socket does not get SOCK_NONBLOCK; Send and Receive pass MSG_DONTWAIT
        // themselves.
        int fd = accept4(m_handle, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            client = CLocalSocket(fd);
            return LocalResult::Ok;
        }
        // A client that went away before it was taken is no failure.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
            continue;
        }
        m_error = errno;
        return LocalResult::Error;
    }
}

// m_path is set only after a successful Listen, so only the object that bound the endpoint unlinks
// it, which frees the path for a later server.
void CLocalListener::Close() {
    if (m_handle >= 0) {
        close(m_handle);
        m_handle = -1;
        unlink(m_path.c_str());
        m_path.clear();
    }
}

std::string LocalSocketPath(const std::string& part1, const std::string& part2,
                            const std::string& part3) {
    // For example, the parts "a", "b" and "c" give "<runtime>/a/b/c"; Listen creates any missing
    // folders on this path.
    return RuntimeDirectory() + "/" + part1 + "/" + part2 + "/" + part3;
}
