// Drive enumeration for the GUI.
#include "DeviceController.h"

#include "log/LogWriter.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/platform.h"

// Turns the system's list of physical drives into a map of records, which drives() and drive()
// then hand out as copies without touching the drives again. enumerate() has to run first. It
// empties the map before reading, so a failed run leaves no records of the previous one.
DeviceController::DeviceController() = default;
DeviceController::~DeviceController() = default;

bool DeviceController::enumerate() {
    map_.clear();
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = 0;
    if (SSDInterface::listPhysicalDrives(names, &count, logCallback) != STATUS_SUCCESS || count <= 0) return false;
    for (int i = 0; i < count && i < PLATFORM_MAX_DRIVES; ++i) {
        names[i][PLATFORM_DRIVE_NAME_LEN - 1] = '\0';
        IdentifyData id;
        if (SSDInterface::getIdentifyData(names[i], &id, logCallback) != STATUS_SUCCESS) continue;
        if (!SSDUtil::isKRVDevice(&id, logCallback)) continue;
        DeviceModel model(names[i], id);
        // The position in the full drive list, so skipped drives leave gaps such as 0, 2, 5.
        model.setDriveIndex(i);
        map_.insert(QString::fromLatin1(names[i]), model);
    }
    return !map_.isEmpty();
}

QList<DeviceModel> DeviceController::drives() const { return map_.values(); }

DeviceModel DeviceController::drive(const QString& devicePath) const { return map_.value(devicePath); }
