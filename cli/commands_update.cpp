// The firmware update from the command line and the boot media's updater (flarn).
// Both run the update flow of ops/ that the Tools pane runs; the flow's questions are
// answered from the command line, on the terminal, or refused.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "common/versions.h"
#include "libnet/LibNet.h"
#include "ops/boot_media.h"
#include "ops/update_flow.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

namespace kcli {

namespace {

// The flow's boxes, answered from the command line.
class CliUi : public kops::UpdateUi {
public:
    CliUi(const Options& opt, std::string folder, std::string file, bool steps)
        : opt_(opt), folder_(std::move(folder)), file_(std::move(file)), steps_(steps) {}

    bool ask(const std::string& title, const std::string& text, const std::string& informative) override {
        if (title == "Update Not Needed") {
            if (opt_.force) return true;
            notNeeded = true;
            return onTerminal() && !opt_.yes && confirm(opt_, text, informative);
        }
        if (title == "Downgrade firmware" || title == "Change firmware") {
            if (opt_.allowDowngrade) {
                say(text);
                return true;
            }
            refusal = text + ": give --allow-downgrade to go on";
            return false;
        }
        if (confirm(opt_, text, informative)) return true;
        refusal = title + ": not confirmed";
        return false;
    }
    void tell(const std::string& title, const std::string& text, const std::string& informative) override {
        toldTitle = title;
        told = informative.empty() ? text : text + " " + informative;
    }
    bool askText(const std::string&, const std::string&, std::string* text) override {
        *text = folder_;
        return !folder_.empty();
    }
    bool chooseFile(const std::string&, const std::string&, std::string* path) override {
        *path = file_;
        return !file_.empty();
    }
    // The system drive is never flashed in place: boot media are made for it, by the
    // boot-media command only.
    bool chooseBootMedia(int* kind, std::string* target) override {
        if (mediumKind < 0) {
            systemDrive = true;
            return false;
        }
        *kind = mediumKind;
        *target = mediumTarget;
        return true;
    }

    void say(const std::string& line) const {
        if (steps_) std::printf("%s\n", line.c_str()), std::fflush(stdout);
    }

