// The simulated drives' ATA Security feature set against ACS-2 4.18 (security states
// SEC1 to SEC6 and their transitions), sent as hand-built pass-through commands.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

// SECURITY SET PASSWORD / UNLOCK / ERASE UNIT / DISABLE PASSWORD data (ACS-2 Tables
// 50, 53, 47): word 0 control, words 1-16 the password, word 17 master identifier.
std::vector<uint8_t> block(uint16_t word0, const std::string& password, uint16_t masterId = 0) {
    // The block starts as 512 zero bytes, so a shorter password is padded with zeros and the
    // unused words stay clear. "user" fills bytes 2 to 5 and leaves 6 to 33 at zero; characters
    // past the 32nd are dropped.
    std::vector<uint8_t> b(512);
    b[0] = static_cast<uint8_t>(word0);
    b[1] = static_cast<uint8_t>(word0 >> 8);
    for (size_t i = 0; i < password.size() && i < 32; ++i) b[2 + i] = static_cast<uint8_t>(password[i]);
    // Words go out low byte first: identifier 0x1234 becomes 34h in byte 34 and 12h in byte 35.
    b[34] = static_cast<uint8_t>(masterId);
    b[35] = static_cast<uint8_t>(masterId >> 8);
    return b;
}

// Bit values for word 0, to be joined with |. USER is merely bit 0 left clear, so it cannot be
// tested for with &.
constexpr uint16_t USER = 0x0000, MASTER = 0x0001, MAXIMUM = 0x0100;

Reply setPassword(kplatform::Machine& m, uint16_t w0, const std::string& pw, uint16_t id = 0) {
    return pioOut(m, "/dev/sda", 0xF1, 0, 1, 0, block(w0, pw, id));
}
Reply unlock(kplatform::Machine& m, uint16_t w0, const std::string& pw) {
    return pioOut(m, "/dev/sda", 0xF2, 0, 1, 0, block(w0, pw));
}
// Carries no data and only arms the drive for an eraseUnit() sent as the very next command. Even
// an identify() or securityWord() between the two makes the erase abort.
Reply erasePrepare(kplatform::Machine& m) { return nonData(m, "/dev/sda", 0xF3); }
Reply eraseUnit(kplatform::Machine& m, uint16_t w0, const std::string& pw) {
    return pioOut(m, "/dev/sda", 0xF4, 0, 1, 0, block(w0, pw));
}
Reply freeze(kplatform::Machine& m) { return nonData(m, "/dev/sda", 0xF5); }
Reply disable(kplatform::Machine& m, uint16_t w0, const std::string& pw) {
    return pioOut(m, "/dev/sda", 0xF6, 0, 1, 0, block(w0, pw));
}

// IDENTIFY word 128 bits: 1 enabled, 2 locked, 3 frozen, 4 count expired.
uint16_t securityWord(kplatform::Machine& m) { return word(identify(m, "/dev/sda"), 128); }
constexpr uint16_t ENABLED = 0x0002, LOCKED = 0x0004, FROZEN = 0x0008, EXPIRED = 0x0010;

// Splices extra fields into the drive's security object. The comma is added only for a non-empty
// fragment, so SEC1 still gives valid JSON. The path has to stay /dev/sda, which the helpers above
// have built in.
std::string fleetWith(const std::string& security) {
    return R"({"timeScale": 0.0001, "drives": [{"path": "/dev/sda", "family": "torrand2", "capacity": "64MiB",
               "security": {"masterPassword": "MASTER", "eraseTime": 2)" +
           (security.empty() ? "" : ", " + security) + "}}]}";
}

const char* const SEC1 = "";
const char* const SEC2 = R"("frozen": true)";
// "locked" needs "userPassword" beside it; the loader refuses a fleet that locks a drive without
// one.
const char* const SEC4 = R"("userPassword": "user", "locked": true)";
const char* const SEC4_MAX = R"("userPassword": "user", "locked": true, "level": "maximum")";
const char* const SEC5 = R"("userPassword": "user")";
const char* const SEC6 = R"("userPassword": "user", "frozen": true)";

