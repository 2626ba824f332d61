// The update server for tests: served from a private temporary root (with "firmware/"
// made), on a free loopback port, its request log written to requests.log in the root
// and its requests kept in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/lib/UpdateServer.h"
#include "tests/support/temp_dir.h"

namespace ktest {

class TestServer {
public:
    TestServer();
    ~TestServer();

    // Starts a fresh server (no requests, no faults) on the root, stopping the one
    // before; false with *error. server() stays valid until the next start.
    bool start(std::string* error);
    void stop();
    // Starts the network client and points it at this server; false with *error.
    bool useForLibNet(std::string* error) const;

    const std::string& root() const { return root_.path(); }
    const TempDir& dir() const { return root_; }
    std::string file(const std::string& rel) const { return root_.file(rel); }
    bool write(const std::string& rel, const std::string& data) const { return root_.write(rel, data); }
    std::string requestLogPath() const { return root_.file("requests.log"); }
    std::string requestLog() const { return root_.read("requests.log"); }

    std::string hostPort() const { return server_ ? server_->hostPort() : std::string(); }
    std::string url(const std::string& path) const { return "http://" + hostPort() + path; }
    std::vector<kserver::RequestRecord> requests() const;
    kserver::UpdateServer& server() { return *server_; }

private:
    TempDir root_{"kestrum-server"};
    std::unique_ptr<kserver::UpdateServer> server_;
};

}  // namespace ktest
