// Reading a drive's record through the drive services, the same steps as the GUI's
// drive list (identity, system-drive state, capacity, vendor data, bridge, firmware
// revision, configuration identifier) over one pass of shared readings.
#include "cli/drive.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ssdcore/BiosInfo.h"
#include "ssdcore/InquiryData.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/platform.h"

namespace kcli {

namespace {

// Builds a Drive record in stages, each resting on the one before. A failed IDENTIFY ends the
// reading at once, a drive of another maker gets identity, capacity and plain revision only, and
// bridge, family and configuration identifier need vendor data. A DriveReadings object carries the
// IDENTIFY data into the later service calls. Listing runs the whole reading for each name the
// platform reports, while the membership test only compares names.
constexpr const char* kFamilyNames[] = {"", "SF1", "SF2", "Torrand1", "Torrand2", "QX2", "QX3"};

// Three-valued on purpose: 1 for a match, 0 for none, and -1 when the system drives could not be
// determined, so a failed query is not mistaken for "not the system drive".
int systemDriveState(const std::string& path, LogCallback log) {
    char names[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN] = {};
    int count = 0;
    if (SSDInterface::getSystemDrives(names, &count, log) != STATUS_SUCCESS) return -1;
    // The count is capped at the array size, and the comparison stops at the row length, so a name
    // that fills its row is not read beyond it. Case is ignored.
    for (int i = 0; i < count && i < PLATFORM_SYSTEM_NAMES_PER_VOLUME; ++i)
        if (strncasecmp(names[i], path.c_str(), PLATFORM_SYSTEM_NAME_LEN) == 0) return 1;
    return 0;
}

bool findComponent(const VendorData& vd, int type, VendorComponent* out) {
    return SSDInterface::getVendorComponent(&vd, type, out) == STATUS_SUCCESS;
}

// Takes exactly three characters and needs no terminator after them: '2', '1', '7' become "2.1.7",
// five characters plus the terminator in a buffer of eight.
std::string threeDotted(const uint8_t* c) {
    char text[8];
    std::snprintf(text, sizeof text, "%c.%c.%c", c[0], c[1], c[2]);
    return text;
}

// Needs d.vendorData to be filled. The PCIe component is looked for first and the SAS one only
// when it is absent. The bridge fields are set after the reads have succeeded, so a bridge that
// cannot be read leaves hasBridge false, just like a drive without one.
void readBridge(Drive& d, DriveReadings* readings, LogCallback log) {
    VendorComponent bridge;
    if (findComponent(d.vendorData, COMPONENT_PCIE_BRIDGE, &bridge)) {
        BiosInfo info = {};
        if (SSDInterface::getPCIeBridgeFWInfo(d.path.c_str(), &info, &d.vendorData, readings, log) != STATUS_SUCCESS)
            return;
        d.hasBridge = true;
        d.bridgeType = "pcie";
        d.bridgeFirmwareVersion = info.hasVersion() ? threeDotted(info.version) : "Update Required";
        // An identifier that was never programmed (0xFF) is no revision to show.
        if (info.hasIdentifier()) d.biosRevision.assign(reinterpret_cast<const char*>(info.identifier),
                                                        strnlen(reinterpret_cast<const char*>(info.identifier), 4));
    } else if (findComponent(d.vendorData, COMPONENT_SAS_BRIDGE, &bridge)) {
        InquiryData inquiry;
        // Has no room for a terminator, so it must go through threeDotted and not be used as a C
        // string.
        char rev[3];
        if (SSDInterface::getInquiryData(d.path.c_str(), &inquiry, log) != STATUS_SUCCESS ||
            SSDUtil::getRevisionFromInquiry(&inquiry, rev, log) != STATUS_SUCCESS)
            return;
        d.hasBridge = true;
        d.bridgeType = "sas";
        d.bridgeFirmwareVersion = threeDotted(reinterpret_cast<const uint8_t*>(rev));
    }
}

// Early first-generation Torrand firmware counts its revision in the last three
// characters, in hexadecimal; the drive list shows it in decimal, and so do we.
std::string firmwareRevision(const Drive& d) {
    char rev[FWREV_STR_SIZE] = {};
    if (SSDUtil::getFWRevStr(&d.identifyData, rev, nullptr) != STATUS_SUCCESS) return "Unknown";
    // Relies on family and variant being set already; while family is still 0 the revision is
    // returned as text.
    if (d.family == FAMILY_TORRAND1 && (d.variant == 1 || d.variant == 2)) {
        unsigned value = 0;
        // A revision ending in "0A3" runs through 0, 10 and 10 * 16 + 3, giving "163"; leading
        // zeros disappear.
        for (int i = 5; i < 8; ++i) {
            const unsigned char c = static_cast<unsigned char>(rev[i]);
            // One bad character rejects the whole number. This also catches a revision shorter
            // than eight characters, because its zero fill is not a hexadecimal digit.
            if (!std::isxdigit(c)) return "Unknown";
            value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        return std::to_string(value);
    }
    return std::string(rev, strnlen(rev, 8));
}

}  // namespace

// Looks the controller up in the vendor data again instead of using family and variant. The
// supported test comes first because vendorData holds nothing usable without it.
bool Drive::isSarvenal() const {
    VendorComponent c;
    return supported && findComponent(vendorData, COMPONENT_NAND_CONTROLLER, &c) && c.familyValue() == FAMILY_TORRAND2 &&
           c.variant() == TORRAND2_VARIANT_SARVENAL;
}

const char* familyName(int family) {
    // Keeps the index inside the table: 1 to 6 have names, and 0, negative values and 7 upwards
    // give an empty string.
    if (family <= 0 || family >= static_cast<int>(sizeof kFamilyNames / sizeof kFamilyNames[0])) return "";
    return kFamilyNames[family];
}

// Moves both ends inwards, so "  KRV1 " gives b = 2 and e = 6 and an all-blank text becomes empty.
// The casts matter because isspace is undefined for negative char values.
std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Returns a record even on failure; identified, maker and supported tell the caller how far the
// reading got.
Drive readDrive(const std::string& path, int index, LogCallback log) {
    Drive d;
    d.path = path;
    d.index = index;
    d.identifyStatus = SSDInterface::getIdentifyData(path.c_str(), &d.identifyData, log);
    if (d.identifyStatus != STATUS_SUCCESS) return d;
    d.identified = true;

    char model[MODEL_STR_SIZE] = {}, serial[SERIAL_STR_SIZE] = {}, wwn[WWN_STR_SIZE] = {};
    if (SSDUtil::getModelStr(&d.identifyData, model, log) == STATUS_SUCCESS) d.model = model;
    if (SSDUtil::getSerialStr(&d.identifyData, serial, log) == STATUS_SUCCESS) d.serial = serial;
    if (SSDUtil::getWWNStr(&d.identifyData, wwn, log) == STATUS_SUCCESS) d.wwn = wwn;
    d.maker = SSDUtil::isKRVDevice(&d.identifyData, log);
    uint64_t gigabytes = 0;
    if (SSDInterface::getDriveCapacityMB(path.c_str(), &gigabytes, log) == STATUS_SUCCESS)
        d.capacityGB = static_cast<long long>(gigabytes);
    if (!d.maker) {
        char rev[FWREV_STR_SIZE] = {};
        if (SSDUtil::getFWRevStr(&d.identifyData, rev, log) == STATUS_SUCCESS) d.firmware.assign(rev, strnlen(rev, 8));
        return d;
    }
    d.systemDrive = systemDriveState(path, log);

    // IDENTIFY was read just now; the later steps share it and their own reads.
    DriveReadings readings;
    readings.identify = d.identifyData;
    readings.haveIdentify = true;
    d.vendorStatus = SSDInterface::getVendorData(path.c_str(), &d.vendorData, nullptr, &readings, log);
    // Family is still 0 here, so the revision is kept undecoded, and supported stays false.
    if (d.vendorStatus != STATUS_SUCCESS) {
        d.firmware = firmwareRevision(d);
        return d;
    }
    readBridge(d, &readings, log);
    VendorComponent nand;
    if (findComponent(d.vendorData, COMPONENT_NAND_CONTROLLER, &nand)) {
        d.family = nand.familyValue();
        d.variant = nand.variant();
    }
    // Must follow the family and variant assignment above, or a hexadecimal revision would be
    // shown undecoded.
    d.firmware = firmwareRevision(d);
    // The status of the call below is not checked; the zero fill makes the identifier empty if
    // nothing is written.
    char configId[CONFIG_ID_SIZE] = {};
    SSDInterface::getConfigIDStr(path.c_str(), configId, &d.vendorData, &readings, log);
    d.configId.assign(configId, strnlen(configId, sizeof configId));
    d.supported = true;
    return d;
}

std::vector<Drive> listDrives(bool all, LogCallback log, int* status) {
    std::vector<Drive> drives;
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = 0;
    const int listed = SSDInterface::listPhysicalDrives(names, &count, log);
    // Stored before the early return, so a caller can tell a failed listing from an empty one.
    if (status) *status = listed;
    if (listed != STATUS_SUCCESS) return drives;
    for (int i = 0; i < count && i < PLATFORM_MAX_DRIVES; ++i) {
        names[i][PLATFORM_DRIVE_NAME_LEN - 1] = '\0';
        // The index is the platform position, not the place in the result: if drive 1 is filtered
        // out, the next one still carries 2.
        Drive d = readDrive(names[i], i, log);
        if (all || d.maker) drives.push_back(std::move(d));
    }
    return drives;
}

// The comparison is exact, including case. A failed listing also returns false, and *index is
// written only on a match.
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

}  // namespace kcli
