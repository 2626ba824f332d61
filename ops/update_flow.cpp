// The update flow's steps on the caller's thread: preparation by tools mode, what
// follows a download, the image checks before the install, and the final result.
#include "ops/update_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libnet/LibNetContent.h"
#include "libnet/LibPkg.h"
#include "ops/local_content.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/family/family_traits.h"

namespace kops {
namespace {

// Package mode: the entry named after the target, out of the chosen package.
int readFromPackage(UpdateState& state, LogCallback log) {
    FirmwareInfo request{};
    std::snprintf(request.name, sizeof request.name, "%s", state.target.name);
    // A longer path would be cut and name another file: refuse it instead.
    if (state.localFile.size() > 256) {
        log(0, "UpdateFlow::readPackage: package path longer than 256 characters\n");
        return LIBPKG_READ_ERROR;
    }
    std::snprintf(request.dir, sizeof request.dir, "%s", state.localFile.c_str());
    LibPkg_init(log);
    int size = 0;
    // The image goes straight into state.image and its length is stored whatever the result.
    // afterDownload frees the image when rc is not 0.
    const int rc = LibPkg_getFirmwareFile(&request, &state.image, &size, nullptr, log);
    LibPkg_cleanup(log);
    state.imageLength = size;
    return rc;
}

// The text has two line breaks whichever flags are set, so a missing notice leaves its line empty
// instead of moving the next one up.
std::string successText(const UpdateState& state) {
    return std::string("Update completed successfully.") + "\n" +
           (state.powerCycle ? "Please power-cycle your drive." : "") + "\n" +
           (state.anotherUpdate ? "Another update is available after power cycle." : "");
}

std::string failureText(int status) {
    if (status == kStatusCancelled) return "Update was cancelled.";
    if (status == STATUS_SCSI_CHECK_CONDITION || status == STATUS_ATA_ERROR) return "Error: Update rejected by device.";
    return "Update failed: error " + std::to_string(status);
}

// An image too short for the drive is refused with a message that says so, before any
// question about its version and before the drive or a medium gets anything: under one
// block of DOWNLOAD MICROCODE, or, padded to whole blocks, under the smallest image the
// family's loader takes (its row in the family table). Sets the report; true when refused.
bool refuseShortImage(UpdateState& state, const DriveRecord& drive, uint64_t length, LogCallback log) {
    const uint64_t familyFloor = isBiosKind(state.updateKind) ? 0 : drive.family().download.minImage;
    const uint64_t padded = (length + kMinImageLength - 1) / kMinImageLength * kMinImageLength;
    if (length >= static_cast<uint64_t>(kMinImageLength) && padded >= familyFloor) return false;
    const uint64_t floor = familyFloor > static_cast<uint64_t>(kMinImageLength) ? familyFloor : kMinImageLength;
    log(0, "UpdateFlow::afterDownload: the image has %llu bytes, fewer than %llu\n",
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(floor));
    state.freeImage();
    state.resetBootMedia();
    state.report.reason = UpdateReason::ImageRefused;
    state.report.status = STATUS_FIRMWARE_INVALID;
    state.report.text = "The image has " + std::to_string(length) + (length == 1 ? " byte" : " bytes") +
                        ", fewer than the " + std::to_string(floor) +
                        " of the smallest firmware image for this drive: it is not a firmware image.";
    return true;
}

// The drive's firmware revision, read again. 0 or the read's status.
int readDriveRevision(const DriveRecord& drive, std::string* revision, LogCallback log) {
    IdentifyData id{};
    int rc = SSDInterface::getIdentifyData(drive.devicePath.c_str(), &id, log);
    if (rc != 0) return rc;
    char rev[FWREV_STR_SIZE] = {};
    rc = SSDUtil::getFWRevStr(&id, rev, log);
    if (rc != 0) return rc;
    *revision = rev;
    return 0;
}

// The server's signed content older than it sent before is used only when the user
// asks for it, for this operation alone. 0 to go on, else the refusal's code. A failed
// transfer is left to the fetches that follow, which report it as they always did.
int acceptServerContent(UpdateState& state, UpdateUi& ui, const LibNetProxy* proxy, LogCallback log) {
    LibNet_setAllowRollback(false);
    int rc = LibNet_checkServerContent(proxy, log);
    if (rc == LIBNET_ROLLBACK && askUser(state, ui, {Question::OlderContent, {}, {}, LibNet_lastRefusal()})) {
        LibNet_setAllowRollback(true);
        rc = LibNet_checkServerContent(proxy, log);
    }
    return rc >= LIBNET_UNSIGNED && rc <= LIBNET_CONTENT_MISMATCH ? rc : 0;
}

}  // namespace

UpdateState::~UpdateState() {
    freeImage();
    resetBootMedia();
}

// Clearing the pointer and length makes a second call harmless. That matters because finishUpdate,
// the failed-download path and the destructor may each free the same state.
void UpdateState::freeImage() {
    std::free(image);
    image = nullptr;
    imageLength = 0;
}

void UpdateState::resetBootMedia() {
    // Both buffers must be freed before the assignment below, which overwrites their pointers. The
    // flag in target is cleared with them because the later steps test that flag, not bootMedia.
    std::free(bootMedia.coreIso);
    std::free(bootMedia.updater);
    bootMedia = BootMediaRequest{};
    target.bootMediaRequested = 0;
}

UpdateUi::~UpdateUi() = default;

int queryLatestFirmware(const UpdateState& state, const DriveRecord& drive, const LibNetProxy& proxy,
                        FirmwareQuery* q, LogCallback log) {
    *q = FirmwareQuery{};
    std::snprintf(q->info.name, sizeof q->info.name, "%s", state.target.name);
    std::snprintf(q->info.ver, sizeof q->info.ver, "%s", trimmed(state.target.currentVersion).c_str());
    std::snprintf(q->model, sizeof q->model, "%s", trimmed(drive.modelName).c_str());
    std::snprintf(q->serial, sizeof q->serial, "%s", trimmed(drive.serialNumber).c_str());
    return LibNet_getLatestFirmwareInfoX(q, &proxy, nullptr, klog::orSilent(log));
}

Outcome prepareUpdate(UpdateState& state, const DriveRecord& drive, int mode, int netStatus, UpdateUi& ui,
                      LogCallback log) {
    log = klog::orSilent(log);
    state.report = UpdateReport{};
    state.revisionBefore.clear();
    const bool network = mode == TOOLS_NORMAL || mode == TOOLS_TEST;
    if (network && netStatus != 0) {
        tellUser(state, ui, Notice::NoNetwork, UpdateReason::NoNetwork);
        return {Next::Stop};
    }
    if (!checkPrimaryDrive(state, drive, ui)) {
        if (state.report.reason == UpdateReason::BootMediaFailed) return {Next::Stop, 0, state.report.text};
        return {Next::Quiet};
    }

    const LibNetProxy proxy = proxyFromEnvironment();
    if (network) {
        if (const int rc = acceptServerContent(state, ui, &proxy, log); rc != 0) return {Next::DownloadDone, rc};
    }
    if (!checkToolVersion(&proxy, log)) {
        tellUser(state, ui, Notice::UpdatesDisabled, UpdateReason::ToolTooOld);
        return {Next::Finish, kStatusCancelled};
    }

    state.destructiveConfirmed = false;
    state.powerCycle = false;
    state.anotherUpdate = false;
    ui.setButtonsEnabled(false);
    if (!selectUpdateTarget(state, drive)) {
        state.report.reason = UpdateReason::NotSupported;
        return {Next::Stop, 0, kNoBridgeUpdate};
    }
    state.report.currentVersion = trimmed(state.target.currentVersion);

    switch (mode) {
    case TOOLS_NORMAL: {
        FirmwareQuery q{};
        const int rc = queryLatestFirmware(state, drive, proxy, &q, log);
        if (rc != 0) {
            log(0, "Could not get latest fw info.\n");
            return {Next::DownloadDone, rc};
        }
        state.report.offeredVersion = trimmed(revisionAsShown(drive, state.updateKind, q.info.ver));
        state.report.destructive = (q.info.flags & kFirmwareFlagDestructive) != 0;
        state.report.anotherUpdate = (q.info.flags & kFirmwareFlagIntermediate) != 0;
        if (confirmVersionChange(state.target.currentVersion, revisionAsShown(drive, state.updateKind, q.info.ver),
                                 ui, &state) == 2)
            return {Next::Finish, kStatusCancelled};
        if (q.info.flags & kFirmwareFlagDestructive) {
            if (drive.systemDrive != 0) {
                tellUser(state, ui, Notice::PrimaryDrive, UpdateReason::PrimaryDrive);
                return {Next::Finish, kStatusCancelled};
            }
            if (!askUser(state, ui, {Question::DestructiveUpdate, {}, {}})) return {Next::Finish, kStatusCancelled};
            state.destructiveConfirmed = true;
            state.powerCycle = true;
        }
        state.serverFolder = q.info.dir;
        state.anotherUpdate = (q.info.flags & kFirmwareFlagIntermediate) != 0;
        break;
    }
    case TOOLS_TEST: {
        std::string folder;
        if (!ui.askText("Test mode", "Please enter path:", &folder) || folder.empty()) {
            state.report.reason = UpdateReason::Cancelled;
            return {Next::Quiet};
        }
        state.serverFolder = folder;
        break;
    }
    case TOOLS_PACKAGE:
    case TOOLS_RAW: {
        std::string path;
        const bool package = mode == TOOLS_PACKAGE;
        if (!ui.chooseFile(package ? "Please select a package" : "Please select a raw file",
                           package ? "Packages (*.pkg);;All files (*.*)" : "All files (*.*)", &path) ||
            path.empty()) {
            state.report.reason = UpdateReason::Cancelled;
            return {Next::Quiet};
        }
        state.localFile = path;
        break;
    }
    default: return {Next::Stop};
    }

    // A chosen file is read once and checked against its FILE.sig before the question,
    // which says when it has none; a signature that does not vouch for it ends here.
    const bool local = mode == TOOLS_PACKAGE || mode == TOOLS_RAW;
    const bool pathTooLong = mode == TOOLS_PACKAGE && state.localFile.size() > 256;
    LocalContent file;
    int fileRc = -1;
    if (local && !pathTooLong) {
        fileRc = readLocalContent(state.localFile, &file, log);
        if (fileRc > 0) return {Next::DownloadDone, fileRc};
    }
    std::string note;
    if (local && fileRc == 0 && !file.isSigned) note = kUnsignedFileWarning;
    if (!local && LibNet_contentStatus() == LibNetContentStatus::Unsigned) note = kLibNetUnsignedWarning;

    if (mode == TOOLS_RAW && fileRc == 0 && refuseShortImage(state, drive, static_cast<uint64_t>(file.length), log))
        return {Next::Stop, STATUS_FIRMWARE_INVALID, state.report.text};
    // Test mode asks nothing here, except when the server's content comes unsigned:
    // that is said in a box the user answers.
    if (!state.destructiveConfirmed && (mode != TOOLS_TEST || !note.empty()) && !state.target.bootMediaRequested) {
        const Question warning = isBiosKind(state.updateKind) ? Question::BiosUpdateWarning
                                                              : Question::FirmwareUpdateWarning;
        if (!askUser(state, ui, {warning, {}, {}, note})) return {Next::Finish, kStatusCancelled};
    }

    if (mode == TOOLS_PACKAGE) {
        if (fileRc != 0) return {Next::DownloadDone, pathTooLong ? readFromPackage(state, log) : int{LIBPKG_READ_ERROR}};
        int size = 0;
        const int rc = readPackageEntry(file, state.localFile, state.target.name, &state.image, &size, log);
        state.imageLength = size;
        return {Next::DownloadDone, rc};
    }
    if (mode == TOOLS_RAW) {
        state.freeImage();
        if (fileRc != 0) return {Next::DownloadDone, -1};
        state.imageLength = file.length;
        state.image = file.take();
        return {Next::DownloadDone, 0};
    }
    return {Next::StartDownload};
}

void readFileRevision(UpdateState& state, const DriveRecord& drive, LogCallback log) {
    std::memset(state.fileRevision, 0, sizeof state.fileRevision);
    VendorComponent component{};
    if (SSDInterface::getVendorComponent(&drive.vendorData, state.vendorItem, &component) != 0) return;
    SSDInterface::getFWRevFromFile(state.image, static_cast<uint64_t>(state.imageLength), &component,
                                   state.fileRevision, log);
    state.fileRevision[sizeof state.fileRevision - 1] = '\0';
}

int checkImageBeforeInstall(UpdateState& state, const DriveRecord& drive, UpdateUi& ui, LogCallback log) {
    log = klog::orSilent(log);
    if (isBiosKind(state.updateKind)) return 0;
    uint64_t size = static_cast<uint64_t>(state.imageLength);
    if (state.image && SSDInterface::padBuffer(&state.image, &size, log) == 0 && size <= INT_MAX)
        state.imageLength = static_cast<int>(size);

    const kfamily::FamilyTraits family = drive.family();
    switch (family.afterUpdate) {
    case kfamily::PowerCycle::Set: state.powerCycle = true; break;
    case kfamily::PowerCycle::Clear: state.powerCycle = false; break;
    case kfamily::PowerCycle::Keep: break;
    }
    switch (family.preparation) {
    case kfamily::ImagePreparation::TorrandPatch: {
        char model[41], serial[21];
        std::snprintf(model, sizeof model, "%-40.40s", drive.modelName.c_str());
        std::snprintf(serial, sizeof serial, "%-20.20s", drive.serialNumber.c_str());
        uint16_t wwn[4];
        for (int i = 0; i < 4; ++i) wwn[i] = drive.identifyData.word(108 + static_cast<std::size_t>(i));
        int changed = 0;
        // The patch's own status is not a reason to stop: the drive checks the image.
        SSDInterface::doTorrandFix(state.image, static_cast<uint64_t>(state.imageLength), model, serial, wwn,
                                   &changed, log);
        if (changed) {
            state.updateKind = KIND_FIRMWARE_SETTLE;
            state.report.destructive = true;
            if (!state.destructiveConfirmed && !askUser(state, ui, {Question::DestructiveUpdate, {}, {}}))
                return STATUS_IO_ERROR;
        }
        return 0;
    }
    case kfamily::ImagePreparation::ModelStamp:
        return SSDInterface::stampModelIntoImage(state.image, static_cast<uint64_t>(state.imageLength),
                                                 &drive.identifyData, log);
    case kfamily::ImagePreparation::None: break;
    }
    return 0;
}

Outcome afterDownload(UpdateState& state, const DriveRecord& drive, int mode, int status, UpdateUi& ui,
                      LogCallback log) {
    log = klog::orSilent(log);
    if (status != 0) {
        state.freeImage();
        state.resetBootMedia();
        state.report.reason = UpdateReason::SourceFailed;
        state.report.status = status;
        state.report.text = resultText(mode, status);
        // A transfer that failed says where and why after the message's own words.
        if (const std::string cause = mode == TOOLS_NORMAL || mode == TOOLS_TEST ? LibNet_failureCause(status) : "";
            !cause.empty())
            state.report.text += ": " + cause;
        log(0, "Download error %d. Update type %d. \nDevice info: %.20s %.*s %8s\n", status, state.updateKind,
            drive.modelName.c_str(), 128, drive.configId.c_str(), drive.biosRevision.c_str());
        return {Next::Stop, status, state.report.text};
    }
    // Nothing that short is an image: it would reach the drive as no blocks at all, or
    // the medium as an empty package, and the old firmware would pass for the new.
    if (refuseShortImage(state, drive, state.image ? static_cast<uint64_t>(state.imageLength) : 0, log))
        return {Next::Stop, STATUS_FIRMWARE_INVALID, state.report.text};
    if (state.target.bootMediaRequested) return {Next::BootMedia};
    readFileRevision(state, drive, log);
    const std::string shown = revisionAsShown(drive, state.updateKind, state.fileRevision);
    if (mode != TOOLS_NORMAL) state.report.offeredVersion = trimmed(shown);
    if (mode != TOOLS_NORMAL && confirmVersionChange(state.target.currentVersion, shown, ui, &state) == 2)
        return {Next::Finish, kStatusCancelled};
    const int rc = checkImageBeforeInstall(state, drive, ui, log);
    if (rc != 0) {
        if (state.report.reason == UpdateReason::None) state.report.reason = UpdateReason::ImageRefused;
        return {Next::Finish, rc};
    }
    // A drive that may answer the download with an error and take the image anyway
    // (QX2): the revision it runs now tells that apart from one that refused it.
    const bool firmware = state.updateKind == KIND_FIRMWARE || state.updateKind == KIND_FIRMWARE_SETTLE;
    if (drive.family().errorMayHaveTaken && firmware && readDriveRevision(drive, &state.revisionBefore, log) != 0)
        state.revisionBefore.clear();
    return {Next::Install};
}

namespace {

std::string finishText(UpdateState& state, const DriveRecord& drive, int status, LogCallback log) {
    UpdateReport& r = state.report;
    const bool firmware = state.updateKind == KIND_FIRMWARE || state.updateKind == KIND_FIRMWARE_SETTLE;
    if (status != 0) {
        if (r.reason == UpdateReason::None)
            r.reason = status == kStatusCancelled ? UpdateReason::Cancelled : UpdateReason::InstallFailed;
        // Drives of some families (QX2) answer their download with an error and still
        // take the image: count it a success only when the drive now reports the image's
        // revision and did not report it before (re-flashing the same revision proves
        // nothing).
        if (drive.family().errorMayHaveTaken && r.reason == UpdateReason::InstallFailed && firmware) {
            std::string running;
            if (readDriveRevision(drive, &running, log) == 0 && state.fileRevision[0] &&
                compareVersions(running, state.fileRevision) == 0 && !state.revisionBefore.empty() &&
                compareVersions(state.revisionBefore, state.fileRevision) != 0) {
                r.reason = UpdateReason::Updated;
                return successText(state);
            }
        }
        return failureText(status);
    }
    // Where the drive runs the new firmware without a power cycle, check that it does.
    if (firmware && !state.powerCycle) {
        std::string running;
        const int rc = readDriveRevision(drive, &running, log);
        if (rc != 0) {
            r.reason = UpdateReason::VerifyFailed;
            r.status = rc;
            return "Update verification failed. Error " + std::to_string(rc);
        }
        if (compareVersions(running, state.fileRevision) != 0) {
            log(3, "Miscompare: Drive: %s, File: %s\n", trimmed(running).c_str(),
                trimmed(state.fileRevision).c_str());
            r.reason = UpdateReason::VerifyFailed;
            return "Update failed.";
        }
    }
    r.reason = UpdateReason::Updated;
    return successText(state);
}

}  // namespace

std::string finishUpdate(UpdateState& state, const DriveRecord& drive, int status, LogCallback log) {
    log = klog::orSilent(log);
    state.freeImage();
    UpdateReport& r = state.report;
    r.status = status;
    r.text = finishText(state, drive, status, log);
    r.powerCycle = state.powerCycle;
    r.anotherUpdate = r.anotherUpdate || state.anotherUpdate;
    // Every flow ends here or in a stop: a request left set would make the next update
    // of this drive skip its warning and build boot media nobody asked for.
    state.resetBootMedia();
    return r.text;
}

}  // namespace kops
