// The GUI's view of one of the maker's drives: it holds the drive's record (read once
// when the drive list was built) and returns its texts as QStrings, with the fixed
// words translated. A value: every pane gets its own copy, and the drive list keeps
// one in each item's QVariant.
#pragma once

#include <QMetaType>
#include <QString>

#include "ops/drive_record.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/VendorData.h"

constexpr int DEVICE_PATH_SIZE = 32;  // device path, NUL-terminated (at most 31 characters)

class DeviceModel {
public:
    // Not valid; empty texts, zero numbers, false flags.
    DeviceModel();
    explicit DeviceModel(kops::DriveRecord record);
    // Reads the rest of the record from the drive (kops::readDriveRecord). The record
    // is valid only when its vendor data could be used.
    DeviceModel(const char* devicePath, const IdentifyData& identify);
    virtual ~DeviceModel();
    DeviceModel(const DeviceModel&) = default;
    DeviceModel& operator=(const DeviceModel&) = default;

    const kops::DriveRecord& record() const { return record_; }

    bool isValid() const { return record_.valid; }
    int getDriveIndex() const { return record_.driveIndex; }
    void setDriveIndex(int index) { record_.driveIndex = index; }
    const char* getDevicePath() const { return record_.devicePath.c_str(); }
    int getControllerFamily() const { return record_.controllerFamily; }
    // A text that could not be read is empty, or "Unknown" where the drive list says so
    // (capacity; firmware revision, empty for a record that is not valid).
    QString getModelName() const;
    QString getWwn() const;
    QString getCapacity() const;
    QString getSerialNumber() const;
    QString getFirmwareRevision() const;
    QString getBridgeFirmwareVersion() const;
    const char* getBiosRevision() const { return record_.biosRevision.c_str(); }
    const char* getConfigId() const { return record_.configId.c_str(); }
    // 1 holds a system volume, 0 does not, -1 the system drives could not be determined.
    int getSystemDrive() const { return record_.systemDrive; }
    bool getHasBridge() const { return record_.hasBridge; }
    const IdentifyData& getIdentifyData() const { return record_.identifyData; }
    const VendorData& getVendorData() const { return record_.vendorData; }

    // Reads IDENTIFY again and compares its WWN with the stored one (case-insensitive).
    // False when the read fails: the drive is gone or another one answers at the path.
    bool isStillPresent() const;
    // A PCIe-SATA bridge component of family 1 in the vendor data.
    bool isPcieBridgeFamily1() const { return record_.isPcieBridgeFamily1(); }
    // A NAND controller of the second Torrand generation, variant 0x0D277F.
    bool isSarvenalDrive() const { return record_.isSarvenal(); }

private:
    kops::DriveRecord record_;
};
Q_DECLARE_METATYPE(DeviceModel)
