// Shared fixture of the server and client tests.
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "libnet/LibNet.h"

// The order matters: the server has to run before its address can be given to LibNet. server_ only
// borrows the object, which test_ owns.
void ServerTest::SetUp() {
    ASSERT_FALSE(dir_.path().empty());
    std::string error;
    ASSERT_TRUE(test_.start(&error)) << error;
    server_ = &test_.server();
    ASSERT_TRUE(test_.useForLibNet(&error)) << error;
    testlog::clear();
}

void ServerTest::TearDown() {
    LibNet_cleanup(nullptr);
    test_.stop();
}

kserver::RequestRecord ServerTest::lastRequest() const {
    auto r = requests();
    EXPECT_FALSE(r.empty());
    // On an empty list the caller gets a blank record, so its own checks fail normally instead of
    // reading past the end.
    return r.empty() ? kserver::RequestRecord{} : r.back();
}

kserver::Fault fault(const std::string& spec) {
    kserver::Fault f;
    EXPECT_TRUE(kserver::parseFault(spec, &f)) << spec;
    return f;
}

int rawGetStatus(int port, const std::string& target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return -1;
    }
    char buf[256] = {};
    // One read of at most 255 bytes is expected to hold the status line, and the zeroed buffer
    // keeps it terminated. From "HTTP/1.1 404 Not Found" the scan skips the minor version and
    // yields 404.
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    int status = -1;
    if (n > 0 && std::sscanf(buf, "HTTP/1.%*d %d", &status) != 1) status = -1;
    return status;
}
