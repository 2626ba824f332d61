// Boot media worker thread.
#include "bootmedia/BootMediaWorker.h"

// Passes this object through the builder's untyped context pointer, so that the static progress
// callback can get back to it and emit the signal.
BootMediaWorker::BootMediaWorker(QObject* parent) : QThread(parent) {}

int BootMediaWorker::progress(float percent, void* context) {
    emit static_cast<BootMediaWorker*>(context)->ProgressStatus(percent);
    return 1;
}

bool BootMediaWorker::work() { return buildBootMedia(request_, &BootMediaWorker::progress, this, log); }

void BootMediaWorker::run() { emit BootMediaComplete(work()); }
