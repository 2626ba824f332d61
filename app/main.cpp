// Entry point: the application object, the main window and the event loop.
//
// Developer aid: when KESTRUM_SCREENSHOT names a file, the first drive of the drive list
// is selected, the window is grabbed into that PNG about 1.5 s after it is shown and
// the program quits (used without a display).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "MainDialog.h"
#include "libnet/LibNet.h"
#if KESTRUM_SIMULATOR
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"
#endif

namespace {

// Without a window manager there is no title bar to grab, so a plain one showing the
// window's icon and title is drawn above the window's contents.
bool saveScreenshot(QWidget* window, const QString& path) {
    const QPixmap contents = window->grab();
    const int bar = 28;
    QPixmap shot(contents.width(), contents.height() + bar);
    shot.fill(QColor(0x30, 0x33, 0x38));
    QPainter p(&shot);
    p.drawPixmap(0, bar, contents);
    p.drawPixmap(6, (bar - 16) / 2, window->windowIcon().pixmap(16, 16));
    p.setPen(Qt::white);
    p.drawText(QRect(28, 0, contents.width() - 56, bar), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
    p.drawText(QRect(contents.width() - bar, 0, bar, bar), Qt::AlignCenter, QStringLiteral("\u2715"));
    p.end();
    return shot.save(path, "PNG");
}

}  // namespace

int main(int argc, char* argv[]) {
#if KESTRUM_SIMULATOR
    // Started for simulated drives: the fleet's, or none at all, never the real ones.
    // A fleet that does not load ends the program with the reason, not with an empty
    // drive list.
    if (const char* fleet = std::getenv("KESTRUM_SIM_FLEET"); fleet && *fleet) {
        std::string fleetError;
        kplatform::setMachine(ksim::fleetMachine(fleet, &fleetError));
        if (!fleetError.empty()) {
            std::fprintf(stderr, "kestrum: KESTRUM_SIM_FLEET: %s\n", fleetError.c_str());
            return 1;
        }
    }
#endif
    const int netStatus = LibNet_init(nullptr);
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        auto window = std::make_unique<MainDialog>();
        window->setNetInitStatus(netStatus);
        window->show();

        const QString shot = qEnvironmentVariable("KESTRUM_SCREENSHOT");
        if (!shot.isEmpty()) {
            if (auto* drives = window->findChild<QListWidget*>(QStringLiteral("packageListvalues")))
                drives->setCurrentRow(0);
            QTimer::singleShot(1500, window.get(), [&window, shot] {
                const bool saved = saveScreenshot(window.get(), shot);
                if (!saved) std::fprintf(stderr, "kestrum: cannot save screenshot to %s\n", qPrintable(shot));
                QCoreApplication::exit(saved ? 0 : 1);
            });
        }

        exitCode = app.exec();
        // The window's controllers wait for their workers: only then has every transfer
        // left libcurl, whose global cleanup must not run under one.
        window.reset();
        LibNet_cleanup(nullptr);
    }
    return exitCode;
}
