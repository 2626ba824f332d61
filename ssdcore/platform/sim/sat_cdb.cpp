// ATA PASS-THROUGH(12) and (16) CDB decode (SAT-3 12.2.2, 12.2.3).
#include "ssdcore/platform/sim/sat.h"

namespace ksim {

// Unpacks a pass-through CDB into registers and transfer flags, from which the other two functions
// work out how many bytes it describes and which CDB byte says so. Any opcode other than 85h is
// read in the 12-byte layout, so the caller must check the opcode. Both later functions switch on
// T_LENGTH and must agree that 1 means FEATURES and 2 means COUNT.
PassThrough decodeAtaPassThrough(const uint8_t* cdb, size_t len) {
    uint8_t b[16] = {};
    for (size_t i = 0; i < len && i < sizeof b; ++i) b[i] = cdb[i];

    PassThrough p;
    p.sixteen = b[0] == 0x85;
    p.multiple = static_cast<uint8_t>(b[1] >> 5);
    p.protocol = static_cast<uint8_t>((b[1] >> 1) & 0x0F);
    p.offline = static_cast<uint8_t>(b[2] >> 6);
    p.ckCond = b[2] & 0x20;
    p.tType = b[2] & 0x10;
    p.tDirIn = b[2] & 0x08;
    p.bytBlok = b[2] & 0x04;
    p.tLength = b[2] & 0x03;

    TaskFile& tf = p.tf;
    if (p.sixteen) {
        // Bytes 3/4 Features, 5/6 Count, 7-12 LBA in (high, low) pairs, 13 Device, 14 Command.
        tf.ext = b[1] & 0x01;
        tf.feature = b[4];
        tf.count = b[6];
        tf.lba = static_cast<uint64_t>(b[8]) | static_cast<uint64_t>(b[10]) << 8 |
                 static_cast<uint64_t>(b[12]) << 16;
        // Without EXTEND the high bytes are dropped even if the CDB fills them.
        if (tf.ext) {
            tf.feature |= static_cast<uint16_t>(b[3] << 8);
            tf.count |= static_cast<uint16_t>(b[5] << 8);
            // Each byte is widened before its shift, as shifting an int by 32 or more is
            // undefined.
            tf.lba |= static_cast<uint64_t>(b[7]) << 24 | static_cast<uint64_t>(b[9]) << 32 |
                      static_cast<uint64_t>(b[11]) << 40;
        }
        tf.device = b[13];
        tf.command = b[14];
    } else {
        // Bytes 3 Features, 4 Count, 5-7 LBA, 8 Device, 9 Command; no EXTEND.
        tf.feature = b[3];
        tf.count = b[4];
        tf.lba = static_cast<uint64_t>(b[5]) | static_cast<uint64_t>(b[6]) << 8 |
                 static_cast<uint64_t>(b[7]) << 16;
        tf.device = b[8];
        tf.command = b[9];
    }
    return p;
}

uint64_t describedTransfer(const PassThrough& p, uint32_t transportBytes, uint32_t logicalSector) {
    uint64_t n = 0;
    switch (p.tLength) {
        case 0:
            return 0;
        case 1:
            n = p.tf.feature;
            break;
        case 2:
            n = p.tf.count;
            break;
        default:
            return transportBytes;
    }
    if (!p.bytBlok) return n;
    // COUNT 8 describes 4096 bytes in 512-byte blocks, or 32768 with 4096-byte logical sectors. A
    // zero field gives 0, not 256 blocks.
    return n * (p.tType ? logicalSector : 512u);
}

FieldPointer transferLengthField(const PassThrough& p) {
    switch (p.tLength) {
        case 1:
            return {static_cast<uint16_t>(p.sixteen ? 4 : 3), 0xFF};
        case 2:
            return {static_cast<uint16_t>(p.sixteen ? 6 : 4), 0xFF};
        default:
            // Reached for T_LENGTH 0 and 3, where no register holds the length; bit 1 is the upper
            // bit of the field.
            return {2, 1};
    }
}

}  // namespace ksim
