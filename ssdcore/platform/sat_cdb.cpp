// The ATA PASS-THROUGH(16) encoder.
#include "ssdcore/platform/sat_cdb.h"

#include <cstring>

namespace kplatform {

SatProtocol satProtocol(int direction, bool dma, uint32_t len) {
    if (len == 0) return SAT_PROT_NON_DATA;
    if (dma) return SAT_PROT_DMA;
    return direction == PLATFORM_DIR_WRITE ? SAT_PROT_PIO_DATA_OUT : SAT_PROT_PIO_DATA_IN;
}

uint8_t satLengthBits(uint32_t wire, const atf& tf, bool extend) {
    if (wire == 0) return 0;
    const uint32_t count = extend ? static_cast<uint32_t>(tf.hob.count << 8 | tf.lob.count) : tf.lob.count;
    if (static_cast<uint64_t>(count) * ATA_BLOCK_BYTES == wire) return SAT_BYT_BLOK | SAT_T_LENGTH_COUNT;
    return SAT_T_LENGTH_TPSIU;
}

void encodeAtaPassThrough16(const Pt16Form& form, const atf& tf, uint8_t cdb[SAT_CDB16_LEN]) {
    std::memset(cdb, 0, SAT_CDB16_LEN);
    cdb[0] = SAT_ATA_PASS_THROUGH_16;
    cdb[1] = static_cast<uint8_t>(form.protocol << 1 | (form.extend ? 1 : 0));
    uint8_t flags = 0;
    if (form.ckCond) flags |= SAT_CK_COND;
    if (form.fromDevice) flags |= SAT_T_DIR_FROM_DEVICE;
    if (form.wireBytes != 0)
        flags |= form.length == SatLength::CountBlocks ? static_cast<uint8_t>(SAT_BYT_BLOK | SAT_T_LENGTH_COUNT)
                                                       : satLengthBits(form.wireBytes, tf, form.extend);
    cdb[2] = flags;
    if (form.extend) {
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

void buildAtaPassThrough16(int direction, bool dma, uint32_t len, const atf& tf, uint8_t cdb[SAT_CDB16_LEN]) {
    Pt16Form form;
    form.protocol = satProtocol(direction, dma, len);
    form.extend = tf.is48bit != 0;
    form.ckCond = true;
    form.fromDevice = direction != PLATFORM_DIR_WRITE;
    form.wireBytes = satTransferBytes(len);
    encodeAtaPassThrough16(form, tf, cdb);
}

}  // namespace kplatform
