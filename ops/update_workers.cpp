// The bodies of the download and install workers: plain functions over a job, run on
// a worker thread (or directly by tests and the command-line program).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ops/update_flow.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"

namespace kops {
namespace {

void realSecond() { sleep(1); }

// LibNet's progress callback carries no user argument: the running download is
// published here (one runs at a time) and its percentages become overall ones.
std::atomic<DownloadJob*> g_download{nullptr};
// Set before g_download is published and left in place after the run; relayDownloadProgress tests
// g_download first, so clearing that pointer is what stops the reports.
ProgressCallback g_downloadProgress = nullptr;

void relayDownloadProgress(float percent) {
    const DownloadJob* job = g_download.load();
    if (job && g_downloadProgress) g_downloadProgress(job->overall(percent));
}

}  // namespace

// Stores the addresses of the state's buffers, not their contents, so the state must outlive the
// run. InstallJob::arm differs: it takes the image over.
void DownloadJob::arm(UpdateState& state, bool networkStarted, LogCallback logTo) {
    std::snprintf(name, sizeof name, "%.255s", state.target.name);
    std::snprintf(folder, sizeof folder, "%.255s", state.serverFolder.c_str());
    image = &state.image;
    imageLength = &state.imageLength;
    log = logTo;
    enabled = networkStarted;
    stage = 0;
    if (state.target.bootMediaRequested) {
        std::snprintf(bootPath[0], sizeof bootPath[0], "%s", kBootIsoPath);
        std::snprintf(bootPath[1], sizeof bootPath[1], "%s", kBootUpdaterPath);
        bootData[0] = &state.bootMedia.coreIso;
        bootLength[0] = &state.bootMedia.coreIsoLength;
        bootData[1] = &state.bootMedia.updater;
        bootLength[1] = &state.bootMedia.updaterLength;
    } else {
        // A job armed again may still hold the paths of an earlier boot media request;
        // bootFilesConfigured would then be true and runDownload would fetch both files.
        bootPath[0][0] = bootPath[1][0] = '\0';
        bootData[0] = bootData[1] = nullptr;
        bootLength[0] = bootLength[1] = nullptr;
    }
}

bool DownloadJob::bootFilesConfigured() const {
    return bootData[0] && bootData[1] && bootLength[0] && bootLength[1] && bootPath[0][0] && bootPath[1][0];
}

// Each file counts as an equal share. With boot media, stage 2 at 50 percent gives 100/3 + 50/3 =
// 50; with the image alone the percentage passes through unchanged.
float DownloadJob::overall(float percent) const {
    const int s = stage.load();
    if (s == 0) return 0.0f;
    const float n = bootFilesConfigured() ? 3.0f : 1.0f;
    return static_cast<float>(s - 1) * 100.0f / n + percent / n;
}

int runDownload(DownloadJob& job, ProgressCallback progress) {
    if (!job.enabled) return kDownloadNoNetwork;
    g_downloadProgress = progress;
    g_download = &job;
    // A null callback stays null, so the relay is installed only when someone listens.
    progress = progress ? relayDownloadProgress : nullptr;
    job.stage = 1;
    FirmwareInfo info{};
    std::snprintf(info.name, sizeof info.name, "%s", job.name);
    std::snprintf(info.dir, sizeof info.dir, "%s", job.folder);
    const LibNetProxy proxy = proxyFromEnvironment();
    // The buffers start empty: a failed transfer hands back what arrived, which the
    // flow frees.
    std::free(*job.image);
    *job.image = nullptr;
    *job.imageLength = 0;
    int rc = LibNet_getFirmwareFile(&info, &proxy, job.image, job.imageLength, progress, job.log);
    // The first failure ends the loop and its result is returned; files already fetched stay in
    // the state's buffers for the caller to free.
    for (int i = 0; rc == 0 && i < 2 && job.bootFilesConfigured(); ++i) {
        job.stage = 2 + i;
        std::free(*job.bootData[i]);
        *job.bootData[i] = nullptr;
        *job.bootLength[i] = 0;
        rc = LibNet_getFileOnServerByPath(job.bootPath[i], &proxy, job.bootData[i], job.bootLength[i], progress,
                                          job.log);
    }
    // Withdrawn before returning, so the relay keeps no pointer to a job that the caller may
    // destroy.
    g_download = nullptr;
    // One arm serves one run: a second call without arming returns kDownloadNoNetwork.
    job.enabled = false;
    job.stage = 0;
    return rc;
}

void InstallJob::arm(UpdateState& state, const DriveRecord& drive, LogCallback logTo) {
    std::snprintf(devicePath, sizeof devicePath, "%s", drive.devicePath.c_str());
    updateKind = state.updateKind;
    // The buffer comes from the C allocator, so the deleter must be free, not the default delete.
    // An image still held from an earlier arm is released here.
    imageOwner.reset(state.image, [](uint8_t* p) { std::free(p); });
    image = state.image;
    imageLength = state.imageLength;
    // Leaves a single owner; otherwise freeing the state's image would free the same buffer twice.
    state.image = nullptr;
    vendorData = drive.vendorData;
    log = logTo;
    armed = true;
}

int runInstall(InstallJob& job, ProgressCallback progress) {
    if (!job.armed) return kInstallNotArmed;
    // A negative length becomes 0; cast directly, -1 would turn into 4294967295.
    const uint32_t length = job.imageLength > 0 ? static_cast<uint32_t>(job.imageLength) : 0;
    int rc;
    switch (job.updateKind) {
    case KIND_FIRMWARE:
    case KIND_FIRMWARE_SETTLE:
        rc = SSDInterface::dlNANDControllerFW(job.devicePath, job.image, length, &job.vendorData, progress, job.log);
        break;
    case KIND_SAS_BRIDGE:
        rc = SSDInterface::dlSASBridgeFW(job.devicePath, job.image, length, 0, &job.vendorData, progress, job.log);
        break;
    case KIND_PCIE_BIOS:
        rc = SSDInterface::dlPCIeBridgeFW(job.devicePath, job.image, length, 0, &job.vendorData, progress, job.log);
        break;
    // KIND_NONE and a still unresolved KIND_BIOS_REQUESTED end here, with no writer called.
    default: rc = STATUS_DEV_NOT_SUPPORTED; break;
    }
    if (job.updateKind == KIND_FIRMWARE_SETTLE) {
        // The drive settles after the download whether or not it took the image.
        for (int i = 0; i <= 120; ++i) {
            // Step 60 reports 50 and step 120 reports 100; a wait follows every report, the last
            // included. rc keeps the writer's result throughout.
            if (progress) progress(static_cast<float>(i) / 120.0f * 100.0f);
            (job.sleepOneSecond ? job.sleepOneSecond : realSecond)();
        }
    }
    job.armed = false;
    // image only aliases the buffer that imageOwner frees next, so it must not outlast it.
    job.image = nullptr;
    job.imageOwner.reset();
    return rc;
}

}  // namespace kops
