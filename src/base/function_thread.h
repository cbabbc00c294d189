#pragma once
// A thread whose body is a function, for owners whose thread bodies are
// their own members (the boards' scheduler, the state files' writer, the
// links' poller). The owner tells the body to end through its own state;
// the thread is waited for when it is destroyed.

#include <cstdint>
#include <functional>

#include "base/thread.h"

class CFunctionThread : public CThread {
public:
    CFunctionThread(int stackSizeClass, std::function<void()> body);
    ~CFunctionThread() override;

protected:
    uint32_t Run() override;

private:
    std::function<void()> m_body;
};
