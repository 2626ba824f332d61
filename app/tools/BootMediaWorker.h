// Builds boot media (an ISO image or a USB stick) on its own thread. Boot media
// creation is not built yet; the controller already makes the worker once and
// connects its signals, so that it only needs its request and its work.
#pragma once

#include <QThread>

#include "common/log_callback.h"

class BootMediaWorker : public QThread {
    Q_OBJECT

public:
    explicit BootMediaWorker(QObject* parent = nullptr) : QThread(parent) {}
    ~BootMediaWorker() override { wait(); }

    LogCallback log = nullptr;

signals:
    void ProgressStatus(float percent);
    void BootMediaComplete(bool status);
};
