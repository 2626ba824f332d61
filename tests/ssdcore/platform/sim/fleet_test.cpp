// Fleet files and the state file beside them: malformed fleets are refused with the
// field named, and what drives change in one run is there in the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

TEST(Fleet, MalformedFleetsAreRefusedWithTheFieldNamed) {
    // Each row pairs a fleet with a piece of text its error must contain. The large numbers check
    // that ranges are tested before narrowing: 4294967301 is 2^32 + 5 and would turn into a valid
    // errno 5 in 32 bits, and 4294967295 would turn into -1.
    struct Case {
        const char* json;
        const char* mention;
    } cases[] = {
        {"{", "not valid JSON"},
        {R"({"drive": []})", "drives"},
        {R"({"drives": [{"path": "/dev/abcdefghijklmnopqrstuvwxyz01"}]})", "drives[0].path"},
        {R"({"drives": [{"path": "/dev/sda"}, {"path": "/dev/sda"}]})", "used twice"},
        {R"({"drives": [{"path": "/dev/sda", "bus": "firewire"}]})", "drives[0].bus"},
        {R"({"drives": [{"path": "/dev/sda", "family": "sf3"}]})", "drives[0].family"},
        {R"({"drives": [{"path": "/dev/sda", "capacity": "12 parsecs"}]})", "drives[0].capacity"},
        {R"({"drives": [{"path": "/dev/sda", "model": "a model name that is far longer than forty characters"}]})",
         "40"},
        {R"({"drives": [{"path": "/dev/sda", "capacity": "1GB",
             "volumes": [{"path": "/dev/sda1", "size": "2GB"}]}]})", "larger than its drive"},
        {R"({"drives": [{"path": "/dev/sda", "volumes": [{"path": "/dev/sda1", "size": "1GB", "mount": "/"}]},
                        {"path": "/dev/sdb", "system": true}]})", "more than one volume"},
        {R"({"drives": [{"path": "/dev/sda", "faults": [{"busy": true, "errno": 5}]}]})", "faults[0]"},
        {R"({"drives": [{"path": "/dev/sda", "faults": [{"errno": 0}]}]})", "faults[0].errno"},
        {R"({"drives": [{"path": "/dev/sda", "faults": [{"errno": 4294967301}]}]})", "faults[0].errno"},
        {R"({"drives": [{"path": "/dev/sda", "faults": [{"busy": true, "times": 4294967295}]}]})", "faults[0].times"},
        {R"({"drives": [{"path": "/dev/sda", "security": {"locked": true}}]})", "userPassword"},
        {R"({"timeScale": 0, "drives": []})", "timeScale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_EQ(ksim::loadSimFleetString(c.json, &error), nullptr);
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    }
    std::string error;
    // A missing file follows the same contract as bad JSON: a null machine and a message.
    EXPECT_EQ(ksim::loadFleetFile("/nonexistent/fleet.json", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Writes one fleet file per test and lets load() be called repeatedly on it; every call stands for
// a new run of the program that finds the state file the last one left.
class FleetFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel from sharing a state
        // file.
        dir = std::filesystem::temp_directory_path() / ("simfleet-" + std::to_string(getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = (dir / "fleet.json").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test can load it.
        std::ofstream(path) << R"({"timeScale": 0.0001, "drives": [
          {"path": "/dev/sda", "family": "torrand2", "firmware": "1.05", "capacity": "64MiB",
           "volumes": [{"path": "/dev/sda1", "size": "32MiB", "free": "16MiB", "mount": "/mnt/a"}]}]})";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<ksim::SimMachine> load() {
        std::string error;
        auto m = ksim::loadSimFleetFile(path, &error);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so need a
        // void function.
        EXPECT_NE(m, nullptr) << error;
        return m;
    }

    std::filesystem::path dir;
    std::string path;
};

// Sets only the low byte of word 0, which is enough for the 0 (user password) passed here. The
// length is not limited, so pw has to fit the 32 bytes of the password field.
std::vector<uint8_t> passwordBlock(uint16_t w0, const std::string& pw) {
    std::vector<uint8_t> b(512);
    b[0] = static_cast<uint8_t>(w0);
    for (size_t i = 0; i < pw.size(); ++i) b[2 + i] = static_cast<uint8_t>(pw[i]);
    return b;
}

