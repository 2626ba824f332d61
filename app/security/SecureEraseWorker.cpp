// The secure-erase worker thread.
#include "security/SecureEraseWorker.h"

#include <cstring>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"

// Runs one secure erase on its own thread, sending progress from the context-free callback through
// this pointer to the running worker's signal, and reporting the erase's own status through
// SEComplete.
std::atomic<SecureEraseWorker*> currentSecureEraseWorker{nullptr};

namespace {

void forwardProgress(float percent) {
    if (SecureEraseWorker* w = currentSecureEraseWorker.load()) emit w->ProgressStatus(percent);
}

}  // namespace

SecureEraseWorker::SecureEraseWorker(const char* path, const VendorData* vd, LogCallback logFn)
    : log(klog::orSilent(logFn)) {
    currentSecureEraseWorker = nullptr;
    // The array starts zeroed and its last byte is never written, so a longer path is cut but
    // still terminated.
    if (path) std::strncpy(devicePath, path, DEVICE_PATH_SIZE - 1);
    if (vd) vendorData = *vd;
}

SecureEraseWorker::~SecureEraseWorker() { currentSecureEraseWorker = nullptr; }

int SecureEraseWorker::work() {
    currentSecureEraseWorker = this;
    if (SSDInterface::unmountDrive(devicePath, log) != STATUS_SUCCESS) log(0, "Failed to unmount device partitions\n");
    const int status = SSDInterface::secureErase(devicePath, &vendorData, nullptr, &forwardProgress, log);
    // Reached after a failed erase too, and its failure is only logged: listeners still get the
    // erase's status.
    if (SSDInterface::refreshDrive(devicePath, log) != STATUS_SUCCESS) log(0, "Failed to refresh device partitions\n");
    emit SEComplete(status);
    return status;
}

void SecureEraseWorker::run() { work(); }
