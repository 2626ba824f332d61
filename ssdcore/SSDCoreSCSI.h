// SCSI command set: ATA commands carried in ATA PASS-THROUGH(16) for drives behind
// bridges, INQUIRY, and the bridges' own commands, each sent with the platform's SCSI
// pass-through. Stateless; every operation takes the open device first and a LogCallback
// last (null means silent) and returns the platform status unchanged (0 on success).
// Read buffers are zeroed before the command is sent and stay zero when it fails.
// Argument errors give STATUS_INVALID_PARAMETER (9) before anything is sent.
#pragma once

#include <cstdint>

#include "common/log_callback.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/InquiryData.h"
#include "ssdcore/platform/platform.h"

class SSDCoreSCSI {
public:
    virtual ~SSDCoreSCSI();

    // ATA IDENTIFY DEVICE through the bridge. When that fails or answers all zeros, the
    // block is built from INQUIRY and VPD page 0x80 instead (word 0 = 0xFFFF) and the
    // IDENTIFY status is dropped; if either SCSI read fails the block is zero and its
    // status is returned.
    static int GetIdentifyInfo(PlatformDevice* dev, IdentifyData* data, LogCallback log);
    static int GetInquiryData(PlatformDevice* dev, InquiryData* data, LogCallback log);
    // INQUIRY with EVPD for the given page into a 96-byte buffer.
    static int GetVPDData(PlatformDevice* dev, uint8_t page, uint8_t* data, LogCallback log);

    // One DOWNLOAD MICROCODE segment (see SSDCoreSATA); deviceFlag is accepted and ignored.
    static int DownloadMicrocode(PlatformDevice* dev, const uint8_t* data, uint16_t blockCount,
                                 uint16_t blockOffset, bool deviceFlag, uint8_t mode, LogCallback log);
    static int ResetDevice(PlatformDevice* dev, LogCallback log);

    // Security commands; as in SSDCoreSATA. A null block sends the command without data.
    static int SecuritySetPassword(PlatformDevice* dev, const uint8_t* block, LogCallback log);
    static int SecureErasePrep(PlatformDevice* dev, LogCallback log);
    static int SecureEraseUnit(PlatformDevice* dev, uint8_t* block, const IdentifyData* identify,
                               const uint8_t* password, LogCallback log);
    static int SecureUnlockTorrand(PlatformDevice* dev, LogCallback log);

    // Vendor diagnostics; as in SSDCoreSATA. The 2888-byte toolkit report is read as the
    // six blocks its CDB names and cut to size.
    static int GetTorrandRevision(PlatformDevice* dev, uint8_t* rev, LogCallback log);
    static int EnableSarvenal3RErrorInjection(PlatformDevice* dev, uint8_t type, uint32_t parameter,
                                              LogCallback log);
    static int GetEncodedSarvenal3RLog(PlatformDevice* dev, uint8_t page, uint8_t* data, uint32_t length,
                                       LogCallback log);
    static int ReadVelloranToolkitReport(PlatformDevice* dev, uint8_t* report, LogCallback log);
    static int RunSarvenal3RSupercapacitorTest(PlatformDevice* dev, uint8_t* result, LogCallback log);
    static int SetSarvenal3RDriveActivitySignalPolarity(PlatformDevice* dev, int polarity, LogCallback log);
    static int SetSarvenal3RSetSataSpeed(PlatformDevice* dev, uint8_t speed, LogCallback log);

    // SMART READ LOG / WRITE LOG. chip is null or a 9-byte bridge component record (kind in
    // byte 0, 16-bit little-endian version in bytes 1-2); for kind 3 version 1 the CDB is
    // addressed to the drive behind the bridge on the given port. A length that is not a
    // whole number of 512-byte blocks still moves the whole blocks Count names (a write is
    // padded with zeros; a read keeps its first length bytes).
    static int SMARTWriteLog(PlatformDevice* dev, const void* chip, uint8_t port, uint8_t logAddress,
                             const uint8_t* data, uint16_t length, LogCallback log);
    static int SMARTReadLog(PlatformDevice* dev, const void* chip, uint8_t port, uint8_t logAddress,
                            uint8_t* data, uint16_t length, LogCallback log);
    static int GPLWriteLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, const uint8_t* data,
                              uint16_t length, LogCallback log);
    static int GPLReadLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, uint8_t* data,
                             uint16_t length, LogCallback log);

    // PCIe bridge BIOS: one chunk of byteCount bytes (offset is logged only; the bridge
    // takes chunks in the order sent), and the 184-byte information record.
    static int dlKRVBios(PlatformDevice* dev, const uint8_t* data, uint32_t byteCount, uint32_t offset,
                         LogCallback log);
    static int getKRVBiosInfo(PlatformDevice* dev, uint8_t* info, LogCallback log);
    // SAS bridge firmware: one WRITE BUFFER chunk; length and offset below 2^24.
    static int dlZeltoFW(PlatformDevice* dev, const uint8_t* data, uint32_t length, uint32_t offset,
                         LogCallback log);

    // SMART data: 512-byte attribute and threshold pages.
    static int SMARTEnable(PlatformDevice* dev, LogCallback log);
    static int SMARTReadAttributes(PlatformDevice* dev, uint8_t* data, LogCallback log);
    static int SMARTReadThresholds(PlatformDevice* dev, uint8_t* data, LogCallback log);
};
