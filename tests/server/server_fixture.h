// Test fixture: a temporary served directory, the update server on a free loopback
// port, and the network client started and pointed at it. Plus a LogCallback that
// records what it is given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/lib/UpdateServer.h"

namespace testlog {

struct Line {
    int level;
    std::string text;
};

void capture(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::vector<Line> lines();
void clear();
// True when some line of this level equals text.
bool has(int level, const std::string& text);
// All lines joined (level ignored).
std::string joined();

}  // namespace testlog

// A temporary directory removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // Writes data to path()/rel, creating folders.
    void write(const std::string& rel, const std::string& data) const;
    void mkdirs(const std::string& rel) const;

private:
    std::string path_;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<kserver::RequestRecord> requests() const { return server_->requests(); }
    // The last request the server saw (fails the test when there is none).
    kserver::RequestRecord lastRequest() const;
    std::string url(const std::string& path) const { return "http://" + server_->hostPort() + path; }

    TempDir dir_;
    std::unique_ptr<kserver::UpdateServer> server_;
};

// The fault described by spec (see kserver::parseFault); fails the test if malformed.
kserver::Fault fault(const std::string& spec);

// Sends one raw HTTP/1.1 GET with this request target to 127.0.0.1:port and returns
// the status code of the answer (-1 on a socket error).
int rawGetStatus(int port, const std::string& target);
