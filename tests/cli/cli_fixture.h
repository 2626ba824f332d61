// Runs kestrum-cli as a child process on a simulated fleet written into a temporary
// directory (the fleet's state file lands beside it), stdin from /dev/null so that the
// program is never on a terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

    std::string dir_;
    std::string fleet_;
};
