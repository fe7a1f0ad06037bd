#pragma once
// nginx and PHP-FPM serving an update tree with the production recipe of server/
// (nginx-site.conf and php-fpm-pool.conf, placeholders filled in), started as ordinary
// child processes on 127.0.0.1 with every file they write inside a temporary folder.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

class NginxFpmServer {
public:
    // Starts both and waits until they accept connections; throws when they cannot.
    // The tree must hold download.php in its root, as the recipe has it.
    // fpmWorkers replaces the pool's pm.max_children when not 0.
    explicit NginxFpmServer(std::filesystem::path tree, int fpmWorkers = 0);
    ~NginxFpmServer();
    NginxFpmServer(const NginxFpmServer&) = delete;
    NginxFpmServer& operator=(const NginxFpmServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    int Port() const { return port_; }

    // Empty when nginx and php-fpm can be run; otherwise what is missing, for a skip.
    static std::string Missing();

private:
    void StartFpm(int fpmWorkers);
    bool StartNginx(); // false when another process took the port meanwhile
    void Stop(std::unique_ptr<Child>& child);

    std::filesystem::path tree_;
    TempDir prefix_;
    std::unique_ptr<Child> fpm_;
    std::unique_ptr<Child> nginx_;
    int port_ = 0;
};

} // namespace testing_support
