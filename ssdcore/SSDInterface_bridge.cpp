// Bridge services: the PCIe-SATA bridge's BIOS information and BIOS write, and the SAS
// bridge's firmware write. All three go through the SCSI command set.
#include <cstdio>
#include <cstring>

#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/maker_data.h"

namespace {

// Compared with familyValue() of both the PCIe and the SAS bridge component; a bridge of another
// family gets no command from this code.
constexpr uint16_t kSupportedBridgeFamily = 1;
// dlKRVBios names the blocks in the 8-bit Count register (0 = 256).
constexpr uint32_t kBiosBlock = 512;
// With 512-byte blocks the largest image is 256 * 512 = 131072 bytes.
constexpr uint32_t kBiosMaxBlocks = 256;
// The image names the board variant it is built for in the u16 at bytes 34-35.
constexpr size_t kBiosImageIdentifierOffset = 34;

// Callers may pass a null callback, so progress goes through this check instead of calling the
// pointer directly.
void report(ProgressCallback progress, float percent) {
    if (progress) progress(percent);
}

// The identifier a board without one takes for its model, or null.
const char* identifierForModel(const char* model40) {
    // All 40 bytes are compared, so padding counts as part of the model and the caller's buffer
    // must hold at least 40 readable bytes. The first matching row wins.
    for (const auto& row : kmaker::kBiosIdentifiers)
        if (std::memcmp(row.model, model40, 40) == 0) return row.identifier;
    return nullptr;
}

}  // namespace

// With null readings, the IDENTIFY data is read from the drive whenever the fallback needs it, and
// is not kept for the caller.
int SSDInterface::getPCIeBridgeFWInfo(const char* devicePath, BiosInfo* info, const VendorData* vd,
                                      LogCallback log) {
    return getPCIeBridgeFWInfo(devicePath, info, vd, nullptr, log);
}

// Reads the BIOS information over SCSI and, if it holds no identifier, fills one in from the model
// table. The readings argument is an optional cache of IDENTIFY data, both used and filled here.
int SSDInterface::getPCIeBridgeFWInfo(const char* devicePath, BiosInfo* info, const VendorData* vd,
                                      DriveReadings* readings, LogCallback log) {
    log = klog::orSilent(log);
    if (!info || !vd) {
        log(0, "SSDInterface::getPCIeBridgeFWInfo - invalid parameter\n");
        return STATUS_INVALID_PARAMETER;
    }
    // Cleared before the bridge checks, so a caller that gets an error from them sees zeros and
    // not its old contents.
    std::memset(info, 0, sizeof *info);
    VendorComponent bridge;
    if (getVendorComponent(vd, COMPONENT_PCIE_BRIDGE, &bridge) != STATUS_SUCCESS) {
        log(0, "SSDInterface::getPCIeBridgeFWInfo - No PCIe-sata bridge found, exiting\n");
        return STATUS_IO_ERROR;
    }
    if (bridge.familyValue() != kSupportedBridgeFamily) return STATUS_DEV_NOT_SUPPORTED;

    const kroute::Messages m{"SSDInterface::getPCIeBridgeFWInfo - Failed to open device.\n",
                             "SSDInterface::getPCIeBridgeFWInfo - Failed to get bus type\n"};
    const int status = kroute::routedCall(
        devicePath, m, log,
        [&](PlatformDevice*) {
            log(0, "SSDInterface::getPCIeBridgeFWInfo - Incorrect bus type used. Only SCSI supported.\n");
            return static_cast<int>(STATUS_DEV_NOT_SUPPORTED);
        },
        [&](PlatformDevice* dev) {
            // The command writes straight into the struct, so the layout of BiosInfo has to match
            // the bytes it delivers.
            return SSDCoreSCSI::getKRVBiosInfo(dev, reinterpret_cast<uint8_t*>(info), log);
        });
    if (status != STATUS_SUCCESS || info->hasIdentifier()) return status;

    // No identifier programmed: the board takes the one of its model, if the table has it.
    IdentifyData id;
    // Data the caller already holds saves a command to the drive; otherwise a successful read is
    // stored below for later calls.
    if (readings && readings->haveIdentify) {
        id = readings->identify;
    } else if (getIdentifyData(devicePath, &id, log) != STATUS_SUCCESS) {
        // Not an error: the BIOS information itself was read, and only the identifier stays as the
        // board gave it.
        log(1, "SSDInterface::getPCIeBridgeFWInfo - could not get IDENTIFY data.");
        return STATUS_SUCCESS;
    } else if (readings) {
        readings->identify = id;
        readings->haveIdentify = true;
    }
    char model[MODEL_STR_SIZE] = {};
    SSDUtil::getModelStr(&id, model, log);
    // A model without a table row also ends in success, with the identifier unchanged.
    if (const char* ident = identifierForModel(model)) std::memcpy(info->identifier, ident, BIOS_IDENTIFIER_LEN);
    return STATUS_SUCCESS;
}

