// Journal and syslog records of drive-changing operations (see journal.h).
#include "ops/journal.h"

#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>
// The records say which operation and drive; our source file and line are noise there.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ops/drive_record.h"
#include "ops/status_name.h"
#include "ops/update_flow.h"

namespace kops {
namespace {

// Drive strings are bytes: the journal keeps them as they are (binary fields are
// part of its protocol), syslog gets them with anything unprintable escaped.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// Blanks at the ends cut (IDENTIFY pads its strings), every other byte kept.
std::string unpadded(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The words of a record's message, by operation.
std::string what(const JournalRecord& r) {
    if (r.operation == "firmware") return "firmware update of " + r.device;
    if (r.operation == "bios") return "bridge BIOS update of " + r.device;
    if (r.operation == "sas-bridge") return "SAS bridge firmware update of " + r.device;
    if (r.operation == "erase") return "secure erase of " + r.device;
    if (r.operation == "trim") return "TRIM of " + r.device;
    if (r.operation == "supercap") return "supercap test of " + r.device;
    if (r.operation == "boot-media") return "boot media for " + r.device;
    return r.operation + " of " + r.device;
}

// UpdateReason by value, for a result whose status has no name of its own.
constexpr const char* kReasonNames[] = {
    "none",        "updated",   "bootMediaBuilt", "notNeeded",    "declined",      "cancelled",
    "noNetwork",   "toolTooOld", "primaryDrive",  "notSupported", "sourceFailed",  "imageRefused",
    "installFailed", "verifyFailed", "bootMediaFailed", "driveBusy",
};
static_assert(sizeof kReasonNames / sizeof *kReasonNames == static_cast<size_t>(UpdateReason::DriveBusy) + 1,
              "a name for every update reason");

}  // namespace

void journalOperation(const JournalRecord& r) {
    const bool failed = r.finished && (r.outcome.empty() ? r.result != 0 : r.outcome == "failure");
    const int priority = failed ? LOG_ERR : LOG_INFO;
    std::vector<std::pair<const char*, std::string>> fields = {
        {"KESTRUM_OPERATION", r.operation},
        {"KESTRUM_PHASE", r.finished ? "result" : "start"},
        {"KESTRUM_DEVICE", r.device},
        {"KESTRUM_SERIAL", r.serial},
        {"KESTRUM_MODEL", r.model},
        {"KESTRUM_OLD_VERSION", r.oldVersion},
        {"KESTRUM_NEW_VERSION", r.newVersion},
        {"KESTRUM_SOURCE", r.source},
        {"KESTRUM_MEDIUM", r.medium},
        {"KESTRUM_TARGET", r.target},
    };
    if (r.finished) {
        fields.emplace_back("KESTRUM_RESULT", std::to_string(r.result));
        if (!r.resultName.empty()) fields.emplace_back("KESTRUM_RESULT_NAME", r.resultName);
        if (!r.outcome.empty()) fields.emplace_back("KESTRUM_OUTCOME", r.outcome);
    }

    std::vector<std::string> items;
    items.push_back("MESSAGE=" + r.message);
    items.push_back("PRIORITY=" + std::to_string(priority));
    items.push_back("SYSLOG_IDENTIFIER=kestrum");
    for (const auto& [key, value] : fields) {
        if (!value.empty()) items.push_back(std::string(key) + "=" + value);
    }
    std::vector<iovec> iov;
    for (auto& item : items) iov.push_back({item.data(), item.size()});
    // sd_journal_sendv answers success when no journal listens, so look for it first.
    if (::access("/run/systemd/journal/socket", F_OK) == 0 &&
        sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0)
        return;

    // No journal: one syslog line that keeps every field.
    std::string line = printable(r.message);
    for (const auto& [key, value] : fields) {
        if (!value.empty()) line += std::string(" ") + key + "=\"" + printable(value) + "\"";
    }
    openlog("kestrum", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslog(priority, "%s", line.c_str());
    closelog();
}

JournalRecord operationRecord(const char* operation, const std::string& path, const DriveRecord* drive) {
    JournalRecord r;
    r.operation = operation;
    r.device = path;
    if (drive) {
        r.serial = unpadded(drive->serialNumber);
        r.model = unpadded(drive->modelName);
    }
    return r;
}

void journalStart(JournalRecord r, const std::string& message) {
    r.finished = false;
    r.message = what(r) + " started" + (message.empty() ? "" : ": " + message);
    journalOperation(r);
}

void journalResult(JournalRecord r, int status, const std::string& message, const char* outcome) {
    r.finished = true;
    r.result = status;
    if (const char* name = statusName(status); name && r.resultName.empty()) r.resultName = name;
    r.outcome = outcome ? outcome : status == 0 ? "success" : "failure";
    r.message = what(r) + ": " + message;
    journalOperation(r);
}

JournalRecord journalUpdateStart(const UpdateState& state, const DriveRecord& drive, int mode, bool bootMedia) {
    const int kind = state.updateKind;
    const char* operation = bootMedia                   ? "boot-media"
                            : kind == KIND_SAS_BRIDGE   ? "sas-bridge"
                            : isBiosKind(kind)          ? "bios"
                                                        : "firmware";
    JournalRecord r = operationRecord(operation, drive.devicePath, &drive);
    static const char* const kSources[] = {"server", "folder", "package", "raw"};
    if (mode >= TOOLS_NORMAL && mode <= TOOLS_RAW) r.source = kSources[mode];
    r.oldVersion = unpadded(state.target.currentVersion);
    r.newVersion = unpadded(state.fileRevision[0] ? std::string(state.fileRevision) : state.report.offeredVersion);
    if (bootMedia) {
        r.medium = state.bootMedia.kind == 1 ? "usb" : "iso";
        r.target = state.bootMedia.target;
    }
    std::string line = r.oldVersion.empty() && r.newVersion.empty() ? "" : r.oldVersion + " to " + r.newVersion;
    journalStart(r, line);
    return r;
}

void journalUpdateResult(JournalRecord* started, const UpdateReport& report) {
    if (!started || started->operation.empty()) return;
    const bool ok = report.reason == UpdateReason::Updated || report.reason == UpdateReason::BootMediaBuilt;
    JournalRecord r = *started;
    *started = JournalRecord{};
    // A status of 0 says only that the last command went through; the reason says
    // why the update did not count (the drive does not run the image, say).
    const char* name = statusName(report.status);
    if (!name || (report.status == 0 && !ok)) r.resultName = kReasonNames[static_cast<int>(report.reason)];
    std::string text = report.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    journalResult(r, report.status, text.empty() ? (ok ? "done" : "failed") : text, ok ? "success" : "failure");
}

}  // namespace kops
