// The drive commands: list, info, identify, smart, supercap, trim and erase. Each
// reads the drive's record the way the drive list does and calls the same drive
// services, with the texts the GUI shows.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/details/IdentifyReport.h"
#include "cli/cli.h"
#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

namespace kcli {

namespace {

std::string pad(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

std::string systemText(int systemDrive) { return systemDrive == 1 ? "yes" : systemDrive == 0 ? "no" : "unknown"; }

std::string capacityText(const DriveRecord& d) { return d.capacityText(); }

// "Device info: %.20s %.8s %8s\n" as the panes log it after a failure.
void logDeviceInfo(const DriveRecord& d) {
    logToStderr(0, "Device info: %.20s %.8s %8s\n", d.modelName.c_str(), d.configId.c_str(), d.biosRevision.c_str());
}

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

volatile std::sig_atomic_t stopRequested = 0;
void onInterrupt(int) { stopRequested = 1; }

int trimProgress(float percent, void*) {
    progressReport(percent);
    return stopRequested ? 0 : 1;
}

}  // namespace

int exitForStatus(int status) {
    switch (status) {
    case STATUS_SUCCESS: return EXIT_OK;
    case STATUS_DEV_NOT_SUPPORTED:
    case STATUS_TOOL_UPDATE_REQUIRED:
    case STATUS_FEATURE_NOT_SUPPORTED:
    case STATUS_SECURITY_NOT_SUPPORTED: return EXIT_REFUSED;
    default: return EXIT_DRIVE;
    }
}

nlohmann::json driveJson(const DriveRecord& d) {
    using nlohmann::json;
    json j;
    j["index"] = d.driveIndex;
    j["path"] = d.devicePath;
    j["maker"] = d.maker;
    j["supported"] = d.valid;
    if (!d.identified) {
        j["identifyStatus"] = d.identifyStatus;
        return j;
    }
    kjson::putBytes(j, "model", trimmed(d.modelName));
    kjson::putBytes(j, "serial", trimmed(d.serialNumber));
    kjson::putBytes(j, "firmware", trimmed(d.firmwareRevision));
    j["wwn"] = d.wwn;
    j["capacityGB"] = d.capacityGB < 0 ? json(nullptr) : json(d.capacityGB);
    if (!d.maker) return j;
    j["systemDrive"] = d.systemDrive < 0 ? json(nullptr) : json(d.systemDrive == 1);
    if (!d.valid) {
        j["vendorStatus"] = d.vendorStatus;
        return j;
    }
    j["family"] = d.controllerFamily == 0 ? json(nullptr) : json(kops::familyName(d.controllerFamily));
    j["familyNumber"] = d.controllerFamily;
    j["variant"] = d.controllerVariant;
    kjson::putBytes(j, "configId", d.configId);
    if (d.hasBridge) {
        j["bridge"] = {{"type", kops::bridgeTypeName(d.bridgeType)}};
        kjson::putBytes(j["bridge"], "firmware", d.bridgeFirmwareVersion);
        if (!d.biosRevision.empty()) kjson::putBytes(j["bridge"], "biosRevision", d.biosRevision);
    } else {
        j["bridge"] = nullptr;
    }
    return j;
}

bool findDrive(const Options& opt, DriveRecord* drive, Result* result, bool needSupported) {
    if (opt.args.size() != 1) {
        *result = usage(opt.args.empty() ? "missing DEVICE" : "too many arguments");
        return false;
    }
    const std::string& path = opt.args[0];
    int index = 0;
    if (!kops::isListedDrive(path, &index, logToStderr)) {
        *result = failure(EXIT_NOT_FOUND, Result::kNoStatus, path + ": no such drive");
        return false;
    }
    *drive = kops::readDrive(path, index, logToStderr);
    if (!drive->identified) {
        *result = failure(EXIT_DRIVE, drive->identifyStatus, path + ": the drive did not answer IDENTIFY");
        return false;
    }
    if (!drive->maker) {
        *result = failure(EXIT_REFUSED, STATUS_DEV_NOT_SUPPORTED, path + ": not a drive of KRV");
        return false;
    }
    if (needSupported && !drive->valid) {
        *result = failure(exitForStatus(drive->vendorStatus), drive->vendorStatus,
                          path + ": " + (statusText(drive->vendorStatus) ? statusText(drive->vendorStatus)
                                                                         : "vendor data could not be read"));
        return false;
    }
    return true;
}

Result cmdList(const Options& opt) {
    if (!opt.args.empty()) return usage("list takes no DEVICE");
    Result r;
    int listed = 0;
    const std::vector<DriveRecord> drives = kops::listDrives(opt.all, logToStderr, &listed);
    if (listed != 0) return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    r.data["drives"] = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows = {
        {"DEVICE", "MODEL", "SERIAL", "FIRMWARE", "CAPACITY", "FAMILY", "CONFIG", "BRIDGE", "SYSTEM"}};
    for (const DriveRecord& d : drives) {
        r.data["drives"].push_back(driveJson(d));
        if (!d.identified) {
            rows.push_back({d.devicePath, "(no answer to IDENTIFY)"});
            continue;
        }
        const std::string family = d.valid ? kops::familyName(d.controllerFamily) : d.maker ? "unsupported" : "other";
        rows.push_back({d.devicePath, trimmed(d.modelName), trimmed(d.serialNumber), trimmed(d.firmwareRevision), capacityText(d),
                        family.empty() ? "-" : family, d.configId.empty() ? "-" : d.configId,
                        d.hasBridge ? kops::bridgeTypeName(d.bridgeType) + std::string(" ") + d.bridgeFirmwareVersion : "-",
                        d.maker ? systemText(d.systemDrive) : "-"});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c + 1 < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    std::string& t = r.text;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) t += c + 1 < row.size() ? pad(row[c], widths[c] + 2) : row[c];
        t += "\n";
    }
    if (drives.empty()) t = opt.all ? "No drives found.\n" : "No KRV drives found.\n";
    return r;
}

Result cmdInfo(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r, false)) return r;
    r.data["drive"] = driveJson(d);
    std::string& t = r.text;
    t += "Device:            " + d.devicePath + "\n";
    t += "Model:             " + trimmed(d.modelName) + "\n";
    t += "Serial number:     " + trimmed(d.serialNumber) + "\n";
    t += "Firmware revision: " + trimmed(d.firmwareRevision) + "\n";
    t += "WWN:               " + d.wwn + "\n";
    t += "Capacity:          " + capacityText(d) + "\n";
    t += "System drive:      " + systemText(d.systemDrive) + "\n";
    if (!d.valid) {
        const char* why = statusText(d.vendorStatus);
        t += std::string("Supported:         no (") + (why ? why : "vendor data could not be read") + ")\n";
        r.data["drive"]["vendorStatusText"] = why ? nlohmann::json(why) : nlohmann::json(nullptr);
        return r;
    }
    t += std::string("Controller family: ") + (d.controllerFamily ? kops::familyName(d.controllerFamily) : "-") + "\n";
    t += "Configuration ID:  " + d.configId + "\n";
    if (d.hasBridge) {
        t += "Bridge:            " + std::string(d.bridgeType == kops::BridgeType::Pcie ? "PCIe-SATA" : "SAS") + ", firmware " +
             d.bridgeFirmwareVersion + "\n";
        if (!d.biosRevision.empty()) t += "BIOS revision:     " + d.biosRevision + "\n";
    }
    int trim = 0;
    const int trimStatus = SSDInterface::isTrimSupported(d.devicePath.c_str(), &trim, logToStderr);
    r.data["drive"]["trimSupported"] = trimStatus == 0 ? nlohmann::json(trim != 0) : nlohmann::json(nullptr);
    r.data["drive"]["supercap"] = d.isSarvenal();
    t += "TRIM:              " + std::string(trimStatus != 0 ? "unknown" : trim ? "supported" : "not supported") + "\n";
    t += "Supercap test:     " + std::string(d.isSarvenal() ? "available" : "-") + "\n";
    nlohmann::json components = nlohmann::json::array();
    for (const VendorComponent& c : d.vendorData.components) {
        if (c.type == COMPONENT_EMPTY) continue;
        components.push_back({{"type", c.type}, {"family", c.familyValue()}, {"data", hex(c.data, sizeof c.data)}});
    }
    r.data["drive"]["components"] = components;
    return r;
}

