// The firmware update from the command line and the boot media's updater (flarn).
// Both run the update flow of ops/ that the Tools pane runs; the flow's questions are
// answered from the command line, on the terminal, or refused.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/terminal_text.h"
#include "libnet/LibNet.h"
#include "libnet/LibNetContent.h"
#include "app/bootmedia/core/MediumRecord.h"
#include "ops/boot_media.h"
#include "ops/drive_select.h"
#include "ops/update_check.h"
#include "ops/update_driver.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

namespace kcli {

namespace {

// The flow's questions, answered from the command line by their identifiers.
class CliUi : public kops::UpdateUi {
public:
    // opt is kept by reference and must outlive this object; folder and file become its own. The
    // public fields drive, mounts, mediumKind and mediumTarget are filled in by runUpdate before
    // the flow starts, since the answers below depend on them.
    CliUi(const Options& opt, std::string folder, std::string file, bool steps)
        : opt_(opt), folder_(std::move(folder)), file_(std::move(file)), steps_(steps) {}

    // Options answer first, the terminal second. Most refusals leave their reason in refusal,
    // which refusedUpdate turns into the message; the cases that leave it empty do so with
    // consequences noted there.
    bool ask(const kops::Asked& q) override {
        // OlderContent is left out of the note printed below because its own case prints the note
        // with the question. noteShown keeps startDownload from giving the unsigned warning a
        // second time.
        const kops::MessageText m = kops::questionText(q);
        // Unsigned content is said whether or not --yes answers the question.
        if (!q.note.empty() && opt_.yes && q.id != kops::Question::OlderContent) {
            std::fprintf(stderr, "kestrum-cli: %s\n", kcli::shown(q.note).c_str());
            noteShown = true;
        }
        switch (q.id) {
        // With --yes, or without a terminal, the answer is no unless --force is given: agreeing to
        // questions in general is not a wish to reinstall the same firmware. refusal stays empty
        // on purpose, as runUpdate takes that for "nothing to do" and reports success.
        case kops::Question::UpdateNotNeeded: {
            if (opt_.force) return true;
            return onTerminal() && !opt_.yes && confirm(opt_, m.text, m.informative);
        }
        case kops::Question::Downgrade:
        case kops::Question::Change:
            // Neither --yes nor an answer on the terminal is enough here: without
            // --allow-downgrade the question is refused outright.
            if (opt_.allowDowngrade) {
                say(m.text);
                return true;
            }
            refusal = m.text + ": give --allow-downgrade to go on";
            return false;
        case kops::Question::OlderContent:
            // Not --yes: a replayed catalog is taken only when asked for by name.
            if (opt_.allowOlderContent) {
                say(m.text + " (" + q.note + ")");
                return true;
            }
            // No refusal text is set, so the final message comes from the flow's report. For a
            // rollback status refusedUpdate adds the hint about --allow-older-content.
            return false;
        case kops::Question::DestructiveUpdate: {
            // The loss is its own consent: --yes alone does not give it.
            const std::string text = drive ? dataLossWarning(*drive, mounts) : m.text;
            // missing separates two ways to fail: consent that could not be had, which
            // refusedUpdate gives EXIT_NO_CONSENT, and a question that was asked and answered with
            // no, which is an ordinary refusal.
            bool missing = false;
            if (confirmDataLoss(opt_, text, m.informative, &missing)) return true;
            consentMissing = missing;
            refusal = missing ? m.title + ": the update destroys all data on the drive; give --destroy-data "
                                          "with --yes to allow it. Nothing was sent to the drive."
                              : m.title + ": not confirmed";
            return false;
        }
        default:
            if (confirm(opt_, m.text, m.informative)) return true;
            refusal = m.title + ": not confirmed";
            return false;
        }
    }
    // Just the last notice is kept. It is not printed here; refusedUpdate uses it as the message
    // when the flow stops for a missing network, a tool that is too old or the primary drive.
    void tell(kops::Notice n) override {
        const kops::MessageText m = kops::noticeText(n);
        told = m.informative.empty() ? m.text : m.text + " " + m.informative;
    }
    // The prompt texts are ignored, as the folder was given on the command line. An empty one
    // answers as if the user had cancelled, and chooseFile does the same for the file.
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
        // For a plain update mediumKind is still -1, so the question is declined and refusedUpdate
        // can point to the boot-media command.
        if (mediumKind < 0) return false;
        *kind = mediumKind;
        *target = mediumTarget;
        return true;
    }

    // Prints nothing when steps are off, which keeps standard output free for the JSON. The flush
    // matters when standard output is a pipe: the line would otherwise sit in the buffer and come
    // out after later messages on standard error.
    void say(const std::string& line) const {
        if (steps_) std::printf("%s\n", kcli::shown(line).c_str()), std::fflush(stdout);
    }

