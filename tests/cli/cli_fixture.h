// Runs kestrum-cli as a child process of the test support on a simulated fleet written
// into a temporary directory (the fleet's state file lands beside it), stdin from
// /dev/null so that the program is never on a terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

struct CliRun {
    int exit = -1;
    std::string out;
    std::string err;
    nlohmann::json json() const;  // stdout parsed (fails the test when it is not JSON)
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes {"timeScale": 0.001, "drives": drives} and the extra members as the fleet.
    void writeFleet(const nlohmann::json& drives, const nlohmann::json& extra = nlohmann::json::object());
    // Runs the program (argv0 as its name) with the fleet in KESTRUM_SIM_FLEET.
    CliRun run(const std::vector<std::string>& args, const std::string& argv0 = KESTRUM_CLI) const;
    // The same in two halves: start it, then wait for it.
    pid_t start(const std::vector<std::string>& args, const std::string& argv0 = KESTRUM_CLI) const;
    CliRun finish(pid_t pid) const;
    // The simulated drive's persisted state (firmware, erased, trimmed ...).
    nlohmann::json driveState(const std::string& path) const;

    // Runs a tool (argv[0] its path) and gives its exit code; its stderr is shown when
    // it fails.
    static int runTool(const std::vector<std::string>& argv);
    // kestrum-update-server serving root on a free loopback port until the test ends
    // (its request log in logFile when given): "127.0.0.1:<port>", empty when it did
    // not start.
    std::string serveRoot(const std::string& root, const std::string& logFile = "");

    // More of the program's environment: "NAME=value" set, names left out.
    std::vector<std::string> env_, unsetEnv_;

    ktest::TempDir tmp_{"kestrum-cli-test"};
    std::string dir_ = tmp_.path();
    std::string fleet_ = dir_ + "/fleet.json";

private:
    mutable std::map<pid_t, std::unique_ptr<ktest::Child>> children_;
    std::unique_ptr<ktest::Child> server_;
};
