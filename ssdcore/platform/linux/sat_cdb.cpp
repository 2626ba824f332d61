// ATA PASS-THROUGH(16) CDB builder.
#include "ssdcore/platform/linux/sat_cdb.h"

#include <cstring>

namespace kplatform {

SatProtocol satProtocol(int direction, bool dma, uint32_t len) {
    if (len == 0) return SAT_PROT_NON_DATA;
    if (dma) return SAT_PROT_DMA;
    // Any direction other than PLATFORM_DIR_WRITE counts as a read, the same test that
    // buildAtaPassThrough16 uses for T_DIR, so the two fields agree.
    return direction == PLATFORM_DIR_WRITE ? SAT_PROT_PIO_DATA_OUT : SAT_PROT_PIO_DATA_IN;
}

uint8_t satLengthBits(uint32_t wire, const atf& tf) {
    if (wire == 0) return 0;
    // A 48-bit task file with hob count 1 and lob count 0 gives 256 blocks. A register value of 0
    // stays 0 here, so it matches no non-zero wire length and ends in the TPSIU case.
    const uint32_t count = tf.is48bit ? static_cast<uint32_t>(tf.hob.count << 8 | tf.lob.count) : tf.lob.count;
    if (static_cast<uint64_t>(count) * ATA_BLOCK_BYTES == wire) return SAT_BYT_BLOK | SAT_T_LENGTH_COUNT;
    return SAT_T_LENGTH_TPSIU;
}

void buildAtaPassThrough16(int direction, bool dma, uint32_t len, const atf& tf, uint8_t cdb[SAT_CDB16_LEN]) {
    std::memset(cdb, 0, SAT_CDB16_LEN);
    const bool ext = tf.is48bit != 0;
    cdb[0] = SAT_ATA_PASS_THROUGH_16;
    // The protocol sits above bit 0, which is EXTEND: DMA (6) with a 48-bit task file gives 6 << 1
    // | 1 = 0x0D.
    cdb[1] = static_cast<uint8_t>(satProtocol(direction, dma, len) << 1 | (ext ? 1 : 0));
    uint8_t flags = SAT_CK_COND | satLengthBits(satTransferBytes(len), tf);
    if (direction != PLATFORM_DIR_WRITE) flags |= SAT_T_DIR_FROM_DEVICE;
    cdb[2] = flags;
    if (ext) {
        cdb[3] = tf.hob.feat;
        cdb[5] = tf.hob.count;
        cdb[7] = tf.hob.lbal;
        cdb[9] = tf.hob.lbam;
        cdb[11] = tf.hob.lbah;
    }
    cdb[4] = tf.lob.feat;
    cdb[6] = tf.lob.count;
    cdb[8] = tf.lob.lbal;
    cdb[10] = tf.lob.lbam;
    cdb[12] = tf.lob.lbah;
    cdb[13] = tf.device;
    cdb[14] = tf.command;
}

}  // namespace kplatform
