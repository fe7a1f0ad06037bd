#pragma once
// A TCP relay on 127.0.0.1 in front of another local server (PHP's, in the fault
// tests). It passes everything through, except that the reply to a chosen request can
// be broken after a number of bytes: the connection closed, reset, left silent, or
// held until the test lets it close (after killing the server behind it, say).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FaultProxy {
public:
    enum class Fault {
        Close, // end the reply with an orderly close
        Reset, // end it with a TCP reset
        Stall, // send nothing more and keep the connection open
        Hold,  // like Stall until Release(), then close
    };

    struct Rule {
        std::string requestPrefix; // the request line begins with this ("" for any request)
        size_t afterBytes = 0;     // reply bytes (head included) relayed before the fault
        Fault fault = Fault::Close;
        int times = 1;             // connections it breaks before it is used up
    };

    explicit FaultProxy(int upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    // Where later connections go (a restarted server listens elsewhere).
    void SetUpstream(int port) { upstreamPort_ = port; }
    void AddRule(Rule rule);
    // Replies pass at most this many bytes per second from now on (0: as fast as they come).
    void SetPace(size_t bytesPerSecond) { pace_ = bytesPerSecond; }
    // Connections broken so far.
    int Faults() const { return faults_; }
    // Waits (at most timeout) until a Hold fault holds a connection.
    bool WaitForHold(std::chrono::milliseconds timeout);
    // Lets every held connection close.
    void Release();
    void Stop();

private:
    void AcceptLoop();
    void Relay(int client);
    bool TakeRule(const std::string& requestLine, Rule& rule);
    void Hold();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> upstreamPort_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> faults_{0};
    std::atomic<size_t> pace_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Rule> rules_;
    std::vector<std::thread> relays_;
    int holding_ = 0;
    bool released_ = false;
};

} // namespace testing_support