    // Empty means that no question was refused with a reason. runUpdate relies on this to tell a
    // drive that needs nothing from an update that was turned down.
    std::string refusal;
    bool consentMissing = false;  // a data-loss question without --destroy-data and without a terminal
    // While this is null, the data-loss question falls back to the flow's own wording, without the
    // drive and its file systems.
    const DriveRecord* drive = nullptr;
    std::vector<kops::MountedFileSystem> mounts;  // of drive, named in the data-loss question
    bool noteShown = false;  // the unsigned-content note was printed
    std::string told;
    int mediumKind = -1;  // boot-media: 0 ISO file, 1 USB stick
    std::string mediumTarget;

private:
    const Options& opt_;
    std::string folder_, file_;
    bool steps_;
};

// Asks the device again instead of using a DriveRecord, so that after an install it gives the
// revision the drive reports now. A drive that does not answer gives an empty string, not an
// error.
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
std::string buildMedium(kops::UpdateState& state, const DriveRecord& drive, bool* built, bool* stickBusy) {
    kops::BootMediaJob job;
    *built = false;
    // The medium is built only after its parts were prepared. If that fails, *built keeps the
    // false set above and the progress bar is never opened.
    if (kops::prepareBootMedia(state, drive, &job, logToStderr)) {
        MediumBar bar;
        progressBegin(kops::kBootMediaRunning);
        *built = kops::runBootMedia(job, bar, logToStderr);
        progressEnd();
    }
    *stickBusy = !job.refusal.empty();
    // Called after a failed preparation or build as well as after success, since the line for the
    // user comes from here. stickBusy is taken from the job before this call.
    return kops::finishBootMedia(job, *built, drive, logToStderr);
}

// Goes to standard error, so it neither mixes with JSON on standard output nor depends on whether
// steps are shown.
void warnUnsignedContent() { std::fprintf(stderr, "kestrum-cli: %s\n", kLibNetUnsignedWarning); }

// The default value means an ordinary update, which is what runUpdate gets when its last argument
// is left out. cmdBootMedia fills in both fields.
struct Medium {
    int kind = -1;  // -1: no boot media (update)
    std::string target;
};

// The flow's steps inline, with the progress bar and a line for each step.
class CliSteps : public kops::InlineSteps {
public:
    // ui, state and drive are held by reference and what as a bare pointer, so all four must
    // outlive the run. runUpdate passes its own locals, its caller's drive and a string literal.
    CliSteps(const CliUi& ui, const kops::UpdateState& state, const DriveRecord& drive, const char* what)
        : InlineSteps(progressReport), ui_(ui), state_(state), drive_(drive), what_(what) {}

    // The download is finished when this returns, and its status is handed to downloadDone so that
    // the driver can go on. The driver's next step may therefore run inside this call.
    void startDownload(kops::UpdateDriver& driver, kops::DownloadJob& job) override {
        // Content taken without a signature check (update.require_signature off) is
        // said before the image is fetched, where the catalog told it already.
        if (LibNet_contentStatus() == LibNetContentStatus::Unsigned) {
            if (!ui_.noteShown) warnUnsignedContent();
            // Set even when ask printed the note already: it means the user has been told, and it
            // stops runUpdate from warning again at the end.
            warnedUnsigned = true;
        }
        ui_.say(std::string("Downloading ") + what_ + "...");
        progressBegin(std::string("Downloading ") + what_ + "...");
        const int rc = kops::runDownload(job, progress_);
        // The bar is closed before the driver hears of the result, because the driver's next
        // question or step prints to the same terminal.
        progressEnd();
        driver.downloadDone(rc);
    }
    // Also runs to its end before returning. installing is set first, so that runUpdate reports
    // the image revision even if the install fails.
    void startInstall(kops::UpdateDriver& driver, kops::InstallJob& job) override {
        installing = true;
        // The revision comes from the image's state, not from the drive. When it is blank the step
        // line has no parentheses; with a revision R1 it reads "Installing Update... (R1)".
        const std::string rev = trimmed(state_.fileRevision);
        ui_.say(std::string("Installing Update...") + (rev.empty() ? "" : " (" + rev + ")"));
        int rc;
        {
            const HoldSignals hold;  // a half-written image can leave the drive unusable
            progressBegin("Installing Update...");
            rc = kops::runInstall(job, progress_);
            progressEnd();
        }
        // Kept apart from the driver's report because runUpdate gives it as the command's status
        // after a successful update. The block above has ended by now, so signals are no longer
        // held while the driver goes on.
        installStatus = rc;
        driver.installDone(rc);
    }
    // Returns true even when the build failed: that outcome travels through bootMediaDone, with
    // the text to show. stickBusy is noted separately because runUpdate gives it an exit code of
    // its own.
    bool startBootMedia(kops::UpdateDriver& driver, kops::UpdateState& state) override {
        ui_.say("Creating boot media...");
        bootMedia = true;
        bool built = false;
        const std::string text = buildMedium(state, drive_, &built, &stickBusy);
        driver.bootMediaDone(built, text);
        return true;
    }

