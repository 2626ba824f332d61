// SCSI command set: argument checks, buffer handling and log lines around the CDBs of
// scsi_builders, and the INQUIRY fallback of GetIdentifyInfo.
#include "ssdcore/SSDCoreSCSI.h"

#include <cstring>
#include <memory>
#include <new>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/ata_builders.h"
#include "ssdcore/scsi_builders.h"

using kscsi::ScsiCommand;

namespace {

// The platform never writes into the buffer of a command that sends data, so handing it
// a caller's const data is safe. No operation of this set asks for sense data.
int send(PlatformDevice* dev, const ScsiCommand& c, const uint8_t* buf, LogCallback log) {
    // The size moved is c.length from the builder, so buf must cover it whenever it is not null.
    // The null argument after it is the sense buffer.
    return platform_do_scsi_cmd(dev, c.cdb, c.cdbLen, c.direction, const_cast<uint8_t*>(buf), c.length, nullptr,
                                c.timeout, log);
}

// Detects a bridge that reports success without delivering data: the buffer was cleared before
// sending, so it is then still all zero. An empty range counts as all zero.
bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Logs the refusal and returns the status, so a caller can finish with one return statement. The
// log must already have gone through klog::orSilent, as it is called without a test.
int refuseNull(LogCallback log, const char* what) {
    log(0, "%s: invalid parameter, data NULL\n", what);
    return STATUS_INVALID_PARAMETER;
}

// SMART READ LOG / WRITE LOG name whole blocks in Count (rounded up), and a SAT bridge
// moves all of them (SAT-3 BYT_BLOK and T_LENGTH). A length that is not a whole number of blocks is
// moved through a zero-filled block buffer of that size, so the transfer matches the CDB:
// a read keeps its first length bytes, a write is padded with zeros.
int sendSmartLog(PlatformDevice* dev, ScsiCommand& c, uint8_t* in, const uint8_t* out, uint16_t length,
                 LogCallback log) {
    // The count is read back from the finished CDB, so this must run after any bridge rewrite, and
    // the rewrite must leave byte 6 alone. A length of 700 gives a count of 2 and 1024 bytes on
    // the wire. The largest length, 65535, gives 128, which still fits the one-byte count, so wire
    // does not fall below length.
    const uint32_t wire = uint32_t{c.cdb[6]} * kata::ATA_SECTOR;
    // Whole blocks need no copy. Exactly one of in and out is set by the two callers, in for a
    // read and out for a write.
    if (wire == length) return send(dev, c, in ? in : out, log);
    // The trailing parentheses zero the buffer, which supplies the padding of a write: for 700
    // bytes, the last 324 of the 1024 stay zero. With nothrow a failed allocation gives null and
    // becomes a status instead of an exception.
    std::unique_ptr<uint8_t[]> blocks(new (std::nothrow) uint8_t[wire]());
    if (!blocks) return STATUS_NO_MEMORY;  // the caller logs its failure with the status
    if (out) std::memcpy(blocks.get(), out, length);
    // The builder's length is replaced so that the platform moves as much as the CDB announces.
    // This is why the command is taken by non-const reference.
    c.length = wire;
    const int status = send(dev, c, blocks.get(), log);
    // Only the bytes asked for are copied, so the caller's buffer needs room for length, not for
    // wire. After a failure it keeps the zeros that SMARTReadLog put there.
    if (status == STATUS_SUCCESS && in) std::memcpy(in, blocks.get(), length);
    return status;
}

// SECURITY ERASE UNIT time-out, with the log line of its source.
uint32_t eraseTimeout(const IdentifyData* identify, LogCallback log) {
    // The calculation is shared with the ATA command set, so a drive gets the same erase time-out
    // whichever of the two reaches it. The source affects only the log line; the seconds are valid
    // in every case.
    const kata::EraseTimeout t = kata::secureEraseTimeout(identify);
    switch (t.source) {
    case kata::EraseTimeout::FromWord89:
        log(3, "SSDCoreSCSI::SecureEraseUnit - Using timeout %u seconds (%u min).\n", t.seconds, t.seconds / 60);
        break;
    case kata::EraseTimeout::Word89OutOfRange:
        log(0, "SSDCoreSCSI::SecureEraseUnit - Using max timeout.\n");
        break;
    case kata::EraseTimeout::NoIdentify:
        log(0, "SSDCoreSCSI::SecureEraseUnit - Failed to get identify data. Using max timeout.\n");
        break;
    }
    return t.seconds;
}

}  // namespace

