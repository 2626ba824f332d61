// A SATL that follows SAT-3 strictly (strictSat): the transfer length comes from the
// CDB's T_LENGTH, BYT_BLOK and T_TYPE, and a CDB that names another length than the
// buffer, or another direction, is refused before the device sees it. libata, which
// takes the length from the buffer, passes the same requests on.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

const char* kFleet = R"({"timeScale": 0.001, "drives": [
  {"path": "/dev/sda", "family": "torrand2", "strictSat": true},
  {"path": "/dev/sdb", "family": "torrand2"},
  {"path": "/dev/sdc", "bus": "sas-bridge", "family": "torrand2", "strictSat": true},
  {"path": "/dev/sdd", "bus": "sas-bridge", "family": "torrand2"}
]})";

constexpr int kAccepted = -1;

struct Request {
    const char* what;
    Ata16 a;
    DataDir dir;
    uint32_t bytes;       // the buffer
    uint8_t byte2Extra;   // OR-ed into CDB byte 2 (T_TYPE)
    bool twelve;          // ATA PASS-THROUGH(12)
    int field;            // CDB byte the refusal points at, or kAccepted
    uint8_t bit;          // bit of that byte (0xFF: none)
};

Ata16 pio(uint8_t protocol, uint8_t command, uint16_t feature, uint16_t count, uint64_t lba) {
    Ata16 a;
    a.protocol = protocol;
    a.tDirIn = protocol == PIO_IN;
    a.tLength = 2;
    a.command = command;
    a.feature = feature;
    a.count = count;
    a.lba = lba;
    return a;
}

Ata16 identifyCmd(uint16_t count) { return pio(PIO_IN, 0xEC, 0, count, 0); }

// A Torrand 2 first segment (F1h): the loader checks the magic at its start.
std::vector<uint8_t> segment(uint32_t blocks) {
    std::vector<uint8_t> s(blocks * 512, 0x3C);
    const uint8_t magic[4] = {0x3C, 0x54, 0x6E, 0x92};
    std::memcpy(s.data(), magic, 4);
    return s;
}

Reply sendRequest(kplatform::Machine& m, const std::string& path, const Request& r) {
    std::vector<uint8_t> out;
    if (r.dir == DataDir::ToDevice) out = r.a.command == 0x92 ? segment(r.bytes / 512) : std::vector<uint8_t>(r.bytes);
    const uint32_t in = r.dir == DataDir::FromDevice ? r.bytes : 0;
    if (r.twelve) {
        auto c = cdb12(r.a);
        c[2] |= r.byte2Extra;
        return send(m, path, c.data(), c.size(), r.dir, in, out);
    }
    auto c = cdb16(r.a);
    c[2] |= r.byte2Extra;
    return send(m, path, c.data(), c.size(), r.dir, in, out);
}

}  // namespace

