// Boot media request.
#include "ops/boot_media.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/bootmedia/core/RemovableDrives.h"
#include "libnet/ContentTrust.h"
#include "libnet/LibNetContent.h"
#include "ops/device_info.h"

namespace kops {

static_assert(std::string_view(kBootUpdaterPath).substr(1) == bootmedia::kUpdaterEntry,
              "the medium's record names the updater as it is fetched");

BootMediaUi::~BootMediaUi() = default;

BootMediaOffer bootMediaOffer(const DriveRecord& drive, int updateKind) {
    if (drive.systemDrive != 1) return BootMediaOffer::NotSystemDrive;
    if (!isBiosKind(updateKind) && !drive.family().bootMediaForSystemDrive)
        return BootMediaOffer::UpdatesInPlace;
    return BootMediaOffer::Offered;
}

bool isBootStick(const std::string& target) {
    char resolved[PATH_MAX];
    const std::string want = realpath(target.c_str(), resolved) ? resolved : target;
    for (const bootmedia::RemovableDrive& stick : bootmedia::listRemovableDrives()) {
        char stickPath[PATH_MAX];
        if (realpath(stick.mountPoint.c_str(), stickPath) && want == stickPath) return true;
    }
    return false;
}

bool lockBootStick(DriveLock& lock, const std::string& mountPoint, std::string* refusal) {
    bootmedia::RemovableDrive vol;
    if (!bootmedia::volumeOfMountPoint(mountPoint, &vol)) return true;
    const std::string disk = "/dev/" + vol.disk;
    const std::string key = blockDeviceKey(disk);
    if (key.empty()) return true;
    LockRefusal why;
    if (lock.acquireKey(key, &why)) return true;
    if (refusal) *refusal = lockRefusalText(disk, why);
    return false;
}

bool prepareBootMedia(UpdateState& state, const DriveRecord& drive, BootMediaJob* job, LogCallback log) {
    job->refusal.clear();
    job->stick.release();
    if (state.bootMedia.kind == 1 && !lockBootStick(job->stick, state.bootMedia.target, &job->refusal)) {
        klog::orSilent(log)(0, "BootMedia::prepareBootMedia: %s\n", job->refusal.c_str());
        state.resetBootMedia();
        state.freeImage();
        return false;
    }
    bootmedia::BootMediaInputs in;
    in.image = state.image;
    in.imageLength = state.imageLength;
    in.coreIso = state.bootMedia.coreIso;
    in.coreIsoLength = state.bootMedia.coreIsoLength;
    in.updater = state.bootMedia.updater;
    in.updaterLength = state.bootMedia.updaterLength;
    in.entryName = state.target.name;
    // The medium carries what its updater checks the package against: the names the
    // image and the updater came under and, when the content was signed, the manifest
    // that vouched for them with the keys trusted here.
    in.imageEntryName = "firmware/" + state.serverFolder + "/" + state.target.name;
    bootmedia::SignedContent signedContent;
    if (LibNet_signedManifest(&signedContent.manifest, &signedContent.signature)) {
        signedContent.keys = kcontent::trustedKeys();
        in.signedContent = &signedContent;
    }
    const int kind = state.bootMedia.kind;
    const std::string target = state.bootMedia.target;
    bootmedia::removeBootMediaFiles(&job->files);
    const bool written = bootmedia::writeBootMediaFiles(bootmedia::systemTempRoot(), in, &job->files, log);
    state.resetBootMedia();
    state.freeImage();
    if (!written) return false;
    ::BootMediaRequest& req = job->request;
    req = ::BootMediaRequest{};
    req.kind = kind;
    std::snprintf(req.target, sizeof req.target, "%s", target.c_str());
    std::snprintf(req.coreIsoPath, sizeof req.coreIsoPath, "%s", job->files.coreIso.c_str());
    std::snprintf(req.updaterPath, sizeof req.updaterPath, "%s", job->files.updater.c_str());
    std::snprintf(req.packagePath, sizeof req.packagePath, "%s", job->files.package.c_str());
    std::snprintf(req.serial, sizeof req.serial, "%s", drive.serialNumber.c_str());
    return true;
}

namespace {

int forward(float percent, void* context) {
    static_cast<BootMediaUi*>(context)->progress(percent);
    return 1;
}

}  // namespace

bool runBootMedia(const BootMediaJob& job, BootMediaUi& ui, LogCallback log) {
    return buildBootMedia(job.request, &forward, &ui, log);
}

std::string finishBootMedia(BootMediaJob& job, bool built, const DriveRecord& drive, LogCallback log) {
    bootmedia::removeBootMediaFiles(&job.files);
    job.stick.release();
    if (!job.refusal.empty()) return job.refusal;
    if (built) return "Boot media created successfully.";
    klog::orSilent(log)(0, "Boot media creation failure. Error: %d\n", 0);
    logDeviceInfo(drive, log);
    return "Boot media creation failed";
}

}  // namespace kops
