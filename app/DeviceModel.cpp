// The drive record as the GUI shows it.
#include "DeviceModel.h"

#include <QCoreApplication>
#include <utility>

#include "log/LogWriter.h"

namespace {

// Wraps one drive record and converts its byte strings to QStrings each time they are asked for.
// The record is filled at construction, and afterwards only isStillPresent goes back to the drive.
QString tr(const char* text) { return QCoreApplication::translate("DeviceModel", text); }

// Drive strings are bytes: each one becomes one character, whatever its value.
QString bytes(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

DeviceModel::DeviceModel() = default;
DeviceModel::~DeviceModel() = default;

DeviceModel::DeviceModel(kops::DriveRecord record) : record_(std::move(record)) {}

// A null path becomes an empty string, since a std::string must not be built from a null pointer.
DeviceModel::DeviceModel(const char* devicePath, const IdentifyData& identify)
    : record_(kops::readDriveRecord(devicePath ? devicePath : "", identify, logCallback)) {}

QString DeviceModel::getModelName() const { return bytes(record_.modelName); }
QString DeviceModel::getWwn() const { return bytes(record_.wwn); }
QString DeviceModel::getSerialNumber() const { return bytes(record_.serialNumber); }

QString DeviceModel::getCapacity() const {
    // No identification gives an empty text, a negative capacity gives "Unknown", and 480 gives
    // "480 GB".
    if (!record_.identified) return QString();
    return record_.capacityGB < 0 ? tr("Unknown") : QString::number(record_.capacityGB) + QStringLiteral(" GB");
}

QString DeviceModel::getFirmwareRevision() const {
    if (!record_.valid) return QString();
    return record_.firmwareRevisionKnown ? bytes(record_.firmwareRevision) : tr("Unknown");
}

QString DeviceModel::getBridgeFirmwareVersion() const {
    // The update flag wins over any version text in the record, so callers may get a phrase here
    // instead of a number.
    return record_.bridgeUpdateRequired ? tr("Update Required") : bytes(record_.bridgeFirmwareVersion);
}

bool DeviceModel::isStillPresent() const { return kops::isStillPresent(record_, logCallback); }
