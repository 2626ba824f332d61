// Builds boot media (an ISO image or a USB stick) on its own thread from one request
// (kops::runBootMedia); run() only wraps the work and reports through the signals.
#pragma once

#include <QThread>

#include "common/log_callback.h"
#include "ops/boot_media.h"

class BootMediaWorker : public QThread, private kops::BootMediaUi {
    Q_OBJECT

public:
    explicit BootMediaWorker(QObject* parent = nullptr);
    ~BootMediaWorker() override { wait(); }

    // Set before start(); the worker keeps its own copy of the request. The files it
    // names stay the controller's, which removes them when the build has ended.
    void setJob(const kops::BootMediaJob& job) { job_.request = job.request; }
    const ::BootMediaRequest& request() const { return job_.request; }
    LogCallback log = nullptr;

    // The work, callable without a thread: emits ProgressStatus and returns the result.
    bool work();

signals:
    void ProgressStatus(float percent);
    void BootMediaComplete(bool status);

protected:
    void run() override;

private:
    void progress(float percent) override;
    kops::BootMediaJob job_;
};
