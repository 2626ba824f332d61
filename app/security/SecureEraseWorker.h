// The thread that runs one secure erase: unmounts the drive's volumes, erases the
// drive and has the system re-read its partitions, reporting progress and the erase
// status by signals. A new worker is made for every erase and never reused.
#pragma once

#include <QThread>

#include <atomic>

#include "DeviceModel.h"
#include "common/log_callback.h"
#include "ssdcore/VendorData.h"

class SecureEraseWorker : public QThread {
    Q_OBJECT

public:
    // Keeps its own copies of the path and the vendor data, so nothing it reads can go
    // away while it runs.
    SecureEraseWorker(const char* devicePath, const VendorData* vendorData, LogCallback log);
    ~SecureEraseWorker() override;

    // The erase itself, on the calling thread; run() calls it. Returns the status of
    // the erase and emits SEComplete with it.
    int work();

signals:
    void ProgressStatus(float percent);
    void SEComplete(int status);

protected:
    void run() override;

private:
    char devicePath[DEVICE_PATH_SIZE] = {};
    VendorData vendorData = {};
    LogCallback log;
};

// The worker that is running: the drive core's progress callback carries no context,
// so it finds the worker here. Null whenever a worker is made or destroyed; set by
// work(). At most one erase runs at a time (the main window's pane buttons are off).
extern std::atomic<SecureEraseWorker*> currentSecureEraseWorker;
