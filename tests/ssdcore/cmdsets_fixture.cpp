// Fixture of the command-set tests.
#include "cmdsets_fixture.h"

#include <cstdio>

#include "ssdcore/platform/machine.h"
#include "tests/support/fleet.h"

namespace cmdtest {

// %2x takes at most two digits and %n tells how far to advance, so spaced and run-together hex
// both parse. Reading stops at the first character that is not hex; a lone last digit becomes a
// byte of its own.
std::vector<uint8_t> hexBytes(const char* text, size_t padTo) {
    std::vector<uint8_t> out;
    unsigned v;
    int used;
    while (std::sscanf(text, " %2x%n", &v, &used) == 1) {
        out.push_back(static_cast<uint8_t>(v));
        text += used;
    }
    if (padTo) out.resize(padTo, 0);
    return out;
}

std::string hexDump(const uint8_t* bytes, size_t n) {
    std::string s;
    // Two digits, the space and the terminating null.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        s += b;
    }
    return s;
}

void SimFleetTest::useFleet(const std::string& json) {
    std::string error;
    sim = ktest::installFleet(json, &error);
    ASSERT_TRUE(sim) << error;
    clearLog();
}

PlatformDevice* SimFleetTest::open(const std::string& path) {
    PlatformDevice* dev = nullptr;
    EXPECT_EQ(platform_dev_open(path.c_str(), &dev, nullptr), 0) << path;
    if (dev) open_.push_back(dev);
    sim->clearTrace(path);
    clearLog();
    return dev;
}

std::vector<ksim::TraceEntry> SimFleetTest::sgIo(const std::string& path) const {
    std::vector<ksim::TraceEntry> out;
    for (auto& t : sim->trace(path))
        if (t.op == "SG_IO") out.push_back(t);
    return out;
}

void SimFleetTest::TearDown() {
    // The devices are closed while their machine is still installed; only then is it replaced.
    for (PlatformDevice* d : open_) platform_dev_close(d, nullptr);
    open_.clear();
    kplatform::setMachine(nullptr);
    sim = nullptr;
}

}  // namespace cmdtest
