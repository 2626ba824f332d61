// Helpers the pane tests share: a drive record read from the simulated fleet, the
// commands a drive received, and pictures saved on request.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <string>

#include "DeviceModel.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace panetest {

// The drive's record as the drive list builds it, with its list index.
inline DeviceModel driveAt(const char* path, int index) {
    IdentifyData id;
    if (SSDInterface::getIdentifyData(path, &id, nullptr) != 0) qWarning("no IDENTIFY data for %s", path);
    DeviceModel m(path, id);
    m.setDriveIndex(index);
    return m;
}

// Commands a drive received, by name.
inline QStringList commandsSent(ksim::SimMachine* sim, const std::string& path) {
    QStringList out;
    for (const auto& t : sim->trace(path))
        if (t.op == "SG_IO") out << QString::fromStdString(t.name);
    return out;
}

// Saves a picture of w as NAME.png in KESTRUM_SCREENSHOT_DIR, when that is set.
inline void saveShot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("KESTRUM_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(50);
    w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

}  // namespace panetest
