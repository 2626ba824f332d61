// The TRIM worker.
#include "tools/TrimWorker.h"

#include "ssdcore/SSDInterface.h"

int TrimWorker::forwardProgress(float percent, void* context) {
    emit static_cast<TrimWorker*>(context)->ProgressStatus(percent);
    return 1;  // never stops a TRIM: the pane has no stop button
}

void TrimWorker::work() {
    emit TRIMComplete(SSDInterface::trimDrive(devicePath, &TrimWorker::forwardProgress, this, log));
}
