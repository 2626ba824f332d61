// The update server with many clients at once: slow clients hold only their own
// connection, no request body is kept, and files go out whole to clients that fetch
// them side by side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libnet/LibNet.h"
#include "server_fixture.h"

namespace {

// A connected loopback socket that has sent `text`, or -1.
int connectAndSend(int port, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Body {
    uint8_t* data = nullptr;
    int length = 0;
    ~Body() { std::free(data); }
    std::string text() const {
        return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)) : "";
    }
};

using UpdateServerLoadTest = ServerTest;

TEST_F(UpdateServerLoadTest, HalfSentRequestsDoNotStarveANormalOne) {
    dir_.write("firmware/tools.xml", "<tools/>");
    // Each of these has sent the start of a request and then nothing; they connect
    // first, so a server with a few shared threads would serve them before the normal
    // request and wait out each one's read time-out.
    std::vector<int> stalled;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectAndSend(server_->port(), "GET /firmware/tools.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        stalled.push_back(fd);
    }
    // A generous bound: the answer comes at once, while a server that waits out the
    // stalled clients in turn takes a minute or more.
    ASSERT_EQ(LibNet_setOption(nullptr, Timeout, 10), 0);
    Body b;
    EXPECT_EQ(LibNet_getFile(url("/firmware/tools.xml").c_str(), nullptr, &b.data, &b.length, nullptr, nullptr), 0);
    EXPECT_EQ(b.text(), "<tools/>");
    for (int fd : stalled) close(fd);
}

TEST_F(UpdateServerLoadTest, ARequestAnnouncingAHugeBodyIsRefusedWithoutKeepingIt) {
    dir_.write("firmware/tools.xml", "<tools/>");
    const int fd = connectAndSend(server_->port(), "POST /firmware/tools.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                   "Content-Length: 1073741824\r\n\r\n" +
                                                       std::string(256 * 1024, 'b'));
    ASSERT_GE(fd, 0);
    // The rest never comes. A server that keeps request bodies reads what comes into
    // memory and fails on the short body at its read time-out; one with a bound
    // discards it and refuses the request as too large.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[256] = {};
    const ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    int status = -1;
    if (n > 0) std::sscanf(buf, "HTTP/1.%*d %d", &status);
    EXPECT_EQ(status, 413) << std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST_F(UpdateServerLoadTest, ConcurrentClientsEachGetTheWholeFile) {
    std::string image(3 * 1024 * 1024 + 77, '\0');
    std::mt19937 gen(5);
    for (char& c : image) c = static_cast<char>(gen());
    dir_.write("firmware/img/big.bin", image);
    constexpr int kClients = 16;
    std::vector<int> results(kClients, -1);
    std::vector<std::string> bodies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            Body b;
            results[i] = LibNet_getFile(url("/firmware/img/big.bin").c_str(), nullptr, &b.data, &b.length, nullptr,
                                        nullptr);
            bodies[i] = b.text();
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        EXPECT_TRUE(bodies[i] == image) << "length " << bodies[i].size();
    }
}

}  // namespace