TEST(AtaSecurity, StateTransitionsFollowTheAcs2Table) {
    struct Case {
        const char* what;
        const char* start;
        std::function<Reply(kplatform::Machine&)> command;
        bool accepted;
        uint16_t after;  // word 128 bits 1-3 afterwards
    };
    // A refused command must change nothing, so the rows with accepted false repeat their start
    // state in the last column: a wrong password in SEC4 keeps ENABLED | LOCKED, 0x0006.
    const Case cases[] = {
        {"SEC1 set user password -> SEC5", SEC1, [](auto& m) { return setPassword(m, USER, "user"); }, true, ENABLED},
        {"SEC1 set master password stays SEC1", SEC1, [](auto& m) { return setPassword(m, MASTER, "new"); }, true, 0},
        {"SEC1 freeze -> SEC2", SEC1, [](auto& m) { return freeze(m); }, true, FROZEN},
        {"SEC1 unlock without user password", SEC1, [](auto& m) { return unlock(m, USER, "user"); }, false, 0},
        {"SEC2 set password refused", SEC2, [](auto& m) { return setPassword(m, USER, "user"); }, false, FROZEN},
        {"SEC2 erase prepare refused", SEC2, [](auto& m) { return erasePrepare(m); }, false, FROZEN},
        {"SEC2 freeze again", SEC2, [](auto& m) { return freeze(m); }, true, FROZEN},
        {"SEC4 unlock with user password -> SEC5", SEC4, [](auto& m) { return unlock(m, USER, "user"); }, true, ENABLED},
        {"SEC4 unlock with wrong password", SEC4, [](auto& m) { return unlock(m, USER, "nope"); }, false, ENABLED | LOCKED},
        {"SEC4 unlock with master, level high", SEC4, [](auto& m) { return unlock(m, MASTER, "MASTER"); }, true, ENABLED},
        {"SEC4 unlock with master, level maximum", SEC4_MAX, [](auto& m) { return unlock(m, MASTER, "MASTER"); }, false, ENABLED | LOCKED},
        {"SEC4 set password refused", SEC4, [](auto& m) { return setPassword(m, USER, "x"); }, false, ENABLED | LOCKED},
        {"SEC4 freeze refused", SEC4, [](auto& m) { return freeze(m); }, false, ENABLED | LOCKED},
        {"SEC4 disable refused", SEC4, [](auto& m) { return disable(m, USER, "user"); }, false, ENABLED | LOCKED},
        {"SEC5 disable -> SEC1", SEC5, [](auto& m) { return disable(m, USER, "user"); }, true, 0},
        {"SEC5 disable with wrong password", SEC5, [](auto& m) { return disable(m, USER, "x"); }, false, ENABLED},
        {"SEC5 freeze -> SEC6", SEC5, [](auto& m) { return freeze(m); }, true, ENABLED | FROZEN},
        {"SEC6 disable refused", SEC6, [](auto& m) { return disable(m, USER, "user"); }, false, ENABLED | FROZEN},
        {"SEC6 unlock refused", SEC6, [](auto& m) { return unlock(m, USER, "user"); }, false, ENABLED | FROZEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new machine, so neither a password nor a freeze from one row reaches the
        // next.
        auto m = fleet(fleetWith(c.start));
        const Reply r = c.command(*m);
        EXPECT_EQ(ataOk(r), c.accepted);
        if (!c.accepted) {
            // A refusal has to be the drive's own abort; a false ataOk() alone would not tell it
            // from some other failure.
            EXPECT_TRUE(ataAborted(r));
        }
        EXPECT_EQ(securityWord(*m) & (ENABLED | LOCKED | FROZEN), c.after);
        // Bit 0, security supported, is masked out of the comparison above and has to stay set in
        // all the states.
        EXPECT_EQ(securityWord(*m) & 0x0001, 0x0001);
    }
}

TEST(AtaSecurity, MasterPasswordIdentifierTakesNewValuesOnly) {
    auto m = fleet(fleetWith(SEC1));
    // Word 92 reads FFFEh until a SET PASSWORD for the master brings another identifier.
    EXPECT_EQ(word(identify(*m, "/dev/sda"), 92), 0xFFFE);
    ASSERT_TRUE(ataOk(setPassword(*m, MASTER, "new", 0x1234)));
    EXPECT_EQ(word(identify(*m, "/dev/sda"), 92), 0x1234);
    // The password itself is still accepted with FFFFh; only the identifier keeps its earlier
    // value, 0x1234.
    ASSERT_TRUE(ataOk(setPassword(*m, MASTER, "newer", 0xFFFF)));  // FFFFh: unchanged
    EXPECT_EQ(word(identify(*m, "/dev/sda"), 92), 0x1234);
}

TEST(AtaSecurity, FiveWrongPasswordsExpireTheCounterUntilPowerCycle) {
    auto m = fleet(fleetWith(SEC4));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ataAborted(unlock(*m, USER, "wrong")));
    EXPECT_TRUE(securityWord(*m) & EXPIRED);
    // With the counter expired even the right password is refused, so this abort comes from the
    // counter and not from a comparison.
    EXPECT_TRUE(ataAborted(unlock(*m, USER, "user")));
    m->powerCycle("/dev/sda");
    // The power cycle renews the attempts but does not unlock: the drive is still in SEC4, and the
    // unlock below is what opens it.
    EXPECT_FALSE(securityWord(*m) & EXPIRED);
    EXPECT_TRUE(ataOk(unlock(*m, USER, "user")));
}

