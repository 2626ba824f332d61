// The install worker.
#include "tools/UpdateWorker.h"

#include <atomic>

namespace {
// The running install worker, for the progress callback, which has no user argument.
std::atomic<UpdateWorker*> g_current{nullptr};
}  // namespace

void UpdateWorker::forwardProgress(float percent) {
    if (UpdateWorker* w = g_current.load()) emit w->ProgressStatus(percent);
}

void UpdateWorker::work() {
    g_current = this;
    const int status = kops::runInstall(*job_, &UpdateWorker::forwardProgress);
    g_current = nullptr;
    emit UpdateComplete(status);
}