    bool notNeeded = false;
    bool systemDrive = false;
    std::string refusal;
    std::string toldTitle, told;
    int mediumKind = -1;  // boot-media: 0 ISO file, 1 USB stick
    std::string mediumTarget;

private:
    const Options& opt_;
    std::string folder_, file_;
    bool steps_;
};

std::string driveRevision(const std::string& path) {
    IdentifyData id{};
    if (SSDInterface::getIdentifyData(path.c_str(), &id, nullptr) != 0) return "";
    char rev[FWREV_STR_SIZE] = {};
    SSDUtil::getFWRevStr(&id, rev, nullptr);
    return trimmed(rev);
}

// The build's progress on the bar.
class MediumBar : public kops::BootMediaUi {
public:
    void progress(float percent) override { progressReport(percent); }
};

// The downloaded image, live system and updater into a private directory, then the
// medium built from them, as the Tools pane builds it. The status line.
std::string buildMedium(kops::UpdateState& state, const DriveRecord& drive, bool* built) {
    kops::BootMediaJob job;
    *built = false;
    if (kops::prepareBootMedia(state, drive, &job, logToStderr)) {
        MediumBar bar;
        progressBegin(kops::kBootMediaRunning);
        *built = kops::runBootMedia(job, bar, logToStderr);
        progressEnd();
    }
    return kops::finishBootMedia(job, *built, drive, logToStderr);
}

struct Medium {
    int kind = -1;  // -1: no boot media (update)
    std::string target;
};

// Runs the flow for one drive in a tools mode, from preparation to the final text.
Result runUpdate(const Options& opt, const DriveRecord& drive, int kind, int mode, const std::string& folder,
                 const std::string& file, bool steps, const Medium& medium = Medium()) {
    const DriveRecord& ud = drive;
    CliUi ui(opt, folder, file, steps);
    ui.mediumKind = medium.kind;
    ui.mediumTarget = medium.target;
    kops::UpdateState state;
    state.updateKind = kind;
    const char* what = kops::isBiosKind(kind) ? "BIOS" : "Firmware";

    const int netStatus = LibNet_init(logToStderr);
    static const std::string agent = std::string("kestrum-cli/") + kver::kToolVersion + "." + kver::kToolBuild +
                                     " ssdcore/" + kver::kCoreVersion + "." + kver::kCoreBuild;
    LibNet_setOption(logToStderr, UserAgentPrefix, agent.c_str());
    if (opt.has("server") && !opt.value("server").empty())
        LibNet_setOption(logToStderr, ServerHost, opt.value("server").c_str());

    Result r;
    r.data["device"] = drive.devicePath;
    const bool bios = kops::isBiosKind(kind);
    kjson::putBytes(r.data, "currentVersion", trimmed(bios ? drive.bridgeFirmwareVersion : drive.firmwareRevision));
    r.data["updated"] = false;
    static const char* const kSources[] = {"server", "folder", "package", "raw"};
    r.data["source"] = kSources[mode];

    kops::Outcome o = kops::prepareUpdate(state, ud, mode, netStatus, ui, logToStderr);
    int installStatus = Result::kNoStatus;
    std::string text;
    int mediumBuilt = -1;  // 1 built, 0 failed
    for (bool done = false; !done;) {
        switch (o.next) {
        case kops::Next::StartDownload: {
            ui.say(std::string("Downloading ") + what + "...");
            kops::DownloadJob job;
            job.arm(state, netStatus == 0, logToStderr);
            progressBegin(std::string("Downloading ") + what + "...");
            const int rc = kops::runDownload(job, progressReport);
            progressEnd();
            o = kops::afterDownload(state, ud, mode, rc, ui, logToStderr);
            break;
        }
        case kops::Next::DownloadDone: o = kops::afterDownload(state, ud, mode, o.status, ui, logToStderr); break;
        case kops::Next::Install: {
            kjson::putBytes(r.data, "imageRevision", trimmed(state.fileRevision));
            ui.say(std::string("Installing Update...") + (state.fileRevision[0] ? " (" + trimmed(state.fileRevision) + ")" : ""));
            kops::InstallJob job;
            job.arm(state, ud, logToStderr);
            const HoldSignals hold;  // a half-written image can leave the drive unusable
            progressBegin("Installing Update...");
            installStatus = kops::runInstall(job, progressReport);
            progressEnd();
            o = kops::Outcome(kops::Next::Finish, installStatus);
            break;
        }
        case kops::Next::Finish:
            text = kops::finishUpdate(state, ud, o.status, logToStderr);
            done = true;
            break;
        case kops::Next::BootMedia:
            ui.say("Creating boot media...");
            r.data["bootMedia"] = {{"kind", medium.kind == 1 ? "usb" : "iso"}, {"target", medium.target}};
            {
                bool built = false;
                text = buildMedium(state, drive, &built);
                mediumBuilt = built ? 1 : 0;
            }
            done = true;
            break;
        case kops::Next::Stop:
        case kops::Next::Quiet: done = true; break;
        }
    }
    LibNet_cleanup(logToStderr);

    if (mediumBuilt == 1) {
        r.message = text;
        return r;
    }
    if (mediumBuilt == 0) {
        Result f = failure(EXIT_SOURCE, Result::kNoStatus, text);
        f.data = r.data;
        return f;
    }

    const bool updated = text.rfind("Update completed successfully.", 0) == 0;
    if (updated) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        r.status = installStatus == Result::kNoStatus ? 0 : installStatus;
        r.message = text;
        r.data["updated"] = true;
        r.data["powerCycle"] = state.powerCycle;
        r.data["anotherUpdate"] = state.anotherUpdate;
        if (bios)
            kjson::putBytes(r.data, "bridgeFirmwareAfter",
                            kops::readDrive(drive.devicePath, drive.driveIndex, logToStderr).bridgeFirmwareVersion);
        else kjson::putBytes(r.data, "firmwareAfter", driveRevision(drive.devicePath));
        return r;
    }
    Result f;
    if (o.next == kops::Next::Finish && o.status == kops::kStatusCancelled && ui.notNeeded && ui.refusal.empty()) {
        // The drive has the offered firmware already: nothing to do is no failure.
        r.message = "Your drive appears to have the latest version.";
        return r;
    }
    if (ui.systemDrive) {
        f = failure(EXIT_REFUSED, Result::kNoStatus,
                    "ERROR: Cannot perform this operation on primary drive. Build boot media for it with 'kestrum-cli boot-media'.");
    } else if (o.next == kops::Next::Stop && o.text == kops::kNoBridgeUpdate) {
        f = failure(EXIT_REFUSED, Result::kNoStatus, o.text);
    } else if (o.next == kops::Next::Stop && !o.text.empty()) {
        // A failed download or package or file read: the update service's result.
        f = failure(EXIT_SOURCE, o.status, o.text);
        f.statusTextOverride = o.text;
    } else if (!ui.told.empty()) {
        f = failure(ui.toldTitle == "Update Firmware" ? EXIT_SOURCE : EXIT_REFUSED, Result::kNoStatus, ui.told);
    } else if (!ui.refusal.empty()) {
        f = failure(EXIT_REFUSED, Result::kNoStatus, ui.refusal);
    } else if (o.next == kops::Next::Finish && o.status == kops::kStatusCancelled) {
        f = failure(EXIT_REFUSED, Result::kNoStatus, text.empty() ? "Update was cancelled." : text);
    } else if (o.next == kops::Next::Finish) {
        // A refused image, a failed install or a failed verification.
        const int status = o.status;
        f = failure(status == STATUS_FIRMWARE_INVALID ? EXIT_SOURCE : status == 0 ? EXIT_DRIVE : exitForStatus(status),
                    status, text);
    } else {
        f = failure(EXIT_REFUSED, Result::kNoStatus, "Update was cancelled.");
    }
    f.data = r.data;
    if (!trimmed(state.fileRevision).empty()) kjson::putBytes(f.data, "imageRevision", trimmed(state.fileRevision));
    return f;
}

// update and bridge-update: the source from the options, then the flow.
Result updateCommand(const Options& opt, int kind) {
    Result r;
    const int sources = opt.has("folder") + opt.has("package") + opt.has("raw");
    if (sources > 1) return usage("give one of --folder, --package and --raw");
    if (opt.has("folder") && opt.value("folder").empty()) return usage("--folder needs a folder");
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    if (opt.has("package")) return runUpdate(opt, d, kind, kops::TOOLS_PACKAGE, "", opt.value("package"), !opt.json);
    if (opt.has("raw")) return runUpdate(opt, d, kind, kops::TOOLS_RAW, "", opt.value("raw"), !opt.json);
    if (opt.has("folder")) return runUpdate(opt, d, kind, kops::TOOLS_TEST, opt.value("folder"), "", !opt.json);
    return runUpdate(opt, d, kind, kops::TOOLS_NORMAL, "", "", !opt.json);
}

}  // namespace

