// Drive enumeration for the GUI: lists the physical drives, keeps one DeviceModel per
// drive of the maker (also those this program does not support), keyed and ordered by
// device path as a string ("/dev/sdaa" before "/dev/sdb").
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "DeviceModel.h"

class DeviceController {
public:
    DeviceController();
    virtual ~DeviceController();

    // Rebuilds the map; true when at least one maker drive was found. Runs on the
    // calling thread: every drive is read synchronously.
    bool enumerate();
    // The records in map order.
    QList<DeviceModel> drives() const;
    // A copy of the record for the path, or an invalid one when it is not in the map.
    DeviceModel drive(const QString& devicePath) const;

private:
    QMap<QString, DeviceModel> map_;
};
