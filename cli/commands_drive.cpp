// The drive commands: list, info, identify, smart, supercap, trim and erase. Each
// reads the drive's record the way the drive list does and calls the same drive
// services, with the texts the GUI shows.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/details/IdentifyReport.h"
#include "cli/cli.h"
#include "ops/drive_select.h"
#include "ops/erase.h"
#include "ops/smart.h"
#include "ops/supercap.h"
#include "ops/trim.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

namespace kcli {

namespace {

// Text that is already wide enough is returned whole; nothing is cut.
std::string pad(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

// 1 is yes and 0 is no; other values count as unknown. driveJson turns the negative ones into
// null.
std::string systemText(int systemDrive) { return systemDrive == 1 ? "yes" : systemDrive == 0 ? "no" : "unknown"; }

std::string capacityText(const DriveRecord& d) { return d.capacityText(); }

// Two lower-case digits per byte, the high half first, so 0x0a becomes "0a" and the length is
// always 2 * n.
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The type a signal handler may write. onInterrupt does nothing but set it; TrimBar reads it at
// the next progress report, and cmdTrim clears it before a run.
volatile std::sig_atomic_t stopRequested = 0;
void onInterrupt(int) { stopRequested = 1; }

// The attributes of the SMART record as JSON: the same values the table shows, the raw
// value also as a number and as its seven bytes.
nlohmann::json smartJson(const kops::SmartRecord& smart) {
    nlohmann::json attrs = nlohmann::json::array();
    for (const kops::SmartAttribute& a : smart.attributes) {
        nlohmann::json j = {{"id", a.id},
                            {"name", a.name},
                            {"flags", a.flags},
                            {"value", a.value},
                            {"worst", a.worst},
                            {"raw", a.rawText},
                            {"rawValue", a.raw},
                            {"rawBytes", hex(a.rawBytes, sizeof a.rawBytes)}};
        // The key is left out when thresholds were not read, so a reader can tell that from a
        // threshold of 0.
        if (smart.thresholdsRead) j["threshold"] = a.threshold;
        attrs.push_back(j);
    }
    return attrs;
}

// The TRIM's progress on the bar; Ctrl+C stops it.
class TrimBar : public kops::TrimUi {
public:
    // The return value tells the running TRIM whether to go on. It turns false after Ctrl+C, so
    // the stop takes effect at a progress report and not in the signal handler.
    bool progress(float percent) override {
        progressReport(percent);
        return stopRequested == 0;
    }
};

// The erase's questions on the terminal (or answered by --yes), its progress on the bar.
class EraseTerminal : public kops::EraseQuestions, public kops::EraseProgress {
public:
    // Keeps references only: the options and the drive record must outlive this object, as they do
    // in cmdErase.
    EraseTerminal(const Options& opt, const DriveRecord& d) : opt_(opt), d_(d) {}

    // Each No leaves its reason in refusal, which cmdErase uses as the message of its failure.
    bool ask(kops::Question q) override {
        const kops::MessageText t = kops::questionText(q);
        // For questions other than the data loss, confirm is enough, and there --yes alone counts
        // as the answer.
        if (q != kops::Question::EraseDestroyData) {
            if (confirm(opt_, t.text, t.informative)) return true;
            refusal = "Secure erase was not confirmed.";
            return false;
        }
        // On a terminal full of drives, the one that is lost is named, with what is
        // mounted from it; the loss is its own consent, which --yes alone does not give.
        bool missing = false;
        if (confirmDataLoss(opt_, dataLossWarning(d_, mounts), t.informative, &missing)) return true;
        // Kept for cmdErase, which exits with EXIT_NO_CONSENT when it is set and with EXIT_REFUSED
        // for a question that was declined.
        consentMissing = missing;
        refusal = missing ? "Secure erase destroys all data on the drive: give --destroy-data with --yes to allow "
                            "it. Nothing was sent to the drive."
                          : "Secure erase was not confirmed.";
        return false;
    }
    // Nothing is printed here; the notice becomes the refusal text that cmdErase reports if the
    // erase is not confirmed.
    void tell(kops::Notice n) override {
        const kops::MessageText t = kops::noticeText(n);
        refusal = t.text + " " + t.informative;
    }
    void progress(float percent) override { progressReport(percent); }

    std::string refusal;
    bool consentMissing = false;
    // cmdErase fills this before it calls confirmErase, since ask puts the mounts into the
    // data-loss warning.
    std::vector<kops::MountedFileSystem> mounts;

private:
    const Options& opt_;
    const DriveRecord& d_;
};

}  // namespace

std::string mountsText(const std::vector<kops::MountedFileSystem>& mounts) {
    if (mounts.empty()) return "No file system of it is mounted.";
    std::string t = "Mounted from it:";
    for (const kops::MountedFileSystem& m : mounts) t += " " + m.volume + " on " + m.mountPoint + ",";
    // Every entry was added with a comma, so the last character is one and becomes the full stop:
    // "Mounted from it: /dev/sda1 on /, /dev/sda2 on /home." The early return for an empty list
    // keeps the colon from being replaced.
    t.back() = '.';
    return t;
}

std::string dataLossWarning(const DriveRecord& d, const std::vector<kops::MountedFileSystem>& mounts) {
    std::string text = "WARNING: This will destroy all data on the drive " + d.devicePath + " (" +
                       trimmed(d.modelName) + ", " + trimmed(d.serialNumber) + ").";
    // With nothing mounted the sentence is left out, so the warning does not end on a reassuring
    // note.
    if (!mounts.empty()) text += " " + mountsText(mounts);
    return text;
}

nlohmann::json mountsJson(const std::vector<kops::MountedFileSystem>& mounts) {
    nlohmann::json list = nlohmann::json::array();
    for (const kops::MountedFileSystem& m : mounts) {
        nlohmann::json j;
        kjson::putBytes(j, "volume", m.volume);
        kjson::putBytes(j, "mountPoint", m.mountPoint);
        list.push_back(j);
    }
    return list;
}

// A status that is not listed counts as a failure of the drive. The erase and TRIM commands test
// for kStatusDriveBusy themselves first, since they report a busy drive as EXIT_REFUSED with its
// own text.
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

// The object grows with what is known of the drive: a drive that did not identify has only its
// path and status, one of another maker adds identity and capacity, and one whose vendor data
// failed adds vendorStatus. Readers must expect the later keys to be absent.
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
    // A negative capacity means unknown and becomes null, so it cannot be mistaken for a size.
    j["capacityGB"] = d.capacityGB < 0 ? json(nullptr) : json(d.capacityGB);
    j["capacityBytes"] = d.capacityBytes < 0 ? json(nullptr) : json(d.capacityBytes);
    if (!d.maker) return j;
    j["systemDrive"] = d.systemDrive < 0 ? json(nullptr) : json(d.systemDrive == 1);
    if (!d.valid) {
        j["vendorStatus"] = d.vendorStatus;
        return j;
    }
    // An unknown family is null here, while familyNumber still carries the 0.
    j["family"] = d.controllerFamily == 0 ? json(nullptr) : json(kops::familyName(d.controllerFamily));
    j["familyNumber"] = d.controllerFamily;
    j["variant"] = d.controllerVariant;
    kjson::putBytes(j, "configId", d.configId);
    if (d.hasBridge) {
        j["bridge"] = {{"type", kops::bridgeTypeName(d.bridgeType)}};
        kjson::putBytes(j["bridge"], "firmware", d.bridgeFirmwareVersion);
        if (!d.biosRevision.empty()) kjson::putBytes(j["bridge"], "biosRevision", d.biosRevision);
    } else {
        // The key is present for every supported drive, and null says that it has no bridge.
        j["bridge"] = nullptr;
    }
    return j;
}

// The command line is checked before any drive is looked for, then one drive is selected, read and
// tested. *result is written only on failure, so a caller's prepared result survives success;
// *drive may already be filled when false is returned.
bool findDrive(const Options& opt, DriveRecord* drive, Result* result, bool needSupported) {
    // The two ways of naming a drive exclude each other: with --serial or --wwn there must be no
    // positional argument, without them exactly one.
    const bool byIdentity = opt.has("serial") || opt.has("wwn");
    if (byIdentity ? !opt.args.empty() : opt.args.size() != 1) {
        *result = usage(byIdentity ? "DEVICE together with --serial or --wwn"
                        : opt.args.empty() ? "missing DEVICE (or --serial S, --wwn W)"
                                           : "too many arguments");
        return false;
    }
    if (opt.has("serial") && opt.has("wwn")) {
        *result = usage("--serial and --wwn together");
        return false;
    }
    kops::DriveSelector selector;
    std::string named;
    if (opt.has("serial")) {
        selector.serial = opt.value("serial");
        named = "serial number " + selector.serial;
    } else if (opt.has("wwn")) {
        selector.wwn = opt.value("wwn");
        named = "WWN " + selector.wwn;
        // A malformed WWN is reported as a usage error; otherwise it would look like a drive that
        // is not there.
        if (kops::normalizedWwn(selector.wwn).empty()) {
            *result = usage("--wwn " + selector.wwn + ": not a WWN of 16 hexadecimal digits");
            return false;
        }
    } else {
        selector.path = opt.args[0];
        named = selector.path;
    }
    const kops::DriveSelection sel = kops::selectDrive(selector, logToStderr);
    if (sel.result == kops::SelectResult::ListFailed) {
        *result = failure(EXIT_DRIVE, sel.status, "The drives could not be listed. Error " + std::to_string(sel.status));
        return false;
    }
    // No match and several matches share EXIT_NOT_FOUND. Both list the candidates in the message
    // and in the JSON data, so the user can name one exactly.
    if (sel.result != kops::SelectResult::One) {
        const bool none = sel.result == kops::SelectResult::None;
        std::string message = named + (none ? ": no such drive" : ": more than one drive matches");
        message += none ? "; the drives are:" : ":";
        nlohmann::json candidates = nlohmann::json::array();
        for (const DriveRecord& c : sel.candidates) {
            nlohmann::json j = {{"path", c.devicePath}, {"wwn", c.wwn}};
            kjson::putBytes(j, "model", trimmed(c.modelName));
            kjson::putBytes(j, "serial", trimmed(c.serialNumber));
            candidates.push_back(j);
            message += "\n  " + c.devicePath + "  " + trimmed(c.modelName) + "  serial " + trimmed(c.serialNumber) +
                       "  WWN " + c.wwn;
        }
        // Completes the sentence: "...: no such drive; the drives are: none".
        if (sel.candidates.empty()) message += " none";
        *result = failure(EXIT_NOT_FOUND, Result::kNoStatus, message);
        // This has to follow the assignment of *result, because failure() starts with an empty
        // data object.
        result->data["candidates"] = candidates;
        return false;
    }
    const std::string& path = sel.path;
    const int index = sel.index;
    *drive = kops::readDrive(path, index, logToStderr);
    // The tests go from the basic to the specific: an IDENTIFY answer, then the maker, then the
    // vendor data. Each failure is reported with the status that belongs to that stage.
    if (!drive->identified) {
        *result = failure(EXIT_DRIVE, drive->identifyStatus, path + ": the drive did not answer IDENTIFY");
        return false;
    }
    if (!drive->maker) {
        *result = failure(EXIT_REFUSED, STATUS_DEV_NOT_SUPPORTED, path + ": not a drive of KRV");
        return false;
    }
    // Callers that pass false for needSupported can get a drive with valid unset and must test it
    // before they use the vendor fields, as cmdInfo does.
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
    // A failed listing comes back through the out parameter, so it is not confused with an empty
    // list.
    if (listed != 0) return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    r.data["drives"] = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows = {
        {"DEVICE", "MODEL", "SERIAL", "FIRMWARE", "CAPACITY", "FAMILY", "CONFIG", "BRIDGE", "SYSTEM"}};
    for (const DriveRecord& d : drives) {
        r.data["drives"].push_back(driveJson(d));
        if (!d.identified) {
            // This row has two cells only, so the loops below go by each row's own size and not by
            // the header's.
            rows.push_back({d.devicePath, "(no answer to IDENTIFY)"});
            continue;
        }
        // A drive of the maker without valid vendor data shows as "unsupported", one of another
        // maker as "other". An empty family name becomes "-" in the row, so no column is blank.
        const std::string family = d.valid ? kops::familyName(d.controllerFamily) : d.maker ? "unsupported" : "other";
        rows.push_back({d.devicePath, trimmed(d.modelName), trimmed(d.serialNumber), trimmed(d.firmwareRevision), capacityText(d),
                        family.empty() ? "-" : family, d.configId.empty() ? "-" : d.configId,
                        d.hasBridge ? kops::bridgeTypeName(d.bridgeType) + std::string(" ") + d.bridgeFirmwareVersion : "-",
                        d.maker ? systemText(d.systemDrive) : "-"});
    }
    // The last cell of each row is neither measured here nor padded below. Lines therefore have no
    // trailing blanks, and the long "(no answer to IDENTIFY)" does not widen the MODEL column.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c + 1 < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    std::string& t = r.text;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) t += c + 1 < row.size() ? pad(row[c], widths[c] + 2) : row[c];
        t += "\n";
    }
    // Replaces the text built so far, which would be the header alone.
    if (drives.empty()) t = opt.all ? "No drives found.\n" : "No KRV drives found.\n";
    return r;
}