TEST_F(FleetFile, StateSurvivesAReload) {
    std::vector<uint8_t> written(512, 0x5A);
    {
        // This machine lives only to the end of the inner block, so it is gone before the second
        // load() reads what it saved.
        auto m = load();
        EXPECT_EQ(m->statePath(), path + ".state.json");
        // Firmware: one F3 segment of a second-generation Torrand image.
        std::vector<uint8_t> img(200 * 512, 0x11);
        const uint32_t words[] = {0x926E543C};
        std::memcpy(img.data(), words, 4);
        // The image is found by a chain of offsets: byte 28 points to the table at 0x80, the table
        // holds the stamp and then, at 0x84, the header offset 0x200, and the version text sits 32
        // bytes into the header, at 0x220.
        const uint32_t table = 0x80, stamp = 0x641FDA28, header = 0x200;
        std::memcpy(img.data() + 28, &table, 4);
        std::memcpy(img.data() + table, &stamp, 4);
        std::memcpy(img.data() + table + 4, &header, 4);
        std::memcpy(img.data() + header + 32, "1.09    ", 8);
        // The count has to match the image: 200 sectors of 512 bytes are the 102400 bytes of img.
        ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0x92, 0xF3, 200, 0, img)));
        // Security, SMART, data, TRIM and a mount point.
        ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0xF1, 0, 1, 0, passwordBlock(0, "secret"))));
        ASSERT_TRUE(ataOk(nonData(*m, "/dev/sda", 0xB0, 0xD9, 0, 0xC24F00)));
        ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0x30, 0, 1, 77, written)));
        std::vector<uint8_t> range(512);
        // A range entry is a six-byte LBA followed by a two-byte count, low byte first. This one
        // covers LBA 100 to 107; the zero counts in the rest of the sector name no range.
        range[0] = 100;  // LBA 100, 8 sectors
        range[6] = 8;
        Ata16 a;
        a.protocol = DMA;
        a.extend = true;
        a.tLength = 2;
        // Feature bit 0 makes DATA SET MANAGEMENT (06h) a TRIM.
        a.feature = 1;
        a.count = 1;
        a.device = 0x40;
        a.command = 0x06;
        ASSERT_TRUE(ataOk(ata(*m, "/dev/sda", a, DataDir::ToDevice, 0, range)));
        ASSERT_EQ(m->unmount("/mnt/a"), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(path + ".state.json"));
    EXPECT_FALSE(std::filesystem::exists(path + ".state.json.tmp"));
    // Passwords are kept as digests only.
    std::ifstream in(path + ".state.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The same password written as hexadecimal digits: 73 65 63 72 65 74.
    EXPECT_EQ(text.find("736563726574"), std::string::npos);

    auto m = load();
    const auto id = identify(*m, "/dev/sda");
    EXPECT_EQ(ataString(id, 23, 4), "1.09    ");
    EXPECT_EQ(word(id, 128) & 0x0002, 0x0002);  // security enabled
    EXPECT_EQ(word(id, 85) & 0x0001, 0);        // SMART off
    uint8_t sector[512];
    ASSERT_TRUE(m->readSector("/dev/sda", 77, sector));
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512), written);
    // LBA 103 lies inside the trimmed range 100 to 107, so it reads as zeros after the reload as
    // well.
    ASSERT_TRUE(m->readSector("/dev/sda", 103, sector));
    EXPECT_EQ(sector[200], 0);
    EXPECT_EQ(m->driveState("/dev/sda").trimmed, (std::vector<ksim::LbaRange>{{100, 8}}));
    ASSERT_EQ(m->volumes().size(), 1u);
    // The fleet file still says /mnt/a; the saved unmount takes precedence over it.
    EXPECT_TRUE(m->volumes()[0].mountPoints.empty());
    // The drive comes up locked now: it was enabled when it lost power; the password
    // from the earlier run still opens it.
    m->powerCycle("/dev/sda");
    EXPECT_EQ(word(identify(*m, "/dev/sda"), 128) & 0x0004, 0x0004);
    EXPECT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0xF2, 0, 1, 0, passwordBlock(0, "secret"))));
    EXPECT_EQ(word(identify(*m, "/dev/sda"), 128) & 0x0004, 0);
}

TEST_F(FleetFile, StateWriteFollowsNoPlantedLink) {
    // Links where the state or a temporary file of a known name would go: the write
    // replaces the state's own entry and touches neither link's target.
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".state.json.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".state.json").c_str()), 0);
    {
        auto m = load();
        ASSERT_TRUE(ataOk(nonData(*m, "/dev/sda", 0xB0, 0xD9, 0, 0xC24F00)));  // SMART off: state written
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(path + ".state.json"));
    EXPECT_FALSE(load()->driveState("/dev/sda").smartEnabled);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fleet.json", "fleet.json.state.json", "fleet.json.state.json.lock",
                                               "fleet.json.state.json.tmp", "victim"}));  // no temporary file left behind
}

