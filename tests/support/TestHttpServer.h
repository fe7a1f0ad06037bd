#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, answering from a handler. It can
// leave out the length header, send the body in chunks of a chosen size, drop the
// connection part-way or stall, which PHP's server will not do on purpose.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct HttpRequest {
    std::string method;
    std::string target; // path and query as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    bool sendLength = true;           // send Content-Length (else the end of the body closes)
    std::vector<std::string> headers; // extra header lines without line end
    size_t chunkSize = 0;             // write the body in pieces of this size (0: at once)
    size_t dropAfter = std::string::npos; // close after this many body bytes
    bool stallAfterDrop = false;      // instead of closing, keep the connection silent
};

class TestHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    int Port() const { return port_; }
    std::vector<HttpRequest> Requests() const;
    void Stop();

private:
    using SocketId = std::intptr_t; // a descriptor, or a Winsock SOCKET

    void AcceptLoop();
    void Serve(SocketId connection);

    Handler handler_;
    SocketId listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> connections_;
    std::vector<SocketId> openSockets_;
};

// A server that answers GETs of the given paths (without the leading '/') with the
// given bodies, and 404 for anything else.
TestHttpServer::Handler ServeFiles(std::map<std::string, std::string> files);

} // namespace testing_support
