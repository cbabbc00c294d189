/*
 * Watches sockets with epoll, level-triggered, each registered with its caller's token. An eventfd
 * is registered with a null token: Wake adds to its counter, and Wait reads it back to empty it
 * while handing on only non-null tokens. IsOpen is false unless both descriptors exist and the
 * eventfd joined the epoll set.
 */
#include "platform/poller.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/tcp_socket.h"

namespace {

// Ready sockets taken per wait; more wait for the next one.
constexpr int kEventsPerWait = 256;

}  // namespace

struct CPoller::Impl {
    int epoll = -1;
    int wake = -1;
};

CPoller::CPoller() : m_impl(std::make_unique<Impl>()) {
    m_impl->epoll = epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so draining in Wait never blocks when the counter is already zero.
    m_impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_impl->epoll < 0 || m_impl->wake < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the wake-up
    // Without the wake-up in the set, wake is closed so IsOpen reports false.
    if (epoll_ctl(m_impl->epoll, EPOLL_CTL_ADD, m_impl->wake, &event) != 0) {
        close(m_impl->wake);
        m_impl->wake = -1;
    }
}

CPoller::~CPoller() {
    if (m_impl->wake >= 0) close(m_impl->wake);
    if (m_impl->epoll >= 0) close(m_impl->epoll);
}

bool CPoller::IsOpen() const {
    return m_impl->epoll >= 0 && m_impl->wake >= 0;
}

bool CPoller::Watch(const CTcpSocket& socket, void* token) {
    if (!IsOpen() || !socket.IsOpen()) return false;
    epoll_event event{};
    // EPOLLRDHUP also reports a peer that closed its side.
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = token;
    return epoll_ctl(m_impl->epoll, EPOLL_CTL_ADD, static_cast<int>(socket.NativeHandle()), &event) == 0;
}

void CPoller::Unwatch(const CTcpSocket& socket) {
    if (IsOpen() && socket.IsOpen()) epoll_ctl(m_impl->epoll, EPOLL_CTL_DEL, static_cast<int>(socket.NativeHandle()), nullptr);
}

bool CPoller::Wait(std::vector<void*>& ready, int timeoutMs) {
    ready.clear();
    if (!IsOpen()) return false;
    epoll_event events[kEventsPerWait];
    int count = epoll_wait(m_impl->epoll, events, kEventsPerWait, timeoutMs);
    // A wait cut short by a signal counts as success with no ready sockets.
    if (count < 0) return errno == EINTR;
    for (int i = 0; i < count; ++i) {
        // epoll_event is packed on x86-64: the token is copied out before it
        // is handed on, as a reference to it would be misaligned.
        void* const token = events[i].data.ptr;
        if (token) {
            ready.push_back(token);
            continue;
        }
        // One read returns and resets the whole counter, so several Wakes collapse into one.
        uint64_t wakes = 0;
        while (read(m_impl->wake, &wakes, sizeof wakes) < 0 && errno == EINTR) {
        }
    }
    return true;
}

void CPoller::Wake() {
    const uint64_t one = 1;
    while (write(m_impl->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
