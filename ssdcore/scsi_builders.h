// CDBs of the SCSI command set (SSDCoreSCSI): ATA commands in ATA PASS-THROUGH(16)
// (SAT-3 12.2.2), INQUIRY and the bridges' own commands, one pure function each, plus the
// IDENTIFY block built from INQUIRY data. Nothing here touches a device.
#pragma once

#include <cstdint>

#include "ssdcore/IdentifyData.h"
#include "ssdcore/InquiryData.h"
#include "ssdcore/platform/platform.h"

namespace kscsi {

constexpr uint8_t SCSI_INQUIRY = 0x12;
constexpr uint8_t SCSI_WRITE_BUFFER = 0x3B;

// Byte 2 of the ATA PASS-THROUGH(16) CDBs of this set: T_DIR, BYT_BLOK and T_LENGTH
// (SAT-3 12.2.2.1; T_TYPE 0, CK_COND 0). Blocks of 512 bytes taken from Count, or the
// transport's own length in bytes (TPSIU). The CDBs are made by the drive core's one
// encoder (kplatform::encodeAtaPassThrough16), which chooses between the two: a strict
// SATL (SAS HBAs, USB and PCIe bridges) moves what byte 2 says, not what the buffer
// holds, so Count's blocks (8 bits, or 16 with EXTEND) are named where they are the
// transfer, else the transport's length, which leaves Count as the device reads it.
enum : uint8_t {
    SAT_NO_TRANSFER = 0x00,
    SAT_IN_BLOCKS_FROM_COUNT = 0x0E,
    SAT_OUT_BLOCKS_FROM_COUNT = 0x06,
    SAT_IN_BYTES_FROM_TPSIU = 0x0B,
    SAT_OUT_BYTES_FROM_TPSIU = 0x03,
};

constexpr uint32_t VPD_BUFFER_SIZE = 96;
constexpr uint8_t VPD_UNIT_SERIAL_NUMBER = 0x80;
constexpr uint32_t KRV_BIOS_INFO_SIZE = 184;  // kept of the 512-byte answer
constexpr uint32_t VELLORAN_TRANSFER_SIZE = 6 * 512;  // holds the 2888-byte report
constexpr uint32_t ZELTO_MAX_FIELD = 0xFFFFFF; // WRITE BUFFER offset and length are 24-bit

// One SCSI command: what SSDCoreSCSI hands to platform_do_scsi_cmd.
struct ScsiCommand {
    uint8_t cdb[16];    // bytes past cdbLen are zero
    uint8_t cdbLen;     // length passed to the platform
    int direction;      // PLATFORM_DIR_READ or PLATFORM_DIR_WRITE
    uint32_t length;    // bytes transferred
    uint32_t timeout;   // seconds
};

// Byte 2 always names the bytes the command moves. Where a register the device reads
// cannot hold the block count, the count goes where the ATA standard leaves a register
// unused, or TPSIU is used:
//   SECURITY SET PASSWORD with a block     Count 1 (N/A for the command)
//   DOWNLOAD MICROCODE                     Count 15:8 = block count 15:8 (28-bit
//                                          command sent with EXTEND: the device
//                                          ignores the previous Count)
// READ/WRITE LOG EXT and the encoded log, whose Count is the length truncated to
// blocks, move just those blocks. The PCIe bridge's own two commands are not for a
// SATL: they keep the bridge's bytes, blocks from Count (0x0E in, 0x06 out) whatever
// Count holds.

ScsiCommand identifyDevice();
ScsiCommand downloadMicrocode(uint16_t blockCount, uint16_t blockOffset, uint8_t mode);
ScsiCommand deviceReset();
ScsiCommand securitySetPassword(bool withBlock);
ScsiCommand securityErasePrepare();
ScsiCommand securityEraseUnit(bool withBlock, uint32_t timeout);
ScsiCommand torrandUnlock();
ScsiCommand torrandRevision();
ScsiCommand sarvenalErrorInjection(uint8_t type, uint32_t parameter);
ScsiCommand sarvenalEncodedLog(uint8_t page, uint32_t length);
ScsiCommand velloranToolkitReport();
ScsiCommand sarvenalSupercapTest();
ScsiCommand sarvenalActivityPolarity(uint8_t polarity);
ScsiCommand sarvenalSataSpeed(uint8_t speed);
ScsiCommand smartWriteLog(uint8_t logAddress, uint16_t length);
ScsiCommand smartReadLog(uint8_t logAddress, uint16_t length);
ScsiCommand writeLogExt(uint8_t logAddress, uint16_t page, uint16_t length);
ScsiCommand readLogExt(uint8_t logAddress, uint16_t page, uint16_t length);
ScsiCommand krvBiosWrite(uint32_t byteCount);
ScsiCommand krvBiosInfo();
ScsiCommand smartEnable();
ScsiCommand smartReadAttributes();
ScsiCommand smartReadThresholds();

ScsiCommand inquiry();
ScsiCommand inquiryVpd(uint8_t page);
// WRITE BUFFER mode 7 (download microcode with offsets and save), buffer ID 10.
// length and offset must fit in 24 bits.
ScsiCommand zeltoWriteBuffer(uint32_t length, uint32_t offset);

// Chip record: a 9-byte bridge component (kind in byte 0, 16-bit little-endian version
// in bytes 1-2). Kind 3 version 1 is the PCIe-SATA bridge that relays SMART log
// commands to the drive behind it on a port.
bool isRelayingBridge(const uint8_t* chip);
// Rewrites a SMART READ LOG / WRITE LOG CDB built above for such a bridge.
void rewriteForBridge(uint8_t cdb[16], uint8_t port);

// Builds an IDENTIFY-like block from standard INQUIRY data and VPD page 0x80 (96 bytes):
// model (vendor then product identification), firmware revision and serial number at
// their IDENTIFY positions in ATA string order, word 0 = 0xFFFF. out is overwritten.
void identifyFromInquiry(const InquiryData& inquiryData, const uint8_t* vpd80, IdentifyData* out);

}  // namespace kscsi
