// Shared by the command-set tests: a simulated fleet installed as the platform's
// machine, devices opened on it, the drive's trace, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ssdcore/platform/platform.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/support/log_capture.h"

namespace cmdtest {

using LogLine = ktest::LogLine;

// "85 08 0E ..." or "6bc1be..." -> bytes; padded with zeros or cut to padTo when it is not 0.
std::vector<uint8_t> hexBytes(const char* text, size_t padTo = 0);
// Bytes as "85 08 0E " for failure messages.
std::string hexDump(const uint8_t* bytes, size_t n);

// The support's log capture: every line since clearLog(), a copy in captured().
inline constexpr auto& captureLog = ktest::captureLog;
inline std::vector<LogLine> captured() { return ktest::loggedLines(); }
inline void clearLog() { ktest::clearLog(); }
// True when exactly this line (with its newline) was logged at this level.
inline bool logged(int level, const std::string& text) { return ktest::logged(level, text); }

class SimFleetTest : public ::testing::Test {
protected:
    // Loads the fleet and makes it the platform's machine; fails the test if it does not load.
    void useFleet(const std::string& json);
    // Opens a drive of the fleet (asserting success) and forgets its trace so far.
    PlatformDevice* open(const std::string& path);
    // SG_IO requests the drive received since it was opened.
    std::vector<ksim::TraceEntry> sgIo(const std::string& path) const;

    void TearDown() override;

    ksim::SimMachine* sim = nullptr;  // owned by the platform layer

private:
    std::vector<PlatformDevice*> open_;
};

}  // namespace cmdtest
