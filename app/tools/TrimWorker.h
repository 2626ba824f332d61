// Sends TRIM for the drive's volumes on its own thread. The TRIM tool that starts it
// (prepareTRIM) and its work are not built yet; the controller already makes it
// once and connects its signals, so that tool only fills in work().
#pragma once

#include <QThread>

#include "common/log_callback.h"

class TrimWorker : public QThread {
    Q_OBJECT

public:
    explicit TrimWorker(QObject* parent = nullptr) : QThread(parent) {}
    ~TrimWorker() override { wait(); }

    char devicePath[32] = {};
    LogCallback log = nullptr;

signals:
    void ProgressStatus(float percent);
    void TRIMComplete(int status);
};
