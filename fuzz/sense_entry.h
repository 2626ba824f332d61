// Fuzz entry for the sense parser and the SCSI and ATA result rules: the input is the
// sense area (and the SG_IO result fields) the kernel would hand back.
//
// Input: status, host status, driver status, a flags byte (bit 0: PIO Data-In), one
// byte of sense length, then the sense bytes (at most 32, the pass-through's buffer).
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/format_log.h"
#include "ssdcore/platform/pt_result.h"
#include "ssdcore/platform/sense_parse.h"

namespace kfuzz {

// Sum of the three results (>= 0), or -1 when one is outside its documented set.
inline int senseOne(const uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    kplatform::SgIoResult res;
    res.status = data[0];
    res.hostStatus = data[1];
    res.driverStatus = data[2];
    const bool pioDataIn = data[3] & 1;
    uint8_t sense[32] = {};
    const std::size_t n = std::min<std::size_t>(std::min<std::size_t>(data[4], 32), size - 5);
    std::memcpy(sense, data + 5, n);
    res.senseLen = static_cast<uint8_t>(n);

    // The parser gets exactly n bytes on the heap, so a read past them is caught.
    const std::vector<uint8_t> exact(sense, sense + n);
    const kplatform::SenseInfo a = kplatform::parseSense(exact.data(), n, true);
    const kplatform::SenseInfo b = kplatform::parseSense(exact.data(), n, false);
    (void)a;
    (void)b;
    static const uint8_t kCdb[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0};
    const int scsi = kplatform::scsiCommandResult(res.status, sense, sizeof sense, kCdb, sizeof kCdb, formattingLog);
    const int ata = kplatform::ataCommandResult(res, sense, sizeof sense, pioDataIn, "fuzz", formattingLog);
    if (scsi != 0 && scsi != 2 && scsi != 5 && scsi != 37) return -1;
    if (ata != 0 && ata != 7 && ata != 36 && ata != 37) return -1;
    return scsi + ata;
}

}  // namespace kfuzz
