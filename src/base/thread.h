#pragma once
// Base of every long-running activity. A derived class supplies Run (the
// body) and usually overrides RequestStop to wake its body; the body tests
// StopRequested after every wait and returns. Stopping is cooperative.

#include <atomic>
#include <cstdint>
#include <memory>

class CCondition;

class CObject {
public:
    virtual ~CObject() = default;
};

class CThread : public CObject {
public:
    // Start results.
    static constexpr int kStarted = 0;
    static constexpr int kCreateFailed = 1;
    static constexpr int kAlreadyStarted = 2;

    // Stack size classes: 0 system default, 1 16 KiB, 2 64 KiB, 3 128 KiB,
    // 4 256 KiB, 5 1 MiB (never below the platform's safe floor).
    explicit CThread(int stackSizeClass);
    // A thread still running gets its stop flag set and is waited for. The
    // derived part is gone by then, so a class whose RequestStop wakes its
    // body calls Stop() in its own destructor.
    ~CThread() override;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // priority 0 lowest .. 2 normal .. 5 time critical (values above 5 count
    // as 5, negative ones as normal). Returns kStarted, kCreateFailed or
    // kAlreadyStarted; a thread object is started once.
    int Start(int priority);
    // When the thread is running: RequestStop, Wait, started = 0.
    virtual void Stop();
    // Sets the stop flag; overrides also wake the body.
    virtual void RequestStop();
    bool StopRequested() const;
    bool IsRunning() const;
    // Waits for the body to end and returns its exit code; 0 at once when
    // the thread is not running.
    uint32_t Wait();
    // The condition is broadcast (under its mutex) when the body returns;
    // not owned. Set it before Start.
    void SetEndCondition(CCondition* condition);

protected:
    virtual uint32_t Run() = 0;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend struct ThreadEntry;
};
