// The update server for tests.
#include "tests/support/update_server.h"

#include "libnet/LibNet.h"

namespace ktest {

// Runs an UpdateServer over a private temporary root and can point LibNet at it. start comes
// before useForLibNet, which passes the server's address to the client, and it refuses to run when
// the root could not be created. The root outlives each server, so files written to it remain
// across restarts.
TestServer::TestServer() { root_.mkdirs("firmware"); }

TestServer::~TestServer() { stop(); }

bool TestServer::start(std::string* error) {
    if (root_.path().empty()) {
        if (error) *error = "no temporary root";
        return false;
    }
    stop();
    kserver::ServerConfig cfg;
    cfg.root = root_.path();
    cfg.logFile = requestLogPath();
    server_ = std::make_unique<kserver::UpdateServer>(cfg);
    std::string why;
    if (server_->start(&why)) return true;
    if (error) *error = why;
    return false;
}

void TestServer::stop() {
    // server_ is kept, so requests() can still be asked after the stop.
    if (server_) server_->stop();
}

bool TestServer::useForLibNet(std::string* error) const {
    if (!server_) {
        if (error) *error = "the server is not started";
        return false;
    }
    if (LibNet_init(nullptr) != 0) {
        if (error) *error = "LibNet_init failed";
        return false;
    }
    if (LibNet_setOption(nullptr, ServerHost, server_->hostPort().c_str()) != 0) {
        if (error) *error = "LibNet_setOption(ServerHost) failed";
        return false;
    }
    return true;
}

std::vector<kserver::RequestRecord> TestServer::requests() const {
    return server_ ? server_->requests() : std::vector<kserver::RequestRecord>{};
}

}  // namespace ktest
