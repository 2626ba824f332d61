// DOWNLOAD MICROCODE on the simulated drives: each family takes its own subcommand
// sequence and segment limits, checks the assembled image in its format, and then
// reports the image's revision; anything else is aborted and the old firmware stays.
// Images are built here from the formats, not with the drive core's image code.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

void put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[off + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

void put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
    v[off] = static_cast<uint8_t>(x);
    v[off + 1] = static_cast<uint8_t>(x >> 8);
}

void putText(std::vector<uint8_t>& v, size_t off, const std::string& s) { std::memcpy(v.data() + off, s.data(), s.size()); }

// RFC 1071 ones' complement of the ones' complement sum of little-endian words; the
// Torrand 1 loader adds an odd last byte as a signed value (0x80: -128).
uint16_t checksum(const uint8_t* p, size_t n, bool signedOdd) {
    long long sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += p[i] | p[i + 1] << 8;
    if (n % 2) sum += signedOdd ? static_cast<signed char>(p[n - 1]) : p[n - 1];
    if (sum < 0) sum += 0xFFFF;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

std::vector<uint8_t> sandForceImage(const std::string& storedRevision, size_t sectors) {
    auto v = pattern(sectors * 512);
    putText(v, 256, storedRevision);
    return v;
}

std::vector<uint8_t> torrand1Image(const std::string& rev, size_t sectors, const std::string& serial = "") {
    auto v = pattern(sectors * 512);
    put32(v, 0, 0x704C37DF);
    put32(v, 12, 0x100);                          // header offset
    put32(v, 28, static_cast<uint32_t>(v.size() - 3));  // image length (odd: its last byte counts signed)
    put32(v, 0x100, 0xE0030CC2);
    std::memset(v.data() + 0x100 + 12, 0, 20);
    putText(v, 0x100 + 12, serial);
    std::memset(v.data() + 0x100 + 32, ' ', 8);
    putText(v, 0x100 + 32, rev);
    std::memset(v.data() + 0x100 + 40, 0, 16);
    std::memset(v.data() + 0x100 + 72, 0, 8);
    put16(v, 32, 0);
    put16(v, 32, checksum(v.data(), v.size() - 3, true));
    return v;
}

std::vector<uint8_t> torrand2Image(const std::string& rev, size_t sectors) {
    auto v = pattern(sectors * 512);
    put32(v, 0, 0x926E543C);
    put32(v, 28, 0x80);   // table
    put32(v, 0x80, 0x641FDA28);
    put32(v, 0x84, 0x200);  // header
    std::memset(v.data() + 0x200 + 32, ' ', 8);
    putText(v, 0x200 + 32, rev);
    return v;
}

void putContainer(std::vector<uint8_t>& v, size_t at, uint32_t len) {
    const uint32_t sig[4] = {0x34760128, 0xDDEEFFCC, 0xEE33FF55, 0x53823485};
    for (int i = 0; i < 4; ++i) put32(v, at + 4 * static_cast<size_t>(i), sig[i]);
    put32(v, at + 24, len);
    put16(v, at + 16, checksum(v.data() + at + 36, len, false));
}

std::vector<uint8_t> qx3Image(const std::string& rev, size_t sectors) {
    auto v = pattern(sectors * 512);
    std::memset(v.data() + 712, 0, 8);
    putText(v, 712, rev);
    putContainer(v, 0, static_cast<uint32_t>(v.size() - 36));
    return v;
}

// A QX2 image as the tool sends it: the 8 revision bytes, then the drive's model
// stamped over "VELLORAN QUESSEL", inside a container whose checksum is up to date.
std::vector<uint8_t> qx2Image(const std::string& rev, const std::string& stampedModel) {
    auto v = pattern(40 * 512);
    const size_t text = 4096;
    putText(v, text - 8, rev);
    std::string m = stampedModel.empty() ? std::string("VELLORAN QUESSEL") : stampedModel;
    if (!stampedModel.empty()) m.resize(40, ' ');
    putText(v, text, m);
    v[text + m.size()] = 0;
    putContainer(v, 1024, static_cast<uint32_t>(v.size() - 1024 - 36));
    return v;
}

Reply segment(kplatform::Machine& m, const std::string& path, uint8_t mode, const std::vector<uint8_t>& image,
              uint32_t offset, uint32_t blocks) {
    // ACS-2 7.10: Count = blocks 7:0, LBA 7:0 = blocks 15:8, LBA 23:8 = offset.
    const std::vector<uint8_t> data(image.begin() + 512 * offset, image.begin() + 512 * (offset + blocks));
    return pioOut(m, path, 0x92, mode, static_cast<uint16_t>(blocks & 0xFF),
                  (blocks >> 8) | static_cast<uint64_t>(offset) << 8, data);
}

struct Step {
    uint8_t mode;
    uint32_t blocks;
};

// Sends the plan in order; returns the index of the first segment not accepted (or
// the number of steps).
size_t download(kplatform::Machine& m, const std::string& path, const std::vector<uint8_t>& image,
                const std::vector<Step>& plan) {
    uint32_t offset = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (!ataOk(segment(m, path, plan[i].mode, image, offset, plan[i].blocks))) return i;
        offset += plan[i].blocks;
    }
    return plan.size();
}

