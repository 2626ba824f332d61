// The latency model: every command costs a fixed time plus its data at the link rate,
// on top of the drive's own time; the drive really waits that long, and the sum is
// readable for benchmarks.
#include <gtest/gtest.h>

#include <chrono>

#include "sim_test_fixture.h"

using namespace simtest;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

namespace {

TEST(SimLatency, EachCommandCostsItsFixedTimePlusItsDataAtTheLinkRate) {
    // sda takes the machine's model, sdb its own (its rate left at the SATA default).
    // The drive time is scaled down to nothing.
    auto m = fleet(R"({"timeScale": 1e-9, "latency": {"commandUs": 200, "mbPerSecond": 100}, "drives": [
        {"path": "/dev/sda", "family": "qx3"},
        {"path": "/dev/sdb", "family": "qx3", "latency": {"commandUs": 1000}}]})");
    const auto start = std::chrono::steady_clock::now();
    for (const char* path : {"/dev/sda", "/dev/sdb"}) {
        ASSERT_TRUE(ataOk(pioIn(*m, path, 0xEC, 0, 1, 0, 512)));                   // IDENTIFY: 512 bytes
        ASSERT_TRUE(ataOk(pioIn(*m, path, 0x20, 0, 128, 0, 128 * 512)));           // READ SECTORS: 64 KiB
        ASSERT_TRUE(ataAborted(nonData(*m, path, 0xEF, 0x77)));                    // refused: moves nothing
    }
    const auto wall = std::chrono::steady_clock::now() - start;

    const double sda = 3 * 200 + 512 / 100.0 + 65536 / 100.0;
    const double sdb = 3 * 1000 + 512 / 550.0 + 65536 / 550.0;
    EXPECT_NEAR(m->modelledTime("/dev/sda").count() / 1e3, sda, 1.0);
    EXPECT_NEAR(m->modelledTime("/dev/sdb").count() / 1e3, sdb, 1.0);
    // The drives waited out the modelled time.
    EXPECT_GE(std::chrono::duration_cast<microseconds>(wall).count(), static_cast<long>(sda + sdb));

    EXPECT_EQ(m->modelledTime("/dev/nosuch"), nanoseconds(0));

    // Without a model a command costs only its drive time.
    auto plain = fleet(R"({"timeScale": 1e-9, "drives": [{"path": "/dev/sda", "family": "qx3"}]})");
    ASSERT_TRUE(ataOk(pioIn(*plain, "/dev/sda", 0xEC, 0, 1, 0, 512)));
    EXPECT_LT(plain->modelledTime("/dev/sda"), nanoseconds(1000));
}

TEST(SimLatency, DriveTimeStaysScaledAndTheLinkTimeDoesNot) {
    // The drive spends 5 ms on a DOWNLOAD MICROCODE segment before it looks at it; at
    // timeScale 0.01 that is 50 us. This first segment holds no container, so the drive
    // refuses it and takes none of its data: 10 us fixed, no link time.
    auto m = fleet(R"({"timeScale": 0.01, "latency": {"commandUs": 10, "mbPerSecond": 512}, "drives": [
        {"path": "/dev/sda", "family": "qx3"}]})");
    const std::vector<uint8_t> segment(64 * 512, 0);
    ASSERT_TRUE(ataAborted(pioOut(*m, "/dev/sda", 0x92, 0x03, 64, 0, segment)));
    EXPECT_NEAR(m->modelledTime("/dev/sda").count() / 1e3, 10 + 50, 1.0);
}

TEST(SimLatency, MalformedModelsAreRefused) {
    for (const char* latency : {R"("fast")", R"({"mbPerSecond": 0})", R"({"commandUs": -1})",
                                R"({"commandUs": "100"})", R"({"rate": 550})"}) {
        std::string error;
        const std::string json = std::string(R"({"latency": )") + latency + R"(, "drives": []})";
        EXPECT_EQ(ksim::loadSimFleetString(json, &error), nullptr) << latency;
        EXPECT_NE(error.find("latency"), std::string::npos) << error;
    }
}

}  // namespace
