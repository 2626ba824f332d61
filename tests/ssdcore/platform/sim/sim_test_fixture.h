// Helpers of the simulator tests: fleets from text, SG_IO requests built by hand from
// the SAT-3 and SPC-4 tables (not with the drive core's builders), and readers of the
// sense data that comes back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ssdcore/platform/sim/sim_machine.h"

namespace simtest {

using kplatform::DataDir;

// A fleet from JSON text; fails the test when it does not load.
std::unique_ptr<ksim::SimMachine> fleet(const std::string& json);

// SAT-3 Table 101 PROTOCOL values.
enum : uint8_t { NON_DATA = 3, PIO_IN = 4, PIO_OUT = 5, DMA = 6 };

// The fields of ATA PASS-THROUGH(16) (SAT-3 12.2.2.1, Table 100).
struct Ata16 {
    uint8_t protocol = NON_DATA;
    bool extend = false;
    bool ckCond = true;
    bool tDirIn = false;   // T_DIR 1: from the device
    bool bytBlok = true;   // transfer length in 512-byte blocks
    uint8_t tLength = 0;   // 0 none, 1 Features, 2 Count, 3 STPSIU
    uint16_t feature = 0, count = 0;
    uint64_t lba = 0;
    uint8_t device = 0, command = 0;
};

std::array<uint8_t, 16> cdb16(const Ata16& a);

// ATA PASS-THROUGH(12) (SAT-3 Table 98): 28-bit registers only.
std::array<uint8_t, 12> cdb12(const Ata16& a);

struct Reply {
    int err = 0;                    // errno of the ioctl
    kplatform::SgIoResult res;
    std::vector<uint8_t> data;      // the data buffer after the call
    std::vector<uint8_t> sense;     // the sense bytes written (sb_len_wr of them)
};

// One SG_IO request to the drive at path. dataOut is sent for DataDir::ToDevice; for
// FromDevice a zeroed buffer of inLen bytes is offered.
Reply send(kplatform::Machine& m, const std::string& path, const uint8_t* cdb, size_t cdbLen, DataDir dir,
           uint32_t inLen = 0, const std::vector<uint8_t>& dataOut = {});

Reply ata(kplatform::Machine& m, const std::string& path, const Ata16& a, DataDir dir, uint32_t inLen = 0,
          const std::vector<uint8_t>& dataOut = {});

// Common requests, each with CK_COND so that the registers come back.
Reply pioIn(kplatform::Machine& m, const std::string& path, uint8_t command, uint16_t feature, uint16_t count,
            uint64_t lba, uint32_t bytes, bool ext = false);
Reply pioOut(kplatform::Machine& m, const std::string& path, uint8_t command, uint16_t feature, uint16_t count,
             uint64_t lba, const std::vector<uint8_t>& data, bool ext = false);
Reply nonData(kplatform::Machine& m, const std::string& path, uint8_t command, uint16_t feature = 0,
              uint16_t count = 0, uint64_t lba = 0, bool ext = false);

// The sense key, ASC and ASCQ of fixed or descriptor sense.
struct SenseCode {
    uint8_t key = 0, asc = 0, ascq = 0;
};
SenseCode senseCode(const Reply& r);

// The ATA Status and Error of a pass-through reply, in any of the three layouts
// (descriptor, Linux 6.1 fixed, SAT-3 fixed). False when the reply carries none.
bool ataRegisters(const Reply& r, uint8_t* status, uint8_t* error);

// The command reached the device and it did not set ERR.
bool ataOk(const Reply& r);
// The device aborted the command (ERR with ABRT).
bool ataAborted(const Reply& r);

// IDENTIFY DEVICE data of the drive, read over ATA PASS-THROUGH(16).
std::vector<uint8_t> identify(kplatform::Machine& m, const std::string& path);
uint16_t word(const std::vector<uint8_t>& id, int w);
// An ATA string field (two characters per word, the first in the high byte).
std::string ataString(const std::vector<uint8_t>& id, int firstWord, int words);

}  // namespace simtest