Result cmdInfo(const Options& opt) {
    Result r;
    DriveRecord d;
    // Unsupported drives are let through, so that info can say why they are not supported.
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
    // Everything after this block relies on vendor data, so an unsupported drive ends here, still
    // as a success.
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
    // Three outcomes: null when the query failed, otherwise true or false as the drive answered.
    r.data["drive"]["trimSupported"] = trimStatus == 0 ? nlohmann::json(trim != 0) : nlohmann::json(nullptr);
    r.data["drive"]["supercap"] = d.isSarvenal();
    t += "TRIM:              " + std::string(trimStatus != 0 ? "unknown" : trim ? "supported" : "not supported") + "\n";
    t += "Supercap test:     " + std::string(d.isSarvenal() ? "available" : "-") + "\n";
    nlohmann::json components = nlohmann::json::array();
    for (const VendorComponent& c : d.vendorData.components) {
        // Empty slots are skipped, so the position in the JSON array need not be the slot number.
        if (c.type == COMPONENT_EMPTY) continue;
        components.push_back({{"type", c.type}, {"family", c.familyValue()}, {"data", hex(c.data, sizeof c.data)}});
    }
    r.data["drive"]["components"] = components;
    kops::SmartRecord smart;
    kops::HealthRecord health;
    int smartStatus = 0;
    // A failed SMART read does not fail info: health becomes null, healthStatus gives the reason,
    // and the rest of the report stands.
    if (readHealth(d, &smart, &health, &smartStatus)) {
        r.data["drive"]["health"] = healthJson(health, smart);
        t += healthText(health, smart);
    } else {
        r.data["drive"]["health"] = nullptr;
        r.data["drive"]["healthStatus"] = smartStatus;
    }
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
        // Steps over the "\r\n". A last line without one sets at beyond the end and so ends the
        // loop: "a\r\nb" has size 4 and at goes 0, 3, 6. A report that ends in "\r\n" yields no
        // empty last line.
        at = end + 2;
    }
    r.data["device"] = d.devicePath;
    r.data["lines"] = lines;
    // The whole IDENTIFY structure as it lies in memory, two digits per byte, for readers who want
    // to decode it themselves.
    r.data["identify"] = hex(reinterpret_cast<const uint8_t*>(&d.identifyData), sizeof d.identifyData);
    return r;
}