Result cmdIdentify(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r, false)) return r;
    // The same report the Details pane shows, from the IDENTIFY data just read.
    const std::string report = buildIdentifyReport(d.identifyData);
    nlohmann::json lines = nlohmann::json::array();
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find("\r\n", at);
        if (end == std::string::npos) end = report.size();
        lines.push_back(report.substr(at, end - at));
        r.text += report.substr(at, end - at) + "\n";
        at = end + 2;
    }
    r.data["device"] = d.devicePath;
    r.data["lines"] = lines;
    r.data["identify"] = hex(reinterpret_cast<const uint8_t*>(&d.identifyData), sizeof d.identifyData);
    return r;
}

Result cmdSmart(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    uint8_t data[SMART_PAGE_SIZE] = {}, thresholds[SMART_PAGE_SIZE] = {};
    const VendorData* vd = &d.vendorData;
    const bool sandForce = SSDFormatSMART::isSandForce(vd, logToStderr);
    int status = SSDInterface::smartReadAttributes(d.devicePath.c_str(), data, logToStderr);
    // Only SandForce drives have thresholds worth showing, as in the Details pane.
    if (status == 0 && sandForce) status = SSDInterface::smartReadThresholds(d.devicePath.c_str(), thresholds, logToStderr);
    if (status != 0) return failure(EXIT_DRIVE, status, "Could not retrieve SMART data for this drive.");
    r.data["device"] = d.devicePath;
    kjson::putBytes(r.data, "model", trimmed(d.modelName));
    kjson::putBytes(r.data, "serial", trimmed(d.serialNumber));
    r.data["wwn"] = d.wwn;
    nlohmann::json attrs = nlohmann::json::array();
    for (int i = 0; i < SMART_ENTRY_COUNT; ++i) {
        const uint8_t* e = data + SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(i);
        if (e[0] == 0 || SSDFormatSMART::isHidden(vd, e[0], nullptr)) continue;
        char raw[SMART_RAW_TEXT_SIZE];
        SSDFormatSMART::formatRawValue(vd, raw, e[0], e + 5, nullptr);
        nlohmann::json a = {{"id", e[0]},
                            {"name", SSDFormatSMART::getName(vd, e[0], nullptr)},
                            {"flags", e[1] | e[2] << 8},
                            {"value", e[3]},
                            {"worst", e[4]},
                            {"raw", raw},
                            {"rawBytes", hex(e + 5, 7)}};
        if (sandForce) a["threshold"] = thresholds[SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(i) + 1];
        attrs.push_back(a);
    }
    r.data["attributes"] = attrs;
    r.text = "SMART Data\n\nModel Number:\t" + d.modelName + "\nSerial Number:\t" + d.serialNumber + "\nWWN:\t\t" + d.wwn + "\n\n" +
             formatSmartTable(vd, data, sandForce ? thresholds : nullptr);
    return r;
}

