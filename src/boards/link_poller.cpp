#include "boards/link_poller.h"

#include <functional>
#include <vector>

#include "base/function_thread.h"
#include "base/log.h"
#include "boards/tandem_notify.h"

namespace {

// The handlers of pushed lines fire events (log lines, mail).
constexpr int kStackSizeClass = 0;
// One thread reads what a reader thread per board read before: above
// normal, so that other work on the machine does not hold up every board's
// alarms at once (without the privilege it runs at normal priority).
constexpr int kPriority = 3;
// The boards' links are shared out over this many pollers, one per core of
// a small machine: a burst of changes on many boards uses both cores.
constexpr size_t kSharedPollers = 2;

}  // namespace

CLinkPoller::CLinkPoller() {
    if (!m_poller.IsOpen()) {
        LogSystemError(0, "CLinkPoller: no poller for the boards' links");
        return;
    }
    m_thread = std::make_unique<CFunctionThread>(kStackSizeClass, [this] { Run(); });
    if (m_thread->Start(kPriority) != CThread::kStarted) {
        LogSystemError(0, "CLinkPoller: the links' reading thread did not start");
        m_thread.reset();
    }
}

CLinkPoller::~CLinkPoller() {
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopping = true;
    }
    m_poller.Wake();
    m_thread.reset();
    m_served.clear();
}

CLinkPoller& CLinkPoller::Shared(const CTandemNotify& link) {
    static CLinkPoller pollers[kSharedPollers];
    return pollers[std::hash<const CTandemNotify*>()(&link) / sizeof(void*) % kSharedPollers];
}

bool CLinkPoller::Serve(CTandemNotify& link) {
    std::unique_lock<std::mutex> locker(m_lock);
    if (!m_thread) return false;
    m_changed.wait(locker, [&] { return m_reading != &link; });
    std::unique_ptr<Served>& served = m_served[&link];
    if (!served) served = std::make_unique<Served>();
    link.StartReading();
    if (link.Client().Watch(m_poller, &link, served->watch)) return true;
    m_served.erase(&link);
    return false;
}

void CLinkPoller::Remove(CTandemNotify& link) {
    std::unique_lock<std::mutex> locker(m_lock);
    m_changed.wait(locker, [&] { return m_reading != &link; });
    m_served.erase(&link);
}

void CLinkPoller::Run() {
    std::vector<void*> ready;
    for (;;) {
        {
            std::lock_guard<std::mutex> locker(m_lock);
            if (m_stopping) return;
        }
        if (!m_poller.Wait(ready, -1)) {
            LogSystemError(0, "CLinkPoller: wait failed");
            return;
        }
        for (void* token : ready) ReadOne(static_cast<CTandemNotify*>(token));
    }
}

void CLinkPoller::ReadOne(CTandemNotify* link) {
    std::unique_lock<std::mutex> locker(m_lock);
    // A link removed after its socket became ready is not read.
    const auto found = m_served.find(link);
    if (found == m_served.end()) return;
    Served& served = *found->second;
    m_reading = link;
    locker.unlock();
    const bool alive = link->ReadAvailable(served.watch);
    locker.lock();
    m_reading = nullptr;
    // Its connection has ended: the link is served again after its next login.
    if (!alive) m_served.erase(link);
    m_changed.notify_all();
}