TEST(AtaSecurity, PowerCycleLocksAnEnabledDriveAndEndsAFreeze) {
    auto m = fleet(fleetWith(SEC5));
    m->powerCycle("/dev/sda");
    // SEC5 starts enabled and unlocked; losing power is enough to bring the lock back, 0x0002
    // becoming 0x0006.
    EXPECT_EQ(securityWord(*m) & (ENABLED | LOCKED | FROZEN), ENABLED | LOCKED);
    m = fleet(fleetWith(SEC2));
    m->powerCycle("/dev/sda");
    EXPECT_EQ(securityWord(*m) & FROZEN, 0);
    m = fleet(fleetWith(R"("freezeOnPowerUp": true)"));
    // Loading the fleet counts as a power-up here, so the drive is frozen before any power cycle.
    // The un-freeze below therefore lasts only until the next one.
    EXPECT_EQ(securityWord(*m) & FROZEN, FROZEN);
    ASSERT_TRUE(ataOk(nonData(*m, "/dev/sda", 0xFE, 0x03)));  // the maker's un-freeze
    EXPECT_EQ(securityWord(*m) & FROZEN, 0);
    m->powerCycle("/dev/sda");
    EXPECT_EQ(securityWord(*m) & FROZEN, FROZEN);
}

TEST(AtaSecurity, EraseUnitMustFollowErasePrepareDirectly) {
    auto m = fleet(fleetWith(SEC1));
    EXPECT_TRUE(ataAborted(eraseUnit(*m, MASTER, "MASTER")));
    ASSERT_TRUE(ataOk(erasePrepare(*m)));
    // The reply does not matter. Any command in this place, even one that changes nothing, uses up
    // the prepare.
    identify(*m, "/dev/sda");
    EXPECT_TRUE(ataAborted(eraseUnit(*m, MASTER, "MASTER")));
    // Prepared afresh before each attempt, so that the wrong password, and then bit 1, is the only
    // reason left for the abort.
    ASSERT_TRUE(ataOk(erasePrepare(*m)));
    EXPECT_TRUE(ataAborted(eraseUnit(*m, MASTER, "wrong")));
    ASSERT_TRUE(ataOk(erasePrepare(*m)));
    EXPECT_TRUE(ataAborted(eraseUnit(*m, MASTER | 0x0002, "MASTER")));  // enhanced erase not supported
}

TEST(AtaSecurity, EraseClearsTheDataAndDisablesSecurity) {
    // The two starts take different ways to the erase. An unlocked drive accepts a new master
    // password first; a locked one refuses SET PASSWORD, so it is erased with the user password
    // the fleet gave it.
    for (const char* start : {SEC1, SEC4}) {
        SCOPED_TRACE(start);
        auto m = fleet(fleetWith(start));
        uint8_t before[512], after[512];
        // readSector() goes to the machine directly and not through an ATA command, so it works on
        // the locked SEC4 drive too.
        ASSERT_TRUE(m->readSector("/dev/sda", 1000, before));
        EXPECT_NE(before[100], 0);  // factory pattern
        // The erase flow of the tool: set the master password, prepare, erase with it.
        if (std::string(start).empty()) {
            ASSERT_TRUE(ataOk(setPassword(*m, MASTER, "tool master")));
        }
        ASSERT_TRUE(ataOk(erasePrepare(*m)));
        const std::string pw = std::string(start).empty() ? "tool master" : "user";
        const auto t0 = std::chrono::steady_clock::now();
        const Reply r = eraseUnit(*m, std::string(start).empty() ? MASTER : USER, pw);
        const auto wall = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(ataOk(r));
        // Word 89 = 2: four minutes of drive time, 24 ms at a time scale of 1/10000.
        EXPECT_EQ(r.res.durationMs, 240000u);
        // durationMs counts drive time, while the wall clock sees the scaled wait. Only a lower
        // limit is set, a little under 24 ms, so a slow host cannot fail the test.
        EXPECT_GE(wall, std::chrono::milliseconds(20));
        ASSERT_TRUE(m->readSector("/dev/sda", 1000, after));
        EXPECT_EQ(std::vector<uint8_t>(after, after + 512), std::vector<uint8_t>(512, 0));
        // The erase also drops the user password: the SEC4 drive goes from 0x0006 to 0, with no
        // unlock in between.
        EXPECT_EQ(securityWord(*m) & (ENABLED | LOCKED | FROZEN), 0);
        // Media access works again: READ DMA EXT of the erased sector.
        Ata16 a;
        a.protocol = DMA;
        a.extend = true;
        a.tDirIn = true;
        a.tLength = 2;
        a.count = 1;
        a.lba = 1000;
        a.device = 0x40;
        a.command = 0x25;
        const Reply rd = ata(*m, "/dev/sda", a, DataDir::FromDevice, 512);
        EXPECT_TRUE(ataOk(rd));
        EXPECT_EQ(rd.data, std::vector<uint8_t>(512, 0));
    }
}

