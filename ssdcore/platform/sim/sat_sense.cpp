// Sense data of the simulated SATLs: fixed (SPC-4 4.5.3) and descriptor (4.5.2) format,
// and the ATA registers of a pass-through in the three layouts kernels use:
//  - descriptor format with the ATA Status Return descriptor (SAT-3 12.2.5);
//  - Linux 6.1 fixed format: Error, Status, Device, Count in bytes 8-11, the extend
//    flags in byte 16 and LBA 7:0 in byte 17 (LBA 15:8 and 23:16 fall past the 18
//    bytes reported);
//  - SAT-3 fixed format: Error, Status, Device, Count in INFORMATION (bytes 3-6), the
//    flags in byte 8 and LBA 23:0 in bytes 9-11, VALID set.
#include "ssdcore/platform/sim/sat.h"

namespace ksim {
namespace {

void baseSense(Sense* s, bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq) {
    if (descriptor) {
        s->bytes[0] = 0x72;
        s->bytes[1] = key;
        s->bytes[2] = asc;
        s->bytes[3] = ascq;
        s->bytes[7] = 0;
        s->len = 8;
    } else {
        s->bytes[0] = 0x70;
        s->bytes[2] = key;
        s->bytes[7] = 0x0A;
        s->bytes[12] = asc;
        s->bytes[13] = ascq;
        s->len = 18;
    }
}

uint8_t extendFlags(const AtaReturn& r) {
    if (!r.ext) return 0;
    uint8_t f = 0x80;
    if (r.count >> 8) f |= 0x40;
    if (r.lba >> 24) f |= 0x20;
    return f;
}

uint8_t lbaByte(uint64_t lba, int n) { return static_cast<uint8_t>(lba >> (8 * n)); }

}  // namespace

Sense scsiSense(bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq) {
    Sense s;
    baseSense(&s, descriptor, key, asc, ascq);
    return s;
}

Sense invalidFieldInCdb(bool descriptor, uint16_t field, uint8_t bit) {
    Sense s = scsiSense(descriptor, SK_ILLEGAL_REQUEST, 0x24, 0x00);
    uint8_t sks = 0x80 | 0x40;  // SKSV, C/D = CDB
    if (bit < 8) sks |= 0x08 | bit;
    uint8_t* p;
    if (descriptor) {
        p = s.bytes + 8;  // sense-key specific descriptor (type 02h)
        p[0] = 0x02;
        p[1] = 0x06;
        p[4] = sks;
        p[5] = static_cast<uint8_t>(field >> 8);
        p[6] = static_cast<uint8_t>(field);
        s.bytes[7] = 8;
        s.len = 16;
    } else {
        s.bytes[7] = 0x12;  // the kernel reports 26 bytes with a field pointer
        s.bytes[15] = sks;
        s.bytes[16] = static_cast<uint8_t>(field >> 8);
        s.bytes[17] = static_cast<uint8_t>(field);
        s.len = 26;
    }
    return s;
}

void ataToSense(uint8_t status, uint8_t error, uint8_t* key, uint8_t* asc, uint8_t* ascq) {
    // Error register bits first, best matches first; ABRT alone is decoded from Status.
    static const uint8_t errorTable[][4] = {
        {0xD1, SK_ABORTED_COMMAND, 0x00, 0x00}, {0xD0, SK_ABORTED_COMMAND, 0x00, 0x00},
        {0x61, SK_HARDWARE_ERROR, 0x00, 0x00},  {0x84, SK_ABORTED_COMMAND, 0x47, 0x00},
        {0x37, SK_NOT_READY, 0x04, 0x00},       {0x09, SK_NOT_READY, 0x04, 0x00},
        {0x01, SK_MEDIUM_ERROR, 0x13, 0x00},    {0x02, SK_HARDWARE_ERROR, 0x00, 0x00},
        {0x08, SK_NOT_READY, 0x04, 0x00},       {0x10, SK_ILLEGAL_REQUEST, 0x21, 0x00},
        {0x20, SK_UNIT_ATTENTION, 0x28, 0x00},  {0x40, SK_MEDIUM_ERROR, 0x11, 0x04},
        {0x80, SK_MEDIUM_ERROR, 0x11, 0x04},
    };
    // Status bits when the Error register says nothing more: BSY, DF and CORR only
    // (DRDY and DRQ alone map to nothing, so an error ends as ABORTED COMMAND 00/00).
    static const uint8_t statusTable[][4] = {
        {0x80, SK_ABORTED_COMMAND, 0x00, 0x00},  // BSY: the other bits are not valid
        {0x20, SK_HARDWARE_ERROR, 0x44, 0x00},   // DF: internal target failure
        {0x04, SK_RECOVERED_ERROR, 0x00, 0x00},  // CORR
    };
    if (status & 0x80) error = 0;
    if (error) {
        for (const auto& row : errorTable) {
            if ((row[0] & error) == row[0]) {
                *key = row[1];
                *asc = row[2];
                *ascq = row[3];
                return;
            }
        }
    }
    for (const auto& row : statusTable) {
        if (row[0] & status) {
            *key = row[1];
            *asc = row[2];
            *ascq = row[3];
            return;
        }
    }
    *key = SK_ABORTED_COMMAND;
    *asc = 0;
    *ascq = 0;
}

Sense passThroughSense(const SenseConfig& cfg, bool success, const AtaReturn& r) {
    uint8_t key = SK_RECOVERED_ERROR, asc = 0x00, ascq = 0x1D;  // ATA PASS-THROUGH INFORMATION AVAILABLE
    if (!success) ataToSense(r.status, r.error, &key, &asc, &ascq);
    const bool descriptor = cfg.dSense || (success && cfg.layout == SenseLayout::Linux61);

    Sense s;
    baseSense(&s, descriptor, key, asc, ascq);
    uint8_t* b = s.bytes;
    if (descriptor) {
        uint8_t* d = b + 8;  // ATA Status Return descriptor
        d[0] = 0x09;
        d[1] = 0x0C;
        d[2] = r.ext ? 0x01 : 0x00;
        d[3] = r.error;
        d[5] = static_cast<uint8_t>(r.count);
        d[7] = lbaByte(r.lba, 0);
        d[9] = lbaByte(r.lba, 1);
        d[11] = lbaByte(r.lba, 2);
        if (r.ext) {
            d[4] = static_cast<uint8_t>(r.count >> 8);
            d[6] = lbaByte(r.lba, 3);
            d[8] = lbaByte(r.lba, 4);
            d[10] = lbaByte(r.lba, 5);
        }
        d[12] = r.device;
        d[13] = r.status;
        b[7] = 14;
        s.len = 22;
    } else if (cfg.layout == SenseLayout::Linux61) {
        b[8] = r.error;
        b[9] = r.status;
        b[10] = r.device;
        b[11] = static_cast<uint8_t>(r.count);
        b[15] = 0;
        b[16] = extendFlags(r);
        b[17] = lbaByte(r.lba, 0);
        b[18] = lbaByte(r.lba, 1);  // past the reported length
        b[19] = lbaByte(r.lba, 2);
    } else {
        b[0] |= 0x80;  // VALID: INFORMATION holds the registers
        b[3] = r.error;
        b[4] = r.status;
        b[5] = r.device;
        b[6] = static_cast<uint8_t>(r.count);
        b[8] = extendFlags(r);
        b[9] = lbaByte(r.lba, 0);
        b[10] = lbaByte(r.lba, 1);
        b[11] = lbaByte(r.lba, 2);
    }
    return s;
}

}  // namespace ksim
