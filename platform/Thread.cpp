/*
 * Runs posted routines on a dispatcher thread, and worker threads that hand routines to whichever
 * window thread is installed. Handed work finds its target through one atomic pointer; a blocking
 * call is a post followed by a wait on a local condition. Each worker starts at most once and is
 * joined through a shared stop path.
 */
#include "platform/Thread.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<WindowThread*> gWindowThread{nullptr};
}

WindowThread* SetWindowThread(WindowThread* thread)
{
    return gWindowThread.exchange(thread);
}

WindowThread* CurrentWindowThread()
{
    return gWindowThread.load();
}

DispatcherThread::DispatcherThread() : thread_([this] { Loop(); }) {}

DispatcherThread::~DispatcherThread()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that Loop cannot test its condition, miss the change and then
        // sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool DispatcherThread::IsCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void DispatcherThread::Loop()
{
    for (;;) {
        std::function<void()> routine;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping alone does not end the loop: routines still queued run first, and the
            // destructor's join waits for them.
            if (queue_.empty())
                return;
            routine = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so a routine may itself call Post.
        routine();
    }
}

void DispatcherThread::Post(std::function<void()> routine)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(routine));
    }
    wake_.notify_one();
}

void WindowThread::RunBlocking(const std::function<void()>& routine)
{
    if (IsCurrent()) {
        routine();
        return;
    }
    // Made for every call: slim ones hold no system object (platform/Lock.h).
    Mutex doneMutex;
    ConditionVariable doneSignal;
    bool done = false;
    std::exception_ptr error;
    // Capturing locals by reference works because this frame stays in place until done is set.
    Post([&] {
        try {
            routine();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified with the lock held: the caller cannot wake, return and destroy doneSignal
        // before this call is over.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (error)
        std::rethrow_exception(error);
}

void DispatcherThread::Drain()
{
    // The queue is first in, first out, so once this empty routine has run, so has everything
    // posted before it. On the dispatcher's own thread waiting would deadlock, hence the test.
    if (!IsCurrent())
        RunBlocking([] {});
}

TThread::TThread(bool createSuspended)
{
    if (!createSuspended)
        Start();
}

TThread::~TThread()
{
    StopAndWait();
}

void TThread::Start()
{
    std::lock_guard lock(startMutex_);
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run()
{
    try {
        Execute();
    } catch (...) {
        fatal_ = std::current_exception();
    }
    // Set after fatal_, so whoever sees Finished() true can read the exception.
    finished_ = true;
}

void TThread::WaitFor()
{
    std::lock_guard lock(startMutex_);
    // A thread cannot join itself, so a call from within Execute returns at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TThread::StopAndWait()
{
    Terminate();
    WaitFor();
    std::lock_guard lock(startMutex_);
    if (thread_.joinable())
        thread_.detach(); // only when a thread destroys its own object
}

void TThread::Synchronize(const std::function<void()>& routine)
{
    WindowThread* window = gWindowThread.load();
    if (!window || window->IsCurrent())
        routine();
    else
        window->RunBlocking(routine);
}

void TThread::Queue(std::function<void()> routine)
{
    WindowThread* window = gWindowThread.load();
    if (!window || window->IsCurrent())
        routine();
    else
        window->Post(std::move(routine));
}

} // namespace platform