SSDCoreSCSI::~SSDCoreSCSI() = default;

// Tries ATA IDENTIFY through the bridge first, then builds an identify block from two INQUIRY
// answers. On the fallback path both INQUIRY commands must succeed before anything is written to
// data, so an error return there leaves the block all zero and not half filled.
int SSDCoreSCSI::GetIdentifyInfo(PlatformDevice* dev, IdentifyData* data, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::GetIdentifyInfo\n");
    if (!dev) {
        log(0, "SSDCoreSCSI::GetIdentifyInfo: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) return refuseNull(log, "SSDCoreSCSI::GetIdentifyInfo");
    std::memset(data->bytes, 0, sizeof data->bytes);
    int status = send(dev, kscsi::identifyDevice(), data->bytes, log);
    // Success alone is not enough. A bridge may accept the command and return nothing, so an
    // all-zero block is treated like a failure; the log line below then shows status 0.
    if (status == STATUS_SUCCESS && !allZero(data->bytes, sizeof data->bytes)) return STATUS_SUCCESS;

    // No usable ATA answer (a SCSI-only device, or a bridge that passes nothing through):
    // describe the drive from its SCSI data. The IDENTIFY status is not reported.
    log(3, "SSDCoreSCSI::GetIdentifyInfo: no ATA IDENTIFY data (status %d), using INQUIRY\n", status);
    // A failed IDENTIFY may have left part of its data behind, which would otherwise mix with the
    // fields taken from INQUIRY.
    std::memset(data->bytes, 0, sizeof data->bytes);
    // Left uninitialized on purpose of order: GetInquiryData clears it before sending, and it is
    // used only after that call has succeeded.
    InquiryData inquiryData;
    status = GetInquiryData(dev, &inquiryData, log);
    if (status != STATUS_SUCCESS) {
        log(0, "scsi inquiry page 0x00 failed, status = %d\n", status);
        return status;
    }
    // GetVPDData takes no size and clears VPD_BUFFER_SIZE bytes, so this array must be exactly
    // that large or larger.
    uint8_t vpd[kscsi::VPD_BUFFER_SIZE];
    // Standard INQUIRY data has no standard field for the serial number, so it takes a second
    // command for VPD page 0x80. Unlike the IDENTIFY status, a failure here is returned to the
    // caller.
    status = GetVPDData(dev, kscsi::VPD_UNIT_SERIAL_NUMBER, vpd, log);
    if (status != STATUS_SUCCESS) {
        log(0, "scsi inquiry page 0x80 failed, status = %d\n", status);
        return status;
    }
    kscsi::identifyFromInquiry(inquiryData, vpd, data);
    return STATUS_SUCCESS;
}

// Reads the standard INQUIRY data into a cleared block. It can be called directly, and
// GetIdentifyInfo uses it as the first step of its fallback.
int SSDCoreSCSI::GetInquiryData(PlatformDevice* dev, InquiryData* data, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::GetInquiryData\n");
    if (!data) return refuseNull(log, "SSDCoreSCSI::GetInquiryData");
    std::memset(data->bytes, 0, sizeof data->bytes);
    const int status = send(dev, kscsi::inquiry(), data->bytes, log);
    if (status != STATUS_SUCCESS) log(0, "scsi inquiry failed, status = %d\n", status);
    return status;
}

// Reads one vital product data page. There is no size parameter: whichever page is asked for, data
// must hold VPD_BUFFER_SIZE bytes. A page shorter than that is followed by the zeros written
// beforehand.
int SSDCoreSCSI::GetVPDData(PlatformDevice* dev, uint8_t page, uint8_t* data, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::GetVPDData\n");
    if (!data) return refuseNull(log, "SSDCoreSCSI::GetVPDData");
    std::memset(data, 0, kscsi::VPD_BUFFER_SIZE);
    const int status = send(dev, kscsi::inquiryVpd(page), data, log);
    if (status != STATUS_SUCCESS) log(0, "scsi inquiry failed, status = %d\n", status);
    return status;
}

// The parameter list matches SSDCoreSATA::DownloadMicrocode, but deviceFlag is left unnamed
// because it has no effect here. As there, data must hold blockCount * 512 bytes and point at the
// segment itself: with blockCount 64 and blockOffset 64, the 32768 bytes at data become the second
// segment of the image.
int SSDCoreSCSI::DownloadMicrocode(PlatformDevice* dev, const uint8_t* data, uint16_t blockCount,
                                   uint16_t blockOffset, bool /*deviceFlag*/, uint8_t mode, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::DownloadMicrocode\n");
    if (!data) {
        log(0, "SSDCoreSCSI::DownloadMicrocode: empty buffer\n");
        return STATUS_INVALID_PARAMETER;
    }
    const int status = send(dev, kscsi::downloadMicrocode(blockCount, blockOffset, mode), data, log);
    if (status != STATUS_SUCCESS) log(0, "scsi passthrough ata download microcode failed, status = %d\n", status);
    return status;
}

// Sends a command without a data buffer, so only the status tells the outcome.
int SSDCoreSCSI::ResetDevice(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::ResetDevice \n");
    const int status = send(dev, kscsi::deviceReset(), nullptr, log);
    if (status != STATUS_SUCCESS) log(0, "scsi reset device failed, status = %d\n", status);
    return status;
}

// Accepts a null block as the form without data. The same pointer test feeds the builder and send,
// so the CDB and the buffer agree on whether data follows.
int SSDCoreSCSI::SecuritySetPassword(PlatformDevice* dev, const uint8_t* block, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::SecuritySetPassword\n");
    const int status = send(dev, kscsi::securitySetPassword(block != nullptr), block, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSCSI::SecuritySetPassword failed with status %d\n", status);
    return status;
}

// Must directly precede SecureEraseUnit, since an ATA drive aborts an erase that was not prepared.
// Nothing in this class checks or repeats the step, so the order is the caller's duty.
int SSDCoreSCSI::SecureErasePrep(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::prepareSecureErase\n");
    const int status = send(dev, kscsi::securityErasePrepare(), nullptr, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSCSI::SecureErasePrep failed with status %d\n", status);
    return status;
}

// Same sequence as the ATA version: time-out, password, command. Call SecureErasePrep just before
// it. A given password is written into the caller's block and remains there after the return.
int SSDCoreSCSI::SecureEraseUnit(PlatformDevice* dev, uint8_t* block, const IdentifyData* identify,
                                 const uint8_t* password, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::SecureEraseUnit\n");
    const uint32_t timeout = eraseTimeout(identify, log);
    // Without a block nothing is sent, so there is nowhere to put a password.
    if (block && password) std::memcpy(block + kata::SECURITY_PASSWORD_OFFSET, password, kata::SECURITY_PASSWORD_SIZE);
    // The password has to be in the block by now, because send passes the block on unchanged.
    // Bytes 0 and 1 lie before the password and keep the caller's control word.
    const int status = send(dev, kscsi::securityEraseUnit(block != nullptr, timeout), block, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSCSI::SecureEraseUnit failed with status %d\n", status);
    return status;
}

// Neither arguments nor data go with this command; the status is its whole result.
int SSDCoreSCSI::SecureUnlockTorrand(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::SecureUnlockTorrand\n");
    const int status = send(dev, kscsi::torrandUnlock(), nullptr, log);
    if (status != STATUS_SUCCESS) log(3, "SSDCoreSCSI::SecureUnlockTorrand failed with status %d\n", status);
    return status;
}

// Returns the first TORRAND_REVISION_SIZE bytes of a sector. Failure is reported by the status
// alone, without a log line here.
int SSDCoreSCSI::GetTorrandRevision(PlatformDevice* dev, uint8_t* rev, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::GetTorrandRevision\n");
    if (!rev) {
        log(0, "SSDCoreSCSI::GetTorrandRevision: rev buffer cannot be NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    // A full sector arrives, which is more than rev has to hold. Copying out of this page only on
    // success also leaves rev as it was when the command fails.
    uint8_t page[kata::ATA_SECTOR] = {};
    const int status = send(dev, kscsi::torrandRevision(), page, log);
    if (status == STATUS_SUCCESS) std::memcpy(rev, page, kata::TORRAND_REVISION_SIZE);
    return status;
}

// With no buffer to send, type and parameter are carried in the CDB. A failure is logged at level
// 0, whereas the ATA version logs it at level 3.
int SSDCoreSCSI::EnableSarvenal3RErrorInjection(PlatformDevice* dev, uint8_t type, uint32_t parameter,
                                                LogCallback log) {
    log = klog::orSilent(log);
    const int status = send(dev, kscsi::sarvenalErrorInjection(type, parameter), nullptr, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSCSI::EnableSarvenal3RErrorInjection: failed platform_do_scsi_cmd, status = %d\n", status);
    return status;
}

// The caller picks the length, up to 32 bits, and data must hold all of it: the same value clears
// the buffer and goes to the builder.
int SSDCoreSCSI::GetEncodedSarvenal3RLog(PlatformDevice* dev, uint8_t page, uint8_t* data, uint32_t length,
                                         LogCallback log) {
    log = klog::orSilent(log);
    if (!data) return refuseNull(log, "SSDCoreSCSI::GetEncodedSarvenal3RLog");
    // The number printed after "skip" is the page argument.
    log(3, "skip: %d\n", page);
    std::memset(data, 0, length);
    const int status = send(dev, kscsi::sarvenalEncodedLog(page, length), data, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSCSI::GetEncodedSarvenal3RLog: failed platform_do_scsi_cmd, status = %d\n", status);
    return status;
}

// Reads into a local block buffer and copies the report out of it. The report was cleared
// beforehand and is written again only on success, so a failure leaves it zero even if some blocks
// arrived.
int SSDCoreSCSI::ReadVelloranToolkitReport(PlatformDevice* dev, uint8_t* report, LogCallback log) {
    log = klog::orSilent(log);
    if (!report) {
        log(0, "SSDCoreSCSI::ReadVelloranToolkitReport: invalid parameter, report NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(report, 0, kata::VELLORAN_REPORT_SIZE);
    // The 2888 bytes of the report end inside a sector: five sectors are 2560 bytes and six are
    // 3072. The larger transfer therefore cannot go into the caller's buffer.
    // VELLORAN_TRANSFER_SIZE must not be smaller than VELLORAN_REPORT_SIZE, or the copy below
    // would read past this array.
    uint8_t blocks[kscsi::VELLORAN_TRANSFER_SIZE] = {};
    const int status = send(dev, kscsi::velloranToolkitReport(), blocks, log);
    if (status == STATUS_SUCCESS)
        std::memcpy(report, blocks, kata::VELLORAN_REPORT_SIZE);
    else
        log(0, "SSDCoreSCSI::ReadVelloranToolkitReport: failed platform_do_scsi_cmd, status = %d\n", status);
    return status;
}

// The result page is one full sector, so the caller must provide 512 bytes; they are cleared
// before the command is sent.
int SSDCoreSCSI::RunSarvenal3RSupercapacitorTest(PlatformDevice* dev, uint8_t* result, LogCallback log) {
    log = klog::orSilent(log);
    if (!result) return refuseNull(log, "SSDCoreSCSI::RunSarvenal3RSupercapacitorTest");
    std::memset(result, 0, kata::ATA_SECTOR);
    const int status = send(dev, kscsi::sarvenalSupercapTest(), result, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSCSI::RunSarvenal3RSupercapacitorTest: failed platform_do_scsi_cmd, status = %d\n", status);
    return status;
}

int SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity(PlatformDevice* dev, int polarity, LogCallback log) {
    log = klog::orSilent(log);
    // The range test has to come before the narrowing cast: 257 would turn into 1 as a uint8_t and
    // be accepted.
    if (polarity < 0 || polarity > 1) {
        log(0, "SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity: bad polarity %d\n", polarity);
        return STATUS_INVALID_PARAMETER;
    }
    const int status = send(dev, kscsi::sarvenalActivityPolarity(static_cast<uint8_t>(polarity)), nullptr, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity: Failed to set polarity, status = %d\n",
            status);
    return status;
}

// The speed is part of the CDB and is passed to the builder as given; there is no data to send.
int SSDCoreSCSI::SetSarvenal3RSetSataSpeed(PlatformDevice* dev, uint8_t speed, LogCallback log) {
    log = klog::orSilent(log);
    const int status = send(dev, kscsi::sarvenalSataSpeed(speed), nullptr, log);
    if (status != STATUS_SUCCESS)
        log(0, "SSDCoreSCSI::SetSarvenal3RSetSataSpeed: Failed to set speed, status = %d\n", status);
    return status;
}

// Takes two more arguments than the ATA version, chip and port, for bridges that need a changed
// CDB. The port matters only when isRelayingBridge recognizes the chip; otherwise the CDB goes out
// as built and the port is merely logged.
int SSDCoreSCSI::SMARTWriteLog(PlatformDevice* dev, const void* chip, uint8_t port, uint8_t logAddress,
                               const uint8_t* data, uint16_t length, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::SMARTWriteLog\n");
    if (!dev) {
        log(0, "SSDCoreSCSI::SMARTWriteLog: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) return refuseNull(log, "SSDCoreSCSI::SMARTWriteLog");
    log(3, "chip: %p; port: %x\n", chip, port);
    ScsiCommand c = kscsi::smartWriteLog(logAddress, length);
    // The rewrite changes the CDB in place, so it belongs between building and sending.
    // sendSmartLog then reads the block count from the rewritten CDB.
    if (kscsi::isRelayingBridge(static_cast<const uint8_t*>(chip))) kscsi::rewriteForBridge(c.cdb, port);
    // The null in third place marks this as a write: data is passed as out, and a length that ends
    // inside a block is padded with zeros.
    const int status = sendSmartLog(dev, c, nullptr, data, length, log);
    if (status != STATUS_SUCCESS)
        log(0, "\nSSDCoreSCSI::SMARTWriteLog failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// Builds and, for a relaying bridge, rewrites the CDB as SMARTWriteLog does. data needs room for
// length bytes only, even when the bridge transfers more.
int SSDCoreSCSI::SMARTReadLog(PlatformDevice* dev, const void* chip, uint8_t port, uint8_t logAddress,
                              uint8_t* data, uint16_t length, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::SMARTReadLog\n");
    if (!dev) {
        log(0, "SSDCoreSCSI::SMARTReadLog: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) return refuseNull(log, "SSDCoreSCSI::SMARTReadLog");
    log(3, "chip: %p; port: %x\n", chip, port);
    ScsiCommand c = kscsi::smartReadLog(logAddress, length);
    if (kscsi::isRelayingBridge(static_cast<const uint8_t*>(chip))) kscsi::rewriteForBridge(c.cdb, port);
    // Must come before sendSmartLog, which writes to data on success and, for a length that ends
    // inside a block, leaves it alone on failure. Clearing afterwards would erase the log just
    // read.
    std::memset(data, 0, length);
    const int status = sendSmartLog(dev, c, data, nullptr, length, log);
    if (status != STATUS_SUCCESS) log(0, "\nSSDCoreSCSI::SMARTReadLog failed, status = %d\n", status);
    return status;
}

// Takes neither chip nor port, so unlike SMARTWriteLog it does no rewriting for a bridge. The page
// selects the position in the log only; data is read from its start, and a caller writing in
// pieces has to advance both.
int SSDCoreSCSI::GPLWriteLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, const uint8_t* data,
                                uint16_t length, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::GPLWriteLogExt\n");
    if (!dev) {
        log(0, "SSDCoreSCSI::GPLWriteLogExt: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) return refuseNull(log, "SSDCoreSCSI::GPLWriteLogExt");
    const int status = send(dev, kscsi::writeLogExt(logAddress, page, length), data, log);
    if (status != STATUS_SUCCESS)
        log(0, "\nSSDCoreSCSI::GPLWriteLogExt failed platform_do_ata_cmd, status = %d\n", status);
    return status;
}

// Reads length bytes of the log from the given page on. With 512-byte log pages, page 2 and length
// 1024 cover pages 2 and 3. The buffer is cleared over length bytes before sending, so it must
// hold that many.
int SSDCoreSCSI::GPLReadLogExt(PlatformDevice* dev, uint8_t logAddress, uint16_t page, uint8_t* data,
                               uint16_t length, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::GPLReadLogExt\n");
    if (!dev) {
        log(0, "SSDCoreSCSI::GPLReadLogExt: null device pointer\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (!data) return refuseNull(log, "SSDCoreSCSI::GPLReadLogExt");
    std::memset(data, 0, length);
    const int status = send(dev, kscsi::readLogExt(logAddress, page, length), data, log);
    if (status != STATUS_SUCCESS) log(0, "\nSSDCoreSCSI::GPLReadLogExt failed, status = %d\n", status);
    return status;
}

// Sends byteCount bytes from the start of data in one command. The status is returned without a
// line for a failure, so the caller has to report it.
int SSDCoreSCSI::dlKRVBios(PlatformDevice* dev, const uint8_t* data, uint32_t byteCount, uint32_t offset,
                           LogCallback log) {
    log = klog::orSilent(log);
    log(3, "SSDCoreSCSI::dlKRVBios byte count: %d, offset: %d\n", static_cast<int>(byteCount),
        static_cast<int>(offset));
    if (!data) return refuseNull(log, "SSDCoreSCSI::dlKRVBios");
    log(3, "SSDCoreSCSI::dlKRVBios - create cdb and data buffer\n");
    log(3, "SSDCoreSCSI::dlKRVBios - set cdb params\n");
    const ScsiCommand c = kscsi::krvBiosWrite(byteCount);
    log(3, "SSDCoreSCSI::dlKRVBios - call platform_do_scsi_cmd\n");
    return send(dev, c, data, log);
}

// Clears info, reads a full sector into a local page and copies only the leading
// KRV_BIOS_INFO_SIZE bytes. Unlike GetTorrandRevision, which keeps the caller's old bytes, a
// failed command leaves info zero here.
int SSDCoreSCSI::getKRVBiosInfo(PlatformDevice* dev, uint8_t* info, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "SSDCoreSCSI::getKRVBiosInfo - data size: %d\n", static_cast<int>(kata::ATA_SECTOR));
    if (!info) return refuseNull(log, "SSDCoreSCSI::getKRVBiosInfo");
    log(3, "SSDCoreSCSI::getKRVBiosInfo - create cdb and data buffer\n");
    std::memset(info, 0, kscsi::KRV_BIOS_INFO_SIZE);
    // Needed because the command transfers a whole sector, while info is only cleared and filled
    // for KRV_BIOS_INFO_SIZE bytes.
    uint8_t page[kata::ATA_SECTOR] = {};
    log(3, "SSDCoreSCSI::getKRVBiosInfo - set cdb params\n");
    const ScsiCommand c = kscsi::krvBiosInfo();
    log(3, "SSDCoreSCSI::getKRVBiosInfo - call platform_do_scsi_cmd\n");
    const int status = send(dev, c, page, log);
    if (status == STATUS_SUCCESS) std::memcpy(info, page, kscsi::KRV_BIOS_INFO_SIZE);
    return status;
}

// Sends one piece of an image: length bytes at data, meant for the given offset. The offset is not
// added to data, so the caller advances both from piece to piece. Command failures are returned
// without a log line.
int SSDCoreSCSI::dlZeltoFW(PlatformDevice* dev, const uint8_t* data, uint32_t length, uint32_t offset,
                           LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDCoreSCSI::dlZeltoFW. Data length: %d, offset: %d\n", static_cast<int>(length),
        static_cast<int>(offset));
    if (!data) return refuseNull(log, "SSDCoreSCSI::dlZeltoFW");
    // WRITE BUFFER carries both in 24 bits (SPC-4 6.49); a wider value would send a
    // different length than the CDB names.
    if (length > kscsi::ZELTO_MAX_FIELD || offset > kscsi::ZELTO_MAX_FIELD) {
        // The largest 24-bit value is 16777215. A length of 16777216 would appear as 0 in the CDB
        // while the platform was told to move the full amount, so it is refused before a command
        // is built.
        log(0, "SSDCoreSCSI::dlZeltoFW: invalid parameter, length or offset above 24 bits\n");
        return STATUS_INVALID_PARAMETER;
    }
    log(3, "SSDCoreSCSI::dlZeltoFW - create cdb and data buffer\n");
    log(3, "SSDCoreSCSI::dlZeltoFW - set cdb params\n");
    const ScsiCommand c = kscsi::zeltoWriteBuffer(length, offset);
    log(3, "SSDCoreSCSI::dlZeltoFW - call platform_do_scsi_cmd\n");
    return send(dev, c, data, log);
}

// Drives abort the other SMART commands while SMART is disabled, and the page reads below do not
// send this first, so the caller does.
int SSDCoreSCSI::SMARTEnable(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    const int status = send(dev, kscsi::smartEnable(), nullptr, log);
    if (status != STATUS_SUCCESS) log(0, "SCSI SMARTReadData: Failed to enable SMART\n");
    return status;
}

// Reads the 512-byte page of attribute values through the bridge. data must hold the whole page,
// as there is no length parameter.
int SSDCoreSCSI::SMARTReadAttributes(PlatformDevice* dev, uint8_t* data, LogCallback log) {
    log = klog::orSilent(log);
    if (!data) return refuseNull(log, "SSDCoreSCSI::SMARTReadAttributes");
    std::memset(data, 0, kata::ATA_SECTOR);
    const int status = send(dev, kscsi::smartReadAttributes(), data, log);
    if (status != STATUS_SUCCESS) log(0, "SCSI SMARTReadData: Failed to read SMART attributes\n");
    return status;
}

// Reads the threshold page in the same way. Its entries are matched with those of
// SMARTReadAttributes by attribute ID, so a caller judging drive health needs both pages.
int SSDCoreSCSI::SMARTReadThresholds(PlatformDevice* dev, uint8_t* data, LogCallback log) {
    log = klog::orSilent(log);
    if (!data) return refuseNull(log, "SSDCoreSCSI::SMARTReadThresholds");
    std::memset(data, 0, kata::ATA_SECTOR);
    const int status = send(dev, kscsi::smartReadThresholds(), data, log);
    if (status != STATUS_SUCCESS) log(0, "SCSI SMARTReadData: Failed to read SMART thresholds\n");
    return status;
}
