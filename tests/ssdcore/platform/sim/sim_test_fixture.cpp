// Simulator test helpers, see sim_test_fixture.h.
#include "sim_test_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/fleet.h"

namespace simtest {

std::unique_ptr<ksim::SimMachine> fleet(const std::string& json) {
    std::string error;
    auto m = ktest::loadFleet(json, &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

// The LBA bytes are interleaved: 7, 9 and 11 take bits 31:24, 39:32 and 47:40, while 8, 10 and 12
// take bits 7:0, 15:8 and 23:16. LBA C24F00h puts 00h in byte 8, 4Fh in byte 10 and C2h in byte
// 12.
std::array<uint8_t, 16> cdb16(const Ata16& a) {
    std::array<uint8_t, 16> c{};
    c[0] = 0x85;
    c[1] = static_cast<uint8_t>(a.protocol << 1 | (a.extend ? 1 : 0));
    // A pioIn() request gives 20h | 08h | 04h | 2 = 2Eh, a nonData() one 24h.
    c[2] = static_cast<uint8_t>((a.ckCond ? 0x20 : 0) | (a.tDirIn ? 0x08 : 0) | (a.bytBlok ? 0x04 : 0) | a.tLength);
    c[3] = static_cast<uint8_t>(a.feature >> 8);
    c[4] = static_cast<uint8_t>(a.feature);
    c[5] = static_cast<uint8_t>(a.count >> 8);
    c[6] = static_cast<uint8_t>(a.count);
    c[7] = static_cast<uint8_t>(a.lba >> 24);
    c[8] = static_cast<uint8_t>(a.lba);
    c[9] = static_cast<uint8_t>(a.lba >> 32);
    c[10] = static_cast<uint8_t>(a.lba >> 8);
    c[11] = static_cast<uint8_t>(a.lba >> 40);
    c[12] = static_cast<uint8_t>(a.lba >> 16);
    c[13] = a.device;
    c[14] = a.command;
    return c;
}

// Drops the high bytes of feature, count and LBA and ignores extend, so a count of 100h would go
// out as 0.
std::array<uint8_t, 12> cdb12(const Ata16& a) {
    std::array<uint8_t, 12> c{};
    c[0] = 0xA1;
    c[1] = static_cast<uint8_t>(a.protocol << 1);
    c[2] = static_cast<uint8_t>((a.ckCond ? 0x20 : 0) | (a.tDirIn ? 0x08 : 0) | (a.bytBlok ? 0x04 : 0) | a.tLength);
    c[3] = static_cast<uint8_t>(a.feature);
    c[4] = static_cast<uint8_t>(a.count);
    c[5] = static_cast<uint8_t>(a.lba);
    c[6] = static_cast<uint8_t>(a.lba >> 8);
    c[7] = static_cast<uint8_t>(a.lba >> 16);
    c[8] = a.device;
    c[9] = a.command;
    return c;
}

// Opens and closes the device for each request. When the open fails, the reply has only err set,
// with data and sense empty.
Reply send(kplatform::Machine& m, const std::string& path, const uint8_t* cdb, size_t cdbLen, DataDir dir,
           uint32_t inLen, const std::vector<uint8_t>& dataOut) {
    Reply r;
    int h = -1;
    r.err = m.openDevice(path.c_str(), &h);
    if (r.err) return r;
    // The request works on the reply's own buffer, so dataOut stays unchanged and inLen is ignored
    // for ToDevice.
    r.data = dir == DataDir::ToDevice ? dataOut : std::vector<uint8_t>(inLen);
    uint8_t sense[64] = {};
    kplatform::SgIoRequest req;
    req.cdb = cdb;
    req.cdbLen = static_cast<uint8_t>(cdbLen);
    req.dir = dir;
    req.data = r.data.empty() ? nullptr : r.data.data();
    req.dataLen = static_cast<uint32_t>(r.data.size());
    req.sense = sense;
    req.senseMax = 32;
    req.timeoutMs = 3600000;  // one hour of drive time
    r.err = m.sgIo(h, req, &r.res);
    // After an errno no sense is copied, so the sense readers below find nothing to decode.
    r.sense.assign(sense, sense + (r.err ? 0 : r.res.senseLen));
    m.closeDevice(h);
    return r;
}

Reply ata(kplatform::Machine& m, const std::string& path, const Ata16& a, DataDir dir, uint32_t inLen,
          const std::vector<uint8_t>& dataOut) {
    const auto c = cdb16(a);
    return send(m, path, c.data(), c.size(), dir, inLen, dataOut);
}

// The buffer size is independent of count, which lets a test offer 256 or 1024 bytes for a
// one-page read.
Reply pioIn(kplatform::Machine& m, const std::string& path, uint8_t command, uint16_t feature, uint16_t count,
            uint64_t lba, uint32_t bytes, bool ext) {
    Ata16 a;
    a.protocol = PIO_IN;
    a.extend = ext;
    a.tDirIn = true;
    a.tLength = 2;
    a.feature = feature;
    a.count = count;
    a.lba = lba;
    a.command = command;
    return ata(m, path, a, DataDir::FromDevice, bytes);
}

Reply pioOut(kplatform::Machine& m, const std::string& path, uint8_t command, uint16_t feature, uint16_t count,
             uint64_t lba, const std::vector<uint8_t>& data, bool ext) {
    Ata16 a;
    a.protocol = PIO_OUT;
    a.extend = ext;
    a.tLength = 2;
    a.feature = feature;
    a.count = count;
    a.lba = lba;
    a.command = command;
    return ata(m, path, a, DataDir::ToDevice, 0, data);
}

// Protocol, direction and T_LENGTH keep the Ata16 defaults, which describe a command without data.
Reply nonData(kplatform::Machine& m, const std::string& path, uint8_t command, uint16_t feature, uint16_t count,
              uint64_t lba, bool ext) {
    Ata16 a;
    a.extend = ext;
    a.feature = feature;
    a.count = count;
    a.lba = lba;
    a.command = command;
    return ata(m, path, a, DataDir::None);
}

// Sense too short for its format yields all zeros, the same as a reply without sense.
SenseCode senseCode(const Reply& r) {
    SenseCode c;
    if (r.sense.size() < 4) return c;
    // The mask removes the VALID bit, so F0h is read as fixed format like 70h.
    if ((r.sense[0] & 0x7F) >= 0x72) {
        c.key = r.sense[1] & 0x0F;
        c.asc = r.sense[2];
        c.ascq = r.sense[3];
    } else if (r.sense.size() >= 14) {
        c.key = r.sense[2] & 0x0F;
        c.asc = r.sense[12];
        c.ascq = r.sense[13];
    }
    return c;
}

// The outputs are written only when the result is true, so callers initialise them.
bool ataRegisters(const Reply& r, uint8_t* status, uint8_t* error) {
    const auto& s = r.sense;
    // One ATA descriptor after the 8-byte header makes 22 bytes; its Error is at 8 + 3 and its
    // Status at 8 + 13.
    if (s.size() >= 22 && (s[0] & 0x7F) == 0x72 && s[8] == 0x09) {
        *error = s[11];
        *status = s[21];
        return true;
    }
    if (s.size() >= 18 && (s[0] & 0x7F) == 0x70) {
        // This must come before the register bytes are read: zeros there would pass for a Status
        // without ERR, and ataOk() would accept a refused command.
        const SenseCode c = senseCode(r);
        // Refused by the SATL (invalid field, invalid operation code): no registers.
        if (c.key == 0x05 && (c.asc == 0x24 || c.asc == 0x20)) return false;
        if (s[0] & 0x80) {                // SAT-3: INFORMATION holds Error, Status
            *error = s[3];
            *status = s[4];
        } else {                          // Linux 6.1
            *error = s[8];
            *status = s[9];
        }
        return true;
    }
    return false;
}

// CHECK CONDITION can still be a success, because CK_COND returns the registers that way: Status
// 50h or 58h passes, 51h fails. Without readable registers it is no success.
bool ataOk(const Reply& r) {
    uint8_t status = 0, error = 0;
    if (r.err || r.res.hostStatus) return false;
    if (r.res.status == 0x00) return true;
    return r.res.status == 0x02 && ataRegisters(r, &status, &error) && !(status & 0x01);
}

// Not the opposite of ataOk(): ERR with Error 10h fails both, as do an errno and a refusal by the
// SATL.
bool ataAborted(const Reply& r) {
    uint8_t status = 0, error = 0;
    return r.err == 0 && r.res.status == 0x02 && ataRegisters(r, &status, &error) && (status & 0x01) &&
           (error & 0x04);
}

// The check is non-fatal, so the buffer is returned even after a failure, and it is empty if the
// device did not open.
std::vector<uint8_t> identify(kplatform::Machine& m, const std::string& path) {
    Reply r = pioIn(m, path, 0xEC, 0, 1, 0, 512);
    EXPECT_TRUE(ataOk(r)) << path;
    return r.data;
}

// Words are little-endian: word 255 is bytes 510 and 511. There is no bounds check, so id must
// hold at least 2w + 2 bytes.
uint16_t word(const std::vector<uint8_t>& id, int w) {
    return static_cast<uint16_t>(id[2 * static_cast<size_t>(w)] | id[2 * static_cast<size_t>(w) + 1] << 8);
}

// Returns two characters per word with the padding kept: 10 words from word 10 give a 20-character
// serial number, trailing spaces included.
std::string ataString(const std::vector<uint8_t>& id, int firstWord, int words) {
    std::string s;
    for (int i = firstWord; i < firstWord + words; ++i) {
        s.push_back(static_cast<char>(word(id, i) >> 8));
        s.push_back(static_cast<char>(word(id, i) & 0xFF));
    }
    return s;
}

}  // namespace simtest