Result cmdSmart(const Options& opt) {
    Result r;
    DriveRecord d;
    kops::SmartRecord smart;
    kops::HealthRecord health;
    // On success r already holds the common fields and the exit bits of the verdict. The lines
    // below only add to it; a fresh Result here would lose a failing verdict's exit status.
    if (!namedDriveHealth(opt, &d, &smart, &health, &r)) return r;
    r.data["wwn"] = d.wwn;
    r.data["attributes"] = smartJson(smart);
    r.text = kops::smartReportText(smart, d) + "\n" + healthText(health, smart);
    return r;
}

Result cmdSupercap(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    progressBegin("Supercap test");
    const kops::SupercapOutcome o = kops::runSupercapTest(d, logToStderr);
    // Ends the bar before the outcome is looked at, so each return path leaves the terminal on a
    // new line.
    progressEnd();
    switch (o.result) {
    case kops::SupercapResult::NoSupercap:
    // Here the test was refused and did not fail, so no status is passed on, only the text.
    case kops::SupercapResult::Busy: return failure(EXIT_REFUSED, Result::kNoStatus, o.text);
    case kops::SupercapResult::Failed: return failure(exitForStatus(o.status), o.status, o.text);
    // The only case that leaves the switch; the lines below are reached with a charged supercap.
    case kops::SupercapResult::Charged: break;
    }
    r.status = o.status;
    r.message = o.text;
    r.data["device"] = d.devicePath;
    return r;
}

