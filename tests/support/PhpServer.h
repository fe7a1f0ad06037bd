#pragma once
// PHP's built-in web server serving an update tree through server/router.php, so that
// tests talk to the real download.php over HTTP on 127.0.0.1.

#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testing_support {

class PhpServer {
public:
    // Starts the server and waits until it accepts connections; throws when it cannot.
    explicit PhpServer(std::filesystem::path tree);
    ~PhpServer();
    PhpServer(const PhpServer&) = delete;
    PhpServer& operator=(const PhpServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    void Stop();

    // Whether php with its bz2 extension can be run; tests skip without it.
    static bool Available();

private:
    bool Start();

    std::filesystem::path tree_;
    TempDir logDir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace testing_support