// Count as the drive returned it (a success with CK_COND: descriptor sense, ATA Status
// Return descriptor at byte 8).
int countOut(const Reply& r) {
    if (r.sense.size() < 22 || r.sense[0] != 0x72 || r.sense[8] != 0x09) return -1;
    return r.sense[8 + 5];
}

std::string firmware(kplatform::Machine& m, const std::string& path) {
    std::string s = ataString(identify(m, path), 23, 4);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<Step> even(uint8_t first, uint8_t middle, uint8_t last, uint32_t total, uint32_t size) {
    std::vector<Step> plan;
    for (uint32_t done = 0; done < total; done += size) {
        const uint32_t n = std::min(size, total - done);
        plan.push_back({done == 0 ? first : (done + n == total ? last : middle), n});
    }
    return plan;
}

const char* kFleet = R"({"timeScale": 0.001, "drives": [
  {"path": "/dev/sda", "family": "sf2", "firmware": "2.06"},
  {"path": "/dev/sdb", "family": "sf1", "firmware": "1.3.2", "dmMin": 128, "dmMax": 128},
  {"path": "/dev/sdc", "family": "torrand1", "variant": "later", "firmware": "3.11", "serial": "KRV00001111"},
  {"path": "/dev/sdd", "family": "torrand2", "firmware": "1.05"},
  {"path": "/dev/sde", "family": "qx2", "model": "KRV SSD Quill 256GB", "firmware": "Q2.10"},
  {"path": "/dev/sdf", "family": "qx3", "firmware": "Q3.0.4", "dmMax": 128},
  {"path": "/dev/sdg", "family": "qx2", "model": "KRV SSD Quill 256GB", "errorAfterActivate": true},
  {"path": "/dev/sdh", "family": "qx3", "microcode": false}
]})";

