// Controller detection, vendor data and the configuration identifier.
#include <cstdio>
#include <cstring>

#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/SSDUtil_detect.h"
#include "ssdcore/family/family_traits.h"
#include "ssdcore/maker_data.h"

// Finds out which NAND controller a drive has, obtains its vendor-data record and derives the
// configuration identifier from that record. getVendorData takes the record stored in IDENTIFY
// when it validates; otherwise getLegacyVendorData builds one from the type that
// getNANDControllerType detects. getConfigIDStr needs such a record first, because the
// controller's family and variant decide which text is read. A DriveReadings handed through these
// calls spares repeated device reads; the overloads without it pass null. The lookup here returns
// the first component of the wanted type and otherwise leaves out zeroed.
int SSDInterface::getVendorComponent(const VendorData* vd, int type, VendorComponent* out) {
    if (!out) return STATUS_INVALID_PARAMETER;
    std::memset(out, 0, sizeof *out);
    if (!vd) return STATUS_INVALID_PARAMETER;
    // The loop covers the whole array without consulting componentCount. Slots left unused in a
    // synthesized record are all zeros, so they carry type 0.
    for (const auto& c : vd->components) {
        if (c.type == type) {
            *out = c;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_IO_ERROR;
}

namespace {

// The reads the detection steps share, taken from readings when an earlier step of the
// same pass made them. Only successes are kept.
int identifyOf(const char* devicePath, DriveReadings* r, IdentifyData* id, LogCallback log) {
    // The stored block is not tied to devicePath, so one DriveReadings must serve a single drive;
    // reused for a second drive, it would hand back the first one's data. A null r turns the
    // sharing off.
    if (r && r->haveIdentify) {
        *id = r->identify;
        return STATUS_SUCCESS;
    }
    const int status = SSDInterface::getIdentifyData(devicePath, id, log);
    // After a failed read the flag stays clear, so a later step asks the drive again.
    if (status == STATUS_SUCCESS && r) {
        r->identify = *id;
        r->haveIdentify = true;
    }
    return status;
}

int torrandOf(const char* devicePath, DriveReadings* r, uint8_t* pd, LogCallback log) {
    // pd must hold TORRAND_PRIVATE_DATA_SIZE bytes whether the data comes from the readings or
    // from the drive.
    if (r && r->haveTorrand) {
        std::memcpy(pd, r->torrand, TORRAND_PRIVATE_DATA_SIZE);
        return STATUS_SUCCESS;
    }
    const int status = SSDInterface::GetTorrandRevision(devicePath, pd, log);
    if (status == STATUS_SUCCESS && r) {
        std::memcpy(r->torrand, pd, TORRAND_PRIVATE_DATA_SIZE);
        r->haveTorrand = true;
    }
    return status;
}

// The diagnostic page as detection reads it: no vendor data, port 0.
int sfDiagOf(const char* devicePath, DriveReadings* r, uint8_t* diag, LogCallback log) {
    if (r && r->haveSfDiag) {
        std::memcpy(diag, r->sfDiag, SF_DIAG_INFO_SIZE);
        return STATUS_SUCCESS;
    }
    // Detection runs in order to produce vendor data, so there is none to pass yet. getConfigIDStr
    // uses this same read, which lets both share one stored page.
    const int status = SSDInterface::GetSFDiagInfo(devicePath, nullptr, 0, diag, log);
    if (status == STATUS_SUCCESS && r) {
        std::memcpy(r->sfDiag, diag, SF_DIAG_INFO_SIZE);
        r->haveSfDiag = true;
    }
    return status;
}

}  // namespace

int SSDInterface::getVendorData(const char* devicePath, VendorData* out, int* synthesized, LogCallback log) {
    return getVendorData(devicePath, out, synthesized, nullptr, log);
}

int SSDInterface::getLegacyVendorData(const char* devicePath, VendorData* out, LogCallback log) {
    return getLegacyVendorData(devicePath, out, nullptr, log);
}

int SSDInterface::getNANDControllerType(const char* devicePath, NandControllerType* type, LogCallback log) {
    return getNANDControllerType(devicePath, type, nullptr, log);
}

int SSDInterface::getConfigIDStr(const char* devicePath, char* out, const VendorData* vd, LogCallback log) {
    return getConfigIDStr(devicePath, out, vd, nullptr, log);
}

int SSDInterface::getVendorData(const char* devicePath, VendorData* out, int* synthesized, DriveReadings* readings,
                                LogCallback log) {
    log = klog::orSilent(log);
    if (synthesized) *synthesized = 0;
    if (!out) return STATUS_INVALID_PARAMETER;
    std::memset(out, 0, sizeof *out);

    IdentifyData id;
    int status = identifyOf(devicePath, readings, &id, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getVendorData: Failed to get identify data\n");
        return status;
    }
    // Drives of other makers stop here, before their vendor area is interpreted, and out stays
    // zeroed.
    if (!SSDUtil::isKRVDevice(&id, log)) return STATUS_DEV_NOT_SUPPORTED;

    VendorData fromDrive;
    // Copied into a local record so that out stays zero until the signature and CRC have been
    // checked.
    std::memcpy(&fromDrive, id.bytes + kdetect::kVendorAreaOffset, sizeof fromDrive);
    if (SSDUtil::isVendorDataValid(&fromDrive)) {
        log(3, "getVendorData: Vendor data was valid.\n");
        *out = fromDrive;
        // out already holds the record at this point, so a caller that gets
        // STATUS_TOOL_UPDATE_REQUIRED can still look at the version found.
        if (fromDrive.version > VENDOR_DATA_VERSION) {
            log(0, "Drive version is not supported, tool update required\n");
            return STATUS_TOOL_UPDATE_REQUIRED;
        }
        return STATUS_SUCCESS;
    }

    log(3, "getVendorData: Vendor data was NOT valid.\n");
    // Set before the build is attempted, so a 1 here does not mean that out is usable; the
    // returned status tells that.
    if (synthesized) *synthesized = 1;
    // Passing readings on lets the legacy path reuse the IDENTIFY block read above. With null
    // readings IDENTIFY is fetched three times: here, during controller detection and again for
    // the model string.
    status = getLegacyVendorData(devicePath, out, readings, log);
    if (status != STATUS_SUCCESS) log(3, "getVendorData: Could not get legacy vendor data.\n");
    return status;
}

int SSDInterface::getLegacyVendorData(const char* devicePath, VendorData* out, DriveReadings* readings,
                                      LogCallback log) {
    log = klog::orSilent(log);
    if (!out) return STATUS_INVALID_PARAMETER;
    std::memset(out, 0, sizeof *out);

    NandControllerType type = NC_UNKNOWN;
    // Detection comes first because its result selects the family and variant; the model string
    // adds the bridge components afterwards.
    int status = getNANDControllerType(devicePath, &type, readings, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getLegacyVendorData: getNANDControllerType returned status = %d\n", status);
        return status;
    }
    IdentifyData id;
    status = identifyOf(devicePath, readings, &id, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getLegacyVendorData: Failed to get identify data\n");
        return status;
    }
    char model[MODEL_STR_SIZE];
    SSDUtil::getModelStr(&id, model, log);
    // A type that has no family to map to makes the builder return false, with out all zeros.
    if (!kdetect::buildLegacyVendorData(type, model, out)) return STATUS_DEV_NOT_SUPPORTED;
    return STATUS_SUCCESS;
}

// Tries the tests in order and returns at the first that decides: firmware letter and vendor
// string, both from IDENTIFY, then the Torrand private data, then the SandForce diagnostic page.
// The order matters for a drive that would pass two tests, and it puts the extra device reads
// last. Once type has passed the null check, it holds NC_UNKNOWN on every error return.
int SSDInterface::getNANDControllerType(const char* devicePath, NandControllerType* type, DriveReadings* readings,
                                        LogCallback log) {
    log = klog::orSilent(log);
    if (!type) return STATUS_INVALID_PARAMETER;
    *type = NC_UNKNOWN;

    IdentifyData id;
    int status = identifyOf(devicePath, readings, &id, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getNANDControllerType: Failed to get identify data.\n");
        return status;
    }
    if (!SSDUtil::isKRVDevice(&id, log)) {
        log(0, "getNANDControllerType: Got a non-KRV device.\n");
        return STATUS_DEV_NOT_SUPPORTED;
    }
    char model[MODEL_STR_SIZE], fwRev[FWREV_STR_SIZE];
    SSDUtil::getModelStr(&id, model, log);
    SSDUtil::getFWRevStr(&id, fwRev, log);

    // First-generation Torrand with early firmware: told apart by its revision alone.
    if (fwRev[0] == 'E') {
        if (kdetect::modelIs(model, kmaker::kTorrandS2Model)) {
            log(3, "getNANDControllerType: Old Torrand Ostrel S2 detected.\n");
            *type = NC_TORRAND1_EARLY_S2;
        } else {
            log(3, "getNANDControllerType: Old Torrand controller detected.\n");
            *type = NC_TORRAND1_EARLY;
        }
        return STATUS_SUCCESS;
    }

    char vendor[kdetect::kVendorStringSize];
    kdetect::vendorString(&id, vendor);
    switch (kdetect::classifyVendorString(vendor)) {
    case kdetect::VendorStringKind::Panasonic:
        log(0, "getNANDControllerType: Panasonic drive detected - return STATUS_DEV_NOT_SUPPORTED\n");
        return STATUS_DEV_NOT_SUPPORTED;
    case kdetect::VendorStringKind::Qx3:
        *type = kdetect::qx3ProductType(vendor);
        return STATUS_SUCCESS;
    case kdetect::VendorStringKind::Qx2:
        *type = NC_QX2;
        return STATUS_SUCCESS;
    case kdetect::VendorStringKind::Other:
        break;
    }

    uint8_t pd[TORRAND_PRIVATE_DATA_SIZE];
    // A failure here is not an error: the drive may have another controller, so control moves on
    // to the diagnostic page. An unknown first byte does the same.
    if (torrandOf(devicePath, readings, pd, log) == STATUS_SUCCESS) {
        switch (pd[0]) {
        case 'E':
        case 'V':
            log(3, "getNANDControllerType: Torrand controller detected.\n");
            // The two second-generation models are recognised by model string before the letter
            // counts. With neither model, 'E' means NC_TORRAND1, while 'V' is rejected.
            if (kdetect::modelIs(model, kmaker::kTorrand2ModelA))
                *type = NC_TORRAND2_A;
            else if (kdetect::modelIs(model, kmaker::kTorrand2ModelB))
                *type = NC_TORRAND2_B;
            else if (pd[0] == 'E')
                *type = NC_TORRAND1;
            else
                return STATUS_DEV_NOT_SUPPORTED;
            return STATUS_SUCCESS;
        // 'C' and 'R' give separate types here, but buildLegacyVendorData stores the same family
        // and variant for both.
        case 'C': *type = NC_SARVENAL_C; return STATUS_SUCCESS;
        case 'R': *type = NC_SARVENAL_R; return STATUS_SUCCESS;
        default: break;
        }
    }

    uint8_t diag[SF_DIAG_INFO_SIZE];
    status = sfDiagOf(devicePath, readings, diag, log);
    // This is the last probe, so a failure leaves nothing else to try. The read's own status goes
    // to the log and the caller gets STATUS_DEV_NOT_SUPPORTED.
    if (status != STATUS_SUCCESS) {
        log(0, "getNANDControllerType: Could not get SF diag info. Status: %d\n", status);
        log(0, "getNANDControllerType: Could not get NCType\n");
        return STATUS_DEV_NOT_SUPPORTED;
    }
    if (std::memcmp(diag + SF_DIAG_SIGNATURE_OFFSET, kmaker::kSandForceSignature,
                    sizeof kmaker::kSandForceSignature) != 0) {
        log(0, "GetNCType: SF sig mismatch, unsupported drive.\n");
        return STATUS_DEV_NOT_SUPPORTED;
    }
    const char* configId = reinterpret_cast<const char*>(diag + SF_DIAG_CONFIG_ID_OFFSET);
    // The precision of 8 bounds the print, since the text sits inside a binary page and need not
    // end in a zero byte.
    log(3, "Config ID: %.*s\n", 8, configId);
    // The first character alone separates the two generations: an identifier starting with '2'
    // gives NC_SF2, and anything but '1' or '2' is refused.
    if (configId[0] == '1') {
        *type = NC_SF1;
    } else if (configId[0] == '2') {
        *type = NC_SF2;
    } else {
        log(0, "getNANDControllerType: Could not get NCType\n");
        return STATUS_DEV_NOT_SUPPORTED;
    }
    return STATUS_SUCCESS;
}

int SSDInterface::GetTorrandRevision(const char* devicePath, uint8_t* out, LogCallback log) {
    if (!out) {
        klog::orSilent(log)(0, "SSDInterface::GetTorrandRevision - invalid parameter, data NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    // Cleared before the device is opened, so a failed open leaves zeros. The caller's buffer must
    // hold TORRAND_PRIVATE_DATA_SIZE bytes.
    std::memset(out, 0, TORRAND_PRIVATE_DATA_SIZE);
    const kroute::Messages m{"SSDInterface::GetTorrandRevision - Failed to open device.\n",
                             "SSDInterface::GetTorrandRevision - Failed to get bus type\n"};
    return kroute::routedCall(
        devicePath, m, log, [&](PlatformDevice* dev) { return SSDCoreSATA::GetTorrandRevision(dev, out, log); },
        [&](PlatformDevice* dev) { return SSDCoreSCSI::GetTorrandRevision(dev, out, log); });
}

namespace {

// Copies at most n characters of a zero-terminated or n-character text and trims it.
void trimmedCopy(char* dst, const char* src, size_t n) {
    // dst needs n + 1 bytes; the extra zero is the terminator that trim relies on.
    std::memset(dst, 0, n + 1);
    // strnlen stops at n, so a source field without a terminator is not read past its end.
    std::memcpy(dst, src, strnlen(src, n));
    SSDUtil::trim(dst);
}

int torrandPrivateData(const char* devicePath, DriveReadings* readings, uint8_t* pd, LogCallback log) {
    const int status = torrandOf(devicePath, readings, pd, log);
    if (status != STATUS_SUCCESS) log(0, "getConfigIDStr: Could not get torrand private data\n");
    return status;
}

int configIdTorrand1(const char* devicePath, uint32_t variant, char* out, DriveReadings* readings, LogCallback log) {
    IdentifyData id;
    char fwRev[FWREV_STR_SIZE];
    // Variants 1 and 2 take the identifier from the firmware revision alone; variant 3 combines it
    // with the private data, and other values are refused.
    if (variant == 1 || variant == 2) {
        const int status = identifyOf(devicePath, readings, &id, log);
        if (status != STATUS_SUCCESS) {
            log(0, "getConfigIDStr: Could not get identify data\n");
            return status;
        }
        SSDUtil::getFWRevStr(&id, fwRev, log);
        // With a revision of "E1234567", variant 1 gives "E1234" and variant 2 gives "S2E1234".
        std::snprintf(out, CONFIG_ID_SIZE, variant == 2 ? "S2%.5s" : "%.5s", fwRev);
        return STATUS_SUCCESS;
    }
    if (variant != 3) return STATUS_DEV_NOT_SUPPORTED;

    uint8_t pd[TORRAND_PRIVATE_DATA_SIZE];
    int status = torrandPrivateData(devicePath, readings, pd, log);
    if (status != STATUS_SUCCESS) return status;
    log(3, "getConfigIDStr: Torrand pd: %.*s\n", 10, reinterpret_cast<const char*>(pd));
    status = identifyOf(devicePath, readings, &id, log);
    if (status != STATUS_SUCCESS) {
        log(0, "getConfigIDStr: Could not get identify data from torrand drive\n");
        return status;
    }
    SSDUtil::getFWRevStr(&id, fwRev, log);
    // The part before the dot is the major number, so a revision without a dot cannot produce an
    // identifier.
    const char* dot = std::strchr(fwRev, '.');
    if (!dot) {
        log(0, "getConfigIDStr: Torrand fw rev is incorrect\n");
        return STATUS_DEV_NOT_SUPPORTED;
    }
    char major[FWREV_STR_SIZE], config[6];
    // The revision has at most 8 characters before its zero bytes, so the part before the dot and
    // its terminator fit in major.
    trimmedCopy(major, fwRev, static_cast<size_t>(dot - fwRev));
    log(3, "getConfigIDStr: Torrand major: %s\n", major);
    trimmedCopy(config, reinterpret_cast<const char*>(pd), 5);
    // A revision "2.15" and private data starting "EABCD" give "2EABCD". The precisions cap the
    // parts at 2 and 5 characters.
    std::snprintf(out, CONFIG_ID_SIZE, "%.2s%.5s", major, config);
    return STATUS_SUCCESS;
}

int configIdTorrand2(const char* devicePath, uint32_t variant, char* out, DriveReadings* readings, LogCallback log) {
    char id[5] = {};
    unsigned groups[4];
    // extraId writes four characters and no terminator; the fifth byte of id, zeroed above, ends
    // the string.
    kdetect::extraId(variant, id, groups);
    log(3, "ExtraId: ");
    for (unsigned g : groups) log(3, "%02x ", g);
    log(3, " (%06x)\n", variant);

    uint8_t pd[TORRAND_PRIVATE_DATA_SIZE];
    const int status = torrandPrivateData(devicePath, readings, pd, log);
    if (status != STATUS_SUCCESS) return status;
    log(3, "getConfigIDStr: Torrand pd: %.8s, Rom version:%2x\n", reinterpret_cast<const char*>(pd), pd[8]);
    char extra[5], config[6];
    // A group without a digit becomes a zero byte and cuts the text there: groups 10, 40, 1, 2
    // leave just "A".
    trimmedCopy(extra, id, 4);
    trimmedCopy(config, reinterpret_cast<const char*>(pd), 5);
    // Variant 0x28B042 decodes to "AB12", so private data starting "EABCD" gives "AB12EABCD".
    std::snprintf(out, CONFIG_ID_SIZE, "%.4s%.5s", extra, config);
    return STATUS_SUCCESS;
}

}  // namespace

int SSDInterface::getConfigIDStr(const char* devicePath, char* out, const VendorData* vd, DriveReadings* readings,
                                 LogCallback log) {
    log = klog::orSilent(log);
    if (!out) return STATUS_INVALID_PARAMETER;
    std::memset(out, 0, CONFIG_ID_SIZE);

    VendorComponent nand;
    if (getVendorComponent(vd, COMPONENT_NAND_CONTROLLER, &nand) != STATUS_SUCCESS) {
        log(0, "SSDInterface::getConfigIDStr - No NAND-SATA controller found, exiting\n");
        return STATUS_IO_ERROR;
    }
    const uint32_t variant = nand.variant();
    IdentifyData id;
    int status = STATUS_SUCCESS;
    const kfamily::FamilyTraits* traits = kfamily::find(nand.familyValue());
    if (!traits) return STATUS_DEV_NOT_SUPPORTED;
    switch (traits->configId) {
    case kfamily::ConfigIdRule::DiagPage: {
        uint8_t diag[SF_DIAG_INFO_SIZE];
        status = sfDiagOf(devicePath, readings, diag, log);
        if (status != STATUS_SUCCESS) {
            log(0, "getConfigIDStr: Could not get sf diag info\n");
            return status;
        }
        const char* configId = reinterpret_cast<const char*>(diag + SF_DIAG_CONFIG_ID_OFFSET);
        std::memcpy(out, configId, strnlen(configId, CONFIG_ID_SIZE - 1));
        return STATUS_SUCCESS;
    }
    case kfamily::ConfigIdRule::TorrandVariant: return configIdTorrand1(devicePath, variant, out, readings, log);
    case kfamily::ConfigIdRule::TorrandExtraId: return configIdTorrand2(devicePath, variant, out, readings, log);
    case kfamily::ConfigIdRule::VendorPrefix: {
        status = identifyOf(devicePath, readings, &id, log);
        if (status != STATUS_SUCCESS) {
            log(0, "getConfigIDStr: Could not get identify data\n");
            return status;
        }
        char text[9] = {};
        SSDUtil::copyAtaString(text, id.bytes + kdetect::kVendorAreaOffset, 4);
        std::memcpy(out, text, 5);
        return STATUS_SUCCESS;
    }
    case kfamily::ConfigIdRule::VendorString: {
        status = identifyOf(devicePath, readings, &id, log);
        if (status != STATUS_SUCCESS) {
            log(0, "getConfigIDStr: Could not get identify data\n");
            return status;
        }
        char text[kdetect::kVendorStringSize];
        kdetect::vendorString(&id, text);
        std::memcpy(out, text, std::strlen(text));
        return STATUS_SUCCESS;
    }
    }
    return STATUS_DEV_NOT_SUPPORTED;
}
