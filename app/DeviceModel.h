// The record the GUI keeps for one of the maker's drives: identity texts, capacity,
// controller family, bridge version, configuration identifier and the IDENTIFY and
// vendor-data blocks read when the drive list was built. A value: every pane gets its
// own copy. DeviceAttributes is the same record without the validity flag, in a form
// that travels in a list item's QVariant.
#pragma once

#include <QMetaType>
#include <QString>

#include "ssdcore/IdentifyData.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/VendorData.h"

constexpr int DEVICE_PATH_SIZE = 32;   // device path, NUL-terminated (at most 31 characters)
constexpr int BIOS_REVISION_SIZE = 8;  // 4 characters, NUL-terminated
constexpr int CONFIG_ID_TEXT_SIZE = 128;

class DeviceModel {
public:
    // Not valid; empty texts, zero numbers, false flags.
    DeviceModel();
    // Reads the rest of the record from the drive: system-drive state, capacity,
    // vendor data, bridge version and configuration identifier. The record is valid
    // only when its vendor data could be used.
    DeviceModel(const char* devicePath, const IdentifyData& identify);
    virtual ~DeviceModel();
    DeviceModel(const DeviceModel&) = default;
    DeviceModel& operator=(const DeviceModel&) = default;

    bool isValid() const { return m_valid; }
    int getDriveIndex() const { return m_driveIndex; }
    void setDriveIndex(int index) { m_driveIndex = index; }
    const char* getDevicePath() const { return m_devicePath; }
    int getControllerFamily() const { return m_controllerFamily; }
    const QString& getModelName() const { return m_modelName; }
    const QString& getWwn() const { return m_wwn; }
    const QString& getCapacity() const { return m_capacity; }
    const QString& getSerialNumber() const { return m_serialNumber; }
    const QString& getFirmwareRevision() const { return m_firmwareRevision; }
    const QString& getBridgeFirmwareVersion() const { return m_bridgeFirmwareVersion; }
    const char* getBiosRevision() const { return m_biosRevision; }
    const char* getConfigId() const { return m_configId; }
    // 1 holds a system volume, 0 does not, -1 the system drives could not be determined.
    int getSystemDrive() const { return m_systemDrive; }
    bool getHasBridge() const { return m_hasBridge; }
    const IdentifyData& getIdentifyData() const { return m_identifyData; }
    const VendorData& getVendorData() const { return m_vendorData; }

    // Reads IDENTIFY again and compares its WWN with the stored one (case-insensitive).
    // False when the read fails: the drive is gone or another one answers at the path.
    bool isStillPresent() const;
    // A PCIe-SATA bridge component of family 1 in the vendor data.
    bool isPcieBridgeFamily1() const;
    // A NAND controller of the second Torrand generation, variant 0x0D277F.
    bool isSarvenalDrive() const;

private:
    void readBridge(DriveReadings* readings);
    void readFirmwareRevision();

    bool m_valid = false;
    int m_driveIndex = 0;
    char m_devicePath[DEVICE_PATH_SIZE] = {};
    int m_controllerFamily = 0;
    QString m_modelName;
    QString m_wwn;
    QString m_capacity;
    QString m_serialNumber;
    QString m_firmwareRevision;
    QString m_bridgeFirmwareVersion;
    char m_biosRevision[BIOS_REVISION_SIZE] = {};
    char m_configId[CONFIG_ID_TEXT_SIZE] = {};
    int m_systemDrive = 0;
    bool m_hasBridge = false;
    IdentifyData m_identifyData = {};
    VendorData m_vendorData = {};
};

// DeviceModel without the validity flag, as the drive list stores it in its items.
struct DeviceAttributes {
    DeviceAttributes() = default;
    explicit DeviceAttributes(const DeviceModel& d);

    int driveIndex = 0;
    char devicePath[DEVICE_PATH_SIZE] = {};
    int controllerFamily = 0;
    QString modelName;
    QString wwn;
    QString capacity;
    QString serialNumber;
    QString firmwareRevision;
    QString bridgeFirmwareVersion;
    char biosRevision[BIOS_REVISION_SIZE] = {};
    char configId[CONFIG_ID_TEXT_SIZE] = {};
    int systemDrive = 0;
    bool hasBridge = false;
    IdentifyData identifyData = {};
    VendorData vendorData = {};
};
Q_DECLARE_METATYPE(DeviceAttributes)