Result cmdTrim(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    const kops::TrimSupport support = kops::checkTrimSupport(d.devicePath.c_str(), logToStderr);
    // Not being able to tell is a drive error, while a clear "no" on the next line is a refusal.
    // Scripts can tell the two apart by the exit code.
    if (support.status != 0)
        return failure(EXIT_DRIVE, support.status,
                       "Could not tell whether the drive takes TRIM. Error " + std::to_string(support.status));
    if (!support.supported) return failure(EXIT_REFUSED, Result::kNoStatus, "TRIM is not supported on this drive.");
    // Cleared before the handler is installed; the other way round, a Ctrl+C between the two steps
    // would be lost.
    stopRequested = 0;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, &old);
    r.data["device"] = d.devicePath;
    r.data["dryRun"] = opt.dryRun;
    if (opt.dryRun) {
        const kops::TrimCheck c = kops::checkTrim(d, logToStderr);
        r.data["mountedFileSystems"] = mountsJson(c.mounted);
        if (c.status == kops::kStatusDriveBusy) return failure(EXIT_REFUSED, Result::kNoStatus, c.refusal);
        if (c.status != 0) {
            Result f = failure(EXIT_DRIVE, c.status, "Dry run: TRIM would fail. Error " + std::to_string(c.status));
            // Copies the fields gathered so far, such as the mounted file systems, into the
            // failure, which starts with empty data.
            f.data = r.data;
            return f;
        }
        r.message = kops::kTrimDryRunText;
        // No TRIM ran, so there is no status to report, not even a success.
        r.status = Result::kNoStatus;
        return r;
    }
    TrimBar bar;
    progressBegin(kops::kTrimRunning);
    const kops::TrimResult result = kops::runTrim(d.devicePath.c_str(), bar, logToStderr, &d);
    progressEnd();
    // The run is over, so Ctrl+C gets its former effect back before the closing work in
    // finishTrim.
    sigaction(SIGINT, &old, nullptr);
    // A busy drive is answered before finishTrim, with the reason that runTrim gave.
    if (result.status == kops::kStatusDriveBusy) return failure(EXIT_REFUSED, Result::kNoStatus, result.refusal);
    const std::string text = kops::finishTrim(result, d, logToStderr);
    if (result.status != 0) return failure(EXIT_DRIVE, result.status, text);
    // A run stopped by Ctrl+C that ends with status 0 counts as a success; this field tells it
    // from a complete one.
    r.data["stopped"] = result.stopped;
    r.message = text;
    return r;
}

