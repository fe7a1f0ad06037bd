#pragma once
// A lock and a condition for threads that hand work to one another often (a block, a
// chunk's progress). On Linux they are the standard library's. On Windows they are the
// system's own slim lock and condition variable: the standard ones of MinGW's thread
// library wait on kernel events and semaphores, made and signalled for every hand-off,
// which costs a call into the kernel each time (and under Wine a round trip to its
// server), while the slim ones stay in the process unless a thread really has to sleep.
// Both meet the standard's Lockable, so std::lock_guard and std::unique_lock take them.

#include <mutex>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace platform {

#ifdef _WIN32

class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

private:
    friend class ConditionVariable;
    void* lock_ = nullptr; // an SRWLOCK, unlocked when null
};

class ConditionVariable {
public:
    constexpr ConditionVariable() noexcept = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;
    void notify_one() noexcept;
    void notify_all() noexcept;
    // Releases the lock while it sleeps and holds it again on return; may wake without
    // a notification, as the standard's.
    void wait(std::unique_lock<Mutex>& lock) noexcept;
    template <class Predicate>
    void wait(std::unique_lock<Mutex>& lock, Predicate ready)
    {
        while (!ready())
            wait(lock);
    }

private:
    void* condition_ = nullptr; // a CONDITION_VARIABLE, empty when null
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

} // namespace platform
