#include "platform/Lock.h"

#include <windows.h>

namespace platform {

namespace {

// Both are one pointer whose null value is their initial state (SRWLOCK_INIT,
// CONDITION_VARIABLE_INIT), which the classes' members hold.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) <= alignof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*) && alignof(CONDITION_VARIABLE) <= alignof(void*));

PSRWLOCK Native(void*& lock) { return reinterpret_cast<PSRWLOCK>(&lock); }
PCONDITION_VARIABLE NativeCondition(void*& condition) { return reinterpret_cast<PCONDITION_VARIABLE>(&condition); }

} // namespace

void Mutex::lock() noexcept { ::AcquireSRWLockExclusive(Native(lock_)); }

bool Mutex::try_lock() noexcept { return ::TryAcquireSRWLockExclusive(Native(lock_)) != 0; }

void Mutex::unlock() noexcept { ::ReleaseSRWLockExclusive(Native(lock_)); }

void ConditionVariable::notify_one() noexcept { ::WakeConditionVariable(NativeCondition(condition_)); }

void ConditionVariable::notify_all() noexcept { ::WakeAllConditionVariable(NativeCondition(condition_)); }

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) noexcept
{
    // Without a time limit the wait returns only once woken, holding the lock again.
    ::SleepConditionVariableSRW(NativeCondition(condition_), Native(lock.mutex()->lock_), INFINITE, 0);
}

} // namespace platform