Result cmdErase(const Options& opt) {
    Result r;
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    EraseTerminal ui(opt, d);
    kops::mountedFileSystems(d.devicePath, &ui.mounts);
    r.data["device"] = d.devicePath;
    // These fields are set before the questions, so a refused erase still reports what would have
    // been lost.
    r.data["dataLoss"] = true;
    r.data["mountedFileSystems"] = mountsJson(ui.mounts);
    r.data["dryRun"] = opt.dryRun;
    // The questions come before the dry-run branch, so a dry run needs the same consent as a real
    // erase.
    if (!kops::confirmErase(d.systemDrive, ui)) {
        Result f = failure(ui.consentMissing ? EXIT_NO_CONSENT : EXIT_REFUSED, Result::kNoStatus, ui.refusal);
        f.data = r.data;
        return f;
    }
    if (opt.dryRun) {
        const kops::EraseCheck c = kops::checkErase(d, logToStderr);
        // Set before the status is tested, so that a failed dry run carries them along in the
        // copied data.
        r.data["frozen"] = c.frozen;
        r.data["locked"] = c.locked;
        if (c.status == kops::kStatusDriveBusy) return failure(EXIT_REFUSED, Result::kNoStatus, c.refusal);
        if (c.status != 0) {
            Result f = failure(exitForStatus(c.status), c.status,
                               std::string("Dry run: ") + kops::eraseResultText(c.status));
            f.data = r.data;
            return f;
        }
        r.message = kops::kEraseDryRunText;
        // A frozen drive does not fail the dry run by itself; the message gets this reservation
        // instead.
        if (c.frozen)
            r.message += " The drive is frozen: the erase sends its un-freeze first, which a dry run cannot try.";
        r.status = Result::kNoStatus;
        return r;
    }

    // Declared outside the block because the results are needed after the signals are released.
    int status = 0;
    std::string refusal;
    {
        const HoldSignals hold;  // an erase stopped half-way leaves the partitions unread
        progressBegin(kops::kEraseRunning);
        // The same ui object that asked the questions now receives the progress. runErase writes
        // to refusal, which the busy case below reports.
        status = kops::runErase(d.devicePath.c_str(), d.vendorData, ui, logToStderr, &refusal, &d);
        progressEnd();
    }
    if (status == kops::kStatusDriveBusy) return failure(EXIT_REFUSED, Result::kNoStatus, refusal);
    // From here on the status returned by finishErase counts, for the JSON as well as for the exit
    // code, and not the one from runErase.
    const kops::EraseOutcome o = kops::finishErase(status, d, logToStderr);
    r.status = o.status;
    r.data["powerCycle"] = o.powerCycle;
    r.message = o.text;
    // The notice goes on a line of its own below the outcome; powerCycle in the data tells scripts
    // the same.
    if (o.powerCycle) r.message += std::string("\n") + kops::kPowerCycleNotice;
    r.exit = exitForStatus(o.status);
    return r;
}

}  // namespace kcli
