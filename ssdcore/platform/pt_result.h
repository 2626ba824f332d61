// Verdicts of a pass-through request the operating system carried out: from the
// SCSI status, the transport status and the sense bytes to a drive-core status and
// its log lines. OS-neutral (no descriptors, no ioctl types), so the same rules hold
// for real and simulated devices and are tested over recorded sense data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/log_callback.h"
#include "ssdcore/platform/machine.h"

namespace kplatform {

constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t SCSI_STATUS_BUSY = 0x08;
// driver_status of sg_io_hdr: DRIVER_SENSE only says that sense data came back.
constexpr uint16_t SG_DRIVER_SENSE = 0x08;

constexpr uint8_t ATA_STATUS_ERR = 0x01;
constexpr uint8_t ATA_STATUS_DRQ = 0x08;
constexpr uint8_t ATA_STATUS_BSY = 0x80;

// True when the host adapter or the driver reports a failure (anything but DID_OK,
// and a driver status other than none or DRIVER_SENSE; suggestion bits ignored).
bool transportFailed(uint16_t hostStatus, uint16_t driverStatus);

// SCSI command (transport OK): 0, 2 (status neither GOOD nor CHECK CONDITION),
// 5 (CHECK CONDITION with error sense) or 37 (ATA Status with ERR or DRQ).
// sense: the zero-filled sense area, senseLen bytes (32 for the pass-through).
int scsiCommandResult(uint8_t scsiStatus, const uint8_t* sense, size_t senseLen, const uint8_t* cdb,
                      size_t cdbLen, LogCallback log);

// ATA command sent as ATA PASS-THROUGH with CK_COND (ioctl accepted): 0, 7 (not
// carried out: transport error, other SCSI status, failure without ATA registers, an
// error sense key with a Status that shows no ERR, except libata's DRQ answer to a
// PIO Data-In success), 36 (refused by the translation layer as an invalid field) or
// 37 (Status ERR). pioDataIn: the command was sent with the PIO Data-In protocol.
// who names the routine in the lines this adds ("platform_do_ata_cmd").
int ataCommandResult(const SgIoResult& res, const uint8_t* sense, size_t senseLen, bool pioDataIn, const char* who,
                     LogCallback log);

}  // namespace kplatform
