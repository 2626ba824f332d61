// Verdicts of completed pass-through requests, see pt_result.h.
#include "ssdcore/platform/pt_result.h"

#include <cstdio>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/sat_cdb.h"
#include "ssdcore/platform/sense_parse.h"

namespace kplatform {
namespace {

constexpr uint8_t ATA_DOWNLOAD_MICROCODE = 0x92;
constexpr uint8_t ATA_VENDOR_FE = 0xFE;
constexpr uint8_t ASC_INVALID_FIELD_IN_CDB = 0x24;

bool isAtaPassThrough(const uint8_t* cdb, size_t cdbLen) {
    return cdbLen > 0 && (cdb[0] == SAT_ATA_PASS_THROUGH_16 || cdb[0] == SAT_ATA_PASS_THROUGH_12);
}

// Two lines of sixteen "%02X " items.
void dumpSense(const uint8_t* sense, size_t senseLen, LogCallback log) {
    for (size_t line = 0; line < 2; ++line) {
        char text[16 * 3 + 1];
        for (size_t i = 0; i < 16; ++i) {
            const size_t at = line * 16 + i;
            std::snprintf(text + i * 3, 4, "%02X ", at < senseLen ? sense[at] : 0);
        }
        log(0, "%s\n", text);
    }
    log(0, "\n");
}

// A sense key that reports a failure (SAT-3: a completed command with CK_COND answers
// NO SENSE or RECOVERED ERROR).
bool errorSenseKey(uint8_t key) { return key != SENSE_KEY_NO_SENSE && key != SENSE_KEY_RECOVERED_ERROR; }

// A PIO Data-In success whose registers libata took from the PIO Setup FIS (AHCI): DRQ
// is still set, so libata answers ABORTED COMMAND although the data came in whole.
bool pioSetupStatus(const SenseInfo& si) {
    const auto busyOrDrq = static_cast<uint8_t>(si.regs.status & (ATA_STATUS_BSY | ATA_STATUS_DRQ));
    return si.key == SENSE_KEY_ABORTED_COMMAND && busyOrDrq == ATA_STATUS_DRQ;
}

}  // namespace

bool transportFailed(uint16_t hostStatus, uint16_t driverStatus) {
    const uint16_t driver = driverStatus & 0x0F;
    return hostStatus != 0 || (driver != 0 && driver != SG_DRIVER_SENSE);
}

int scsiCommandResult(uint8_t scsiStatus, const uint8_t* sense, size_t senseLen, const uint8_t* cdb,
                      size_t cdbLen, LogCallback log) {
    log = klog::orSilent(log);
    auto cdbByte = [&](size_t i) -> unsigned { return i < cdbLen ? cdb[i] : 0u; };
    const bool ataPt = isAtaPassThrough(cdb, cdbLen);
    const SenseInfo si = parseSense(sense, senseLen, ataPt);

    if (scsiStatus != SCSI_STATUS_GOOD) {
        if (scsiStatus != SCSI_STATUS_CHECK_CONDITION) {
            log(3, "SCSI: bad status: 0x%x\n", static_cast<unsigned>(scsiStatus));
            return STATUS_SCSI_BAD_STATUS;
        }
        log(0, "Check condition! cmd %02X(%02X), sense data:-\n", cdbByte(0), cdbByte(14));
        dumpSense(sense, senseLen, log);

        const unsigned key = si.key, asc = si.asc, ascq = si.ascq;
        const bool ptInfo = key == SENSE_KEY_RECOVERED_ERROR && asc == ASC_ATA_PT_INFO && ascq == ASCQ_ATA_PT_INFO;
        if (si.format == SenseFormat::Fixed) {
            if (key == SENSE_KEY_NO_SENSE) {
                const bool pt16 = cdbByte(0) == SAT_ATA_PASS_THROUGH_16;
                if (pt16 && cdbByte(14) == ATA_DOWNLOAD_MICROCODE) {
                    log(0, "SCSI IO Error(3). SK: %x, ASC: %x, ASCQ: %x\n", 0u, asc, ascq);
                    return STATUS_SCSI_CHECK_CONDITION;
                }
                if (pt16 && cdbByte(14) == ATA_VENDOR_FE && cdbByte(4) == 4) {
                    log(0, "SCSI IO Error(2). SK: %x, ASC: %x, ASCQ: %x\n", key, asc, ascq);
                    return STATUS_SCSI_CHECK_CONDITION;
                }
            } else if (!ptInfo) {
                log(0, "SCSI IO Error. SK: %x, ASC: %x, ASCQ: %x\n", key, asc, ascq);
                return STATUS_SCSI_CHECK_CONDITION;
            }
        } else if (si.format == SenseFormat::Descriptor) {
            if (key != SENSE_KEY_NO_SENSE && !ptInfo) {
                log(0, "SCSI IO Error. SK: %x, ASC: %x, ASCQ: %x\n", key, asc, ascq);
                return STATUS_SCSI_CHECK_CONDITION;
            }
        } else {
            log(0, "unexpected response code %02X\n", static_cast<unsigned>(si.responseCode));
        }
    }

    // ATA Status and Error from whichever sense came back; zero without registers.
    const uint8_t status = si.hasAtaRegs() ? si.regs.status : 0;
    const uint8_t error = si.hasAtaRegs() ? si.regs.error : 0;
    if (status & (ATA_STATUS_ERR | ATA_STATUS_DRQ)) {
        // The ATA command sits in byte 14 of the 16-byte CDB and in byte 9 of the 12-byte one.
        const unsigned op = cdbByte(0) == SAT_ATA_PASS_THROUGH_16 ? cdbByte(14) : cdbByte(9);
        log(0, "ATA P/T I/O error, ata_op=0x%02x ata_status=0x%02x ata_error=0x%02x\n", op,
            static_cast<unsigned>(status), static_cast<unsigned>(error));
        return STATUS_ATA_ERROR;
    }
    return STATUS_SUCCESS;
}

int ataCommandResult(const SgIoResult& res, const uint8_t* sense, size_t senseLen, bool pioDataIn, const char* who,
                     LogCallback log) {
    log = klog::orSilent(log);
    if (transportFailed(res.hostStatus, res.driverStatus)) {
        log(0, "%s: transport error, host status 0x%x, driver status 0x%x\n", who,
            static_cast<unsigned>(res.hostStatus), static_cast<unsigned>(res.driverStatus));
        return STATUS_ATA_IOCTL_FAILED;
    }
    if (res.status != SCSI_STATUS_GOOD && res.status != SCSI_STATUS_CHECK_CONDITION) {
        log(0, "%s: SCSI status 0x%x\n", who, static_cast<unsigned>(res.status));
        return STATUS_ATA_IOCTL_FAILED;
    }

    const SenseInfo si = parseSense(sense, senseLen, true);
    if (si.hasAtaRegs()) {
        log(3, "%s: %s sense, status 0x%02x error 0x%02x\n", who, ataRegLayoutName(si.layout),
            static_cast<unsigned>(si.regs.status), static_cast<unsigned>(si.regs.error));
        if (si.regs.status & ATA_STATUS_ERR) {
            log(0, "ATA status: 0x%02x error: 0x%02x\n", static_cast<unsigned>(si.regs.status),
                static_cast<unsigned>(si.regs.error));
            return STATUS_ATA_ERROR;
        }
        if (res.status == SCSI_STATUS_CHECK_CONDITION && errorSenseKey(si.key) && !(pioDataIn && pioSetupStatus(si))) {
            // The translation layer failed the command (libata: time-out, HSM violation,
            // bus error) though Status shows no ERR: the command was not carried out.
            log(0, "%s: command failed without ATA error, status 0x%02x, SK: %x, ASC: %x, ASCQ: %x\n", who,
                static_cast<unsigned>(si.regs.status), static_cast<unsigned>(si.key),
                static_cast<unsigned>(si.asc), static_cast<unsigned>(si.ascq));
            return STATUS_ATA_IOCTL_FAILED;
        }
        return STATUS_SUCCESS;
    }
    if (res.status == SCSI_STATUS_GOOD) {
        // A translation layer that ignores CK_COND: done, but no registers to look at.
        log(3, "%s: no ATA registers returned\n", who);
        return STATUS_SUCCESS;
    }
    if (si.format != SenseFormat::Fixed && si.format != SenseFormat::Descriptor) {
        log(0, "%s: check condition without sense data (response code %02X)\n", who,
            static_cast<unsigned>(si.responseCode));
        return STATUS_ATA_IOCTL_FAILED;
    }

    const unsigned key = si.key, asc = si.asc, ascq = si.ascq;
    if (si.layout == AtaRegLayout::Unknown && si.key != SENSE_KEY_ILLEGAL_REQUEST)
        log(0, "%s: ATA registers cannot be told from fixed-format sense, SK: %x, ASC: %x, ASCQ: %x\n", who, key,
            asc, ascq);
    switch (si.key) {
        case SENSE_KEY_NO_SENSE:
        case SENSE_KEY_RECOVERED_ERROR:
            // Completed without an error sense; the Status itself is not known.
            log(1, "%s: completed without ATA status, SK: %x, ASC: %x, ASCQ: %x\n", who, key, asc, ascq);
            return STATUS_SUCCESS;
        case SENSE_KEY_ILLEGAL_REQUEST:
            // The translation layer refused the CDB; the device never saw the command.
            log(0, "%s: command refused, SK: %x, ASC: %x, ASCQ: %x\n", who, key, asc, ascq);
            return si.asc == ASC_INVALID_FIELD_IN_CDB ? STATUS_ATA_INVALID_REQUEST : STATUS_ATA_IOCTL_FAILED;
        default:
            log(0, "%s: command failed without ATA status, SK: %x, ASC: %x, ASCQ: %x\n", who, key, asc, ascq);
            return STATUS_ATA_IOCTL_FAILED;
    }
}

}  // namespace kplatform
