// Boot media worker thread.
#include "bootmedia/BootMediaWorker.h"

// The worker passes itself to the build as its UI, so progress callbacks become ProgressStatus
// signals and the result becomes BootMediaComplete.
BootMediaWorker::BootMediaWorker(QObject* parent) : QThread(parent) {}

void BootMediaWorker::progress(float percent) { emit ProgressStatus(percent); }

bool BootMediaWorker::work() { return kops::runBootMedia(job_, *this, log); }

void BootMediaWorker::run() { emit BootMediaComplete(work()); }
