// The GUI and a kestrum-cli process on one simulated drive (both on one fleet file, so
// both take one lock for it): the program that came second is refused, whichever it
// is, and sends nothing. The moments are known, not waited for: the GUI's erase is held
// by the erase-wait hook with the drive locked, and the command line's erase is inside
// SECURITY ERASE UNIT once the state file says the drive is erased.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "../pane_test_util.h"
#include "../tools/modal_script.h"
#include "DriveList.h"
#include "MainDialog.h"
#include "log/LogWriter.h"
#include "security/SecurityController.h"
#include "security/security_view.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/app/gui_log.h"
#include "tests/support/child.h"

using panetest::commandsSent;

namespace {

const std::string kCli = KESTRUM_BINARY_DIR "/cli/kestrum-cli";

// A QX3 drive whose erase lasts 100 units of 2 minutes at the fleet's time scale, beside
// the system drive (so that the erase asks only for the loss of data).
std::string fleetText(double timeScale) {
    return R"({"timeScale": )" + std::to_string(timeScale) + R"(, "drives": [
      {"path": "/dev/sda", "family": "sf2", "vendorData": "auto", "system": true,
       "volumes": [{"path": "/dev/sda1", "fs": "ext4", "size": "100GB", "free": "40GB", "mount": "/"}]},
      {"path": "/dev/sdb", "family": "qx3", "vendorData": "auto", "model": "KRV SSD Quill III 512GB",
       "security": {"supported": true, "eraseTime": 100}}]})";
}

std::atomic<bool> g_hold{false};
QSemaphore g_entered, g_release;
void eraseWait(unsigned) {
    if (!g_hold) return;
    g_entered.release();
    g_release.acquire();
}
struct ReleaseOnExit {
    ~ReleaseOnExit() {
        if (g_hold.exchange(false)) g_release.release();
    }
};

template <typename T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qWarning("no widget %s", name);
    return c;
}

security_view* openPane(MainDialog& w, const char* path) {
    auto* list = child<QListWidget>(&w, "packageListvalues");
    for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        if (QByteArray(w.getDriveList()->selectedDevicePath()) == path) break;
    }
    QTest::mouseClick(child<QPushButton>(&w, "btn_Security"), Qt::LeftButton);
    return w.getSecurityController()->view();
}

// The drive's entry in the state file the fleet's programs share.
nlohmann::json savedState(const std::string& fleet, const std::string& path) {
    std::ifstream in(fleet + ".state.json");
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("drives") || !j["drives"].contains(path)) return nlohmann::json::object();
    return j["drives"][path];
}

}  // namespace

class EraseAcrossProgramsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string fleet_;
    ksim::SimMachine* sim_ = nullptr;

    ktest::ChildOptions onFleet() const {
        ktest::ChildOptions o;
        o.setEnv = {"KESTRUM_SIM_FLEET=" + fleet_};
        return o;
    }
    // The GUI's machine: the fleet file, as the program started on it loads it.
    bool loadFleet() {
        std::string error;
        auto m = ksim::loadSimFleetFile(fleet_, &error);
        if (!m) qWarning("fleet: %s", error.c_str());
        sim_ = m.get();
        kplatform::setMachine(std::move(m));
        return sim_ != nullptr;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(QFile::exists(QString::fromStdString(kCli)), "kestrum-cli is not built");
        SSDInterface::setEraseWait(&eraseWait);
    }
    void cleanupTestCase() { SSDInterface::setEraseWait(nullptr); }
    void init() {
        fleet_ = dir_.filePath("fleet.json").toStdString();
        QFile::remove(QString::fromStdString(fleet_ + ".state.json"));
        logCallback = &ktest::captureLog;
    }
    void cleanup() {
        logCallback = nullptr;
        kplatform::setMachine(nullptr);
    }

    // The GUI erases; a command line erase or update of that drive is refused with the
    // GUI named, reading it does not wait, and the GUI's erase ends as it would alone.
    void aCommandLineOnTheDriveTheGuiErasesIsRefused() {
        std::ofstream(fleet_) << fleetText(0.0001);
        QVERIFY(loadFleet());
        MainDialog w({"kestrum"}, [] { return true; });
        logCallback = &ktest::captureLog;
        w.show();
        security_view* view = openPane(w, "/dev/sdb");
        QVERIFY(view);
        QSignalSpy stopped(w.getSecurityController(), &SecurityController::threadStopped);
        ReleaseOnExit release;
        g_hold = true;
        {
            ModalScript answers({{ModalAnswer::Yes, {}}});
            QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
            QVERIFY(g_entered.tryAcquire(1, 20000));  // the erase runs, its drive locked
            QCOMPARE(answers.titles, QStringList{QStringLiteral("Secure Erase")});
        }
        const QString busy = QStringLiteral("another operation is running on /dev/sdb (pid %1)").arg(getpid());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"erase", "/dev/sdb", "--yes", "--destroy-data"},
              std::vector<std::string>{"update", "/dev/sdb", "--raw", dir_.filePath("none.bin").toStdString(), "--yes"}}) {
            const ktest::ChildRun r = ktest::runChild(kCli, args, onFleet());
            QCOMPARE(r.exit, 4);
            QVERIFY2(QString::fromStdString(r.err).contains(busy), r.err.c_str());
        }
        const ktest::ChildRun info = ktest::runChild(kCli, {"info", "/dev/sdb"}, onFleet());
        QCOMPARE(info.exit, 0);

        g_hold = false;
        g_release.release();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
        QCOMPARE(child<QLabel>(view, "ldesc1")->text(), QStringLiteral("Secure Erase Completed Successfully."));
        QVERIFY(sim_->driveState("/dev/sdb").erased);
        QCOMPARE(savedState(fleet_, "/dev/sdb").value("erased", false), true);
    }

    // A command line erase holds the drive: the GUI's erase of it shows the Drive Busy
    // box naming the drive and that program, and not one command reaches the drive.
    void aGuiEraseOfADriveACommandLineHoldsIsRefused() {
        // The command line's erase takes 120 s: it is still in it when the GUI asks.
        std::ofstream(fleet_) << fleetText(0.01);
        ktest::Child cli;
        QVERIFY2(cli.start(kCli, {"erase", "/dev/sdb", "--yes", "--destroy-data"}, onFleet()), cli.error().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(savedState(fleet_, "/dev/sdb").value("erased", false), 60000);

        QVERIFY(loadFleet());
        MainDialog w({"kestrum"}, [] { return true; });
        logCallback = &ktest::captureLog;
        w.show();
        security_view* view = openPane(w, "/dev/sdb");
        QVERIFY(view);
        QSignalSpy started(w.getSecurityController(), &SecurityController::threadStarted);
        QSignalSpy stopped(w.getSecurityController(), &SecurityController::threadStopped);
        sim_->clearTrace("/dev/sdb");
        ModalScript answers({{ModalAnswer::Yes, {}}, {ModalAnswer::Ok, {}}});
        QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answers.titles.size(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), started.count(), 20000);
        QCOMPARE(answers.titles[1], QStringLiteral("Drive Busy"));
        QCOMPARE(answers.texts[1], QStringLiteral("another operation is running on /dev/sdb (pid %1)").arg(cli.pid()));
        QCOMPARE(commandsSent(sim_, "/dev/sdb"), QStringList());
        QVERIFY(sim_->trace("/dev/sdb").empty());  // not even the unmount
        ::kill(cli.pid(), SIGKILL);
        cli.finish();
    }
};

QTEST_MAIN(EraseAcrossProgramsTest)
#include "EraseAcrossPrograms_test.moc"
