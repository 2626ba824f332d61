// The TRIM worker.
#include "tools/TrimWorker.h"

bool TrimWorker::progress(float percent) {
    emit ProgressStatus(percent);
    return true;
}

void TrimWorker::work() { emit TRIMComplete(kops::runTrim(devicePath, *this, log).status); }