TEST(StrictSat, TransferFieldsMustNameTheBuffer) {
    Ata16 bytes512 = identifyCmd(512);  // Count in bytes: 16 bits with EXTEND
    bytes512.bytBlok = false;
    bytes512.extend = true;
    Ata16 tpsiu = identifyCmd(0);  // the transport's length
    tpsiu.tLength = 3;
    tpsiu.bytBlok = false;
    Ata16 features = identifyCmd(1);  // length in Features, which holds 0
    features.tLength = 1;
    Ata16 dl28 = pio(PIO_OUT, 0x92, 0xF1, 0, 1);  // 256 blocks: Count 0, LBA 7:0 1
    Ata16 dl16 = dl28;
    dl16.extend = true;
    dl16.count = 0x0100;
    Ata16 dlTpsiu = dl28;
    dlTpsiu.tLength = 3;
    Ata16 wrongDir = pio(PIO_OUT, 0xB0, 0xD6, 1, 0xC24F80);  // SMART WRITE LOG, host log 80h
    wrongDir.tDirIn = true;
    Ata16 noExtend = pio(PIO_IN, 0x2F, 0, 1, 0);  // READ LOG EXT without EXTEND

    const Request rows[] = {
        {"IDENTIFY, Count 1 block", identifyCmd(1), DataDir::FromDevice, 512, 0, false, kAccepted, 0xFF},
        {"IDENTIFY, Count 1 block, logical sectors", identifyCmd(1), DataDir::FromDevice, 512, 0x10, false, kAccepted,
         0xFF},
        {"IDENTIFY, Count in bytes", bytes512, DataDir::FromDevice, 512, 0, false, kAccepted, 0xFF},
        {"IDENTIFY, TPSIU", tpsiu, DataDir::FromDevice, 512, 0, false, kAccepted, 0xFF},
        {"IDENTIFY(12), Count 1 block", identifyCmd(1), DataDir::FromDevice, 512, 0, true, kAccepted, 0xFF},
        {"IDENTIFY, buffer of two blocks", identifyCmd(1), DataDir::FromDevice, 1024, 0, false, 6, 0xFF},
        {"IDENTIFY, Count 0", identifyCmd(0), DataDir::FromDevice, 512, 0, false, 6, 0xFF},
        {"IDENTIFY(12), Count 0", identifyCmd(0), DataDir::FromDevice, 512, 0, true, 4, 0xFF},
        {"IDENTIFY, Features 0", features, DataDir::FromDevice, 512, 0, false, 4, 0xFF},
        {"IDENTIFY, no buffer for Count 1", identifyCmd(1), DataDir::None, 0, 0, false, 6, 0xFF},
        {"DOWNLOAD MICROCODE 256 blocks, 8-bit Count 0", dl28, DataDir::ToDevice, 256 * 512, 0, false, 6, 0xFF},
        {"DOWNLOAD MICROCODE 256 blocks, 16-bit Count", dl16, DataDir::ToDevice, 256 * 512, 0, false, kAccepted, 0xFF},
        {"DOWNLOAD MICROCODE 256 blocks, TPSIU", dlTpsiu, DataDir::ToDevice, 256 * 512, 0, false, kAccepted, 0xFF},
        {"SMART WRITE LOG with T_DIR from the device", wrongDir, DataDir::ToDevice, 512, 0, false, 2, 3},
        {"READ LOG EXT without EXTEND", noExtend, DataDir::FromDevice, 512, 0, false, 1, 0},
    };
    auto m = fleet(kFleet);
    ASSERT_TRUE(m);
    for (const Request& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* path : {"/dev/sda", "/dev/sdc"}) {
            SCOPED_TRACE(path);
            m->clearTrace(path);
            const Reply reply = sendRequest(*m, path, r);
            ASSERT_EQ(reply.err, 0);
            const auto t = m->trace(path);
            ASSERT_EQ(t.size(), 1u);
            if (r.field == kAccepted) {
                EXPECT_TRUE(ataOk(reply));
                EXPECT_EQ(t[0].ataStatus & 0x01, 0);
                if (r.dir == DataDir::FromDevice) {
                    EXPECT_EQ(reply.data[0], 0x40);  // IDENTIFY word 0: fixed device
                }
                continue;
            }
            // Refused by the SATL: ILLEGAL REQUEST, INVALID FIELD IN CDB, pointing at the
            // field; the device returned no registers because it never saw the command.
            ASSERT_EQ(reply.res.status, 0x02);
            EXPECT_EQ(senseCode(reply).key, 0x05);
            EXPECT_EQ(senseCode(reply).asc, 0x24);
            ASSERT_EQ(reply.sense.size(), 26u);
            EXPECT_EQ(reply.sense[15], r.bit == 0xFF ? 0xC0 : 0xC8 | r.bit);
            EXPECT_EQ(reply.sense[16] << 8 | reply.sense[17], r.field);
            EXPECT_EQ(t[0].ataStatus, 0);
            if (r.dir == DataDir::FromDevice) {
                EXPECT_EQ(reply.data[0], 0);
            }
        }
        // libata takes the length from the buffer and passes each of them to the device.
        if (r.field != kAccepted && r.dir != DataDir::None) {
            m->clearTrace("/dev/sdb");
            const Reply libata = sendRequest(*m, "/dev/sdb", r);
            EXPECT_NE(senseCode(libata).asc, 0x24);
            const auto t = m->trace("/dev/sdb");
            ASSERT_EQ(t.size(), 1u);
            EXPECT_NE(t[0].ataStatus, 0);
        }
    }
}

TEST(StrictSat, WriteBufferMovesExactlyItsParameterListLength) {
    // WRITE BUFFER mode 07h, buffer 0Ah: 512 bytes named, 1024 offered. The maker's
    // bridge takes the first 512; a strict target refuses the mismatch.
    std::array<uint8_t, 10> cdb = {0x3B, 0x07, 0x0A, 0, 0, 0, 0x00, 0x02, 0x00, 0};
    std::vector<uint8_t> image(1024, 0);
    std::memcpy(image.data() + 9, "2C7", 3);
    auto m = fleet(kFleet);
    ASSERT_TRUE(m);
    const Reply strict = send(*m, "/dev/sdc", cdb.data(), cdb.size(), DataDir::ToDevice, 0, image);
    EXPECT_EQ(strict.res.status, 0x02);
    EXPECT_EQ(senseCode(strict).key, 0x05);
    EXPECT_EQ(senseCode(strict).asc, 0x1A);  // PARAMETER LIST LENGTH ERROR
    const Reply bridge = send(*m, "/dev/sdd", cdb.data(), cdb.size(), DataDir::ToDevice, 0, image);
    EXPECT_EQ(bridge.res.status, 0);
    image.resize(512);
    EXPECT_EQ(send(*m, "/dev/sdc", cdb.data(), cdb.size(), DataDir::ToDevice, 0, image).res.status, 0);
}

TEST(StrictSat, FleetSetsItPerDriveWithAMachineDefault) {
    auto m = fleet(R"({"strictSat": true, "drives": [
      {"path": "/dev/sda"}, {"path": "/dev/sdb", "strictSat": false}]})");
    ASSERT_TRUE(m);
    const Request zeroCount = {"IDENTIFY, Count 0", identifyCmd(0), DataDir::FromDevice, 512, 0, false, 6, 0xFF};
    EXPECT_EQ(sendRequest(*m, "/dev/sda", zeroCount).res.status, 0x02);
    EXPECT_TRUE(ataOk(sendRequest(*m, "/dev/sdb", zeroCount)));
    std::string error;
    EXPECT_EQ(ksim::loadSimFleetString(R"({"drives": [{"path": "/dev/sda", "strictSat": "yes"}]})", &error), nullptr);
    EXPECT_NE(error.find("strictSat"), std::string::npos) << error;
}
