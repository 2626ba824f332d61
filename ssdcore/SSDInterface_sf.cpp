// SMART log services and the SandForce SCT diagnostic exchange: a key sector written to
// SMART log 0xE0 names the action, reading log 0xE0 gives the SCT status page, and log
// 0xE1 carries the action's data.
#include <cstring>

#include "ssdcore/SFUtil.h"
#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"

namespace {

constexpr uint8_t kSctKeyLog = 0xE0;   // key sector (write), SCT status (read)
constexpr uint8_t kSctDataLog = 0xE1;  // data of the action
constexpr uint16_t kSectorSize = 512;
constexpr uint16_t kActionDiagInfo = 0xC000;
constexpr uint16_t kActionDiagLock = 0xC001;
constexpr uint16_t kActionFormatData = 0xC003;
constexpr uint8_t kFunctionRelock = 0, kFunctionUnlock = 1;

// The PCIe-SATA bridge component through which the drive behind it is addressed, or null.
const VendorComponent* bridgeChip(const VendorData* vd, VendorComponent* scratch) {
    if (!vd) return nullptr;
    if (SSDInterface::getVendorComponent(vd, COMPONENT_PCIE_BRIDGE, scratch) != STATUS_SUCCESS) return nullptr;
    return scratch->familyValue() == 1 ? scratch : nullptr;
}

void setAction(uint8_t* sector, uint16_t action) {
    sector[0] = static_cast<uint8_t>(action & 0xFF);
    sector[1] = static_cast<uint8_t>(action >> 8);
}

bool diagUnlocked(const uint8_t* info) {
    return info[SF_DIAG_UNLOCKED_OFFSET] != 0 || info[SF_DIAG_UNLOCKED_OFFSET + 1] != 0;
}

}  // namespace

int SSDInterface::smartReadLog(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t logAddress,
                               uint8_t* data, uint16_t length, LogCallback log) {
    if (data) std::memset(data, 0, length);
    VendorComponent scratch;
    const VendorComponent* chip = bridgeChip(vd, &scratch);
    const kroute::Messages m{"SSDInterface::smartReadLog - Failed to open device.\n",
                             "SSDInterface::smartReadLog - Failed to get bus type\n"};
    return kroute::routedCall(
        devicePath, m, log,
        [&](PlatformDevice* dev) { return SSDCoreSATA::SMARTReadLog(dev, logAddress, data, length, log); },
        [&](PlatformDevice* dev) {
            return SSDCoreSCSI::SMARTReadLog(dev, chip, chip ? port : 0, logAddress, data, length, log);
        });
}

int SSDInterface::smartWriteLog(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t logAddress,
                                const uint8_t* data, uint16_t length, LogCallback log) {
    VendorComponent scratch;
    const VendorComponent* chip = bridgeChip(vd, &scratch);
    const kroute::Messages m{"SSDInterface::smartWriteLog - Failed to open device.\n",
                             "SSDInterface::smartWriteLog - Failed to get bus type\n"};
    return kroute::routedCall(
        devicePath, m, log,
        [&](PlatformDevice* dev) { return SSDCoreSATA::SMARTWriteLog(dev, logAddress, data, length, log); },
        [&](PlatformDevice* dev) {
            return SSDCoreSCSI::SMARTWriteLog(dev, chip, chip ? port : 0, logAddress, data, length, log);
        });
}

int SSDInterface::sctCheckStatus(const char* devicePath, const VendorData* vd, uint8_t port, LogCallback log) {
    log = klog::orSilent(log);
    uint8_t page[kSectorSize];
    const int status = smartReadLog(devicePath, vd, port, kSctKeyLog, page, sizeof page, log);
    if (status != STATUS_SUCCESS) return status;
    // SCT status page (ACS-2 8.3.2): format version, device state, extended status.
    if (page[0] != 3) {
        log(0, "SSDInterface::sctCheckStatus: invalid sct version\n");
        return STATUS_SCT_ERROR;
    }
    if (page[10] != 0 || page[14] == 0) return STATUS_SUCCESS;
    log(0, "SSDInterface::sctCheckStatus: sct error %d\n", page[14]);
    return STATUS_SCT_ERROR;
}

int SSDInterface::GetSFDiagInfo(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t* out,
                                LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDInterface::GetSFDiagInfo\n");
    if (!out) return STATUS_INVALID_PARAMETER;
    std::memset(out, 0, SF_DIAG_INFO_SIZE);
    setAction(out, kActionDiagInfo);
    int status = smartWriteLog(devicePath, vd, port, kSctKeyLog, out, kSectorSize, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::GetSFDiagInfo failed write, status = %d\n", STATUS_IOCTL_FAILED);
        std::memset(out, 0, SF_DIAG_INFO_SIZE);
        return STATUS_IOCTL_FAILED;
    }
    status = sctCheckStatus(devicePath, vd, port, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::GetSFDiagInfo failed write check, status = %d\n", status);
        std::memset(out, 0, SF_DIAG_INFO_SIZE);
        return status;
    }
    status = smartReadLog(devicePath, vd, port, kSctDataLog, out, kSectorSize, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDCoreSata::GetSFDiagInfo failed read, status = %d\n", status);
        return status;
    }
    status = sctCheckStatus(devicePath, vd, port, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::GetSFDiagInfo failed read check, status = %d\n", status);
        std::memset(out, 0, SF_DIAG_INFO_SIZE);
    }
    return status;
}