// Checks the image against the board before writing it. Progress is 0 at entry, 50 just before the
// write and 100 after it; a failed check returns with progress still at 0.
int SSDInterface::dlPCIeBridgeFW(const char* devicePath, const uint8_t* image, uint32_t length, uint32_t offset,
                                 const VendorData* vd, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    report(progress, 0);
    if (!image || !vd) {
        log(0, "SSDInterface::dlPCIeBridgeFW - invalid parameter\n");
        return STATUS_INVALID_PARAMETER;
    }
    VendorComponent bridge;
    if (getVendorComponent(vd, COMPONENT_PCIE_BRIDGE, &bridge) != STATUS_SUCCESS) {
        log(0, "SSDInterface::dlPCIeBridgeFW - No PCIe-sata bridge found, exiting\n");
        return STATUS_IO_ERROR;
    }
    if (bridge.familyValue() != kSupportedBridgeFamily) return STATUS_DEV_NOT_SUPPORTED;
    // One command carries the whole image, and its Count names whole blocks: any other
    // size would flash part of the image.
    if (length == 0 || length % kBiosBlock != 0 || length / kBiosBlock > kBiosMaxBlocks) {
        log(0, "dlPCIeBridgeFW: invalid BIOS image size: %u\n", static_cast<unsigned>(length));
        return STATUS_FIRMWARE_INVALID;
    }

    BiosInfo info;
    // This includes the model table fallback, so a board without a programmed identifier can still
    // be matched to an image.
    int status = getPCIeBridgeFWInfo(devicePath, &info, vd, log);
    if (status != STATUS_SUCCESS) {
        log(0, "dlPCIeBridgeFW: Could not get existing bios info\n");
        return status;
    }
    char imageIdent[8];
    // The low byte comes first: bytes 0x34 0x12 give 0x1234 and the text "1234". Hex letters come
    // out in lower case, and the comparison below is case-sensitive.
    std::snprintf(imageIdent, sizeof imageIdent, "%04x",
                  static_cast<unsigned>(image[kBiosImageIdentifierOffset] |
                                        image[kBiosImageIdentifierOffset + 1] << 8));
    if (std::memcmp(imageIdent, info.identifier, BIOS_IDENTIFIER_LEN) != 0) {
        log(0, "dlPCIeBridgeFW: BIOS mismatch. f:%.4s, d%.4s\n", imageIdent,
            reinterpret_cast<const char*>(info.identifier));
        return STATUS_FIRMWARE_INVALID;
    }

    const kroute::Messages m{"SSDInterface::dlPCIeBridgeFW - Failed to open device.\n",
                             "SSDInterface::dlPCIeBridgeFW - Failed to get bus type\n"};
    bool reached = false;  // the device opened and told its bus
    status = kroute::routedCall(
        devicePath, m, log,
        [&](PlatformDevice*) {
            reached = true;
            log(0, "SSDInterface::dlPCIeBridgeFW - Incorrect bus type used. Only SCSI supported.\n");
            return static_cast<int>(STATUS_DEV_NOT_SUPPORTED);
        },
        [&](PlatformDevice* dev) {
            reached = true;
            report(progress, 50);
            return SSDCoreSCSI::dlKRVBios(dev, image, length, offset, log);
        },
        [&](PlatformDevice*) {
            reached = true;
            return static_cast<int>(STATUS_DEV_NOT_SUPPORTED);
        });
    // Also sent when the write failed or the bus was refused, so 100 means finished and only the
    // status tells success. If the open failed, progress stays at 0.
    if (reached) report(progress, 100);
    return status;
}

// Unlike the PCIe path, this compares no identifier and applies no size rule of its own; length
// and offset go down as given.
int SSDInterface::dlSASBridgeFW(const char* devicePath, const uint8_t* image, uint32_t length, uint32_t offset,
                                const VendorData* vd, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    report(progress, 0);
    log(3, "SSDInterface::dlSASBridgeFW - entering\n");
    if (!image || !vd) {
        log(0, "SSDInterface::dlSASBridgeFW - invalid parameter\n");
        return STATUS_INVALID_PARAMETER;
    }
    VendorComponent bridge;
    if (getVendorComponent(vd, COMPONENT_SAS_BRIDGE, &bridge) != STATUS_SUCCESS) {
        log(0, "SSDInterface::dlSASBridgeFW - No SAS bridge found, exiting\n");
        return STATUS_IO_ERROR;
    }
    // Stays the result when the family is not the supported one; that case still reports 100
    // below.
    int status = STATUS_NO_SAS_BRIDGE;
    if (bridge.familyValue() == kSupportedBridgeFamily) {
        log(3, "SSDInterface::dlSASBridgeFW - Zelto-type SAS bridge.\n");
        bool opened = false;
        status = kroute::openedCall(devicePath, "SSDInterface::dlSASBridgeFW - Failed to open device.\n", log,
                                    [&](PlatformDevice* dev) {
                                        opened = true;
                                        log(3, "Calling SSDCoreSCSI::dlSASBridgeFW\n");
                                        report(progress, 50);
                                        return SSDCoreSCSI::dlZeltoFW(dev, image, length, offset, log);
                                    });
        // A device that never opened leaves progress at 0, since nothing was sent.
        if (!opened) return status;
    }
    report(progress, 100);
    return status;
}
