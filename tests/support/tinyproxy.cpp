// tinyproxy for tests.
#include "tests/support/tinyproxy.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/nginx.h"  // freeLoopbackPort, loopbackAccepts

namespace ktest {

std::string tinyproxyProgram() {
    for (const char* p : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

TestTinyproxy::~TestTinyproxy() { stop(); }

bool TestTinyproxy::start(std::string* error, const std::string& user, const std::string& password) {
    stop();
    const std::string program = tinyproxyProgram();
    if (program.empty()) {
        *error = "tinyproxy is not installed (scripts/packages.txt lists it)";
        return false;
    }
    // The port is free when chosen; another process could take it before tinyproxy
    // binds, so try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = freeLoopbackPort();
        std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n" +
                           "Allow 127.0.0.1\nLogFile \"" + dir_.path() + "/tinyproxy.log\"\nLogLevel Info\n" +
                           "ViaProxyName \"tinyproxy\"\n";
        if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
        if (!dir_.write("tinyproxy.conf", conf)) {
            *error = "cannot write " + dir_.path() + "/tinyproxy.conf";
            return false;
        }
        child_ = std::make_unique<Child>();
        if (!child_->start(program, {"-d", "-c", dir_.path() + "/tinyproxy.conf"})) {
            *error = child_->error();
            child_.reset();
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (loopbackAccepts(port)) {
                port_ = port;
                return true;
            }
            if (!child_->running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
    }
    *error = "tinyproxy did not start: " + log();
    return false;
}

void TestTinyproxy::stop() {
    if (child_ && child_->running()) {
        kill(child_->pid(), SIGTERM);
        // tinyproxy can take the signal inside poll() and sleep on; it must not hold
        // the test up, so it gets a grace period and then SIGKILL.
        for (int i = 0; i < 250 && child_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (child_->running()) kill(child_->pid(), SIGKILL);
        child_->finish();
    }
    child_.reset();
    port_ = -1;
}

}  // namespace ktest
