// One drive of the computer as every front end sees it: identity texts, capacity,
// controller family, bridge version, configuration identifier, system-drive state and
// the IDENTIFY and vendor-data blocks, read once through the drive services. The GUI
// wraps it in DeviceModel; the command-line program prints it. Texts are the drive's
// bytes as read (not assumed UTF-8); the fixed words ("Unknown", "Update Required")
// also have a flag, so that the GUI can translate them.
#pragma once

#include <string>
#include <vector>

#include "common/log_callback.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/VendorData.h"
#include "ssdcore/family/family_traits.h"

namespace kops {

enum class BridgeType { None, Pcie, Sas };

struct DriveRecord {
    int driveIndex = 0;          // position in the platform's drive list
    std::string devicePath;      // at most 31 characters
    bool identified = false;     // IDENTIFY (or its INQUIRY stand-in) was read
    int identifyStatus = 0;
    bool maker = false;          // the WWN carries the maker's OUI
    bool valid = false;          // a maker drive whose vendor data this program can use
    int vendorStatus = 0;        // getVendorData's result
    int controllerFamily = 0;    // ControllerFamily of the NAND controller, 0 none
    unsigned controllerVariant = 0;
    std::string modelName;       // 40 characters as IDENTIFY has them (trailing blanks kept)
    std::string serialNumber;    // 20 characters as IDENTIFY has them
    std::string wwn;             // 16 lower-case hexadecimal digits
    long long capacityGB = -1;   // whole units of 10^9 bytes; -1 unknown
    long long capacityBytes = -1;  // -1 unknown
    std::string firmwareRevision = "Unknown";  // as the drive list shows it
    bool firmwareRevisionKnown = false;        // false: the text is "Unknown"
    std::string configId;
    int systemDrive = 0;         // 1 holds the system, 0 does not, -1 unknown
    bool hasBridge = false;      // a bridge component whose version could be read
    BridgeType bridgeType = BridgeType::None;
    std::string bridgeFirmwareVersion;  // "x.y.z" or "Update Required"; empty without a bridge
    bool bridgeUpdateRequired = false;  // a PCIe bridge reporting 0xFF as its version
    std::string biosRevision;    // PCIe bridge: at most 4 characters
    IdentifyData identifyData = {};
    VendorData vendorData = {};

    // The traits of the drive's controller family and variant (the neutral row when
    // the family is none or unknown).
    kfamily::FamilyTraits family() const;
    // A drive with the supercapacitor test (the Sarvenal drives).
    bool isSarvenal() const;
    // A PCIe-SATA bridge component of family 1.
    bool isPcieBridgeFamily1() const;
    // "N GB", or "Unknown" when the capacity could not be read.
    std::string capacityText() const;
};

// The record of a maker drive from IDENTIFY data already read: system-drive state,
// model, serial and WWN, capacity, vendor data, bridge, family, firmware revision and
// configuration identifier, in this order. Stops after a failed vendor-data read
// (valid false).
DriveRecord readDriveRecord(const std::string& path, const IdentifyData& identify, LogCallback log);

// Reads IDENTIFY of the drive at path and the rest of its record; a drive of another
// maker gets its identity, capacity and revision only.
DriveRecord readDrive(const std::string& path, int index, LogCallback log);

// Every drive the platform lists, in its order; maker drives only unless all. A maker
// drive is read only after IDENTIFY says it is one. *status (may be null) gets the
// listing's status.
std::vector<DriveRecord> listDrives(bool all, LogCallback log, int* status = nullptr);

// Whether path is one of the platform's drives; *index gets its position.
bool isListedDrive(const std::string& path, int* index, LogCallback log);

// IDENTIFY read again with the same WWN (case-insensitive): the same drive still
// answers at the path. False when the read fails.
bool isStillPresent(const DriveRecord& drive, LogCallback log);

// "pcie", "sas", or empty without a bridge.
const char* bridgeTypeName(BridgeType type);

// Name of a controller family ("SF2", "Torrand1" ...), empty for 0 or an unknown one.
const char* familyName(int family);

// Blanks and control white space cut at both ends.
std::string trimmed(const std::string& text);

}  // namespace kops
