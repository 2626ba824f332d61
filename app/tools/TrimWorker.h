// Sends TRIM for the free space of every volume of the drive on its own thread
// (kops::runTrim). The controller sets the device path and the log callback before it
// starts the thread; results leave only through the signals.
#pragma once

#include <QThread>

#include <string>

#include "common/log_callback.h"
#include "ops/trim.h"

class TrimWorker : public QThread, private kops::TrimUi {
    Q_OBJECT

public:
    explicit TrimWorker(QObject* parent = nullptr) : QThread(parent) {}
    ~TrimWorker() override { wait(); }

    char devicePath[32] = {};
    kops::DriveRecord drive;  // the drive the journal records name
    LogCallback log = nullptr;
    std::string refusal;  // why TRIMComplete gave kops::kStatusDriveBusy

    // The work itself, on the calling thread: ProgressStatus for each percentage the
    // TRIM reports, TRIMComplete with its result at the end.
    void work();

signals:
    void ProgressStatus(float percent);
    void TRIMComplete(int status);

protected:
    void run() override { work(); }

private:
    // Never stops a TRIM: the pane has no stop button.
    bool progress(float percent) override;
};