Result cmdUpdate(const Options& opt) { return updateCommand(opt, kops::KIND_FIRMWARE); }
Result cmdBridgeUpdate(const Options& opt) { return updateCommand(opt, kops::KIND_BIOS_REQUESTED); }

// Boot media for the drive that runs the system: the update flow with the medium as
// the answer to its boot media question.
Result cmdBootMedia(const Options& opt) {
    Result r;
    if (opt.has("iso") == opt.has("usb")) return usage("give one of --iso PATH and --usb MOUNTPOINT");
    if (opt.has("package") || opt.has("raw")) return usage("boot media take their files from the update server");
    const std::string target = opt.has("iso") ? opt.value("iso") : opt.value("usb");
    if (target.empty()) return usage("the medium needs a path");
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    switch (kops::bootMediaOffer(d)) {
    case kops::BootMediaOffer::NotSystemDrive:
        return failure(EXIT_REFUSED, Result::kNoStatus,
                       d.devicePath + " does not hold the running system: update it with 'kestrum-cli update'.");
    case kops::BootMediaOffer::UpdatesInPlace:
        return failure(EXIT_REFUSED, Result::kNoStatus,
                       d.devicePath + " takes its firmware while the system runs: update it with 'kestrum-cli update'.");
    case kops::BootMediaOffer::Offered: break;
    }
    Medium m;
    m.kind = opt.has("usb") ? 1 : 0;
    m.target = target;
    if (m.kind == 1) {
        if (!kops::isBootStick(target))
            return failure(EXIT_REFUSED, Result::kNoStatus,
                           target + " is not the mount point of a removable FAT stick of at least 256 MiB.");
        if (!confirm(opt, "WARNING: The stick mounted at " + target + " is made bootable: its boot sector is replaced.",
                     "Are you sure you want to do this?"))
            return failure(EXIT_REFUSED, Result::kNoStatus, "Boot media creation was not confirmed.");
    } else if (access(target.c_str(), F_OK) == 0 &&
               !confirm(opt, "WARNING: " + target + " exists and is replaced.", "Are you sure you want to do this?")) {
        return failure(EXIT_REFUSED, Result::kNoStatus, "Boot media creation was not confirmed.");
    }
    const int mode = opt.has("folder") ? kops::TOOLS_TEST : kops::TOOLS_NORMAL;
    return runUpdate(opt, d, kops::KIND_FIRMWARE, mode, opt.value("folder"), "", !opt.json, m);
}

