// Task files of the ATA command set (SSDCoreSATA): one pure function per command,
// returning the registers, direction, transfer length and time-out to send. Nothing here
// touches a device, so the register layout is testable on its own.
#pragma once

#include <cstdint>

#include "ssdcore/IdentifyData.h"
#include "ssdcore/platform/platform.h"

namespace kata {

// ATA opcodes used by the command sets (ACS-2 table 206; 0xFE is the maker's).
enum : uint8_t {
    ATA_DEVICE_RESET = 0x08,
    ATA_READ_LOG_EXT = 0x2F,
    ATA_WRITE_LOG_EXT = 0x3F,
    ATA_DOWNLOAD_MICROCODE = 0x92,
    ATA_SMART = 0xB0,
    ATA_IDENTIFY_DEVICE = 0xEC,
    ATA_SECURITY_SET_PASSWORD = 0xF1,
    ATA_SECURITY_ERASE_PREPARE = 0xF3,
    ATA_SECURITY_ERASE_UNIT = 0xF4,
    ATA_VENDOR = 0xFE,
};

// SMART subcommands (Features) and the signature in LBA 15:8 / 23:16 (ACS-2 7.52).
enum : uint8_t {
    SMART_READ_DATA = 0xD0,
    SMART_READ_THRESHOLDS = 0xD1,
    SMART_READ_LOG = 0xD5,
    SMART_WRITE_LOG = 0xD6,
    SMART_ENABLE = 0xD8,
    SMART_SARVENAL_POLARITY = 0xC3,
    SMART_SARVENAL_SATA_SPEED = 0xC4,
    SMART_SIG_MID = 0x4F,
    SMART_SIG_HIGH = 0xC2,
};

// Features of the maker's vendor command 0xFE.
enum : uint8_t {
    VENDOR_VELLORAN_REPORT = 1,
    VENDOR_TORRAND_UNLOCK = 3,
    VENDOR_TORRAND_REVISION = 4,
    VENDOR_SARVENAL_ENCODED_LOG = 5,
    VENDOR_SARVENAL_ERROR_INJECTION = 6,
    VENDOR_SARVENAL_SUPERCAP_TEST = 7,
};

constexpr uint32_t ATA_SECTOR = 512;
constexpr uint32_t SECURITY_BLOCK_SIZE = 512;
constexpr uint32_t SECURITY_PASSWORD_SIZE = 32;   // words 1-16 of a security block
constexpr uint32_t SECURITY_PASSWORD_OFFSET = 2;
constexpr uint32_t TORRAND_REVISION_SIZE = 128;   // kept of the 512-byte answer
constexpr uint32_t VELLORAN_REPORT_SIZE = 2888;

// One ATA command: what SSDCoreSATA hands to platform_do_ata_cmd(_direct).
struct AtaCommand {
    atf tf;             // registers; every byte not set by the builder is zero
    int direction;      // PLATFORM_DIR_READ or PLATFORM_DIR_WRITE
    uint32_t length;    // bytes transferred
    uint32_t timeout;   // seconds
    bool direct;        // sent with platform_do_ata_cmd_direct
};

// Low eight bits of the number of 512-byte sectors in length bytes, rounded up / down.
uint8_t sectorsRoundedUp(uint32_t length);
uint8_t sectorsTruncated(uint32_t length);

AtaCommand identifyDevice();
AtaCommand smartReadLog(uint8_t logAddress, uint16_t length);
AtaCommand smartWriteLog(uint8_t logAddress, uint16_t length);
AtaCommand readLogExt(uint8_t logAddress, uint16_t page, uint16_t length);
AtaCommand writeLogExt(uint8_t logAddress, uint16_t page, uint16_t length);
// blockCount and blockOffset in 512-byte blocks; mode is the subcommand (ACS-3 7.7).
AtaCommand downloadMicrocode(uint16_t blockCount, uint16_t blockOffset, bool deviceFlag, uint8_t mode);
AtaCommand deviceReset();
AtaCommand securitySetPassword(bool withBlock);
AtaCommand securityErasePrepare();
AtaCommand securityEraseUnit(bool withBlock, uint32_t timeout);
AtaCommand torrandUnlock();
AtaCommand torrandRevision();
AtaCommand velloranToolkitReport();
AtaCommand sarvenalEncodedLog(uint8_t page, uint32_t length);
AtaCommand sarvenalErrorInjection(uint8_t type, uint32_t parameter);
AtaCommand sarvenalSupercapTest();
AtaCommand sarvenalSataSpeed(uint8_t speed);
AtaCommand sarvenalActivityPolarity(uint8_t polarity);
AtaCommand smartEnable();
AtaCommand smartReadAttributes();
AtaCommand smartReadThresholds();

// SECURITY ERASE UNIT time-out. IDENTIFY word 89 is the drive's erase time estimate in
// units of 2 minutes (ACS-2 7.12.7.40); 1 to 255 gives word 89 x 120 + 300 seconds,
// anything else (or no IDENTIFY data) the 1200-second maximum.
struct EraseTimeout {
    enum Source { FromWord89, Word89OutOfRange, NoIdentify };
    uint32_t seconds;
    Source source;
};
constexpr uint32_t SECURE_ERASE_MAX_TIMEOUT = 1200;
EraseTimeout secureEraseTimeout(const IdentifyData* identify);

}  // namespace kata
