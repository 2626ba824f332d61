// Reading a drive's record through the drive services: the drive list's steps over one
// pass of shared readings, so that IDENTIFY and the vendor data are asked once.
#include "ops/drive_record.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ssdcore/BiosInfo.h"
#include "ssdcore/InquiryData.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/platform.h"

namespace kops {

namespace {

// 1 when the path is one of the system drives (case-insensitive), 0 when it is not,
// -1 when the list cannot be had.
int systemDriveState(const std::string& path, LogCallback log) {
    char names[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN] = {};
    int count = 0;
    // Failure stays apart from 0 because confirmErase asks one more question for -1, while 0 would
    // pass for a drive known not to hold the system.
    if (SSDInterface::getSystemDrives(names, &count, log) != STATUS_SUCCESS) return -1;
    for (int i = 0; i < count && i < PLATFORM_SYSTEM_NAMES_PER_VOLUME; ++i)
        if (strncasecmp(names[i], path.c_str(), PLATFORM_SYSTEM_NAME_LEN) == 0) return 1;
    return 0;
}

bool findComponent(const VendorData& vd, int type, VendorComponent* out) {
    return SSDInterface::getVendorComponent(&vd, type, out) == STATUS_SUCCESS;
}

// Reads exactly three bytes as characters, so the input needs no terminator: '2', '0', '7' give
// "2.0.7", five characters and a terminator in a buffer of eight.
std::string threeDotted(const uint8_t* c) {
    char text[8];
    std::snprintf(text, sizeof text, "%c.%c.%c", c[0], c[1], c[2]);
    return text;
}

// A SAS bridge is looked for only when there is no PCIe bridge. A failed version read returns with
// hasBridge still false and bridgeType None, and the rest of the record is read all the same.
void readBridge(DriveRecord& d, DriveReadings* readings, LogCallback log) {
    VendorComponent bridge;
    if (findComponent(d.vendorData, COMPONENT_PCIE_BRIDGE, &bridge)) {
        BiosInfo info = {};
        if (SSDInterface::getPCIeBridgeFWInfo(d.devicePath.c_str(), &info, &d.vendorData, readings, log) !=
            STATUS_SUCCESS)
            return;
        d.hasBridge = true;
        d.bridgeType = BridgeType::Pcie;
        d.bridgeUpdateRequired = !info.hasVersion();
        d.bridgeFirmwareVersion = d.bridgeUpdateRequired ? "Update Required" : threeDotted(info.version);
        // An identifier that was never programmed (0xFF) is no revision to show.
        if (info.hasIdentifier())
            d.biosRevision.assign(reinterpret_cast<const char*>(info.identifier),
                                  strnlen(reinterpret_cast<const char*>(info.identifier), 4));
    } else if (findComponent(d.vendorData, COMPONENT_SAS_BRIDGE, &bridge)) {
        InquiryData inquiry;
        char rev[3];
        if (SSDInterface::getInquiryData(d.devicePath.c_str(), &inquiry, log) != STATUS_SUCCESS ||
            SSDUtil::getRevisionFromInquiry(&inquiry, rev, log) != STATUS_SUCCESS)
            return;
        d.hasBridge = true;
        d.bridgeType = BridgeType::Sas;
        d.bridgeFirmwareVersion = threeDotted(reinterpret_cast<const uint8_t*>(rev));
    }
}

// Some firmware (early first-generation Torrand) counts its revision in the last three
// characters, in hexadecimal; the family's row says so, and the drive list shows it in
// decimal.
void readFirmwareRevision(DriveRecord& d, LogCallback log) {
    // Set first so that each early return below leaves the text and its flag in agreement. The
    // controller family must already be in d, since it decides how the revision is shown.
    d.firmwareRevision = "Unknown";
    d.firmwareRevisionKnown = false;
    char rev[FWREV_STR_SIZE] = {};
    if (SSDUtil::getFWRevStr(&d.identifyData, rev, log) != STATUS_SUCCESS) return;
    if (d.family().revision == kfamily::RevisionShown::HexTailInDecimal) {
        // With "ABCDE01F" the characters 5 to 7 are 0, 1 and F, so value goes 0, 1, 31 and the
        // text is "31". The largest result is 4095 (FFF); a character that is no hexadecimal digit
        // leaves the revision unknown.
        unsigned value = 0;
        for (int i = 5; i < 8; ++i) {
            const unsigned char c = static_cast<unsigned char>(rev[i]);
            if (!std::isxdigit(c)) return;
            value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        d.firmwareRevision = std::to_string(value);
    } else {
        d.firmwareRevision.assign(rev, strnlen(rev, 8));
    }
    d.firmwareRevisionKnown = true;
}

void readIdentityTexts(DriveRecord& d, LogCallback log) {
    char model[MODEL_STR_SIZE] = {}, serial[SERIAL_STR_SIZE] = {}, wwn[WWN_STR_SIZE] = {};
    if (SSDUtil::getModelStr(&d.identifyData, model, log) == STATUS_SUCCESS) d.modelName = model;
    if (SSDUtil::getSerialStr(&d.identifyData, serial, log) == STATUS_SUCCESS) d.serialNumber = serial;
    if (SSDUtil::getWWNStr(&d.identifyData, wwn, log) == STATUS_SUCCESS) d.wwn = wwn;
    uint64_t gigabytes = 0, bytes = 0;
    // The first result is stored unconverted as capacityGB. Bytes are asked for only after it
    // succeeded, so a known capacityBytes implies a known capacityGB, but not the reverse.
    if (SSDInterface::getDriveCapacityMB(d.devicePath.c_str(), &gigabytes, log) == STATUS_SUCCESS) {
        d.capacityGB = static_cast<long long>(gigabytes);
        if (SSDInterface::getDriveCapacityBytes(d.devicePath.c_str(), &bytes, log) == STATUS_SUCCESS)
            d.capacityBytes = static_cast<long long>(bytes);
    }
}

}  // namespace

kfamily::FamilyTraits DriveRecord::family() const {
    // The range is checked before the cast to 16 bits: 65537 would otherwise become 1 and take
    // that family's traits.
    if (controllerFamily <= 0 || controllerFamily > UINT16_MAX) return kfamily::of(0, 0);
    return kfamily::of(static_cast<uint16_t>(controllerFamily), controllerVariant);
}

bool DriveRecord::isSarvenal() const { return valid && kfamily::of(&vendorData).supercap; }

// Looks at the component list and not at hasBridge, so it can be true for a bridge whose version
// could not be read.
bool DriveRecord::isPcieBridgeFamily1() const {
    VendorComponent c;
    return findComponent(vendorData, COMPONENT_PCIE_BRIDGE, &c) && c.familyValue() == 1;
}

std::string DriveRecord::capacityText() const {
    return capacityGB < 0 ? "Unknown" : std::to_string(capacityGB) + " GB";
}

DriveRecord readDriveRecord(const std::string& path, const IdentifyData& identify, LogCallback log) {
    DriveRecord d;
    d.devicePath = path.substr(0, PLATFORM_DRIVE_NAME_LEN - 1);
    d.identifyData = identify;
    d.identified = true;
    d.maker = SSDUtil::isKRVDevice(&identify, nullptr);
    d.systemDrive = systemDriveState(d.devicePath, log);
    readIdentityTexts(d, log);

    // IDENTIFY was read just now; the vendor-data, bridge and configuration steps
    // share it and their own reads instead of asking the drive again.
    DriveReadings readings;
    readings.identify = d.identifyData;
    readings.haveIdentify = true;
    // A record newer than this program knows, or none at all: the drive is unsupported,
    // with what was read so far and its revision as IDENTIFY has it.
    d.vendorStatus = SSDInterface::getVendorData(d.devicePath.c_str(), &d.vendorData, nullptr, &readings, log);
    if (d.vendorStatus != STATUS_SUCCESS) {
        readFirmwareRevision(d, nullptr);
        return d;
    }
    readBridge(d, &readings, log);
    VendorComponent nand;
    if (findComponent(d.vendorData, COMPONENT_NAND_CONTROLLER, &nand)) {
        d.controllerFamily = nand.familyValue();
        d.controllerVariant = nand.variant();
    }
    readFirmwareRevision(d, log);
    char configId[CONFIG_ID_SIZE] = {};
    // The status is not looked at: a missing identifier does not make the drive invalid, and the
    // zero-filled buffer gives an empty text when nothing was written to it.
    SSDInterface::getConfigIDStr(d.devicePath.c_str(), configId, &d.vendorData, &readings, log);
    d.configId.assign(configId, strnlen(configId, sizeof configId - 1));
    d.valid = true;
    return d;
}

// A failed IDENTIFY leaves the path, index and identifyStatus; another maker's drive also gets its
// identity texts, capacity and revision, with valid false and vendorStatus still 0; a maker drive
// gets the full record.
DriveRecord readDrive(const std::string& path, int index, LogCallback log) {
    IdentifyData identify = {};
    const int status = SSDInterface::getIdentifyData(path.c_str(), &identify, log);
    DriveRecord d;
    if (status == STATUS_SUCCESS && SSDUtil::isKRVDevice(&identify, log)) {
        d = readDriveRecord(path, identify, log);
    } else {
        d.devicePath = path.substr(0, PLATFORM_DRIVE_NAME_LEN - 1);
        d.identifyStatus = status;
        if (status == STATUS_SUCCESS) {
            d.identified = true;
            d.identifyData = identify;
            readIdentityTexts(d, log);
            readFirmwareRevision(d, log);
        }
    }
    // Set last because readDriveRecord returns a fresh record that replaces d as a whole, index
    // included.
    d.driveIndex = index;
    return d;
}

std::vector<DriveRecord> listDrives(bool all, LogCallback log, int* status) {
    std::vector<DriveRecord> drives;
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = 0;
    const int listed = SSDInterface::listPhysicalDrives(names, &count, log);
    // Handed out before the return, since an empty list alone does not tell a failed listing from
    // a computer without matching drives.
    if (status) *status = listed;
    if (listed != STATUS_SUCCESS) return drives;
    for (int i = 0; i < count && i < PLATFORM_MAX_DRIVES; ++i) {
        names[i][PLATFORM_DRIVE_NAME_LEN - 1] = '\0';
        if (!all) {
            // Only a maker drive is read past IDENTIFY.
            IdentifyData identify = {};
            if (SSDInterface::getIdentifyData(names[i], &identify, log) != STATUS_SUCCESS ||
                !SSDUtil::isKRVDevice(&identify, log))
                continue;
            drives.push_back(readDriveRecord(names[i], identify, log));
            // The index is the place in the platform's list, not in drives: with a foreign drive
            // at 1, the maker drives around it keep 0 and 2.
            drives.back().driveIndex = i;
            continue;
        }
        drives.push_back(readDrive(names[i], i, log));
    }
    return drives;
}

// Compares the exact text, so a link to a drive is not found here; selectDrive resolves links by
// device key. *index is written only on true, and a failed listing looks the same as an unlisted
// path.
bool isListedDrive(const std::string& path, int* index, LogCallback log) {
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = 0;
    if (SSDInterface::listPhysicalDrives(names, &count, log) != STATUS_SUCCESS) return false;
    for (int i = 0; i < count && i < PLATFORM_MAX_DRIVES; ++i) {
        names[i][PLATFORM_DRIVE_NAME_LEN - 1] = '\0';
        if (path == names[i]) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool isStillPresent(const DriveRecord& drive, LogCallback log) {
    IdentifyData now;
    if (SSDInterface::getIdentifyData(drive.devicePath.c_str(), &now, log) != STATUS_SUCCESS) return false;
    char wwn[WWN_STR_SIZE] = {};
    SSDUtil::getWWNStr(&now, wwn, log);
    // A different drive that took over the path also answers IDENTIFY; its WWN is what gives it
    // away.
    return strcasecmp(wwn, drive.wwn.c_str()) == 0;
}

const char* bridgeTypeName(BridgeType type) {
    switch (type) {
    case BridgeType::Pcie: return "pcie";
    case BridgeType::Sas: return "sas";
    default: return "";
    }
}

const char* familyName(int family) {
    // The same guard against a wrapped cast as in DriveRecord::family. An unknown family gives a
    // null row from find and so an empty name.
    if (family <= 0 || family > UINT16_MAX) return "";
    const kfamily::FamilyTraits* row = kfamily::find(static_cast<uint16_t>(family));
    return row ? row->name : "";
}

// Bytes from a drive may be above 127, and isspace is undefined for negative values, hence the
// casts. "  AB " gives b 2 and e 4, so "AB"; a text of blanks ends with b equal to e and gives an
// empty result.
std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

}  // namespace kops
