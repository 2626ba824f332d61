// Drive enumeration for the GUI.
#include "DeviceController.h"

#include "log/LogWriter.h"
#include "ops/drive_record.h"

// Each enumeration replaces the whole map and lookups hand out copies, so a DeviceModel obtained
// earlier stays usable but is not refreshed.
DeviceController::DeviceController() = default;
DeviceController::~DeviceController() = default;

bool DeviceController::enumerate() {
    map_.clear();
    for (kops::DriveRecord& d : kops::listDrives(false, logCallback)) {
        // Copied out first, because the next line moves the record away.
        const QString path = QString::fromLatin1(d.devicePath.c_str());
        map_.insert(path, DeviceModel(std::move(d)));
    }
    return !map_.isEmpty();
}

QList<DeviceModel> DeviceController::drives() const { return map_.values(); }

DeviceModel DeviceController::drive(const QString& devicePath) const { return map_.value(devicePath); }
