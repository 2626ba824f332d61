// Fetches the update image (and, for boot media, the live system image and the
// updater) from the update server on its own thread. The work is kops::runDownload
// over the job the update driver arms; results leave only through the signals.
#pragma once

#include <QThread>

#include "ops/update_flow.h"

class DownloadWorker : public QThread {
    Q_OBJECT

public:
    explicit DownloadWorker(QObject* parent = nullptr) : QThread(parent) {}
    ~DownloadWorker() override { wait(); }

    // The job the next run works on (the driver's, armed); none: an idle job, which
    // ends at once with its sentinel status.
    void setJob(kops::DownloadJob* job) { job_ = job ? job : &idle_; }
    kops::DownloadJob& job() { return *job_; }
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

    kops::DownloadJob idle_;
    kops::DownloadJob* job_ = &idle_;
};
