// The command-line program's record of one drive: what the GUI's drive list reads for
// a drive of the maker (identity, capacity, family, bridge, configuration identifier,
// system-drive state), in plain types. Filled from the drive services, no toolkit.
#pragma once

#include <string>
#include <vector>

#include "common/log_callback.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/VendorData.h"

namespace kcli {

struct Drive {
    int index = 0;              // position in the platform's drive list
    std::string path;
    bool identified = false;    // IDENTIFY (or its INQUIRY stand-in) was read
    int identifyStatus = 0;
    bool maker = false;         // the WWN carries the maker's OUI
    bool supported = false;     // the vendor data could be used
    int vendorStatus = 0;       // getVendorData's result
    std::string model;          // as IDENTIFY has them (untrimmed)
    std::string serial;
    std::string firmware;       // as the drive list shows it
    std::string wwn;
    long long capacityGB = -1;  // -1: unknown
    int family = 0;             // ControllerFamily of the NAND controller, 0 none
    unsigned variant = 0;
    std::string configId;
    int systemDrive = 0;        // 1 holds the system, 0 does not, -1 unknown
    bool hasBridge = false;
    std::string bridgeType;     // "pcie", "sas" or empty
    std::string bridgeFirmwareVersion;
    std::string biosRevision;
    IdentifyData identifyData = {};
    VendorData vendorData = {};

    bool isSarvenal() const;
};

// Name of a controller family ("SF2", "Torrand1" ...), empty for 0 or an unknown one.
const char* familyName(int family);

// Reads the record of the drive at path (one of the platform's drives).
Drive readDrive(const std::string& path, int index, LogCallback log);

// Every drive the platform lists, in its order; maker drives only unless all.
// *status (may be null) gets the listing's status.
std::vector<Drive> listDrives(bool all, LogCallback log, int* status = nullptr);

// Whether path is one of the platform's drives; *index gets its position.
bool isListedDrive(const std::string& path, int* index, LogCallback log);

std::string trimmed(const std::string& text);

}  // namespace kcli
