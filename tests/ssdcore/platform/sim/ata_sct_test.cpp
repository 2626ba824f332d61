// The SandForce drives' SCT exchange over SMART logs E0h/E1h: diagnostic page, the
// AES-128 challenge that unlocks only with the right answer, lock control, format
// data. The answer is computed here from the settings place, as the drive core does.
#include <gtest/gtest.h>

#include <cstring>

#include "common/aes128.h"
#include "common/settings.h"
#include "sim_test_fixture.h"

using namespace simtest;

namespace {

const char* kFleet = R"({"drives": [
  {"path": "/dev/sda", "family": "sf2", "sandforce": {"configId": "2B0206KRV", "warrantyYears": 5},
   "security": {"frozen": true}},
  {"path": "/dev/sdb", "family": "torrand1", "variant": "later"}
]})";

constexpr uint64_t kSmartLbaE0 = 0xC24F00 | 0xE0;
constexpr uint64_t kSmartLbaE1 = 0xC24F00 | 0xE1;

Reply sctCommand(kplatform::Machine& m, const std::vector<uint8_t>& sector) {
    return pioOut(m, "/dev/sda", 0xB0, 0xD6, 1, kSmartLbaE0, sector);  // SMART WRITE LOG E0h
}

std::vector<uint8_t> keySector(uint16_t action, uint8_t function) {
    std::vector<uint8_t> s(512);
    s[0] = static_cast<uint8_t>(action);
    s[1] = static_cast<uint8_t>(action >> 8);
    s[2] = function;
    return s;
}

Reply status(kplatform::Machine& m) { return pioIn(m, "/dev/sda", 0xB0, 0xD5, 1, kSmartLbaE0, 512); }
Reply data(kplatform::Machine& m) { return pioIn(m, "/dev/sda", 0xB0, 0xD5, 1, kSmartLbaE1, 512); }

std::vector<uint8_t> diagInfo(kplatform::Machine& m) {
    EXPECT_TRUE(ataOk(sctCommand(m, keySector(0xC000, 0))));
    const Reply s = status(m);
    EXPECT_EQ(s.data[0], 3);       // SCT status format version
    EXPECT_EQ(s.data[14], 0);      // extended status: done without error
    const Reply d = data(m);
    EXPECT_TRUE(ataOk(d));
    return d.data;
}

bool unlocked(const std::vector<uint8_t>& page) { return page[4] || page[5]; }

// The unlock sector: the diagnostic page with its challenge encrypted with key
// keyIndex of the unlock key table, AES-128 CBC from the table's IV.
std::vector<uint8_t> answer(std::vector<uint8_t> page, int keyIndex) {
    uint8_t keys[64], iv[16];
    EXPECT_TRUE(ksettings::bytes("sfdiag.unlock.keys", keys, sizeof keys));
    EXPECT_TRUE(ksettings::bytes("sfdiag.unlock.iv", iv, sizeof iv));
    kaes::Schedule s;
    kaes::expandEncryptKey(keys + 16 * keyIndex, &s);
    kaes::cbcEncrypt(s, iv, page.data() + 256, 256);
    page[0] = 0x01;
    page[1] = 0xC0;
    page[2] = 1;
    return page;
}

TEST(AtaSct, DiagnosticPageCarriesTheConfigurationSignatureAndAChallenge) {
    auto m = fleet(kFleet);
    const auto page = diagInfo(*m);
    EXPECT_FALSE(unlocked(page));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.data() + 16)), "2B0206KRV");
    EXPECT_EQ(std::string(page.begin() + 240, page.begin() + 248), "KRV-SFDG");
    const auto again = diagInfo(*m);
    EXPECT_NE(std::vector<uint8_t>(page.begin() + 256, page.end()),
              std::vector<uint8_t>(again.begin() + 256, again.end()));
    // The data is handed out once per command.
    EXPECT_TRUE(ataAborted(data(*m)));
}

TEST(AtaSct, UnlocksOnlyWithTheRightAnswerToTheLastChallenge) {
    auto m = fleet(kFleet);
    auto page = diagInfo(*m);
    // Key 0 of the table is not the one.
    ASSERT_TRUE(ataOk(sctCommand(*m, answer(page, 0))));
    EXPECT_FALSE(unlocked(diagInfo(*m)));
    // An old challenge's answer is not taken either.
    const auto stale = answer(page, 1);
    page = diagInfo(*m);
    ASSERT_TRUE(ataOk(sctCommand(*m, stale)));
    EXPECT_FALSE(unlocked(diagInfo(*m)));
    // The right one.
    page = diagInfo(*m);
    ASSERT_TRUE(ataOk(sctCommand(*m, answer(page, 1))));
    EXPECT_TRUE(unlocked(diagInfo(*m)));
    EXPECT_TRUE(m->driveState("/dev/sda").sfUnlocked);
    // The unlock also lifts the security freeze (IDENTIFY word 128 bit 3).
    EXPECT_EQ(word(identify(*m, "/dev/sda"), 128) & 0x0008, 0);
    // Re-lock.
    ASSERT_TRUE(ataOk(sctCommand(*m, keySector(0xC001, 0))));
    EXPECT_FALSE(unlocked(diagInfo(*m)));
}

TEST(AtaSct, FormatDataOnlyWhileUnlocked) {
    auto m = fleet(kFleet);
    EXPECT_TRUE(ataAborted(sctCommand(*m, keySector(0xC003, 0))));
    const Reply s = status(*m);
    EXPECT_EQ(s.data[10], 0);
    EXPECT_NE(s.data[14] | s.data[15], 0);  // the status reports the failure
    ASSERT_TRUE(ataOk(sctCommand(*m, answer(diagInfo(*m), 1))));
    ASSERT_TRUE(ataOk(sctCommand(*m, keySector(0xC003, 0))));
    const Reply d = data(*m);
    ASSERT_TRUE(ataOk(d));
    const uint32_t seconds = d.data[12] | d.data[13] << 8 | d.data[14] << 16 | static_cast<uint32_t>(d.data[15]) << 24;
    EXPECT_EQ(seconds, 5u * 31536000u);
}

TEST(AtaSct, UnknownActionAndOtherFamilies) {
    auto m = fleet(kFleet);
    EXPECT_TRUE(ataAborted(sctCommand(*m, keySector(0xC0FF, 0))));
    EXPECT_EQ(status(*m).data[14], 0x01);  // invalid function code
    // The same exchange on a Torrand drive: no SCT logs.
    EXPECT_TRUE(ataAborted(pioOut(*m, "/dev/sdb", 0xB0, 0xD6, 1, kSmartLbaE0, keySector(0xC000, 0))));
    EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sdb", 0xB0, 0xD5, 1, kSmartLbaE0, 512)));
    // Over the general-purpose log commands the SandForce drive answers too.
    Ata16 a;
    a.protocol = PIO_OUT;
    a.extend = true;
    a.tLength = 2;
    a.count = 1;
    a.lba = 0xE0;
    a.command = 0x3F;
    ASSERT_TRUE(ataOk(ata(*m, "/dev/sda", a, DataDir::ToDevice, 0, keySector(0xC000, 0))));
    a.protocol = PIO_IN;
    a.tDirIn = true;
    a.lba = 0xE1;
    a.command = 0x2F;
    const Reply d = ata(*m, "/dev/sda", a, DataDir::FromDevice, 512);
    ASSERT_TRUE(ataOk(d));
    EXPECT_EQ(std::string(d.data.begin() + 240, d.data.begin() + 248), "KRV-SFDG");
}

}  // namespace
