// ATA command set: argument checks, buffer handling and log lines around the task files
// of ata_builders.
#include "ssdcore/SSDCoreSATA.h"

#include <cstring>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/ata_builders.h"

using kata::AtaCommand;

namespace {

// The platform never writes into the buffer of a command that sends data, so handing it
// a caller's const data is safe.
int send(PlatformDevice* dev, AtaCommand& c, const uint8_t* buf, LogCallback log) {
    // The transfer size is c.length as set by the builder, not a size passed by the caller, so buf
    // must cover that many bytes whenever it is not null.
    uint8_t* data = const_cast<uint8_t*>(buf);
    // The builder decides through c.direct which platform entry point is used. Both get the same
    // arguments, so the operations below need not know which path their command takes.
    if (c.direct) return platform_do_ata_cmd_direct(dev, c.direction, 0, 0, &c.tf, data, c.length, c.timeout, log);
    return platform_do_ata_cmd(dev, c.direction, 0, 0, &c.tf, data, c.length, c.timeout, log);
}

}  // namespace

SSDCoreSATA::~SSDCoreSATA() = default;

// Checks both pointers, clears the block, then sends the command straight into it. The caller can
// rely on the block being all zero after a failed command, but not after a refused argument, where
// nothing is touched.
int SSDCoreSATA::GetIdentifyData(PlatformDevice* dev, IdentifyData* data, LogCallback log) {
    // Replaces a null callback before the first log line. Every operation here starts this way,
    // because the later log calls do not test the pointer.
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::GetIdentifyInfo\n");
    if (!dev) {
        log(0, "SSDCoreSATA::GetIdentifyData: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) {
        log(0, "SSDCoreSATA::GetIdentifyData: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(data->bytes, 0, sizeof data->bytes);
    AtaCommand c = kata::identifyDevice();
    log(3, "SSDCoreSATA::GetIdentifyInfo: Sending ata_cmd\n");
    const int status = send(dev, c, data->bytes, log);
    if (status != STATUS_SUCCESS) {
        log(0, " ata identify failed, status = %d\n", status);
        // A command can fail after part of its data has arrived, so the block is cleared a second
        // time to keep a partial answer from being taken for identify data.
        std::memset(data->bytes, 0, sizeof data->bytes);
    }
    return status;
}

// Reads a SMART log straight into the caller's buffer, which must hold length bytes. For example,
// 1024 bytes are asked for as two 512-byte sectors.
int SSDCoreSATA::SMARTReadLog(PlatformDevice* dev, uint8_t logAddress, uint8_t* data, uint16_t length,
                              LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::SMARTReadLog\n");
    if (!dev) {
        log(0, "SSDCoreSATA::SMARTReadLog: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) {
        log(0, "SSDCoreSATA::SMARTReadLog: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    // Cleared only after the null check, and before sending, so that bytes the drive does not
    // deliver read as zero and not as leftovers of an earlier call.
    std::memset(data, 0, length);
    AtaCommand c = kata::smartReadLog(logAddress, length);
    log(3, "SSDCoreSATA::SMARTReadLog: Sending ata_cmd read\n");
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS) log(0, "\nSSDCoreSata::SMARTReadLog failed write, status = %d\n", status);
    return status;
}

// The write counterpart of SMARTReadLog. The buffer is the payload, so it is not cleared, and it
// stays const up to send.
int SSDCoreSATA::SMARTWriteLog(PlatformDevice* dev, uint8_t logAddress, const uint8_t* data, uint16_t length,
                               LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::SMARTWriteLog\n");
    if (!dev) {
        log(0, "SSDCoreSATA::SMARTWriteLog: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) {
        log(0, "SSDCoreSATA::SMARTWriteLog: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    AtaCommand c = kata::smartWriteLog(logAddress, length);
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS)
        log(0, "\nSSDCoreSata::SMARTWriteLog failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// Differs from SMARTReadLog in that the log has a 16-bit page number to start from. Log pages are
// 512 bytes, so page 1 with length 1024 asks for pages 1 and 2. A longer log can be read in
// several calls by advancing page and data together.
int SSDCoreSATA::GPLReadLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, uint8_t* data,
                               uint16_t length, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::GPLReadLogExt\n");
    if (!dev) {
        log(0, "SSDCoreSATA::GPLReadLogExt: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) {
        log(0, "SSDCoreSATA::GPLReadLogExt: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(data, 0, length);
    AtaCommand c = kata::readLogExt(logAddress, page, length);
    log(3, "SSDCoreSATA::GPLReadLogExt: Sending ata_cmd read\n");
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS) log(0, "\nSSDCoreSata::GPLReadLogExt failed write, status = %d\n", status);
    return status;
}

// Writes length bytes from the start of data to the log, beginning at page. The page number does
// not move the data pointer, so a caller that writes a log in pieces must advance both.
int SSDCoreSATA::GPLWriteLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, const uint8_t* data,
                                uint16_t length, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::GPLWriteLogExt\n");
    if (!dev) {
        log(0, "SSDCoreSATA::GPLWriteLogExt: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) {
        log(0, "SSDCoreSATA::GPLWriteLogExt: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    AtaCommand c = kata::writeLogExt(logAddress, page, length);
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS)
        log(0, "\nSSDCoreSata::GPLWriteLogExt failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// There is no byte length to check against: data must hold blockCount * 512 bytes. With 64-block
// segments each call sends 32768 bytes; the second call passes blockOffset 64 and a data pointer
// already advanced by 32768, since the offset only tells the drive where the segment belongs and
// is not applied to data.
int SSDCoreSATA::DownloadMicrocode(PlatformDevice* dev, const uint8_t* data, uint16_t blockCount,
                                   uint16_t blockOffset, bool deviceFlag, uint8_t mode, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::DownlodMicrocode\n");
    if (!dev) {
        log(0, "SSDCoreSATA::DownloadMicrocode: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) {
        log(0, "SSDCoreSATA::DownloadMicrocode: empty buffer\n");
        return STATUS_INVALID_PARAMETER;
    }
    // All four values go to the builder unchanged. The order of segments and the choice of a mode
    // that accepts them are up to the caller, as nothing is remembered between calls.
    AtaCommand c = kata::downloadMicrocode(blockCount, blockOffset, deviceFlag, mode);
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS) log(0, "\nSSDCoreSATA::DownloadMicrocode failed, status = %d\n", status);
    return status;
}

// Sends a command without a data buffer, so the returned status is the only result.
int SSDCoreSATA::ResetDevice(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::ResetDevice\n");
    AtaCommand c = kata::deviceReset();
    log(3, "SSDCoreSATA::Reset Device: Sending ata_cmd write\n");
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS) log(0, "\nFailed ResetDevice, status = %d\n", status);
    return status;
}

// A null block is a valid call here, not an argument error, which is why there is no null check on
// it as in the read operations.
int SSDCoreSATA::SecuritySetPassword(PlatformDevice* dev, const uint8_t* block, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::SecuritySetPassword\n");
    // The builder is told whether a block follows, so that the command it describes agrees with
    // the pointer given to send. Both must be derived from the same block.
    AtaCommand c = kata::securitySetPassword(block != nullptr);
    const int status = send(dev, c, block, log);
    // Logged at level 3 like the entry trace, not at level 0 as in the log and identify
    // operations. Callers should act on the status and not expect an error line.
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSATA::SecuritySetPassword failed with status %d\n", status);
    return status;
}

// ATA requires this command directly before SECURITY ERASE UNIT, otherwise the drive aborts the
// erase. SecureEraseUnit does not send it, so the caller must make both calls in this order with
// no other command between them.
int SSDCoreSATA::SecureErasePrep(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::SecureErasePrep\n");
    AtaCommand c = kata::securityErasePrepare();
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSATA::SecureErasePrep failed with status %d\n", status);
    return status;
}

// Picks the time-out, puts the password into the block, then sends. SecureErasePrep must have been
// called just before. The block is the caller's own buffer and is modified when a password is
// given, so it still contains the password after the return.
int SSDCoreSATA::SecureEraseUnit(PlatformDevice* dev, uint8_t* block, const IdentifyData* identify,
                                 const uint8_t* password, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSATA::SecureEraseUnit\n");
    // An erase runs far longer than an ordinary command, so its time-out is taken from what the
    // drive itself reports. The source only selects the log line below; t.seconds is used in all
    // three cases.
    const kata::EraseTimeout t = kata::secureEraseTimeout(identify);
    switch (t.source) {
    case kata::EraseTimeout::FromWord89:
        // The minutes are an integer division for the log only: 240 seconds print as 4 min. The
        // command gets the seconds.
        log(3, "SSDCoreSATA::SecureEraseUnit - Using timeout %u seconds (%u min).\n", t.seconds, t.seconds / 60);
        break;
    case kata::EraseTimeout::Word89OutOfRange:
        log(0, "SSDCoreSATA::SecureEraseUnit - Using max timeout.\n");
        break;
    case kata::EraseTimeout::NoIdentify:
        log(0, "SSDCoreSATA::SecureEraseUnit - Failed to get identify data. Using max timeout.\n");
        break;
    }
    // Without a block nothing is sent, so there is nowhere to put a password.
    if (block && password) std::memcpy(block + kata::SECURITY_PASSWORD_OFFSET, password, kata::SECURITY_PASSWORD_SIZE);
    // Words 1 to 16 are bytes 2 to 33 of the block, so the first word, which carries the control
    // bits, keeps what the caller put there. The copy has to come before send, which transmits the
    // block as it stands.
    AtaCommand c = kata::securityEraseUnit(block != nullptr, t.seconds);
    const int status = send(dev, c, block, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSATA::SecureEraseUnit failed with status %d\n", status);
    return status;
}

// Takes no arguments beyond the device and moves no data; whether the drive accepted the command
// shows only in the status.
int SSDCoreSATA::SecureUnlockTorrand(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    AtaCommand c = kata::torrandUnlock();
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSATA::SecureUnlockTorrand failed with status %d\n", status);
    return status;
}

// Reads a whole sector into a local page and hands on only its beginning. A failure writes no log
// line here, so the status is the only sign of it.
int SSDCoreSATA::GetTorrandRevision(PlatformDevice* dev, uint8_t* rev, LogCallback log) {
    log = klog::orSilent(log);
    if (!rev) {
        log(0, "SSDCoreSATA::GetTorrandRevision: rev buffer cannot be NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    log(3, "GetTorrandRevision Enter\n");
    // The command delivers a full sector while rev needs room for TORRAND_REVISION_SIZE bytes
    // only, so reading directly into rev would overrun it. The detour also keeps rev unchanged
    // when the command fails.
    uint8_t page[kata::ATA_SECTOR] = {};
    AtaCommand c = kata::torrandRevision();
    log(3, "SSDCoreSATA::GetTorrandRevicion: Sending ata_cmd \n");
    const int status = send(dev, c, page, log);
    if (status == STATUS_SUCCESS) std::memcpy(rev, page, kata::TORRAND_REVISION_SIZE);
    return status;
}

// The report is read directly into the caller's buffer, which must hold VELLORAN_REPORT_SIZE
// bytes, as there is no length parameter to say otherwise.
int SSDCoreSATA::ReadVelloranToolkitReport(PlatformDevice* dev, uint8_t* report, LogCallback log) {
    log = klog::orSilent(log);
    if (!report) {
        log(0, "SSDCoreSATA::ReadVelloranToolkitReport: invalid parameter, report NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(report, 0, kata::VELLORAN_REPORT_SIZE);
    AtaCommand c = kata::velloranToolkitReport();
    const int status = send(dev, c, report, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSATA::ReadVelloranToolkitReport: failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// The length is 32 bits wide here, unlike the 16-bit lengths of the SMART and GPL logs, so one
// call may ask for more than 65535 bytes. The buffer must hold all of them, since it is cleared
// over the full length first.
int SSDCoreSATA::GetEncodedSarvenal3RLog(PlatformDevice* dev, uint8_t page, uint8_t* data, uint32_t length,
                                         LogCallback log) {
    log = klog::orSilent(log);
    if (!data) {
        log(0, "SSDCoreSATA::GetEncodedSarvenal3RLog: invalid parameter, report NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(data, 0, length);
    AtaCommand c = kata::sarvenalEncodedLog(page, length);
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSATA::GetEncodedSarvenal3RLog: failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// No buffer is sent, so type and parameter travel inside the task file that the builder makes.
// Neither is checked here.
int SSDCoreSATA::EnableSarvenal3RErrorInjection(PlatformDevice* dev, uint8_t type, uint32_t parameter,
                                                LogCallback log) {
    log = klog::orSilent(log);
    AtaCommand c = kata::sarvenalErrorInjection(type, parameter);
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS)
        log(3, "SSDCoreSATA::EnableSarvenal3RErrorInjection: failed with status %d\n", status);
    return status;
}

// Clears and fills one whole sector, so result must have room for 512 bytes even if the caller
// needs only a few of them.
int SSDCoreSATA::RunSarvenal3RSupercapacitorTest(PlatformDevice* dev, uint8_t* result, LogCallback log) {
    log = klog::orSilent(log);
    if (!result) {
        log(0, "SSDCoreSATA::RunSarvenal3RSupercapacitorTest: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(result, 0, kata::ATA_SECTOR);
    AtaCommand c = kata::sarvenalSupercapTest();
    const int status = send(dev, c, result, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSATA::RunSarvenal3RSupercapacitorTest: failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// The speed is handed to the builder unchanged and travels in the task file, as no data is sent.
int SSDCoreSATA::SetSarvenal3RSetSataSpeed(PlatformDevice* dev, uint8_t speed, LogCallback log) {
    log = klog::orSilent(log);
    AtaCommand c = kata::sarvenalSataSpeed(speed);
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSATA::SetSarvenal3RSetSataSpeed: Failed to set speed, status = %d\n", status);
    return status;
}

int SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity(PlatformDevice* dev, int polarity, LogCallback log) {
    log = klog::orSilent(log);
    // Tested while the value is still an int. After the cast to uint8_t below, 256 would have
    // become 0 and passed for a valid polarity.
    if (polarity < 0 || polarity > 1) {
        log(0, "SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity: bad polarity %d\n", polarity);
        return STATUS_INVALID_PARAMETER;
    }
    AtaCommand c = kata::sarvenalActivityPolarity(static_cast<uint8_t>(polarity));
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSATA::SetSarvenal3RDriveActivitySignalPolarity: Failed to set polarity, status = %d\n",
            status);
    return status;
}

// A drive with SMART disabled aborts the other SMART commands. The two page reads below do not
// enable it themselves, so a caller that is unsure of the state calls this first.
int SSDCoreSATA::SMARTEnable(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    AtaCommand c = kata::smartEnable();
    const int status = send(dev, c, nullptr, log);
    if (status != STATUS_SUCCESS) log(0, "SATA SMARTReadData: Failed to enable SMART\n");
    return status;
}

// Fills one 512-byte page with the current attribute values. The limits they are judged against
// are in the separate page of SMARTReadThresholds.
int SSDCoreSATA::SMARTReadAttributes(PlatformDevice* dev, uint8_t* data, LogCallback log) {
    log = klog::orSilent(log);
    if (!data) {
        log(0, "SSDCoreSATA::SMARTReadAttributes: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(data, 0, kata::ATA_SECTOR);
    AtaCommand c = kata::smartReadAttributes();
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS) log(0, "SATA SMARTReadData: Failed to read SMART attributes\n");
    return status;
}

// Works like SMARTReadAttributes on the threshold page. The entries of both pages carry attribute
// IDs, which are what pairs a value with its threshold.
int SSDCoreSATA::SMARTReadThresholds(PlatformDevice* dev, uint8_t* data, LogCallback log) {
    log = klog::orSilent(log);
    if (!data) {
        log(0, "SSDCoreSATA::SMARTReadThresholds: invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(data, 0, kata::ATA_SECTOR);
    AtaCommand c = kata::smartReadThresholds();
    const int status = send(dev, c, data, log);
    if (status != STATUS_SUCCESS) log(0, "SATA SMARTReadData: Failed to read SMART thresholds\n");
    return status;
}
