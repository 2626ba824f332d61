// ATA command set: one ATA command per operation, sent with the platform's ATA
// pass-through. Stateless; every operation takes the open device first and a LogCallback
// last (null means silent) and returns the platform status unchanged (0 on success).
// Read buffers are zeroed before the command is sent and stay zero when it fails.
// Argument errors give STATUS_INVALID_PARAMETER (9) before anything is sent.
#pragma once

#include <cstdint>

#include "common/log_callback.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/platform/platform.h"

class SSDCoreSATA {
public:
    virtual ~SSDCoreSATA();

    // IDENTIFY DEVICE into a 512-byte block; zeroed again when the command fails.
    static int GetIdentifyData(PlatformDevice* dev, IdentifyData* data, LogCallback log);

    // SMART READ LOG / WRITE LOG of length bytes (rounded up to whole sectors in Count).
    static int SMARTReadLog(PlatformDevice* dev, uint8_t logAddress, uint8_t* data, uint16_t length,
                            LogCallback log);
    static int SMARTWriteLog(PlatformDevice* dev, uint8_t logAddress, const uint8_t* data, uint16_t length,
                             LogCallback log);

    // READ LOG EXT / WRITE LOG EXT of length bytes starting at the given page.
    static int GPLReadLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, uint8_t* data,
                             uint16_t length, LogCallback log);
    static int GPLWriteLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, const uint8_t* data,
                              uint16_t length, LogCallback log);

    // One DOWNLOAD MICROCODE segment: blockCount 512-byte blocks from the start of data,
    // at blockOffset blocks into the image. deviceFlag selects Device 0xE0 (else 0x40);
    // mode is the subcommand.
    static int DownloadMicrocode(PlatformDevice* dev, const uint8_t* data, uint16_t blockCount,
                                 uint16_t blockOffset, bool deviceFlag, uint8_t mode, LogCallback log);

    static int ResetDevice(PlatformDevice* dev, LogCallback log);

    // Security commands (ACS-2 7.45). A null block sends the command without data.
    static int SecuritySetPassword(PlatformDevice* dev, const uint8_t* block, LogCallback log);
    static int SecureErasePrep(PlatformDevice* dev, LogCallback log);
    // The time-out comes from IDENTIFY word 89 (1200 s without identify). A given 32-byte
    // password is copied into words 1-16 of the block before it is sent.
    static int SecureEraseUnit(PlatformDevice* dev, uint8_t* block, const IdentifyData* identify,
                               const uint8_t* password, LogCallback log);
    static int SecureUnlockTorrand(PlatformDevice* dev, LogCallback log);

    // Vendor diagnostics. GetTorrandRevision keeps 128 of the 512 bytes read and leaves
    // rev untouched on failure; the report is 2888 bytes; the supercap page 512.
    static int GetTorrandRevision(PlatformDevice* dev, uint8_t* rev, LogCallback log);
    static int ReadVelloranToolkitReport(PlatformDevice* dev, uint8_t* report, LogCallback log);
    static int GetEncodedSarvenal3RLog(PlatformDevice* dev, uint8_t page, uint8_t* data, uint32_t length,
                                       LogCallback log);
    static int EnableSarvenal3RErrorInjection(PlatformDevice* dev, uint8_t type, uint32_t parameter,
                                              LogCallback log);
    static int RunSarvenal3RSupercapacitorTest(PlatformDevice* dev, uint8_t* result, LogCallback log);
    static int SetSarvenal3RSetSataSpeed(PlatformDevice* dev, uint8_t speed, LogCallback log);
    // polarity 0 or 1; anything else is refused.
    static int SetSarvenal3RDriveActivitySignalPolarity(PlatformDevice* dev, int polarity, LogCallback log);

    // SMART data: 512-byte attribute and threshold pages.
    static int SMARTEnable(PlatformDevice* dev, LogCallback log);
    static int SMARTReadAttributes(PlatformDevice* dev, uint8_t* data, LogCallback log);
    static int SMARTReadThresholds(PlatformDevice* dev, uint8_t* data, LogCallback log);
};
