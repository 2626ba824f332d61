// Fetches the update image (and, for boot media, the live system image and the
// updater) from the update server on its own thread. The work is kops::runDownload
// over the job the controller arms; results leave only through the signals.
#pragma once

#include <QThread>

#include "ops/update_flow.h"

class DownloadWorker : public QThread {
    Q_OBJECT

public:
    explicit DownloadWorker(QObject* parent = nullptr) : QThread(parent) {}
    ~DownloadWorker() override { wait(); }

    kops::DownloadJob& job() { return job_; }
    // The work itself, on the calling thread: emits ProgressStatus while it runs and
    // DLComplete at the end.
    void work();

signals:
    void ProgressStatus(float percent);
    void DLComplete(int status);

protected:
    void run() override { work(); }

private:
    static void forwardProgress(float percent);

    kops::DownloadJob job_;
};
