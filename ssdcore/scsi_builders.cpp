// CDBs of the SCSI command set.
#include "ssdcore/scsi_builders.h"

#include <cstring>

#include "ssdcore/ata_builders.h"
#include "ssdcore/platform/sat_cdb.h"

namespace kscsi {
namespace {

using kata::sectorsRoundedUp;
using kata::sectorsTruncated;

using kplatform::SatProtocol;

// One ATA command in ATA PASS-THROUGH(16), without CK_COND (the set asks for no sense
// data). T_DIR only with a transfer from the device: a non-data command carries 0 in
// byte 2 whatever direction the platform is told.
ScsiCommand sat(SatProtocol protocol, bool extend, const atf& tf, int direction, uint32_t length,
                uint32_t timeout, kplatform::SatLength how = kplatform::SatLength::Auto) {
    ScsiCommand c{};
    kplatform::Pt16Form form;
    form.protocol = protocol;
    form.extend = extend;
    form.fromDevice = length != 0 && direction != PLATFORM_DIR_WRITE;
    form.wireBytes = length;
    form.length = how;
    kplatform::encodeAtaPassThrough16(form, tf, c.cdb);
    c.cdbLen = 16;
    c.direction = direction;
    c.length = length;
    c.timeout = timeout;
    return c;
}

atf regs(uint8_t command, uint8_t feature = 0, uint8_t count = 0, uint8_t lbal = 0, uint8_t lbam = 0,
         uint8_t lbah = 0) {
    atf tf{};
    tf.command = command;
    tf.lob = {feature, count, lbal, lbam, lbah};
    return tf;
}

// Non-data: no buffer, no transfer; the direction is only what the platform is told.
ScsiCommand nonData(const atf& tf, int direction, uint32_t timeout) {
    return sat(kplatform::SAT_PROT_NON_DATA, false, tf, direction, 0, timeout);
}

ScsiCommand pioIn(const atf& tf, uint32_t length, uint32_t timeout) {
    return sat(kplatform::SAT_PROT_PIO_DATA_IN, false, tf, PLATFORM_DIR_READ, length, timeout);
}

ScsiCommand pioOut(const atf& tf, uint32_t length, uint32_t timeout) {
    return sat(kplatform::SAT_PROT_PIO_DATA_OUT, false, tf, PLATFORM_DIR_WRITE, length, timeout);
}

ScsiCommand smart(uint8_t feature, uint8_t count, uint8_t lbal) {
    return pioIn(regs(kata::ATA_SMART, feature, count, lbal, kata::SMART_SIG_MID, kata::SMART_SIG_HIGH),
                 kata::ATA_SECTOR, 20);
}

// Copies at most max characters, stopping at a NUL (the rest of dst stays as it was).
void copyText(uint8_t* dst, const uint8_t* src, size_t max) {
    for (size_t i = 0; i < max && src[i] != 0; ++i) dst[i] = src[i];
}

// ATA strings hold the first character of each pair in the high byte (ACS-2 3.4.9).
void swapPairs(uint8_t* p, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

}  // namespace

ScsiCommand identifyDevice() { return pioIn(regs(kata::ATA_IDENTIFY_DEVICE, 0, 1), IDENTIFY_DATA_SIZE, 20); }

ScsiCommand downloadMicrocode(uint16_t blockCount, uint16_t blockOffset, uint8_t mode) {
    atf tf = regs(kata::ATA_DOWNLOAD_MICROCODE, mode, static_cast<uint8_t>(blockCount),
                  static_cast<uint8_t>(blockCount >> 8), static_cast<uint8_t>(blockOffset),
                  static_cast<uint8_t>(blockOffset >> 8));
    // The block count's high byte also in Count 15:8, so that the 16-bit Count of the
    // EXTEND CDB names the whole segment (256 blocks leave Count 7:0 at 0).
    tf.hob.count = static_cast<uint8_t>(blockCount >> 8);
    return sat(kplatform::SAT_PROT_PIO_DATA_OUT, true, tf, PLATFORM_DIR_WRITE, uint32_t{blockCount} * kata::ATA_SECTOR,
               100);
}

ScsiCommand deviceReset() { return nonData(regs(kata::ATA_DEVICE_RESET), PLATFORM_DIR_WRITE, 60); }

ScsiCommand securitySetPassword(bool withBlock) {
    // Count is N/A for the command (ACS-2): with a block it names that one block.
    const atf tf = regs(kata::ATA_SECURITY_SET_PASSWORD, 0, withBlock ? 1 : 0);
    if (withBlock) return pioOut(tf, kata::SECURITY_BLOCK_SIZE, 20);
    return nonData(tf, PLATFORM_DIR_WRITE, 20);
}

ScsiCommand securityErasePrepare() {
    return nonData(regs(kata::ATA_SECURITY_ERASE_PREPARE), PLATFORM_DIR_WRITE, 20);
}

ScsiCommand securityEraseUnit(bool withBlock, uint32_t timeout) {
    const atf tf = regs(kata::ATA_SECURITY_ERASE_UNIT, 0, 1);
    if (withBlock) return pioOut(tf, kata::SECURITY_BLOCK_SIZE, timeout);
    return nonData(tf, PLATFORM_DIR_WRITE, timeout);
}

ScsiCommand torrandUnlock() {
    return nonData(regs(kata::ATA_VENDOR, kata::VENDOR_TORRAND_UNLOCK, 1), PLATFORM_DIR_WRITE, 20);
}

ScsiCommand torrandRevision() {
    return pioIn(regs(kata::ATA_VENDOR, kata::VENDOR_TORRAND_REVISION, 1), kata::ATA_SECTOR, 50);
}

ScsiCommand sarvenalErrorInjection(uint8_t type, uint32_t parameter) {
    atf tf = regs(kata::ATA_VENDOR, kata::VENDOR_SARVENAL_ERROR_INJECTION, 0, static_cast<uint8_t>(parameter),
                  static_cast<uint8_t>(parameter >> 8), static_cast<uint8_t>(parameter >> 16));
    tf.hob.feat = type;
    tf.hob.lbal = static_cast<uint8_t>(parameter >> 24);
    return sat(kplatform::SAT_PROT_NON_DATA, true, tf, PLATFORM_DIR_WRITE, 0, 20);
}

ScsiCommand sarvenalEncodedLog(uint8_t page, uint32_t length) {
    // The drive sends the blocks Count names: a tail of less than a block stays zero.
    const uint8_t blocks = sectorsTruncated(length);
    return pioIn(regs(kata::ATA_VENDOR, kata::VENDOR_SARVENAL_ENCODED_LOG, blocks, page), blocks * kata::ATA_SECTOR,
                 5);
}

ScsiCommand velloranToolkitReport() {
    // The CDB asks for six blocks; a SAT bridge moves all of them, so the transfer is
    // the six blocks and the caller keeps the report's 2888 bytes.
    return pioIn(regs(kata::ATA_VENDOR, kata::VENDOR_VELLORAN_REPORT, 6), VELLORAN_TRANSFER_SIZE, 20);
}

ScsiCommand sarvenalSupercapTest() {
    return pioIn(regs(kata::ATA_VENDOR, kata::VENDOR_SARVENAL_SUPERCAP_TEST, 1), kata::ATA_SECTOR, 20);
}

ScsiCommand sarvenalActivityPolarity(uint8_t polarity) {
    return nonData(regs(kata::ATA_SMART, kata::SMART_SARVENAL_POLARITY, 0, polarity), PLATFORM_DIR_READ, 20);
}

ScsiCommand sarvenalSataSpeed(uint8_t speed) {
    return nonData(regs(kata::ATA_SMART, kata::SMART_SARVENAL_SATA_SPEED, 0, speed), PLATFORM_DIR_READ, 20);
}

// SMART READ LOG / WRITE LOG move the whole blocks Count names (length rounded up); the
// command set pads a length that is not whole blocks.
ScsiCommand smartWriteLog(uint8_t logAddress, uint16_t length) {
    const uint8_t blocks = sectorsRoundedUp(length);
    return pioOut(regs(kata::ATA_SMART, kata::SMART_WRITE_LOG, blocks, logAddress, kata::SMART_SIG_MID,
                       kata::SMART_SIG_HIGH),
                  blocks * kata::ATA_SECTOR, 15);
}

ScsiCommand smartReadLog(uint8_t logAddress, uint16_t length) {
    const uint8_t blocks = sectorsRoundedUp(length);
    return pioIn(regs(kata::ATA_SMART, kata::SMART_READ_LOG, blocks, logAddress, kata::SMART_SIG_MID,
                      kata::SMART_SIG_HIGH),
                 blocks * kata::ATA_SECTOR, 10);
}

ScsiCommand writeLogExt(uint8_t logAddress, uint16_t page, uint16_t length) {
    // The drive takes the pages Count names: a tail of less than a page is not sent.
    const uint8_t pages = sectorsTruncated(length);
    atf tf = regs(kata::ATA_WRITE_LOG_EXT, 0, pages, logAddress, static_cast<uint8_t>(page));
    tf.hob.lbam = static_cast<uint8_t>(page >> 8);  // LBA 39:32 (ACS-2 7.23)
    return sat(kplatform::SAT_PROT_PIO_DATA_OUT, true, tf, PLATFORM_DIR_WRITE, pages * kata::ATA_SECTOR, 15);
}

ScsiCommand readLogExt(uint8_t logAddress, uint16_t page, uint16_t length) {
    // The drive sends the pages Count names: a tail of less than a page stays zero.
    const uint8_t pages = sectorsTruncated(length);
    atf tf = regs(kata::ATA_READ_LOG_EXT, 0, pages, logAddress, static_cast<uint8_t>(page));
    tf.hob.lbam = static_cast<uint8_t>(page >> 8);  // LBA 39:32 (ACS-2 7.23)
    return sat(kplatform::SAT_PROT_PIO_DATA_IN, true, tf, PLATFORM_DIR_READ, pages * kata::ATA_SECTOR, 10);
}

// The PCIe bridge intercepts SMART WRITE LOG to address 0xAA itself (0x98 in LBA 15:8 the
// BIOS write, 0xE1 the information) and never hands it to a SATL: the CDB is the bridge's
// protocol, which reads Count itself (0 for 256 blocks, 0 for the information's one
// block) and takes byte 2 as "blocks from Count" in both.
ScsiCommand krvBiosWrite(uint32_t byteCount) {
    return sat(kplatform::SAT_PROT_PIO_DATA_OUT, false,
               regs(kata::ATA_SMART, kata::SMART_WRITE_LOG, sectorsTruncated(byteCount), 0xAA, 0x98),
               PLATFORM_DIR_WRITE, byteCount, 20, kplatform::SatLength::CountBlocks);
}

ScsiCommand krvBiosInfo() {
    return sat(kplatform::SAT_PROT_PIO_DATA_IN, false, regs(kata::ATA_SMART, kata::SMART_WRITE_LOG, 0, 0xAA, 0xE1),
               PLATFORM_DIR_READ, kata::ATA_SECTOR, 20, kplatform::SatLength::CountBlocks);
}

ScsiCommand smartEnable() {
    return nonData(regs(kata::ATA_SMART, kata::SMART_ENABLE, 0, 0, kata::SMART_SIG_MID, kata::SMART_SIG_HIGH),
                   PLATFORM_DIR_READ, 20);
}

ScsiCommand smartReadAttributes() { return smart(kata::SMART_READ_DATA, 1, 0); }

ScsiCommand smartReadThresholds() { return smart(kata::SMART_READ_THRESHOLDS, 1, 0); }

// INQUIRY, allocation length 96 (SPC-4 6.4.1); passed with CDB length 16 like every
// CDB of this set, the last ten bytes zero.
ScsiCommand inquiryVpd(uint8_t page) {
    ScsiCommand c{};
    c.cdb[0] = SCSI_INQUIRY;
    c.cdb[1] = 0x01;  // EVPD
    c.cdb[2] = page;
    c.cdb[4] = 0x60;
    c.cdbLen = 16;
    c.direction = PLATFORM_DIR_READ;
    c.length = VPD_BUFFER_SIZE;
    c.timeout = 20;
    return c;
}

ScsiCommand inquiry() {
    ScsiCommand c = inquiryVpd(0);
    c.cdb[1] = 0;
    c.length = INQUIRY_DATA_SIZE;
    return c;
}

ScsiCommand zeltoWriteBuffer(uint32_t length, uint32_t offset) {
    ScsiCommand c{};
    c.cdb[0] = SCSI_WRITE_BUFFER;
    c.cdb[1] = 0x07;
    c.cdb[2] = 0x0A;
    c.cdb[3] = static_cast<uint8_t>(offset >> 16);
    c.cdb[4] = static_cast<uint8_t>(offset >> 8);
    c.cdb[5] = static_cast<uint8_t>(offset);
    c.cdb[6] = static_cast<uint8_t>(length >> 16);
    c.cdb[7] = static_cast<uint8_t>(length >> 8);
    c.cdb[8] = static_cast<uint8_t>(length);
    c.cdbLen = 10;
    c.direction = PLATFORM_DIR_WRITE;
    c.length = length;
    c.timeout = 20;
    return c;
}

bool isRelayingBridge(const uint8_t* chip) {
    return chip && chip[0] == 3 && (chip[1] | (chip[2] << 8)) == 1;
}

void rewriteForBridge(uint8_t cdb[16], uint8_t port) {
    cdb[3] = cdb[4];
    cdb[4] = kata::SMART_WRITE_LOG;
    cdb[7] = cdb[8];
    cdb[8] = 0xAA;
    cdb[9] = cdb[10];
    cdb[10] = 0xC0;
    cdb[11] = port;
}

void identifyFromInquiry(const InquiryData& inquiryData, const uint8_t* vpd80, IdentifyData* out) {
    uint8_t* id = out->bytes;
    std::memset(id, 0, IDENTIFY_DATA_SIZE);
    const uint8_t* inq = inquiryData.bytes;

    copyText(id + 54, inq + 8, 8);    // vendor identification, words 27-30
    copyText(id + 62, inq + 16, 16);  // product identification, words 31-38
    swapPairs(id + 54, 40);           // model number, words 27-46

    copyText(id + 46, inq + 32, 4);   // product revision
    swapPairs(id + 46, 8);            // firmware revision, words 23-26

    // Unit Serial Number page (SPC-4 7.8.15): the length in byte 3, the text from byte 4.
    // Kept to the 20 characters of the serial field and to the 96 bytes read.
    size_t serialLen = vpd80[3];
    if (serialLen > 20) serialLen = 20;
    copyText(id + 20, vpd80 + 4, serialLen);
    swapPairs(id + 20, 20);           // serial number, words 10-19

    id[0] = 0xFF;
    id[1] = 0xFF;
}

}  // namespace kscsi
