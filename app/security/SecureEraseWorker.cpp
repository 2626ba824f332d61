// The secure-erase worker thread.
#include "security/SecureEraseWorker.h"

#include <cstring>

// Carries one erase from run() to its status: work() registers the object here, hands itself to
// kops::runErase as the progress sink, and emits SEComplete with the returned status.
std::atomic<SecureEraseWorker*> currentSecureEraseWorker{nullptr};

SecureEraseWorker::SecureEraseWorker(const char* path, const VendorData* vd, LogCallback logFn,
                                     const kops::DriveRecord* drive)
    : log(klog::orSilent(logFn)) {
    if (drive) drive_ = *drive;
    currentSecureEraseWorker = nullptr;
    // Copying at most DEVICE_PATH_SIZE - 1 characters leaves the last byte of the zero-filled
    // array alone, so a longer path is cut but still terminated.
    if (path) std::strncpy(devicePath, path, DEVICE_PATH_SIZE - 1);
    if (vd) vendorData = *vd;
}

SecureEraseWorker::~SecureEraseWorker() { currentSecureEraseWorker = nullptr; }

void SecureEraseWorker::progress(float percent) {
    if (SecureEraseWorker* w = currentSecureEraseWorker.load()) emit w->ProgressStatus(percent);
}

int SecureEraseWorker::work() {
    currentSecureEraseWorker = this;
    const int status = kops::runErase(devicePath, vendorData, *this, log, &refusal, &drive_);
    emit SEComplete(status);
    return status;
}

void SecureEraseWorker::run() { work(); }
