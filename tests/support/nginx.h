// nginx for tests: Debian's nginx started in the foreground as one process (so that
// killing it leaves no worker behind), its configuration, pid, logs and temporary
// folders in a private directory, serving an http-level site include.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace ktest {

// The nginx program, empty when it is not installed.
std::string nginxProgram();

// A loopback port that was free a moment ago (0 when none could be had).
int freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port now.
bool loopbackAccepts(int port);

class TestNginx {
public:
    TestNginx() = default;
    ~TestNginx();
    TestNginx(const TestNginx&) = delete;
    TestNginx& operator=(const TestNginx&) = delete;

    // Starts nginx with site (an http-level include whose server listens on
    // 127.0.0.1:port) and waits until the port accepts; false with *error.
    bool start(const std::string& site, int port, std::string* error);
    void stop();
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string errorLog() const { return dir_.read("error.log"); }
    std::string accessLogPath() const { return dir_.file("access.log"); }

private:
    TempDir dir_{"kestrum-nginx"};
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

}  // namespace ktest
