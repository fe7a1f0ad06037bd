/*
 * Relays TCP connections to a local port and breaks replies as the rules say. One thread accepts
 * clients and gives each its own relay thread, which connects upstream, copies bytes both ways and
 * looks for a rule once the first request line is complete. Rules and the hold state are shared
 * under mutex_, with changed_ waking both a test waiting for a hold and the held relays; the port,
 * pace, fault count and stop flag are atomics. Every blocking wait on a socket's input is a short
 * poll, so that the loops notice stopping_ and Stop can join the threads.
 */
#include "tests/support/Loopback.h"
#include "tests/support/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testing_support {

namespace {

// No wait of the relay outlives this, whatever the test forgets to do.
constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr int kPollMilliseconds = 50;
constexpr std::chrono::milliseconds kPaceTick{10};

// send may take only part of the data, so the rest is offered until it is gone. MSG_NOSIGNAL turns
// a write to a closed peer into a false return; without it SIGPIPE would end the test process. A
// size of 0 succeeds without a call.
bool SendAll(int socket, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// With linger on and a time of 0, close drops unsent data and sends a reset instead of the orderly
// end.
void ResetAndClose(int socket)
{
    const linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(socket);
}

} // namespace

FaultProxy::FaultProxy(int upstreamPort) : upstreamPort_(upstreamPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Port 0 lets the system choose a free port; getsockname below reads back which one.
    sockaddr_in address = Loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("fault proxy cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses listener_ as soon as it runs.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy()
{
    Stop();
}

std::string FaultProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void FaultProxy::AddRule(Rule rule)
{
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

bool FaultProxy::WaitForHold(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a hold that began before this call is found at
    // once. Returns false when the time runs out first.
    return changed_.wait_for(lock, std::min<std::chrono::milliseconds>(timeout, kLongestWait),
                             [this] { return holding_ > 0; });
}

void FaultProxy::Release()
{
    std::lock_guard lock(mutex_);
    // Stays true from here on, so a later Hold returns without waiting.
    released_ = true;
    changed_.notify_all();
}

void FaultProxy::Stop()
{
    // The first caller alone goes on. The destructor may therefore follow an explicit Stop without
    // joining the threads twice.
    if (stopping_.exchange(true))
        return;
    {
        // Hold tests stopping_ under this mutex. Taking it here means that a relay is either
        // before its test, and sees the flag, or already asleep, and gets the notification.
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    // The accept thread goes first: it alone adds to relays_, so after this join the vector no
    // longer changes while it is walked.
    acceptThread_.join();
    for (auto& relay : relays_)
        relay.join();
    ::close(listener_);
}

void FaultProxy::AcceptLoop()
{
    while (!stopping_) {
        // accept4 would block without end, so the poll gives the loop a chance every 50 ms to see
        // stopping_.
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMilliseconds) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            relays_.emplace_back([this, client] { Relay(client); });
    }
}

// The first rule in order of adding that matches and is not used up wins. A rule with times = 2
// breaks two connections, then is passed over for the next match. The caller gets a copy, which it
// can read without the lock.
bool FaultProxy::TakeRule(const std::string& requestLine, Rule& rule)
{
    std::lock_guard lock(mutex_);
    for (Rule& candidate : rules_) {
        if (candidate.times > 0 && requestLine.starts_with(candidate.requestPrefix)) {
            --candidate.times;
            rule = candidate;
            return true;
        }
    }
    return false;
}

void FaultProxy::Hold()
{
    // The count goes up before the notification, so WaitForHold wakes to a true predicate. The
    // wait gives up the mutex, which lets Release and other relays in.
    std::unique_lock lock(mutex_);
    ++holding_;
    changed_.notify_all();
    changed_.wait_for(lock, kLongestWait, [this] { return released_ || stopping_; });
    --holding_;
}

// One connection, both ways, until either side closes or the rule breaks the reply.
void FaultProxy::Relay(int client)
{
    // The port is read once per connection; SetUpstream leaves connections already made where they
    // are.
    const int upstream = ConnectTo(upstreamPort_);
    if (upstream < 0) {
        ResetAndClose(client); // as a server that is not there
        return;
    }
    std::string requestLine;
    bool decided = false;
    bool broken = false;
    Rule rule;
    size_t relayed = 0;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd pfds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(pfds, 2, kPollMilliseconds) <= 0)
            continue;
        // A hang-up or error is handled like data: recv then returns 0 or less, which ends the
        // relay.
        if (pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || !SendAll(upstream, buffer, static_cast<size_t>(n)))
                break;
            // The request line may come in several pieces, so they are gathered until the first
            // line end. The bytes have been sent on already. The choice is made once per
            // connection; later requests on it are not matched.
            if (!decided) {
                requestLine.append(buffer, static_cast<size_t>(n));
                if (const size_t end = requestLine.find("\r\n"); end != std::string::npos) {
                    broken = TakeRule(requestLine.substr(0, end), rule);
                    decided = true;
                }
            }
        }
        if (pfds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            // A paced reply goes on in slices, one every kPaceTick.
            const size_t slice = pace_ ? std::clamp<size_t>(pace_ * kPaceTick.count() / 1000, 1, sizeof buffer) : sizeof buffer;
            // At 50000 bytes a second the slice is 50000 * 10 / 1000 = 500 bytes. At 50 the
            // division gives 0, which the clamp raises to 1, since a recv of no bytes would return
            // 0 and look like a close.
            const ssize_t n = ::recv(upstream, buffer, slice, 0);
            if (n <= 0)
                break;
            if (pace_)
                std::this_thread::sleep_for(kPaceTick);
            size_t passed = static_cast<size_t>(n);
            // With afterBytes = 100, 80 bytes relayed and 50 just read, 130 reaches the limit and
            // only 20 more pass before the fault. With afterBytes = 0 the fault comes at the first
            // reply data and none of it passes.
            const bool faultNow = broken && relayed + passed >= rule.afterBytes;
            if (faultNow)
                passed = rule.afterBytes - relayed;
            if (!SendAll(client, buffer, passed))
                break;
            relayed += passed;
            if (!faultNow)
                continue;
            // Counted before the connection is broken, so a client that sees the break finds it in
            // Faults(). A held connection counts from the start of its hold.
            ++faults_;
            switch (rule.fault) {
            case Fault::Close:
                ::close(upstream);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
                return;
            case Fault::Reset:
                ::close(upstream);
                ResetAndClose(client);
                return;
            case Fault::Stall:
                ::close(upstream);
                // Silent until the client gives up or the proxy stops.
                for (auto until = std::chrono::steady_clock::now() + kLongestWait;
                     !stopping_ && std::chrono::steady_clock::now() < until;) {
                    // What the client still sends is read and dropped; a result of 0 or less means
                    // that it has closed or failed.
                    pollfd pfd{client, POLLIN, 0};
                    if (::poll(&pfd, 1, kPollMilliseconds) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0)
                        break;
                }
                ::close(client);
                return;
            case Fault::Hold:
                // The server stays in the middle of its reply (nothing more is read
                // from it) until the test has done what it holds the reply for.
                Hold();
                ::close(upstream);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
                return;
            }
        }
    }
    ::close(upstream);
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

} // namespace testing_support
