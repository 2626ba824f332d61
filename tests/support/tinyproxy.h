// tinyproxy for tests: Debian's tinyproxy in the foreground on a free loopback port,
// its configuration and log in a private directory, optionally asking for Basic
// credentials, so that proxy paths are tested against a real proxy.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace ktest {

// The tinyproxy program, empty when it is not installed.
std::string tinyproxyProgram();

class TestTinyproxy {
public:
    TestTinyproxy() = default;
    ~TestTinyproxy();
    TestTinyproxy(const TestTinyproxy&) = delete;
    TestTinyproxy& operator=(const TestTinyproxy&) = delete;

    // Starts it and waits until its port accepts; with a user, only requests that carry
    // those Basic credentials are let through. False with *error.
    bool start(std::string* error, const std::string& user = "", const std::string& password = "");
    // Stops it (SIGTERM, then SIGKILL after a grace period); nothing when not running.
    void stop();
    int port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // Its log: one "Request" line per request it took, "Established connection" per tunnel.
    std::string log() const { return dir_.read("tinyproxy.log"); }

private:
    TempDir dir_{"kestrum-tinyproxy"};
    std::unique_ptr<Child> child_;
    int port_ = -1;
};

}  // namespace ktest
