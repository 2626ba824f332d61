// The TRIM worker.
#include "tools/TrimWorker.h"

#include "ops/trim.h"

bool TrimWorker::progress(float percent) {
    emit ProgressStatus(percent);
    return true;
}

void TrimWorker::work() {
    const kops::TrimResult r = kops::runTrim(devicePath, *this, log, &drive);
    // Stored before the signal goes out, so a directly connected receiver of TRIMComplete already
    // finds the reason.
    refusal = r.refusal;
    emit TRIMComplete(r.status);
}
