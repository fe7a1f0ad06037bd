#pragma once
// TThread: a thread object with a virtual Execute, and the two ways of handing
// work to the window thread (Synchronize blocks, Queue does not).
//
// The window thread is pluggable: Qt's event loop in the program, a plain
// dispatcher thread in tests, tools and benchmarks. Without one, handed work
// runs at once on the calling thread.

#include "platform/Lock.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class WindowThread {
public:
    virtual ~WindowThread() = default;
    virtual bool IsCurrent() const = 0;
    // Runs the routine on the window thread and returns when it has run; an error it
    // raises is raised again here. By default: posted, then waited for.
    virtual void RunBlocking(const std::function<void()>& routine);
    // Posts the routine to the window thread without waiting.
    virtual void Post(std::function<void()> routine) = 0;
};

// Installs the window thread; returns the previous one. Not owned.
WindowThread* SetWindowThread(WindowThread* thread);
WindowThread* CurrentWindowThread();

// A window thread of its own: one std::thread running posted routines in order.
class DispatcherThread : public WindowThread {
public:
    DispatcherThread();
    ~DispatcherThread() override;
    bool IsCurrent() const override;
    void Post(std::function<void()> routine) override;
    // Waits until everything posted so far has run.
    void Drain();

private:
    void Loop();

    // Every Synchronize passes here: the system's slim lock and condition (platform/Lock.h).
    Mutex mutex_;
    ConditionVariable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Installs a DispatcherThread as the window thread for its lifetime.
class ScopedDispatcher {
public:
    ScopedDispatcher() : previous_(SetWindowThread(&dispatcher_)) {}
    ~ScopedDispatcher() { dispatcher_.Drain(); SetWindowThread(previous_); }
    DispatcherThread& dispatcher() { return dispatcher_; }

private:
    DispatcherThread dispatcher_;
    WindowThread* previous_;
};

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that was created suspended.
    void Start();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits until Execute has returned. Safe to call more than once.
    void WaitFor();
    bool Finished() const { return finished_; }
    // An exception that escaped Execute, if any.
    std::exception_ptr FatalException() const { return fatal_; }

    static void Synchronize(const std::function<void()>& routine);
    static void Queue(std::function<void()> routine);

protected:
    virtual void Execute() = 0;
    // Derived destructors call this first so that Execute never outlives their members.
    void StopAndWait();

private:
    void Run();

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::exception_ptr fatal_;
    std::mutex startMutex_;
};

// std::mutex under the framework's name.
using TMutex = std::mutex;

} // namespace platform
