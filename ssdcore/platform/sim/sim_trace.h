// What a simulated drive received, in order: every SG_IO request (CDB, direction,
// length, the ATA registers of a pass-through) and the machine operations that reach
// it (TRIM of a file system, partition re-read, unmount), with their outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sat.h"
#include "ssdcore/platform/sim/sim_state.h"

namespace ksim {

struct TraceEntry {
    std::string op;  // "SG_IO", "FITRIM", "BLKRRPART", "umount"
    std::string name;  // what it is: "INQUIRY", "IDENTIFY DEVICE", "SMART READ LOG", ...

    // SG_IO: the request as received.
    std::vector<uint8_t> cdb;
    kplatform::DataDir dir = kplatform::DataDir::None;
    uint32_t length = 0;           // dxfer_len
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> dataOut;  // data sent to the drive (first 4096 bytes)

    // ATA PASS-THROUGH(12/16): the registers as decoded.
    bool ata = false;
    TaskFile tf;
    uint8_t protocol = 0;
    bool ckCond = false;

    // Outcome.
    int err = 0;              // errno of a refused ioctl
    uint8_t status = 0;       // SCSI status
    uint16_t hostStatus = 0;
    uint8_t senseKey = 0, asc = 0, ascq = 0;
    uint8_t ataStatus = 0, ataError = 0;  // registers the ATA device returned
    bool fault = false;       // an injected fault answered

    // TRIM: the LBA ranges the drive discarded (DATA SET MANAGEMENT or FITRIM).
    std::vector<LbaRange> trimmed;
    std::string target;  // FITRIM, umount: the mount point
};

}  // namespace ksim
