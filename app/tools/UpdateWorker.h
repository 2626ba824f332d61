// Writes the image to the drive on its own thread: kops::runInstall over the job the
// update driver arms (firmware, or a bridge's BIOS or firmware). Results leave only
// through the signals.
#pragma once

#include <QThread>

#include "ops/update_flow.h"

class UpdateWorker : public QThread {
    Q_OBJECT

public:
    explicit UpdateWorker(QObject* parent = nullptr) : QThread(parent) {}
    ~UpdateWorker() override { wait(); }

    // The job the next run works on (the driver's, armed); none: an idle job, which
    // ends at once with its sentinel status.
    void setJob(kops::InstallJob* job) { job_ = job ? job : &idle_; }
    kops::InstallJob& job() { return *job_; }
    // The work itself, on the calling thread: ProgressStatus while it runs (the drive
    // service's percentages unchanged), UpdateComplete at the end.
    void work();

signals:
    void ProgressStatus(float percent);
    void UpdateComplete(int status);

protected:
    void run() override { work(); }

private:
    static void forwardProgress(float percent);

    kops::InstallJob idle_;
    kops::InstallJob* job_ = &idle_;
};