Result cmdSupercap(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    if (!d.isSarvenal())
        return failure(EXIT_REFUSED, Result::kNoStatus, "The supercap test is only for drives with a supercapacitor.");
    progressBegin("Supercap test");
    const int status = SSDInterface::runPowerLossProtectionTest(d.devicePath.c_str(), &d.vendorData, logToStderr);
    progressEnd();
    r.status = status;
    r.data["device"] = d.devicePath;
    if (status == 0) {
        r.message = "Supercap fully charged!";
        return r;
    }
    logToStderr(0, "Supercap test failure. Error: %d\n", status);
    logDeviceInfo(d);
    return failure(exitForStatus(status) == EXIT_REFUSED ? EXIT_REFUSED : EXIT_DRIVE, status,
                   "Supercap test failed. Error " + std::to_string(status));
}

Result cmdTrim(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    int supported = 0;
    const int check = SSDInterface::isTrimSupported(d.devicePath.c_str(), &supported, logToStderr);
    if (check != 0) {
        logToStderr(0, "Check Trim Available. Error: %d\n", check);
        return failure(EXIT_DRIVE, check, "Could not tell whether the drive takes TRIM. Error " + std::to_string(check));
    }
    if (!supported) return failure(EXIT_REFUSED, Result::kNoStatus, "TRIM is not supported on this drive.");
    stopRequested = 0;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, &old);
    progressBegin("Sending TRIM command...");
    const int status = SSDInterface::trimDrive(d.devicePath.c_str(), trimProgress, nullptr, logToStderr);
    progressEnd();
    sigaction(SIGINT, &old, nullptr);
    r.data["device"] = d.devicePath;
    r.data["stopped"] = stopRequested != 0;
    r.status = status;
    if (status == 0) {
        r.message = stopRequested ? "TRIM stopped." : "Success";
        return r;
    }
    logToStderr(0, "TRIM failure. Error: %d\n", status);
    logDeviceInfo(d);
    return failure(EXIT_DRIVE, status, "TRIM failed. Error " + std::to_string(status));
}