TEST(AtaSecurity, LockedDriveRefusesMediaAccess) {
    auto m = fleet(fleetWith(SEC4));
    Ata16 a;
    a.protocol = DMA;
    a.extend = true;
    a.tDirIn = true;
    a.tLength = 2;
    a.count = 1;
    a.command = 0x25;
    // The same READ DMA EXT succeeds in the erase test once security is off, so the lock is what
    // stops it here.
    EXPECT_TRUE(ataAborted(ata(*m, "/dev/sda", a, DataDir::FromDevice, 512)));
}

TEST(AtaSecurity, EraseLongerThanTheTimeOutTimesOutOnTheHost) {
    auto m = fleet(fleetWith(SEC1));
    ASSERT_TRUE(ataOk(erasePrepare(*m)));
    Ata16 a;
    a.protocol = PIO_OUT;
    a.tLength = 2;
    a.count = 1;
    a.command = 0xF4;
    const auto c = cdb16(a);
    std::vector<uint8_t> data = block(MASTER, "MASTER");
    int h = -1;
    // Goes through sgIo() by hand because the request needs a time-out of its own.
    ASSERT_EQ(m->openDevice("/dev/sda", &h), 0);
    kplatform::SgIoRequest req;
    req.cdb = c.data();
    req.cdbLen = 16;
    req.dir = DataDir::ToDevice;
    req.data = data.data();
    req.dataLen = 512;
    // The limit is held against drive time, 240000 ms, not against the scaled wait of 24 ms, which
    // would be well inside it.
    req.timeoutMs = 60000;  // one minute; the erase takes four
    kplatform::SgIoResult res;
    // The call itself returns 0; the time-out shows only in hostStatus, so both have to be looked
    // at.
    ASSERT_EQ(m->sgIo(h, req, &res), 0);
    EXPECT_EQ(res.hostStatus, 0x03);  // DID_TIME_OUT
    m->closeDevice(h);
    // The drive finished the erase all the same.
    uint8_t after[512];
    ASSERT_TRUE(m->readSector("/dev/sda", 7, after));
    EXPECT_EQ(after[100], 0);
}

TEST(AtaSecurity, InjectedEraseThatLeavesTheDriveLocked) {
    auto m = fleet(fleetWith(R"("eraseLeavesLocked": true)"));
    ASSERT_TRUE(ataOk(setPassword(*m, MASTER, "tool master")));
    ASSERT_TRUE(ataOk(erasePrepare(*m)));
    // The erase reports success although the drive stays locked. Only reading word 128 afterwards
    // reveals it.
    ASSERT_TRUE(ataOk(eraseUnit(*m, MASTER, "tool master")));
    EXPECT_EQ(securityWord(*m) & LOCKED, LOCKED);
}

TEST(AtaSecurity, DriveWithoutSecurityAbortsTheCommands) {
    auto m = fleet(fleetWith(R"("supported": false)"));
    // The whole word is zero, bit 0 included, even though fleetWith() still supplies a master
    // password and an erase time.
    EXPECT_EQ(securityWord(*m), 0);
    EXPECT_TRUE(ataAborted(setPassword(*m, MASTER, "x")));
    EXPECT_TRUE(ataAborted(erasePrepare(*m)));
}

}  // namespace
