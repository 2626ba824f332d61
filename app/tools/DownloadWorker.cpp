// The download worker.
#include "tools/DownloadWorker.h"

#include <atomic>

namespace {
// The running download worker, for the progress callback, which has no user argument.
std::atomic<DownloadWorker*> g_current{nullptr};
}  // namespace

void DownloadWorker::forwardProgress(float percent) {
    if (DownloadWorker* w = g_current.load()) emit w->ProgressStatus(percent);
}

void DownloadWorker::work() {
    g_current = this;
    const int status = kops::runDownload(*job_, &DownloadWorker::forwardProgress);
    g_current = nullptr;
    emit DLComplete(status);
}
