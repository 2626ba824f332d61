// Task files of the ATA command set.
#include "ssdcore/ata_builders.h"

namespace kata {
namespace {

// Builds the register values, direction, length and time-out of each ATA command without sending
// anything. A zeroed command gets its opcode and transfer settings first; the SMART, vendor and
// log helpers then add the registers their group shares, and the public builders fill in what is
// left, mostly LBA bytes. Registers that a builder does not touch therefore stay zero. The
// time-out of SECURITY ERASE UNIT is passed in by the caller, and secureEraseTimeout derives one
// from IDENTIFY data.
AtaCommand make(uint8_t command, int direction, uint32_t length, uint32_t timeout) {
    AtaCommand c{};
    c.tf.command = command;
    c.direction = direction;
    c.length = length;
    c.timeout = timeout;
    return c;
}

// Adds the signature that ATA requires in the LBA registers of standard SMART commands; the two
// Sarvenal subcommands bypass this helper because they go without it.
AtaCommand smart(uint8_t feature, uint8_t count, int direction, uint32_t length, uint32_t timeout) {
    AtaCommand c = make(ATA_SMART, direction, length, timeout);
    c.tf.lob.feat = feature;
    c.tf.lob.count = count;
    c.tf.lob.lbam = SMART_SIG_MID;
    c.tf.lob.lbah = SMART_SIG_HIGH;
    return c;
}

AtaCommand vendor(uint8_t feature, uint8_t count, int direction, uint32_t length, uint32_t timeout) {
    AtaCommand c = make(ATA_VENDOR, direction, length, timeout);
    c.tf.lob.feat = feature;
    c.tf.lob.count = count;
    return c;
}

AtaCommand logExt(uint8_t command, int direction, uint8_t logAddress, uint16_t page, uint16_t length) {
    AtaCommand c = make(command, direction, length, 10);
    // The page number needs a high-order (hob) register, which only a 48-bit command carries.
    c.tf.is48bit = 1;
    // A 16-bit length is at most 65535 bytes, or 128 sectors, so the count fits the low register
    // and the high one stays zero.
    c.tf.lob.count = sectorsRoundedUp(length);
    // ACS-2 7.23: log address in LBA 7:0, page 7:0 in LBA 15:8 and page 15:8 in LBA 39:32
    // (LBA 23:16 is reserved).
    c.tf.lob.lbal = logAddress;
    // Page 0x0123 puts 0x23 here and 0x01 in the high-order register.
    c.tf.lob.lbam = static_cast<uint8_t>(page);
    c.tf.hob.lbam = static_cast<uint8_t>(page >> 8);
    return c;
}

}  // namespace

// 512 bytes give 1 and 513 give 2, while 0 stays 0.
uint8_t sectorsRoundedUp(uint32_t length) {
    return static_cast<uint8_t>((length + (ATA_SECTOR - 1)) / ATA_SECTOR);
}

// 1023 bytes give 1, and less than a sector gives 0.
uint8_t sectorsTruncated(uint32_t length) { return static_cast<uint8_t>(length / ATA_SECTOR); }

AtaCommand identifyDevice() {
    AtaCommand c = make(ATA_IDENTIFY_DEVICE, PLATFORM_DIR_READ, IDENTIFY_DATA_SIZE, 5);
    c.tf.lob.count = 1;
    return c;
}

AtaCommand smartReadLog(uint8_t logAddress, uint16_t length) {
    AtaCommand c = smart(SMART_READ_LOG, sectorsRoundedUp(length), PLATFORM_DIR_READ, length, 10);
    c.tf.lob.lbal = logAddress;
    return c;
}

AtaCommand smartWriteLog(uint8_t logAddress, uint16_t length) {
    AtaCommand c = smart(SMART_WRITE_LOG, sectorsRoundedUp(length), PLATFORM_DIR_WRITE, length, 10);
    c.tf.lob.lbal = logAddress;
    return c;
}

AtaCommand readLogExt(uint8_t logAddress, uint16_t page, uint16_t length) {
    return logExt(ATA_READ_LOG_EXT, PLATFORM_DIR_READ, logAddress, page, length);
}

AtaCommand writeLogExt(uint8_t logAddress, uint16_t page, uint16_t length) {
    return logExt(ATA_WRITE_LOG_EXT, PLATFORM_DIR_WRITE, logAddress, page, length);
}

AtaCommand downloadMicrocode(uint16_t blockCount, uint16_t blockOffset, bool deviceFlag, uint8_t mode) {
    // Widened to 32 bits because the byte count outgrows 16 bits from 128 blocks on.
    AtaCommand c = make(ATA_DOWNLOAD_MICROCODE, PLATFORM_DIR_WRITE, uint32_t{blockCount} * ATA_SECTOR, 60);
    c.direct = true;
    c.tf.device = deviceFlag ? 0xE0 : 0x40;
    c.tf.lob.feat = mode;
    // The block count is split over Count and LBA 7:0, the offset over LBA 23:8. A blockCount of
    // 0x0123 gives Count 0x23, LBA 7:0 0x01 and 291 * 512 = 148992 bytes.
    c.tf.lob.count = static_cast<uint8_t>(blockCount);
    c.tf.lob.lbal = static_cast<uint8_t>(blockCount >> 8);
    c.tf.lob.lbam = static_cast<uint8_t>(blockOffset);
    c.tf.lob.lbah = static_cast<uint8_t>(blockOffset >> 8);
    return c;
}

// No data moves, so the length is 0 and the direction only fills the field.
AtaCommand deviceReset() { return make(ATA_DEVICE_RESET, PLATFORM_DIR_WRITE, 0, 60); }

// Count is N/A for the security commands that move a block (ACS-2 SECURITY SET
// PASSWORD, SECURITY ERASE UNIT): it names that one block, so a SATL that takes the length from the pass-through CDB moves it.
AtaCommand securitySetPassword(bool withBlock) {
    // Length and Count must agree: one 512-byte block with data, or zero for both without.
    AtaCommand c = make(ATA_SECURITY_SET_PASSWORD, PLATFORM_DIR_WRITE, withBlock ? SECURITY_BLOCK_SIZE : 0, 20);
    c.tf.lob.count = withBlock ? 1 : 0;
    return c;
}

AtaCommand securityErasePrepare() { return make(ATA_SECURITY_ERASE_PREPARE, PLATFORM_DIR_WRITE, 0, 20); }

AtaCommand securityEraseUnit(bool withBlock, uint32_t timeout) {
    AtaCommand c = make(ATA_SECURITY_ERASE_UNIT, PLATFORM_DIR_WRITE, withBlock ? SECURITY_BLOCK_SIZE : 0, timeout);
    c.tf.lob.count = withBlock ? 1 : 0;
    return c;
}

AtaCommand torrandUnlock() { return vendor(VENDOR_TORRAND_UNLOCK, 0, PLATFORM_DIR_WRITE, 0, 20); }

AtaCommand torrandRevision() { return vendor(VENDOR_TORRAND_REVISION, 1, PLATFORM_DIR_READ, ATA_SECTOR, 50); }

AtaCommand velloranToolkitReport() {
    // Six sectors are asked for; only the report's 2888 bytes are transferred.
    return vendor(VENDOR_VELLORAN_REPORT, 6, PLATFORM_DIR_READ, VELLORAN_REPORT_SIZE, 20);
}

AtaCommand sarvenalEncodedLog(uint8_t page, uint32_t length) {
    // The drive sends the blocks Count names: a tail of less than a block stays zero.
    const uint8_t blocks = sectorsTruncated(length);
    // The transfer length comes from blocks and not from length, so that it matches Count: 1300
    // bytes become 2 blocks and 1024 bytes. The count has eight bits, so length must stay below
    // 131072.
    AtaCommand c = vendor(VENDOR_SARVENAL_ENCODED_LOG, blocks, PLATFORM_DIR_READ, blocks * ATA_SECTOR, 5);
    c.direct = true;
    c.tf.lob.lbal = page;
    return c;
}

AtaCommand sarvenalErrorInjection(uint8_t type, uint32_t parameter) {
    AtaCommand c = vendor(VENDOR_SARVENAL_ERROR_INJECTION, 0, PLATFORM_DIR_WRITE, 0, 20);
    // Marked 48-bit because the type and the top parameter byte travel in high-order registers.
    c.tf.is48bit = 1;
    c.tf.hob.feat = type;
    // The parameter is spread from its low byte up: 0x11223344 gives 0x44, 0x33 and 0x22 in the
    // low registers and 0x11 in the high-order LBA 7:0.
    c.tf.lob.lbal = static_cast<uint8_t>(parameter);
    c.tf.lob.lbam = static_cast<uint8_t>(parameter >> 8);
    c.tf.lob.lbah = static_cast<uint8_t>(parameter >> 16);
    c.tf.hob.lbal = static_cast<uint8_t>(parameter >> 24);
    return c;
}

AtaCommand sarvenalSupercapTest() {
    return vendor(VENDOR_SARVENAL_SUPERCAP_TEST, 1, PLATFORM_DIR_READ, ATA_SECTOR, 20);
}

AtaCommand sarvenalSataSpeed(uint8_t speed) {
    // A vendor SMART subcommand: no signature in LBA 15:8 / 23:16.
    AtaCommand c = make(ATA_SMART, PLATFORM_DIR_READ, 0, 20);
    c.tf.lob.feat = SMART_SARVENAL_SATA_SPEED;
    c.tf.lob.lbal = speed;
    return c;
}

AtaCommand sarvenalActivityPolarity(uint8_t polarity) {
    AtaCommand c = make(ATA_SMART, PLATFORM_DIR_READ, 0, 20);
    c.tf.lob.feat = SMART_SARVENAL_POLARITY;
    c.tf.lob.lbal = polarity;
    return c;
}

AtaCommand smartEnable() { return smart(SMART_ENABLE, 0, PLATFORM_DIR_READ, 0, 20); }

AtaCommand smartReadAttributes() { return smart(SMART_READ_DATA, 1, PLATFORM_DIR_READ, ATA_SECTOR, 20); }

AtaCommand smartReadThresholds() { return smart(SMART_READ_THRESHOLDS, 1, PLATFORM_DIR_READ, ATA_SECTOR, 20); }

// The source field tells the caller whether the seconds were computed or are the fallback, and
// why.
EraseTimeout secureEraseTimeout(const IdentifyData* identify) {
    if (!identify) return {SECURE_ERASE_MAX_TIMEOUT, EraseTimeout::NoIdentify};
    const uint16_t estimate = identify->word(89);
    // An estimate of 5 gives 5 * 120 + 300 = 900 seconds; 0 and values above 255 take the fallback
    // below.
    if (estimate >= 1 && estimate <= 255) return {estimate * 120u + 300u, EraseTimeout::FromWord89};
    return {SECURE_ERASE_MAX_TIMEOUT, EraseTimeout::Word89OutOfRange};
}

}  // namespace kata
