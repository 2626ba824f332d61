// The thread that runs one secure erase (kops::runErase: volumes unmounted, the drive
// erased, its partitions read again), reporting progress and the erase status by
// signals. A new worker is made for every erase and never reused.
#pragma once

#include <QThread>

#include <atomic>
#include <string>

#include "DeviceModel.h"
#include "common/log_callback.h"
#include "ops/erase.h"
#include "ssdcore/VendorData.h"

class SecureEraseWorker : public QThread, private kops::EraseProgress {
    Q_OBJECT

public:
    // Keeps its own copies of the path and the vendor data, so nothing it reads can go
    // away while it runs.
    SecureEraseWorker(const char* devicePath, const VendorData* vendorData, LogCallback log,
                      const kops::DriveRecord* drive = nullptr);
    ~SecureEraseWorker() override;

    // The erase itself, on the calling thread; run() calls it. Returns the status of
    // the erase and emits SEComplete with it.
    int work();

    // Why the erase was refused (kops::kStatusDriveBusy); written before SEComplete.
    std::string refusal;

signals:
    void ProgressStatus(float percent);
    void SEComplete(int status);

protected:
    void run() override;

private:
    // The erase's progress, emitted as ProgressStatus on the worker that is running.
    void progress(float percent) override;

    char devicePath[DEVICE_PATH_SIZE] = {};
    VendorData vendorData = {};
    LogCallback log;
    kops::DriveRecord drive_;  // the drive the journal records name

};

// The worker that is running, on which the erase's progress goes out. Null whenever a
// worker is made or destroyed; set by work(). At most one erase runs at a time (the main window's pane buttons are off).
extern std::atomic<SecureEraseWorker*> currentSecureEraseWorker;