// A second-generation Torrand image of `blocks` blocks reporting revision rev.
std::vector<uint8_t> torrand2Image(size_t blocks, const char* rev) {
    std::vector<uint8_t> img(blocks * 512, 0x11);
    const uint32_t magic = 0x926E543C, table = 0x80, stamp = 0x641FDA28, header = 0x200;
    std::memcpy(img.data(), &magic, 4);
    std::memcpy(img.data() + 28, &table, 4);
    std::memcpy(img.data() + table, &stamp, 4);
    std::memcpy(img.data() + table + 4, &header, 4);
    std::memcpy(img.data() + header + 32, rev, 8);
    return img;
}

TEST_F(FleetFile, ProgramsOnOneFleetKeepEachOthersDrives) {
    std::ofstream(path) << R"({"timeScale": 0.0001, "drives": [
      {"path": "/dev/sda", "family": "torrand2", "firmware": "1.05"},
      {"path": "/dev/sdb", "family": "torrand2", "firmware": "1.05"},
      {"path": "/dev/sdc", "family": "torrand2", "firmware": "1.05",
       "volumes": [{"path": "/dev/sdc1", "size": "32MiB", "free": "16MiB", "mount": "/mnt/c"}]}]})";
    // Three programs read the state before any of them writes: each write must keep
    // what the others wrote since.
    auto a = load(), b = load(), c = load();
    ASSERT_TRUE(ataOk(pioOut(*a, "/dev/sda", 0x92, 0xF3, 200, 0, torrand2Image(200, "1.09    "))));
    ASSERT_TRUE(ataOk(nonData(*b, "/dev/sdb", 0xB0, 0xD9, 0, 0xC24F00)));  // SMART off
    ASSERT_EQ(c->unmount("/mnt/c"), 0);
    ASSERT_TRUE(ataOk(pioOut(*c, "/dev/sdc", 0x92, 0xF3, 200, 0, torrand2Image(200, "1.10    "))));
    a.reset();
    b.reset();
    c.reset();
    auto m = load();
    EXPECT_EQ(ataString(identify(*m, "/dev/sda"), 23, 4), "1.09    ");
    EXPECT_FALSE(m->driveState("/dev/sdb").smartEnabled);
    EXPECT_EQ(ataString(identify(*m, "/dev/sdb"), 23, 4), "1.05    ");
    EXPECT_EQ(ataString(identify(*m, "/dev/sdc"), 23, 4), "1.10    ");
    ASSERT_EQ(m->volumes().size(), 1u);
    EXPECT_TRUE(m->volumes()[0].mountPoints.empty());
}

TEST_F(FleetFile, ADownloadCutBetweenSegmentsLeavesThemStagedAndTheOldFirmwareRunning) {
    const auto img = torrand2Image(200, "1.09    ");
    const std::vector<uint8_t> first(img.begin(), img.begin() + 100 * 512);
    {
        auto m = load();
        ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0x92, 0xF1, 100, 0, first)));
        // The program ends here without the last segment.
    }
    auto m = load();
    EXPECT_EQ(m->driveState("/dev/sda").stagedSegments, 1u);
    EXPECT_EQ(m->driveState("/dev/sda").stagedBlocks, 100u);
    EXPECT_EQ(ataString(identify(*m, "/dev/sda"), 23, 4), "1.05    ");
    EXPECT_EQ(m->driveState("/dev/sda").stagedSegments, 1u);  // reading leaves them
    // The next download starts again from its first segment and is applied.
    ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0x92, 0xF1, 100, 0, first)));
    const std::vector<uint8_t> rest(img.begin() + 100 * 512, img.end());
    ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0x92, 0xF2, 100, 100u << 8, rest)));
    EXPECT_EQ(ataString(identify(*m, "/dev/sda"), 23, 4), "1.09    ");
    EXPECT_EQ(load()->driveState("/dev/sda").stagedSegments, 0u);
}

TEST_F(FleetFile, UnreadableStateFileIsIgnored) {
    // Has to be written before load(), which is when the state is read. The drive then starts from
    // the fleet's own values, firmware 1.05, instead of the load failing.
    std::ofstream(path + ".state.json") << "{ not json";
    auto m = load();
    EXPECT_EQ(ataString(identify(*m, "/dev/sda"), 23, 4), "1.05    ");
}

TEST(Fleet, FleetFromAStringKeepsItsStateInMemory) {
    auto m = fleet(R"({"drives": [{"path": "/dev/sda", "family": "sf1"}]})");
    // An empty path means there is no file to save to; the SMART change below still takes effect
    // within this machine.
    EXPECT_TRUE(m->statePath().empty());
    ASSERT_TRUE(ataOk(nonData(*m, "/dev/sda", 0xB0, 0xD9, 0, 0xC24F00)));
    EXPECT_FALSE(m->driveState("/dev/sda").smartEnabled);
}

}  // namespace
