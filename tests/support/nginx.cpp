// nginx for tests.
#include "tests/support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ktest {

bool loopbackAccepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string nginxProgram() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

TestNginx::~TestNginx() { stop(); }

bool TestNginx::start(const std::string& site, int port, std::string* error) {
    stop();
    const std::string program = nginxProgram();
    if (program.empty()) {
        *error = "nginx is not installed";
        return false;
    }
    const std::string d = dir_.path();
    const std::string conf = "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                             "/error.log;\nevents { worker_connections 512; }\nhttp {\n    access_log " + d +
                             "/access.log;\n    client_body_temp_path " + d + "/body;\n    proxy_temp_path " + d +
                             "/proxy;\n    fastcgi_temp_path " + d + "/fastcgi;\n    uwsgi_temp_path " + d +
                             "/uwsgi;\n    scgi_temp_path " + d + "/scgi;\n    include " + site + ";\n}\n";
    if (!dir_.write("nginx.conf", conf)) {
        *error = "cannot write " + d + "/nginx.conf";
        return false;
    }
    child_ = std::make_unique<Child>();
    if (!child_->start(program, {"-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"})) {
        *error = child_->error();
        return false;
    }
    port_ = port;
    for (int i = 0; i < 400; ++i) {
        if (loopbackAccepts(port)) return true;
        if (!child_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child_->running()) {
        *error = "nginx does not accept on port " + std::to_string(port) + ": " + errorLog();
    } else {
        const ChildRun r = child_->finish();
        *error = "nginx did not start (exit " + std::to_string(r.exit) + "): " + r.err + errorLog();
    }
    child_.reset();
    return false;
}

void TestNginx::stop() { child_.reset(); }

}  // namespace ktest