    bool installing = false;
    bool bootMedia = false;
    bool stickBusy = false;  // another operation holds the stick: nothing was written
    bool warnedUnsigned = false;
    // Stays at kNoStatus until an install has run, which lets runUpdate tell "not run" from a
    // status of 0.
    int installStatus = Result::kNoStatus;

private:
    const CliUi& ui_;
    const kops::UpdateState& state_;
    const DriveRecord& drive_;
    const char* what_;
};

// The exit code and message of an update that did not update, from its report.
Result refusedUpdate(const kops::UpdateReport& rep, const CliUi& ui) {
    using kops::UpdateReason;
    switch (rep.reason) {
    case UpdateReason::Cancelled:
        // A plain update declines the boot media question, and the flow reports that as a cancel.
        // The user did not cancel anything, so the message names the command that would build the
        // medium.
        if (rep.asked && rep.question == kops::Question::BootMedia)
            return failure(EXIT_REFUSED, Result::kNoStatus,
                           "ERROR: Cannot perform this operation on primary drive. Build boot media for it with "
                           "'kestrum-cli boot-media'.");
        return failure(EXIT_REFUSED, Result::kNoStatus, rep.text.empty() ? "Update was cancelled." : rep.text);
    case UpdateReason::NotSupported:
    case UpdateReason::DriveBusy: return failure(EXIT_REFUSED, Result::kNoStatus, rep.text);
    case UpdateReason::SourceFailed: {
        // A failed download or package or file read: the update service's result.
        std::string text = rep.text;
        // The hint is added for this one status, as it is the one the option can change.
        if (rep.status == LIBNET_ROLLBACK) text += ". Give --allow-older-content to use it for this run.";
        Result f = failure(EXIT_SOURCE, rep.status, text);
        // The override makes the status text equal to the message, so the hint, where there is
        // one, appears in both.
        f.statusTextOverride = text;
        return f;
    }
    case UpdateReason::NoNetwork: return failure(EXIT_SOURCE, Result::kNoStatus, ui.told);
    case UpdateReason::ToolTooOld:
    case UpdateReason::PrimaryDrive: return failure(EXIT_REFUSED, Result::kNoStatus, ui.told);
    case UpdateReason::NotNeeded:
    case UpdateReason::Declined:
        // Tested before the general refusal, although refusal is set as well: a script must be
        // able to tell missing consent from a plain no by the exit code.
        if (ui.consentMissing) return failure(EXIT_NO_CONSENT, Result::kNoStatus, ui.refusal);
        // The reason from ask comes first, as it names the option to give; then the report's text;
        // the fixed sentence serves when both are empty.
        return failure(EXIT_REFUSED, Result::kNoStatus,
                       !ui.refusal.empty() ? ui.refusal : rep.text.empty() ? "Update was cancelled." : rep.text);
    case UpdateReason::BootMediaFailed: return failure(EXIT_SOURCE, Result::kNoStatus, rep.text);
    case UpdateReason::ImageRefused:
    case UpdateReason::InstallFailed:
    case UpdateReason::VerifyFailed: {
        const int status = rep.status;
        // Firmware that the drive calls invalid is blamed on the source. A status of 0 is given
        // EXIT_DRIVE, because passing 0 on as the status would say nothing of a failure, for
        // example when the verification failed after commands that succeeded. Other statuses go
        // through exitForStatus.
        return failure(status == STATUS_FIRMWARE_INVALID ? EXIT_SOURCE : status == 0 ? EXIT_DRIVE : exitForStatus(status),
                       status, rep.text);
    }
    default: return failure(EXIT_REFUSED, Result::kNoStatus, "Update was cancelled.");
    }
}


// --- update --check ---

int checkExit(kops::CheckResult r) {
    using kops::CheckResult;
    // An available update has an exit code of its own, so a script can test for it without reading
    // the output. updateCheck compares against these codes to count updates and failures.
    switch (r) {
    case CheckResult::Available: return EXIT_UPDATE_AVAILABLE;
    case CheckResult::ToolTooOld:
    case CheckResult::SystemDestructive: return EXIT_REFUSED;
    case CheckResult::ServerFailed: return EXIT_SOURCE;
    default: return EXIT_OK;  // nothing to install; the reason says why
    }
}

nlohmann::json checkJson(const DriveRecord& d, const kops::UpdateCheck& c) {
    using nlohmann::json;
    json j;
    j["device"] = d.devicePath;
    kjson::putBytes(j, "model", trimmed(d.modelName));
    kjson::putBytes(j, "serial", trimmed(d.serialNumber));
    j["wwn"] = d.wwn;
    // The record has three states: negative for not known, 1 for the system drive, 0 for another.
    // They become null, true and false.
    j["systemDrive"] = d.systemDrive < 0 ? json(nullptr) : json(d.systemDrive == 1);
    kjson::putBytes(j, "currentVersion", c.currentVersion);
    if (c.offeredVersion.empty()) j["offeredVersion"] = nullptr;
    else kjson::putBytes(j, "offeredVersion", c.offeredVersion);
    static const char* const kComparison[] = {"same", "newer", "older", "not-comparable"};
    // A negative comparison means there was nothing to compare and gives null. Otherwise the
    // number is an index into the names above, so it must lie in 0 to 3 and the order of the names
    // must follow it: 1 gives "newer".
    j["comparison"] = c.comparison < 0 ? json(nullptr) : json(kComparison[c.comparison]);
    j["upgrade"] = c.upgrade;
    j["updateAvailable"] = c.result == kops::CheckResult::Available;
    j["destructive"] = c.destructive;
    j["powerCycle"] = c.powerCycle;
    j["anotherUpdate"] = c.anotherUpdate;
    j["bootMedia"] = c.bootMedia;
    j["mountedFileSystems"] = mountsJson(c.mounted);
    j["result"] = kops::checkResultName(c.result);
    j["reason"] = c.reason.empty() ? json(nullptr) : json(c.reason);
    j["status"] = c.status == 0 ? json(nullptr) : json(c.status);
    j["exitCode"] = checkExit(c.result);
    return j;
}

std::string checkRow(const kops::UpdateCheck& c) {
    if (c.result != kops::CheckResult::Available) {
        std::string name = kops::checkResultName(c.result);
        // The result names are identifiers with hyphens; the table shows them as words.
        for (char& ch : name) ch = ch == '-' ? ' ' : ch;
        return name;
    }
    std::string t = "update available";
    std::string notes;
    if (c.destructive) notes += ", destroys all data";
    if (c.powerCycle) notes += ", power cycle";
    if (c.anotherUpdate) notes += ", another update follows";
    if (c.bootMedia) notes += ", from boot media";
    // Each note starts with a comma and a space, and substr(2) cuts off the first pair. A
    // destructive update that needs a power cycle gives "update available (destroys all data,
    // power cycle)".
    return notes.empty() ? t : t + " (" + notes.substr(2) + ")";
}

// Both ways to pick drives end in one list, so the check and the table are the same for one drive
// and for many. The difference is the exit code: a single drive passes on its own, --all gives one
// for the whole list.
Result updateCheck(const Options& opt) {
    if (opt.dryRun) return usage("--check and --dry-run together");
    if (opt.has("folder") || opt.has("package") || opt.has("raw"))
        return usage("--check asks the update server for its latest release: no --folder, --package or --raw");
    Result r;
    std::vector<DriveRecord> drives;
    if (opt.all) {
        if (!opt.args.empty() || opt.has("serial") || opt.has("wwn")) return usage("DEVICE together with --all");
        int listed = 0;
        drives = kops::listDrives(false, logToStderr, &listed);
        if (listed != 0)
            return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    } else {
        DriveRecord d;
        if (!findDrive(opt, &d, &r, false)) return r;
        drives.push_back(d);
    }
    const int netStatus = startNetwork(opt);
    // Without a network no drive can be checked, so the command ends here with one message instead
    // of a failure for each drive. The library is cleaned up on this path too.
    if (netStatus != 0) {
        LibNet_cleanup(logToStderr);
        const kops::MessageText m = kops::noticeText(kops::Notice::NoNetwork);
        return failure(EXIT_SOURCE, Result::kNoStatus, m.text);
    }
    const LibNetProxy proxy = kops::proxyFromEnvironment();
    r.data["drives"] = nlohmann::json::array();
    bool available = false, failed = false;
    int withUpdate = 0;
    std::string failures;
    int firstExit = EXIT_OK;
    std::vector<std::vector<std::string>> rows = {{"DEVICE", "MODEL", "CURRENT", "OFFERED", "RESULT"}};
    std::string reasons;
    for (const DriveRecord& d : drives) {
        const kops::UpdateCheck c = kops::checkForUpdate(d, proxy, logToStderr);
        const int code = checkExit(c.result);
        // The array is still empty just for the first drive, so this has to stay ahead of the
        // push_back below.
        if (r.data["drives"].empty()) firstExit = code;
        available = available || code == EXIT_UPDATE_AVAILABLE;
        withUpdate += code == EXIT_UPDATE_AVAILABLE;
        // Codes other than these two are failures of the check, such as a server that did not
        // answer or an update that needs a newer tool. One such drive does not stop the loop.
        if (code != EXIT_OK && code != EXIT_UPDATE_AVAILABLE) {
            failed = true;
            failures += (failures.empty() ? "" : "; ") + d.devicePath + ": " + c.reason;
        }
        r.data["drives"].push_back(checkJson(d, c));
        rows.push_back({d.devicePath, trimmed(d.modelName), c.currentVersion.empty() ? "-" : c.currentVersion,
                        c.offeredVersion.empty() ? "-" : c.offeredVersion, checkRow(c)});
        // An up-to-date drive needs no explanation, and an available update gets one only if it
        // takes something special. Boot media are named ahead of data loss, since they decide how
        // the update can be run at all; the table row still shows both notes.
        if (c.result != kops::CheckResult::Available && c.result != kops::CheckResult::UpToDate)
            reasons += d.devicePath + ": " + c.reason + "\n";
        else if (c.bootMedia)
            reasons += d.devicePath + ": holds the running system; build boot media for it with "
                       "'kestrum-cli boot-media " + d.devicePath + " --iso PATH'.\n";
        else if (c.destructive)
            reasons += d.devicePath + ": the update destroys all data on the drive. " + mountsText(c.mounted) + "\n";
    }
    // Asked once after the loop, so the warning appears once for the run and not for each drive,
    // and ahead of the cleanup.
    if (LibNet_contentStatus() == LibNetContentStatus::Unsigned) {
        warnUnsignedContent();
        r.data["unsignedContent"] = true;
    }
    LibNet_cleanup(logToStderr);
    r.data["updateAvailable"] = available;

    std::vector<size_t> widths(rows[0].size(), 0);
    // The last column is not measured, since nothing follows it.
    for (const auto& row : rows)
        for (size_t k = 0; k + 1 < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
    for (const auto& row : rows) {
        // Cells are padded to the widest of their column plus two spaces: with a column 8 wide,
        // "DEVICE" gets 8 + 2 - 6 = 4 spaces. The last cell gets none, so lines have no trailing
        // blanks.
        for (size_t k = 0; k < row.size(); ++k)
            r.text += k + 1 < row.size() ? row[k] + std::string(widths[k] + 2 - row[k].size(), ' ') : row[k];
        r.text += "\n";
    }
    r.text += reasons;
    if (drives.empty()) r.text = "No KRV drives found.\n";
    else if (withUpdate == 0) r.message = "Nothing to install.";
    else r.message = "An update can be installed on " + std::to_string(withUpdate) + " of " +
                     std::to_string(drives.size()) + (drives.size() == 1 ? " drive." : " drives.");
    r.status = Result::kNoStatus;
    // Under --all a failure outranks an available update, because the answer is then incomplete.
    // updateAvailable in the JSON still tells that one was found.
    r.exit = !opt.all ? firstExit : failed ? EXIT_NOT_EVERY_DRIVE : available ? EXIT_UPDATE_AVAILABLE : EXIT_OK;
    // Set last on purpose: it replaces "Nothing to install.", which would mislead when some drive
    // could not be checked.
    if (failed) r.message = "The check did not succeed for every drive: " + failures;
    return r;
}

// Runs the flow for one drive in a tools mode, from preparation to the final text.
Result runUpdate(const Options& opt, const DriveRecord& drive, int kind, int mode, const std::string& folder,
                 const std::string& file, bool steps, const Medium& medium = Medium()) {
    // ui, state, runner and driver are built in the order in which they refer to one another, so
    // they are destroyed in reverse and the driver goes first.
    CliUi ui(opt, folder, file, steps);
    ui.drive = &drive;
    // Read before the flow starts, because the data-loss question names these file systems; the
    // JSON lists the same ones afterwards.
    kops::mountedFileSystems(drive.devicePath, &ui.mounts);
    ui.mediumKind = medium.kind;
    ui.mediumTarget = medium.target;
    kops::UpdateState state;
    const bool bios = kops::isBiosKind(kind);
    CliSteps runner(ui, state, drive, bios ? "BIOS" : "Firmware");
    kops::UpdateDriver driver(state, ui, runner);
    driver.setDryRun(opt.dryRun);

    // A failed start does not end the run here. The status goes to the driver, and the reason in
    // its report decides what the user is told.
    const int netStatus = startNetwork(opt);
    // The steps run inline, so the questions, the download and the install take place inside this
    // call and the report can be read right after it. The network library has to stay up until
    // then.
    driver.start(drive, kind, mode, netStatus, logToStderr);
    const bool unsignedContent = LibNet_contentStatus() == LibNetContentStatus::Unsigned;
    LibNet_cleanup(logToStderr);

    const kops::UpdateReport& rep = driver.report();
    Result r;
    r.data["device"] = drive.devicePath;
    // Taken from the record read before the flow, so after an update this is still the old
    // version; the new one is read from the drive further down.
    kjson::putBytes(r.data, "currentVersion", trimmed(bios ? drive.bridgeFirmwareVersion : drive.firmwareRevision));
    r.data["updated"] = false;
    static const char* const kSources[] = {"server", "folder", "package", "raw"};
    // mode is used as an index, so the TOOLS_ constants for server, folder, package and raw must
    // have the values 0 to 3 in this order.
    r.data["source"] = kSources[mode];
    if (!rep.offeredVersion.empty()) kjson::putBytes(r.data, "offeredVersion", rep.offeredVersion);
    r.data["destructive"] = rep.destructive;
    r.data["dataLoss"] = rep.destructive;  // the update destroys the drive's data
    r.data["mountedFileSystems"] = mountsJson(ui.mounts);
    r.data["dryRun"] = opt.dryRun;
    // Once an install was started the key is present even if the revision is blank; otherwise it
    // appears only when an image revision is known, as a dry run may leave one.
    if (runner.installing || !trimmed(state.fileRevision).empty())
        kjson::putBytes(r.data, "imageRevision", trimmed(state.fileRevision));
    if (runner.bootMedia) r.data["bootMedia"] = {{"kind", medium.kind == 1 ? "usb" : "iso"}, {"target", medium.target}};

    if (runner.warnedUnsigned || unsignedContent) {
        // The warning may still be due, for instance when the flow stopped before a download or
        // the content's state became known only during it.
        if (!runner.warnedUnsigned) warnUnsignedContent();
        r.data["unsignedContent"] = true;
    }
    // Ahead of the switch, so that a stick in use by another operation ends as a refusal whatever
    // reason the report gives.
    if (runner.stickBusy) {
        Result f = failure(EXIT_REFUSED, Result::kNoStatus, rep.text);
        f.data = r.data;
        return f;
    }
    switch (rep.reason) {
    case kops::UpdateReason::BootMediaBuilt: r.message = rep.text; return r;
    case kops::UpdateReason::DryRun:
        r.message = rep.text;
        r.status = Result::kNoStatus;
        r.data["powerCycle"] = rep.powerCycle;
        r.data["anotherUpdate"] = rep.anotherUpdate;
        return r;
    case kops::UpdateReason::Updated: {
        std::string text = rep.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // An update reported as done without an install status counts as status 0, so a successful
        // result does not carry the "no status" marker.
        r.status = runner.installStatus == Result::kNoStatus ? 0 : runner.installStatus;
        r.message = text;
        r.data["updated"] = true;
        r.data["powerCycle"] = rep.powerCycle;
        r.data["anotherUpdate"] = rep.anotherUpdate;
        // Both branches ask the device again instead of trusting the record. A bridge update
        // changes another version than a firmware update does, hence the two reads and the two
        // keys.
        if (bios)
            kjson::putBytes(r.data, "bridgeFirmwareAfter",
                            kops::readDrive(drive.devicePath, drive.driveIndex, logToStderr).bridgeFirmwareVersion);
        else kjson::putBytes(r.data, "firmwareAfter", driveRevision(drive.devicePath));
        return r;
    }
    case kops::UpdateReason::NotNeeded:
        // The drive has the offered firmware already: nothing to do is no failure.
        if (ui.refusal.empty()) {
            r.message = kops::questionText(kops::Question::UpdateNotNeeded).text;
            return r;
        }
        break;
    default: break;
    }
    // Whatever did not return above is a failure. The message and exit code come from
    // refusedUpdate, and the fields gathered so far are put back, so that the JSON still names the
    // drive and its versions.
    Result f = refusedUpdate(rep, ui);
    f.data = r.data;
    return f;
}

// update and bridge-update: the source from the options, then the flow.
Result updateCommand(const Options& opt, int kind) {
    Result r;
    // Each has() counts as 0 or 1, so the sum is the number of sources given; 0 means the update
    // server.
    const int sources = opt.has("folder") + opt.has("package") + opt.has("raw");
    if (sources > 1) return usage("give one of --folder, --package and --raw");
    if (opt.has("folder") && opt.value("folder").empty()) return usage("--folder needs a folder");
    DriveRecord d;
    // The drive is looked up after the options were checked, so a mistake in the command line is
    // reported without touching a device.
    if (!findDrive(opt, &d, &r)) return r;
    if (opt.has("package")) return runUpdate(opt, d, kind, kops::TOOLS_PACKAGE, "", opt.value("package"), !opt.json);
    if (opt.has("raw")) return runUpdate(opt, d, kind, kops::TOOLS_RAW, "", opt.value("raw"), !opt.json);
    if (opt.has("folder")) return runUpdate(opt, d, kind, kops::TOOLS_TEST, opt.value("folder"), "", !opt.json);
    return runUpdate(opt, d, kind, kops::TOOLS_NORMAL, "", "", !opt.json);
}

// update --all: every KRV drive but the system drive, one after the other, each by
// the whole flow (and so under its own drive lock); the system drive gets its note.
Result updateAll(const Options& opt) {
    if (!opt.args.empty() || opt.has("serial") || opt.has("wwn")) return usage("DEVICE together with --all");
    if (opt.has("folder") || opt.has("package") || opt.has("raw"))
        return usage("--all takes each drive's latest release from the update server: no --folder, --package or --raw");
    int listed = 0;
    const std::vector<DriveRecord> drives = kops::listDrives(false, logToStderr, &listed);
    if (listed != 0) return failure(EXIT_DRIVE, listed, "The drives could not be listed. Error " + std::to_string(listed));
    Result r;
    r.status = Result::kNoStatus;
    r.data["drives"] = nlohmann::json::array();
    r.data["dryRun"] = opt.dryRun;
    std::vector<std::string> failed, skipped;
    // Passed on to runUpdate as well, so --json and --quiet also silence the single steps of each
    // drive.
    const bool steps = !opt.json && !opt.quiet;
    for (const DriveRecord& d : drives) {
        nlohmann::json e;
        int code = EXIT_OK;
        std::string msg;
        if (steps)
            std::printf("== %s (%s)\n", kcli::shown(d.devicePath).c_str(), kcli::shown(trimmed(d.modelName)).c_str()),
                std::fflush(stdout);
        // Tested before the system drive, so a system drive whose vendor data could not be read
        // counts as failed and not as skipped.
        if (!d.valid) {
            // statusText may have no text for a status; the null must not reach std::string.
            const char* why = statusText(d.vendorStatus);
            code = exitForStatus(d.vendorStatus);
            msg = std::string(why ? why : "vendor data could not be read") + ": not updated.";
            e = {{"device", d.devicePath}, {"updated", false}, {"skipped", false}};
            e["status"] = d.vendorStatus;
        } else if (d.systemDrive == 1) {
            msg = d.family().bootMediaForSystemDrive
                      ? "holds the running system and is not updated in place: build boot media for it with "
                        "'kestrum-cli boot-media " + d.devicePath + " --iso PATH'."
                      : "holds the running system: --all leaves it alone; update it on its own with "
                        "'kestrum-cli update " + d.devicePath + "'.";
            e = {{"device", d.devicePath}, {"updated", false}, {"skipped", true}};
            e["bootMedia"] = d.family().bootMediaForSystemDrive;
            // code stays EXIT_OK for a skipped drive, so its entry has ok true. The skipped list
            // is what later keeps a run that skipped every drive from ending as a success.
            skipped.push_back(d.devicePath);
        } else {
            // Each drive gets a run of its own, with its own network start and cleanup, so a
            // failure on one leaves nothing behind in the flow of the next.
            const Result one = runUpdate(opt, d, kops::KIND_FIRMWARE, kops::TOOLS_NORMAL, "", "", steps);
            code = one.exit;
            e = one.data;
            e["skipped"] = false;
            e["status"] = one.status == Result::kNoStatus ? nlohmann::json(nullptr) : nlohmann::json(one.status);
            msg = one.message;
        }
        e["exitCode"] = code;
        e["ok"] = code == EXIT_OK;
        e["message"] = msg;
        const std::string line = d.devicePath + ": " + msg;
        if (code != EXIT_OK) failed.push_back(d.devicePath);
        r.data["drives"].push_back(e);
        if (steps) {
            // Successes go to standard output and failures to standard error, so the failures stay
            // visible when the output is redirected.
            if (code == EXIT_OK) std::printf("%s\n", kcli::shown(line).c_str());
            else std::fprintf(stderr, "kestrum-cli: %s\n", kcli::shown(line).c_str());
        }
    }
    r.data["everyDriveSucceeded"] = failed.empty();
    if (drives.empty()) {
        r.message = "No KRV drives found.";
        return r;
    }
    // Puts a comma between names but not before the first: /dev/sda and /dev/sdb give "/dev/sda,
    // /dev/sdb".
    const auto joined = [](const std::vector<std::string>& list) {
        std::string names;
        for (const std::string& f : list) names += (names.empty() ? "" : ", ") + f;
        return names;
    };
    // Left alone is not done: a run that reached no drive says so and does not succeed.
    if (failed.empty() && skipped.size() == drives.size()) {
        Result none = failure(EXIT_REFUSED, Result::kNoStatus,
                              "No drive was updated: " + joined(skipped) + " holds the running system.");
        none.data = r.data;
        return none;
    }
    if (failed.empty()) {
        // With one drive updated and /dev/sda skipped this reads "Every drive succeeded but the
        // system drive /dev/sda, which was left alone."
        r.message = std::string(opt.dryRun ? "Dry run: every" : "Every") + " drive succeeded" +
                    (skipped.empty() ? "." : " but the system drive " + joined(skipped) + ", which was left alone.");
        return r;
    }
    const std::string names = joined(failed);
    // The total includes skipped drives: of five drives with one skipped and two failed, the
    // message says "2 of 5".
    Result f = failure(EXIT_NOT_EVERY_DRIVE, Result::kNoStatus,
                       std::to_string(failed.size()) + " of " + std::to_string(drives.size()) +
                           " drives did not succeed: " + names + ".");
    f.data = r.data;
    return f;
}

}  // namespace

Result cmdUpdate(const Options& opt) {
    // Tested before --all, because updateCheck handles --all itself; the other way round, --check
    // --all would install updates.
    if (opt.check) return updateCheck(opt);
    if (opt.all) return updateAll(opt);
    return updateCommand(opt, kops::KIND_FIRMWARE);
}
Result cmdBridgeUpdate(const Options& opt) { return updateCommand(opt, kops::KIND_BIOS_REQUESTED); }

// Boot media for the drive that runs the system: the update flow with the medium as
// the answer to its boot media question.
Result cmdBootMedia(const Options& opt) {
    Result r;
    // Equality catches both mistakes at once: neither option given and both given.
    if (opt.has("iso") == opt.has("usb")) return usage("give one of --iso PATH and --usb MOUNTPOINT");
    if (opt.has("package") || opt.has("raw")) return usage("boot media take their files from the update server");
    const std::string target = opt.has("iso") ? opt.value("iso") : opt.value("usb");
    if (target.empty()) return usage("the medium needs a path");
    DriveRecord d;
    if (!findDrive(opt, &d, &r)) return r;
    // Only a drive that holds the running system and cannot take its firmware while it runs gets
    // past this switch. The other two are sent to the update command before any medium is touched.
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
    // The target is judged before the user is asked, so nobody confirms a target that is refused
    // afterwards. A stick needs a confirmation in each case; an ISO path needs one only if
    // something exists there already.
    if (m.kind == 1) {
        if (!kops::isBootStick(target))
            return failure(EXIT_REFUSED, Result::kNoStatus,
                           target + " is not the mount point of a removable FAT stick of at least 256 MiB.");
        if (!confirm(opt, "WARNING: The stick mounted at " + target + " is made bootable: its boot sector is replaced.",
                     "Are you sure you want to do this?"))
            return failure(EXIT_REFUSED, Result::kNoStatus, "Boot media creation was not confirmed.");
    } else if (const std::string refusal = bootmedia::isoTargetRefusal(target.c_str()); !refusal.empty()) {
        return failure(EXIT_REFUSED, Result::kNoStatus, "The boot media cannot be written there: " + refusal + ".");
    } else if (access(target.c_str(), F_OK) == 0 &&
               !confirm(opt, "WARNING: " + target + " exists and is replaced.", "Are you sure you want to do this?")) {
        return failure(EXIT_REFUSED, Result::kNoStatus, "Boot media creation was not confirmed.");
    }
    // value() for the folder is empty when the option is absent, which goes with the server mode
    // chosen here.
    const int mode = opt.has("folder") ? kops::TOOLS_TEST : kops::TOOLS_NORMAL;
    // The medium is what makes the difference from an update: with it, chooseBootMedia answers the
    // question that a plain run declines.
    return runUpdate(opt, d, kops::KIND_FIRMWARE, mode, opt.value("folder"), "", !opt.json, m);
}

// The boot media's updater: the drive with the given serial number, updated from the
// package entry named after its configuration identifier, each step on the console. A
// drive it cannot place (another maker's, or a controller family it does not know) is
// refused before anything is sent: there is no generic download to fall back on.
Result cmdFlarn(const Options& given, const std::string& package, const std::string& serial) {
    // A copy, because the options are changed below and the caller's must stay as they are.
    Options opt = given;
    opt.command = "flarn";
    // The user confirmed the update, a downgrade included, when the medium was made.
    opt.yes = true;
    // These two do not cover a loss of data or older content: ask looks at separate options for
    // those, which are taken over from given unchanged.
    opt.allowDowngrade = true;
    const bool steps = !opt.json;
    if (steps) std::printf("Looking for the drive with serial number %s...\n", kcli::shown(serial).c_str());
    // Drives of other makers have to be in this list, or one with the wanted serial number would
    // end as "not found" instead of with the refusal below.
    for (const DriveRecord& d : kops::listDrives(true, logToStderr)) {
        // Both sides are trimmed, as ATA serial numbers are padded with spaces. A drive that was
        // not identified has no serial number to compare.
        if (!d.identified || trimmed(d.serialNumber) != trimmed(serial)) continue;
        const std::string which = d.devicePath + " (serial number " + trimmed(serial) + ")";
        if (!d.maker)
            return failure(EXIT_REFUSED, STATUS_DEV_NOT_SUPPORTED,
                           which + " is not a KRV drive: its firmware is not updated.");
        // An empty family name marks a controller family that is not known. The maker was tested
        // first, so this message is given only for a KRV drive.
        if (!d.valid || *kops::familyName(d.controllerFamily) == '\0')
            return failure(EXIT_REFUSED, STATUS_DEV_NOT_SUPPORTED,
                           which + " is a KRV drive of a controller family this updater does not know: "
                                   "its firmware is not updated.");
        if (steps)
            std::printf("Found %s: %s, firmware %s, configuration %s\nReading the update for %s from %s...\n",
                        kcli::shown(d.devicePath).c_str(), kcli::shown(trimmed(d.modelName)).c_str(),
                        kcli::shown(trimmed(d.firmwareRevision)).c_str(), kcli::shown(d.configId).c_str(),
                        kcli::shown(d.configId).c_str(), kcli::shown(package).c_str());
        // The package against the record the medium was made with, before anything is sent.
        const bootmedia::MediumCheck check = bootmedia::checkMediumPackage(package, d.configId, logToStderr);
        // A package that does not match its record ends the run before runUpdate is entered.
        if (!check.ok)
            return failure(EXIT_REFUSED, Result::kNoStatus,
                           "The package is refused, nothing is sent to the drive: " + check.refusal + ".");
        // A missing signature is a warning and not a refusal: the check against the record has
        // passed at this point, and the update goes on.
        if (!check.isSigned)
            std::fprintf(stderr, "WARNING: the content on this medium was not signed; its package is checked only "
                                 "against the record the medium was made with.\n");
        Result r = runUpdate(opt, d, kops::KIND_FIRMWARE, kops::TOOLS_PACKAGE, "", package, steps);
        // The key exists only after a firmware update that was carried out. A drive that already
        // had the firmware also ends with EXIT_OK, but has nothing to read back.
        if (steps && r.exit == EXIT_OK && r.data.contains("firmwareAfter"))
            r.message += "\nFirmware revision read back from " + d.devicePath + ": " +
                         r.data["firmwareAfter"].get<std::string>();
        return r;
    }
    // Reached only if no drive matched, since a match returns from inside the loop with success or
    // refusal.
    return failure(EXIT_NOT_FOUND, Result::kNoStatus, "no drive with serial number " + serial);
}

}  // namespace kcli