Result cmdErase(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    if (d.systemDrive == 1)
        return failure(EXIT_REFUSED, Result::kNoStatus,
                       "ERROR: Cannot perform this operation on primary drive. Please boot from another drive and try again.");
    if (d.systemDrive == -1 && !confirm(opt, "WARNING: Please make sure this is not your primary drive before continuing.",
                                        "Are you sure this is NOT your primary drive?"))
        return failure(EXIT_REFUSED, Result::kNoStatus, "Secure erase was not confirmed.");
    if (!confirm(opt, "WARNING: This will destroy all data on the drive " + d.devicePath + " (" + trimmed(d.modelName) + ", " +
                          trimmed(d.serialNumber) + ").",
                 "Are you sure you want to do this?"))
        return failure(EXIT_REFUSED, Result::kNoStatus, "Secure erase was not confirmed.");

    const HoldSignals hold;  // an erase stopped half-way leaves the partitions unread
    if (SSDInterface::unmountDrive(d.devicePath.c_str(), logToStderr) != 0)
        logToStderr(0, "Failed to unmount device partitions\n");
    progressBegin("Performing Secure Erase...");
    const int status = SSDInterface::secureErase(d.devicePath.c_str(), &d.vendorData, nullptr, progressReport, logToStderr);
    progressEnd();
    if (SSDInterface::refreshDrive(d.devicePath.c_str(), logToStderr) != 0)
        logToStderr(0, "Failed to refresh device partitions\n");

    r.status = status;
    r.data["device"] = d.devicePath;
    const bool powerCycle = status == 0 && d.family().powerCycleAfterErase;
    r.data["powerCycle"] = powerCycle;
    switch (status) {
    case 0:
        r.message = "Secure Erase Completed Successfully.";
        if (powerCycle) r.message += "\nPlease power-cycle your drive to complete Secure Erase.";
        return r;
    case STATUS_SECURITY_NOT_SUPPORTED: r.message = "Error: Security is not supported on this device."; break;
    case STATUS_DRIVE_FROZEN: r.message = "Error: The drive is frozen.\nCould not perform secure erase."; break;
    case STATUS_DRIVE_LOCKED: r.message = "Error: The drive is locked.\nCould not perform secure erase."; break;
    default: r.message = "Secure Erase Failed."; break;
    }
    logToStderr(0, "Secure erase failure. Error: %d\n", status);
    logDeviceInfo(d);
    r.exit = exitForStatus(status);
    return r;
}

}  // namespace kcli