class AtaMicrocode : public ::testing::Test {
protected:
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

TEST_F(AtaMicrocode, SandForceTakesOffsetSegmentsAndSwitchesWhenTheHostMovesOn) {
    // 400 sectors in 03h segments of 64; the second generation stores its revision
    // with the bytes of each pair swapped.
    const auto image = sandForceImage(".270    ", 400);
    ASSERT_EQ(download(*m, "/dev/sda", image, even(0x03, 0x03, 0x03, 400, 64)), 7u);
    EXPECT_EQ(firmware(*m, "/dev/sda"), "2.07");
    const auto state = m->driveState("/dev/sda");
    EXPECT_EQ(state.firmware, "2.07");
}

TEST_F(AtaMicrocode, SegmentOutOfOrderIsAbortedAndTheOldFirmwareStays) {
    const auto image = sandForceImage(".270    ", 400);
    ASSERT_TRUE(ataOk(segment(*m, "/dev/sda", 0x03, image, 0, 64)));
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sda", 0x03, image, 128, 64)));  // 64 skipped
    // The download is forgotten: continuing where it stood is refused as well.
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sda", 0x03, image, 64, 64)));
    EXPECT_EQ(firmware(*m, "/dev/sda"), "2.06");
    // A subcommand the family does not use.
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sda", 0x07, image, 0, 64)));
    EXPECT_EQ(firmware(*m, "/dev/sda"), "2.06");
}

TEST_F(AtaMicrocode, SegmentLimitsOfWords234And235) {
    const auto id = identify(*m, "/dev/sdb");
    EXPECT_EQ(word(id, 234), 128);
    EXPECT_EQ(word(id, 235), 128);
    const auto image = sandForceImage("1.4.0   ", 600);
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdb", 0x03, image, 0, 129)));
    EXPECT_EQ(firmware(*m, "/dev/sdb"), "1.3.2");
    // 4 x 128 and 88: the short segment ends the download at once. Count says whether
    // the drive expects more (01h) or has applied the image (02h).
    for (uint32_t off = 0; off < 512; off += 128) {
        const Reply r = segment(*m, "/dev/sdb", 0x03, image, off, 128);
        ASSERT_TRUE(ataOk(r));
        EXPECT_EQ(countOut(r), 0x01);
    }
    const Reply done = segment(*m, "/dev/sdb", 0x03, image, 512, 88);
    ASSERT_TRUE(ataOk(done));
    EXPECT_EQ(countOut(done), 0x02);
    EXPECT_EQ(m->driveState("/dev/sdb").firmware, "1.4.0");
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdb", 0x03, image, 600 - 88, 88)));
}

TEST_F(AtaMicrocode, SandForceRefusesASmallImage) {
    const auto image = sandForceImage(".270    ", 100);  // 51200 bytes
    ASSERT_EQ(download(*m, "/dev/sda", image, even(0x03, 0x03, 0x03, 100, 64)), 2u);
    EXPECT_EQ(firmware(*m, "/dev/sda"), "2.06");
}

TEST_F(AtaMicrocode, Torrand1SequenceAndImageCheck) {
    // 600 sectors with S = 64: F1, eight F2, F3 for the last 24.
    const auto plan = even(0xF1, 0xF2, 0xF3, 600, 64);
    ASSERT_EQ(plan.size(), 10u);
    auto image = torrand1Image("3.12.0", 600);
    ASSERT_EQ(download(*m, "/dev/sdc", image, plan), 10u);
    EXPECT_EQ(firmware(*m, "/dev/sdc"), "3.12.0");

    // Middle segment first, or a last segment without a first one.
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdc", 0xF2, image, 0, 64)));
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdc", 0xF3, image, 0, 64)));

    // A damaged image: the checksum no longer fits, the last segment is refused.
    image = torrand1Image("3.13.0", 600);
    image[5000] ^= 0x40;
    EXPECT_EQ(download(*m, "/dev/sdc", image, plan), 9u);
    EXPECT_EQ(firmware(*m, "/dev/sdc"), "3.12.0");
}

TEST_F(AtaMicrocode, Torrand1TakesTheIdentityTheImageCarries) {
    const auto image = torrand1Image("3.12.0", 60, "KRV-0123456789ABCDEF");
    ASSERT_EQ(download(*m, "/dev/sdc", image, {{0xF1, 60}}), 1u);  // one segment holds it all
    const auto id = identify(*m, "/dev/sdc");
    EXPECT_EQ(ataString(id, 10, 10), "KRV-0123456789ABCDEF");
    EXPECT_EQ(firmware(*m, "/dev/sdc"), "3.12.0");
}

TEST_F(AtaMicrocode, Torrand2Plans) {
    // 300 sectors: F1 (256) then F2 (44); 200 sectors: one F3.
    ASSERT_EQ(download(*m, "/dev/sdd", torrand2Image("1.06", 300), {{0xF1, 256}, {0xF2, 44}}), 2u);
    EXPECT_EQ(firmware(*m, "/dev/sdd"), "1.06");
    ASSERT_EQ(download(*m, "/dev/sdd", torrand2Image("1.07", 200), {{0xF3, 200}}), 1u);
    EXPECT_EQ(firmware(*m, "/dev/sdd"), "1.07");
    // Over 256 blocks, the standard subcommand, or a foreign image.
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdd", 0xF1, torrand2Image("1.08", 300), 0, 257)));
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdd", 0x03, torrand2Image("1.08", 300), 0, 64)));
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdd", 0xF3, torrand1Image("1.08", 200), 0, 200)));
    EXPECT_EQ(firmware(*m, "/dev/sdd"), "1.07");
}

TEST_F(AtaMicrocode, Qx2TakesOneStampedImage) {
    const auto stamped = qx2Image("Q2.11   ", "KRV SSD Quill 256GB");
    const auto unstamped = qx2Image("Q2.11   ", "");
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sde", 0x07, unstamped, 0, 40)));
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sde", 0x03, stamped, 0, 40)));
    auto broken = stamped;
    broken[9000] ^= 1;  // inside the container: its checksum fails
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sde", 0x07, broken, 0, 40)));
    EXPECT_EQ(firmware(*m, "/dev/sde"), "Q2.10");
    EXPECT_TRUE(ataOk(segment(*m, "/dev/sde", 0x07, stamped, 0, 40)));
    EXPECT_EQ(firmware(*m, "/dev/sde"), "Q2.11");

    // A drive that resets before its status goes out: the command fails, the new
    // firmware runs.
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdg", 0x07, stamped, 0, 40)));
    EXPECT_EQ(firmware(*m, "/dev/sdg"), "Q2.11");
}

TEST_F(AtaMicrocode, Qx3CompletesWithTheContainer) {
    const auto image = qx3Image("Q3.1.0", 500);
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdf", 0x03, image, 0, 256)));  // word 235 = 128
    ASSERT_EQ(download(*m, "/dev/sdf", image, even(0x03, 0x03, 0x03, 500, 128)), 4u);
    // Complete with its last segment: the revision shows before any other command.
    EXPECT_EQ(m->driveState("/dev/sdf").firmware, "Q3.1.0");
    auto bad = qx3Image("Q3.2.0", 500);
    bad[0] ^= 0xFF;  // signature
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdf", 0x03, bad, 0, 128)));
    EXPECT_EQ(firmware(*m, "/dev/sdf"), "Q3.1.0");
}

TEST_F(AtaMicrocode, DriveWithoutDownloadMicrocode) {
    const auto id = identify(*m, "/dev/sdh");
    EXPECT_EQ(word(id, 83) & 1, 0);
    EXPECT_EQ(word(id, 86) & 1, 0);
    EXPECT_EQ(word(identify(*m, "/dev/sdf"), 83) & 1, 1);
    EXPECT_TRUE(ataAborted(segment(*m, "/dev/sdh", 0x03, qx3Image("Q3.1.0", 64), 0, 64)));
}

}  // namespace
