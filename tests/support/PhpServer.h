#pragma once
// PHP's built-in web server serving an update tree through server/router.php, so that
// tests talk to the real download.php over HTTP on 127.0.0.1.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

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

    // Whether php with its bz2 extension can be run; tests skip without it. On Windows
    // only under Wine, which runs the Linux php.
    static bool Available();

private:
    bool Start();

    std::filesystem::path tree_;
    TempDir logDir_;
    std::unique_ptr<Child> php_; // on Linux: php itself, while it runs
    int pid_ = -1; // under Wine: php's Linux process id, which no Windows call can wait for; -1 when not running
    int port_ = 0;
};

} // namespace testing_support
