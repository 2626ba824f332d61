// Test fixture: the update server of the test support on its temporary root, and the
// network client started and pointed at it; the support's log capture and temporary
// directory under the names these tests use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/lib/UpdateServer.h"

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_server.h"

// The shared capture under the names these tests use.
namespace testlog {
using Line = ktest::LogLine;
inline constexpr auto& capture = ktest::captureLog;
inline std::vector<Line> lines() { return ktest::loggedLines(); }
inline void clear() { ktest::clearLog(); }
inline bool has(int level, const std::string& text) { return ktest::logged(level, text); }
inline std::string joined() { return ktest::logText(); }
}  // namespace testlog

using TempDir = ktest::TempDir;

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<kserver::RequestRecord> requests() const { return server_->requests(); }
    // The last request the server saw (fails the test when there is none).
    kserver::RequestRecord lastRequest() const;
    std::string url(const std::string& path) const { return "http://" + server_->hostPort() + path; }

    ktest::TestServer test_;
    const TempDir& dir_ = test_.dir();
    kserver::UpdateServer* server_ = nullptr;  // test_'s, once started
};

// The fault described by spec (see kserver::parseFault); fails the test if malformed.
kserver::Fault fault(const std::string& spec);

// Sends one raw HTTP/1.1 GET with this request target to 127.0.0.1:port and returns
// the status code of the answer (-1 on a socket error).
int rawGetStatus(int port, const std::string& target);
