// Building a drive's record from the drive services.
#include "DeviceModel.h"

#include <QCoreApplication>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "log/LogWriter.h"
#include "ssdcore/BiosInfo.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/platform.h"

namespace {

// Builds one drive's record in a single pass of the constructor: texts from IDENTIFY, capacity,
// vendor data, and then the bridge, firmware and configuration details that depend on the vendor
// data. Most failed reads only leave their own field empty or "Unknown"; failing vendor data ends
// the pass early with the record not valid. The finished record is passive except for
// isStillPresent(), which goes back to the drive. DeviceAttributes copies the record's fields for
// the drive list.
QString tr(const char* text) { return QCoreApplication::translate("DeviceModel", text); }

// The system drive list: 1 when the path is one of its entries (case-insensitive),
// 0 when it is not, -1 when the list cannot be had.
int systemDriveState(const char* devicePath) {
    char names[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN] = {};
    int count = 0;
    // A failed query stays apart from 0, so that "could not tell" is not taken for "holds no
    // system volume".
    if (SSDInterface::getSystemDrives(names, &count, logCallback) != STATUS_SUCCESS) return -1;
    for (int i = 0; i < count && i < PLATFORM_SYSTEM_NAMES_PER_VOLUME; ++i) {
        if (qstrnicmp(names[i], devicePath, PLATFORM_SYSTEM_NAME_LEN) == 0) return 1;
    }
    return 0;
}

bool findComponent(const VendorData& vd, int type, VendorComponent* out) {
    return SSDInterface::getVendorComponent(&vd, type, out) == STATUS_SUCCESS;
}

}  // namespace

DeviceModel::DeviceModel() = default;
DeviceModel::~DeviceModel() = default;

DeviceModel::DeviceModel(const char* devicePath, const IdentifyData& identify) {
    // A null path becomes an empty string, and qstrncpy terminates the copy even when it has to
    // cut it. The reads below use this copy.
    qstrncpy(m_devicePath, devicePath ? devicePath : "", sizeof m_devicePath);
    m_identifyData = identify;

    m_systemDrive = systemDriveState(m_devicePath);

    char model[MODEL_STR_SIZE] = {};
    char serial[SERIAL_STR_SIZE] = {};
    char wwn[WWN_STR_SIZE] = {};
    if (SSDUtil::getModelStr(&m_identifyData, model, logCallback) == STATUS_SUCCESS)
        m_modelName = QString::fromLatin1(model);
    if (SSDUtil::getSerialStr(&m_identifyData, serial, logCallback) == STATUS_SUCCESS)
        m_serialNumber = QString::fromLatin1(serial);
    if (SSDUtil::getWWNStr(&m_identifyData, wwn, logCallback) == STATUS_SUCCESS) m_wwn = QString::fromLatin1(wwn);

    uint64_t gigabytes = 0;
    if (SSDInterface::getDriveCapacityMB(m_devicePath, &gigabytes, logCallback) == STATUS_SUCCESS)
        m_capacity = QString::number(gigabytes) + QStringLiteral(" GB");
    else
        m_capacity = tr("Unknown");

    // The enumeration read IDENTIFY just now; the vendor-data and configuration steps
    // share it and their other reads instead of asking the drive again.
    DriveReadings readings;
    readings.identify = m_identifyData;
    readings.haveIdentify = true;

    // A record newer than this program knows, or none at all: the drive is listed as
    // unsupported, with what was read so far.
    if (SSDInterface::getVendorData(m_devicePath, &m_vendorData, nullptr, &readings, logCallback) != STATUS_SUCCESS)
        return;

    // These steps look up components in m_vendorData, so they come after it is filled. The family
    // must also be set before readFirmwareRevision(), which picks the revision format by it; it is
    // 0 when there is no NAND controller component.
    readBridge(&readings);
    VendorComponent nand;
    m_controllerFamily = findComponent(m_vendorData, COMPONENT_NAND_CONTROLLER, &nand) ? nand.familyValue() : 0;
    readFirmwareRevision();

    // The result is not checked: a drive without a configuration identifier still gives a valid
    // record. The memcpy below takes the whole buffer, which is why both sizes must be equal and
    // the last byte is set to NUL.
    char configId[CONFIG_ID_SIZE] = {};
    SSDInterface::getConfigIDStr(m_devicePath, configId, &m_vendorData, &readings, logCallback);
    static_assert(sizeof configId == sizeof m_configId);
    std::memcpy(m_configId, configId, sizeof m_configId);
    m_configId[sizeof m_configId - 1] = '\0';

    m_valid = true;
}

