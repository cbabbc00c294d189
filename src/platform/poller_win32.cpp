#include "platform/poller.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/tcp_socket.h"
#include "platform/win32_support.h"

// WSAPoll over a copy of the watched set, taken at the start of each wait.
// Wake is a datagram that a loopback UDP socket sends to itself. A change
// of the set wakes the wait so that the next one sees it; an Unwatch from
// another thread also waits until the wait under way has let go of the
// socket, so that its owner may close it at once.
struct CPoller::Impl {
    SOCKET wake = INVALID_SOCKET;
    std::mutex lock;
    std::condition_variable waitEnded;
    std::unordered_map<SOCKET, void*> watched;
    bool waiting = false;
    uint64_t waitsEnded = 0;
    std::thread::id waiter;

    void SendWake() const {
        const char one = 1;
        // A full buffer means that a wake-up is pending already.
        send(wake, &one, 1, 0);
    }

    void DrainWakes() const {
        char drained[64];
        while (recv(wake, drained, sizeof drained, 0) > 0) {
        }
    }
};

namespace {

SOCKET AsSocket(const CTcpSocket& socket) {
    return static_cast<SOCKET>(socket.NativeHandle());
}

// A non-blocking UDP socket on 127.0.0.1 connected to its own address.
SOCKET OpenWakeSocket() {
    if (!EnsureWinsock()) return INVALID_SOCKET;
    SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) return wake;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (bind(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        closesocket(wake);
        return INVALID_SOCKET;
    }
    return wake;
}

}  // namespace

CPoller::CPoller() : m_impl(std::make_unique<Impl>()) {
    m_impl->wake = OpenWakeSocket();
}

CPoller::~CPoller() {
    if (m_impl->wake != INVALID_SOCKET) closesocket(m_impl->wake);
}

bool CPoller::IsOpen() const {
    return m_impl->wake != INVALID_SOCKET;
}

bool CPoller::Watch(const CTcpSocket& socket, void* token) {
    if (!IsOpen() || !socket.IsOpen()) return false;
    std::lock_guard<std::mutex> locker(m_impl->lock);
    if (!m_impl->watched.emplace(AsSocket(socket), token).second) return false;
    if (m_impl->waiting) m_impl->SendWake();
    return true;
}

void CPoller::Unwatch(const CTcpSocket& socket) {
    if (!IsOpen() || !socket.IsOpen()) return;
    std::unique_lock<std::mutex> locker(m_impl->lock);
    if (m_impl->watched.erase(AsSocket(socket)) == 0) return;
    if (!m_impl->waiting || m_impl->waiter == std::this_thread::get_id()) return;
    const uint64_t during = m_impl->waitsEnded;
    m_impl->SendWake();
    m_impl->waitEnded.wait(locker, [&] { return m_impl->waitsEnded != during; });
}

bool CPoller::Wait(std::vector<void*>& ready, int timeoutMs) {
    ready.clear();
    if (!IsOpen()) return false;
    std::vector<WSAPOLLFD> entries;
    {
        std::lock_guard<std::mutex> locker(m_impl->lock);
        entries.reserve(m_impl->watched.size() + 1);
        entries.push_back(WSAPOLLFD{m_impl->wake, POLLRDNORM, 0});
        for (const auto& [socket, token] : m_impl->watched) entries.push_back(WSAPOLLFD{socket, POLLRDNORM, 0});
        m_impl->waiting = true;
        m_impl->waiter = std::this_thread::get_id();
    }
    const int count = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeoutMs < 0 ? -1 : timeoutMs);
    std::lock_guard<std::mutex> locker(m_impl->lock);
    m_impl->waiting = false;
    ++m_impl->waitsEnded;
    m_impl->waitEnded.notify_all();
    if (count < 0) return false;
    if (entries[0].revents != 0) m_impl->DrainWakes();
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        // A socket unwatched during the wait is not handed back.
        const auto found = m_impl->watched.find(entries[i].fd);
        if (found != m_impl->watched.end()) ready.push_back(found->second);
    }
    return true;
}

void CPoller::Wake() {
    if (IsOpen()) m_impl->SendWake();
}
