// The drive as the update flow sees it: the fields of the GUI's drive record that the
// flow reads, in plain types, so that the flow needs no GUI toolkit.
#pragma once

#include <string>

#include "ssdcore/IdentifyData.h"
#include "ssdcore/VendorData.h"

namespace kops {

struct UpdateDrive {
    char devicePath[32] = {};
    std::string modelName;         // 40 characters as IDENTIFY has them
    std::string serialNumber;      // 20 characters as IDENTIFY has them
    std::string firmwareRevision;  // as the drive list shows it
    std::string bridgeFirmwareVersion;
    char biosRevision[8] = {};
    char configId[128] = {};
    int controllerFamily = 0;
    int systemDrive = 0;  // 1 holds the system, 0 does not, -1 unknown
    bool hasBridge = false;
    IdentifyData identifyData = {};
    VendorData vendorData = {};
};

}  // namespace kops