void DeviceModel::readBridge(DriveReadings* readings) {
    VendorComponent bridge;
    // A PCIe bridge takes precedence; the SAS bridge is looked for only when there is none. In
    // both branches m_hasBridge is set only after the read succeeded, so a bridge that does not
    // answer is shown as no bridge.
    if (findComponent(m_vendorData, COMPONENT_PCIE_BRIDGE, &bridge)) {
        BiosInfo info = {};
        if (SSDInterface::getPCIeBridgeFWInfo(m_devicePath, &info, &m_vendorData, readings, logCallback) != STATUS_SUCCESS)
            return;
        m_hasBridge = true;
        if (!info.hasVersion()) {
            m_bridgeFirmwareVersion = tr("Update Required");
        } else {
            // The version bytes are printed as characters: '1', '2', '3' give "1.2.3", five
            // characters and the NUL, which fit in 8.
            char text[8];
            std::snprintf(text, sizeof text, "%c.%c.%c", info.version[0], info.version[1], info.version[2]);
            m_bridgeFirmwareVersion = QString::fromLatin1(text);
        }
        // An identifier that was never programmed (0xFF) is no revision to show.
        if (info.hasIdentifier())
            std::snprintf(m_biosRevision, sizeof m_biosRevision, "%.4s", reinterpret_cast<const char*>(info.identifier));
    } else if (findComponent(m_vendorData, COMPONENT_SAS_BRIDGE, &bridge)) {
        // A SAS bridge reports its revision through INQUIRY. The three characters carry no NUL and
        // are printed one by one; m_biosRevision stays empty on this path.
        InquiryData inquiry;
        char rev[3];
        if (SSDInterface::getInquiryData(m_devicePath, &inquiry, logCallback) != STATUS_SUCCESS ||
            SSDUtil::getRevisionFromInquiry(&inquiry, rev, logCallback) != STATUS_SUCCESS)
            return;
        m_hasBridge = true;
        char text[8];
        std::snprintf(text, sizeof text, "%c.%c.%c", rev[0], rev[1], rev[2]);
        m_bridgeFirmwareVersion = QString::fromLatin1(text);
    }
}

// Early first-generation Torrand firmware counts its revision in the last three
// characters, in hexadecimal; it is shown in decimal.
void DeviceModel::readFirmwareRevision() {
    // Set first, so that the early returns below leave "Unknown" in place.
    m_firmwareRevision = tr("Unknown");
    char rev[FWREV_STR_SIZE] = {};
    if (SSDUtil::getFWRevStr(&m_identifyData, rev, logCallback) != STATUS_SUCCESS) return;
    VendorComponent nand;
    findComponent(m_vendorData, COMPONENT_NAND_CONTROLLER, &nand);
    if (m_controllerFamily == FAMILY_TORRAND1 && (nand.variant() == 1 || nand.variant() == 2)) {
        // Characters 5 to 7 of the revision. A tail of "1A4" gives 1, then 1 * 16 + 10 = 26, then
        // 26 * 16 + 4 = 420, shown as "420".
        const char* tail = rev + 5;
        unsigned value = 0;
        for (int i = 0; i < 3; ++i) {
            // The character functions take only unsigned char values or EOF, so a negative char
            // must not reach them.
            const unsigned char c = static_cast<unsigned char>(tail[i]);
            // Also ends on the NUL of a shorter text, as the buffer starts zeroed.
            if (!std::isxdigit(c)) return;
            value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        m_firmwareRevision = QString::number(value);
        return;
    }
    m_firmwareRevision = QString::fromLatin1(rev, static_cast<qsizetype>(qstrnlen(rev, 8)));
}

bool DeviceModel::isStillPresent() const {
    IdentifyData now;
    if (SSDInterface::getIdentifyData(m_devicePath, &now, logCallback) != STATUS_SUCCESS) return false;
    char wwn[WWN_STR_SIZE] = {};
    SSDUtil::getWWNStr(&now, wwn, logCallback);
    // An answer at the path is not enough, since the system can give the same path to another
    // drive; the WWN tells them apart.
    return QString::fromLatin1(wwn).compare(m_wwn, Qt::CaseInsensitive) == 0;
}

bool DeviceModel::isPcieBridgeFamily1() const {
    VendorComponent c;
    return findComponent(m_vendorData, COMPONENT_PCIE_BRIDGE, &c) && c.familyValue() == 1;
}

bool DeviceModel::isSarvenalDrive() const {
    VendorComponent c;
    // The variant is compared only once the family matches, and c is read only after the lookup
    // succeeded.
    return findComponent(m_vendorData, COMPONENT_NAND_CONTROLLER, &c) && c.familyValue() == FAMILY_TORRAND2 &&
           c.variant() == TORRAND2_VARIANT_SARVENAL;
}

DeviceAttributes::DeviceAttributes(const DeviceModel& d)
    : driveIndex(d.getDriveIndex()),
      controllerFamily(d.getControllerFamily()),
      modelName(d.getModelName()),
      wwn(d.getWwn()),
      capacity(d.getCapacity()),
      serialNumber(d.getSerialNumber()),
      firmwareRevision(d.getFirmwareRevision()),
      bridgeFirmwareVersion(d.getBridgeFirmwareVersion()),
      systemDrive(d.getSystemDrive()),
      hasBridge(d.getHasBridge()),
      identifyData(d.getIdentifyData()),
      vendorData(d.getVendorData()) {
    // Arrays cannot be copied in the initialiser list. The memcpy calls rely on both classes
    // sizing these arrays with the same constants.
    qstrncpy(devicePath, d.getDevicePath(), sizeof devicePath);
    std::memcpy(biosRevision, d.getBiosRevision(), sizeof biosRevision);
    std::memcpy(configId, d.getConfigId(), sizeof configId);
}