// The boot media's updater: the drive with the given serial number, updated from the
// package entry named after its configuration identifier, each step on the console. A
// drive it cannot place (another maker's, or a controller family it does not know) is
// refused before anything is sent: there is no generic download to fall back on.
Result cmdFlarn(const Options& given, const std::string& package, const std::string& serial) {
    Options opt = given;
    opt.command = "flarn";
    // The user confirmed the update, a downgrade included, when the medium was made.
    opt.yes = true;
    opt.allowDowngrade = true;
    const bool steps = !opt.json;
    if (steps) std::printf("Looking for the drive with serial number %s...\n", serial.c_str());
    for (const DriveRecord& d : kops::listDrives(true, logToStderr)) {
        if (!d.identified || trimmed(d.serialNumber) != trimmed(serial)) continue;
        const std::string which = d.devicePath + " (serial number " + trimmed(serial) + ")";
        if (!d.maker)
            return failure(EXIT_REFUSED, STATUS_DEV_NOT_SUPPORTED,
                           which + " is not a KRV drive: its firmware is not updated.");
        if (!d.valid || *kops::familyName(d.controllerFamily) == '\0')
            return failure(EXIT_REFUSED, STATUS_DEV_NOT_SUPPORTED,
                           which + " is a KRV drive of a controller family this updater does not know: "
                                   "its firmware is not updated.");
        if (steps)
            std::printf("Found %s: %s, firmware %s, configuration %s\nReading the update for %s from %s...\n",
                        d.devicePath.c_str(), trimmed(d.modelName).c_str(), trimmed(d.firmwareRevision).c_str(), d.configId.c_str(),
                        d.configId.c_str(), package.c_str());
        Result r = runUpdate(opt, d, kops::KIND_FIRMWARE, kops::TOOLS_PACKAGE, "", package, steps);
        if (steps && r.exit == EXIT_OK && r.data.contains("firmwareAfter"))
            r.message += "\nFirmware revision read back from " + d.devicePath + ": " +
                         r.data["firmwareAfter"].get<std::string>();
        return r;
    }
    return failure(EXIT_NOT_FOUND, Result::kNoStatus, "no drive with serial number " + serial);
}

}  // namespace kcli