int SSDInterface::sfDiagUnlock(const char* devicePath, const VendorData* vd, uint8_t port, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDInterface::sfDiagUnlock\n");
    log(3, "sfDiagUnlock sending GetSFDiagInfo\n");
    uint8_t sector[SF_DIAG_INFO_SIZE];
    int status = GetSFDiagInfo(devicePath, vd, port, sector, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagUnlock failed GetSFDiagInfo\n");
        return status;
    }
    // The answer to the drive's challenge; nothing is sent when no key is available.
    if (SFUtil::encryptChallenge(sector + SF_DIAG_CHALLENGE_OFFSET, SF_DIAG_CHALLENGE_SIZE,
                                 SF_UNLOCK_KEY_INDEX) != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagUnlock: unlock key not available\n");
        return STATUS_UNLOCK_FAILED;
    }
    log(3, "DiagUnlock sending DiagUnlock command\n");
    setAction(sector, kActionDiagLock);
    sector[2] = kFunctionUnlock;
    status = smartWriteLog(devicePath, vd, port, kSctKeyLog, sector, kSectorSize, log);
    explicit_bzero(sector + SF_DIAG_CHALLENGE_OFFSET, SF_DIAG_CHALLENGE_SIZE);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagUnlock failed to issue unlock command.\n");
        return status;
    }
    status = sctCheckStatus(devicePath, vd, port, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagUnlock failed write check, status = %d\n", status);
        return status;
    }
    status = GetSFDiagInfo(devicePath, vd, port, sector, log);
    if (status != STATUS_SUCCESS) {
        log(0, "sfDiagUnlock failed to check unlock\n");
        return status;
    }
    if (diagUnlocked(sector)) return STATUS_SUCCESS;
    log(0, "SSDInterface::sfDiagUnlock: unlock was unsuccessful\n");
    return STATUS_UNLOCK_FAILED;
}

int SSDInterface::sfDiagRelock(const char* devicePath, const VendorData* vd, uint8_t port, LogCallback log) {
    log = klog::orSilent(log);
    log(3, "Entering SSDInterface::sfDiagRelock\n");
    uint8_t sector[SF_DIAG_INFO_SIZE];
    int status = GetSFDiagInfo(devicePath, vd, port, sector, log);
    if (status != STATUS_SUCCESS) {
        log(0, "sfDiagRelock failed GetSFDiagInfo\n");
        return status;
    }
    if (!diagUnlocked(sector)) {
        log(3, "sfDiagRelock: device already locked\n");
        return STATUS_SUCCESS;
    }
    setAction(sector, kActionDiagLock);
    sector[2] = kFunctionRelock;
    status = smartWriteLog(devicePath, vd, port, kSctKeyLog, sector, kSectorSize, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagRelock failed to issue unlock command.\n");
        return status;
    }
    status = sctCheckStatus(devicePath, vd, port, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagRelock failed write check, status = %d\n", status);
        return status;
    }
    log(3, "sfDiagRelock sending GetSFDiagInfo\n");
    status = GetSFDiagInfo(devicePath, vd, port, sector, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::sfDiagRelock failed GetSFDiagInfo\n");
        return status;
    }
    if (!diagUnlocked(sector)) return STATUS_SUCCESS;
    log(0, "SSDInterface::sfDiagRelock failed to re-lock\n");
    return STATUS_RELOCK_FAILED;
}

int SSDInterface::getSFFormatData(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t* out,
                                  LogCallback log) {
    log = klog::orSilent(log);
    if (!out) return STATUS_INVALID_PARAMETER;
    std::memset(out, 0, SF_FORMAT_DATA_SIZE);
    int status = sfDiagUnlock(devicePath, vd, port, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getSFFormatData: Failed to diag unlock\n");
        return status;
    }
    uint8_t sector[kSectorSize] = {};
    setAction(sector, kActionFormatData);
    status = smartWriteLog(devicePath, vd, port, kSctKeyLog, sector, kSectorSize, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getSFFormatData: smart write failed");
    } else {
        status = smartReadLog(devicePath, vd, port, kSctDataLog, sector, kSectorSize, log);
        if (status != STATUS_SUCCESS) log(0, "getSFFormatData: smart read failed");
    }
    // Re-lock whatever happened in between: the diagnostic interface is not left open.
    const int relock = sfDiagRelock(devicePath, vd, port, log);
    if (relock != STATUS_SUCCESS) log(0, "getSFFormatData: Failed to diag relock\n");
    if (status != STATUS_SUCCESS) return status;
    if (relock != STATUS_SUCCESS) return relock;
    std::memcpy(out, sector, SF_FORMAT_DATA_SIZE);
    return STATUS_SUCCESS;
}
