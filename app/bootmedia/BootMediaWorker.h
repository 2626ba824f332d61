// Builds boot media (an ISO image or a USB stick) on its own thread from one request.
// The work is buildBootMedia; run() only wraps it and reports through the signals.
#pragma once

#include <QThread>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "common/log_callback.h"

class BootMediaWorker : public QThread {
    Q_OBJECT

public:
    explicit BootMediaWorker(QObject* parent = nullptr);
    ~BootMediaWorker() override { wait(); }

    // Set before start(); the worker keeps its own copy.
    void setRequest(const BootMediaRequest& request) { request_ = request; }
    const BootMediaRequest& request() const { return request_; }
    LogCallback log = nullptr;

    // The work, callable without a thread: emits ProgressStatus and returns the result.
    bool work();

signals:
    void ProgressStatus(float percent);
    void BootMediaComplete(bool status);

protected:
    void run() override;

private:
    static int progress(float percent, void* context);
    BootMediaRequest request_{};
};
