#include "base/function_thread.h"

#include <utility>

CFunctionThread::CFunctionThread(int stackSizeClass, std::function<void()> body)
    : CThread(stackSizeClass), m_body(std::move(body)) {}

// Waited for here: the body may still use the function, which goes with the
// derived part.
CFunctionThread::~CFunctionThread() {
    Stop();
}

uint32_t CFunctionThread::Run() {
    m_body();
    return 0;
}
