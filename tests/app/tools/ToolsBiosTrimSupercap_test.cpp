// The Tools pane's BIOS update, supercap test and TRIM on simulated drives against the
// update server, through the main window and the controller, with the boxes answered
// as a user would: status lines, log lines, the buttons while a worker runs, what the
// drives received, and what the drive list shows afterwards.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DeviceController.h"
#include "MainDialog.h"
#include "libnet/LibNet.h"
#include "log/LogWriter.h"
#include "modal_script.h"
#include "ops/update_flow.h"
#include "server/lib/Catalog.h"
#include "server/lib/FirmwareImages.h"
#include "server/lib/UpdateServer.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "tests/app/sim_fleet.h"
#include "tools/ToolsController.h"
#include "tools/TrimWorker.h"
#include "tools/tools_view.h"
#include "tests/app/gui_log.h"
#include "tests/support/update_server.h"

namespace {

bool admin() { return true; }

using ktest::captureLog;
// The support's capture, one "level:text" string a line.
QStringList logLines() { return guilog::lines(QStringLiteral(":")); }
// Compares whole lines, so the caller must give the level, the colon and the trailing newline too,
// as in "0:TRIM failure. Error: 5\n"; a mere part of a line does not match.
bool logged(const QString& line) { return logLines().contains(line); }

// The tests lean on the differences between these drives. /dev/sda is the one with mounted
// volumes, so its TRIM reaches FITRIM. /dev/sdb and /dev/sde are bridges that differ in the family
// of their type 3 component, and the BIOS update works for the first alone. /dev/sdc and /dev/sdd
// differ in the supercap result. /dev/sdf has a hexadecimal revision: 1F3 is 499.
const char* const kFleet = R"([
  {"path": "/dev/sda", "family": "sf2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV",
   "volumes": [{"path": "/dev/sda1", "fs": "vfat", "start": 2048, "size": "512MiB", "free": "480MiB", "mount": "/boot/efi"},
               {"path": "/dev/sda2", "fs": "ext4", "start": 1050624, "size": "200GB", "free": "120GB", "mount": "/srv"}]},
  {"path": "/dev/sdb", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
   "serial": "KRVPX30004803", "firmware": "Q3.0.4",
   "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 1}]},
   "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2", "biosIdentifier": "1a2b"}},
  {"path": "/dev/sdc", "family": "torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 800GB",
   "serial": "KRV3SV0008009", "firmware": "3R12", "torrandConfig": "C3R10", "supercap": {"result": 1}},
  {"path": "/dev/sdd", "family": "torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 400GB",
   "serial": "KRV3SV0004001", "firmware": "3R12", "torrandConfig": "C3R10", "supercap": {"result": 0}},
  {"path": "/dev/sde", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 960GB",
   "serial": "KRVPX30009601", "firmware": "Q3.0.4",
   "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 2}]},
   "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2", "biosIdentifier": "1a2b"}},
  {"path": "/dev/sdf", "family": "torrand1", "variant": 1, "model": "KRV SSD Ostrel S1 64GB",
   "serial": "KRV0S10000644", "firmware": "E00001F3", "torrandConfig": "E11A0"}
])";

// The simulated machine with each FITRIM step taking a while, so that a TRIM can be
// seen running.
class SlowTrim : public kplatform::ForwardingMachine {
public:
    using ForwardingMachine::ForwardingMachine;
    // Blocks the calling thread before it forwards the call with its arguments and result
    // unchanged, so a TRIM takes at least 15 ms for each FITRIM step.
    int fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
               uint64_t* trimmedBytes) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return ForwardingMachine::fitrim(mountPoint, start, length, minLength, trimmedBytes);
    }
};

// Takes the text of a JSON array of drives and wraps it in a fleet whose time scale is 0.001. The
// returned pointer owns nothing: the simulator moves into SlowTrim, which becomes the platform's
// machine, so the pointer must not be used once another machine is installed.
ksim::SimMachine* installSlowFleet(const std::string& drives) {
    std::string error;
    auto sim = ksim::loadSimFleetString(R"({"timeScale": 0.001, "drives": )" + drives + "}", &error);
    if (!sim) qFatal("fleet: %s", error.c_str());
    // Has to be read before the move below, which leaves sim null.
    ksim::SimMachine* out = sim.get();
    kplatform::setMachine(std::make_unique<SlowTrim>(std::move(sim)));
    return out;
}

// Finds a descendant by object name and type. The default QWidget is enough for checks such as
// isEnabled; text, value or a click need the real class. A missing widget ends the program, so
// callers use the result without a null check.
template <typename T = QWidget>
T* child(const QObject* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

// Sends a new IDENTIFY on each call, so calling it again after an update gives the drive's present
// state, while an older DeviceModel keeps what it was built with.
DeviceModel modelOf(const char* path, int index = 0) {
    IdentifyData id{};
    if (SSDInterface::getIdentifyData(path, &id, nullptr) != 0) qFatal("no IDENTIFY from %s", path);
    DeviceModel d(path, id);
    d.setDriveIndex(index);
    return d;
}

// The "Device info" line of a failed tool for this drive.
QString deviceInfo(const DeviceModel& d) {
    // Has to match the program's log line to the character: at most 20 characters of the model
    // name, at most 8 of the config id, and the revision padded on the left to 8. "KRV SSD
    // Sarvenal E3 400GB" is thus cut to "KRV SSD Sarvenal E3 ", with its last space kept. The
    // temporary from toLatin1 lives until asprintf has returned.
    return QString::asprintf("0:Device info: %.20s %.8s %8s\n", d.getModelName().toLatin1().constData(), d.getConfigId(),
                             d.getBiosRevision());
}

QString status(const ToolsController& c) { return child<QLabel>(c.view(), "lstatus")->text(); }
void press(const ToolsController& c, const char* button) {
    QTest::mouseClick(child<QPushButton>(c.view(), button), Qt::LeftButton);
}
// Not the opposite of buttonsDisabled: with some buttons on and others off both return false, so a
// half-switched pane fails either check.
bool buttonsEnabled(const ToolsController& c) {
    for (const char* b : {"btnBIOS", "btnUpdate", "btnTRIM", "btnBoot"})
        if (!child(c.view(), b)->isEnabled()) return false;
    return true;
}
bool buttonsDisabled(const ToolsController& c) {
    for (const char* b : {"btnBIOS", "btnUpdate", "btnTRIM", "btnBoot"})
        if (child(c.view(), b)->isEnabled()) return false;
    return true;
}

// Counts along the controller's drives and is used as a row of the list widget, so it relies on
// both having the same order.
int rowOf(MainDialog& w, const char* path) {
    int row = 0;
    for (const DeviceModel& d : w.getDeviceController()->drives()) {
        if (QByteArray(d.getDevicePath()) == path) return row;
        ++row;
    }
    // qFatal does not return, which is why no value follows it.
    qFatal("no drive %s", path);
}

}  // namespace

// Qt Test calls init and cleanup around each test slot, so every test gets a new fleet and a newly
// started server. The temporary root belongs to a member and lasts for the whole run, so files
// written by one test are still there in the next.
class ToolsBiosTrimSupercapTest : public QObject {
    Q_OBJECT

private:
    ktest::TestServer test_;  // the update server on its temporary root
    kserver::UpdateServer* server_ = nullptr;  // test_'s, once started
    // Borrowed from the installed machine and set anew by init. A test that installs another fleet
    // must read its traces first.
    ksim::SimMachine* sim_ = nullptr;

    std::string path(const std::string& rel) const { return test_.file(rel); }
    // A failed QVERIFY leaves only this function: the test is marked as failed, but its caller
    // goes on to the next statement.
    void write(const std::string& rel, const std::string& data) const { QVERIFY(test_.write(rel, data)); }
    // Adds one release to whatever the catalog already holds and puts its image where the catalog
    // entry points. offer("KRV1a2b.bin", "1.0.3", ...) names the folder d_1.0.3 and writes
    // firmware/d_1.0.3/KRV1a2b.bin.
    void offer(const char* target, const char* ver, const std::string& data) const {
        kserver::Catalog c;
        // The result is ignored because init removes the file, so the first offer of a test may
        // find nothing to load.
        kserver::loadCatalog(path("catalog.json"), &c, nullptr);
        const std::string dir = std::string("d_") + ver;
        c.add(target, {ver, dir, std::string("0"), std::string("0")});
        kserver::saveCatalog(path("catalog.json"), c, nullptr);
        write("firmware/" + dir + "/" + target, data);
    }
    // Builds the image in memory and returns its bytes as the string that write takes; the
    // iterator constructor keeps zero bytes. A spec that cannot be built ends the program.
    static std::string image(kfwimage::ImageKind kind, const char* rev, size_t size, const char* board = "") {
        kfwimage::ImageSpec s;
        s.kind = kind;
        s.revision = rev;
        s.size = size;
        s.biosIdentifier = board;
        std::vector<uint8_t> out;
        std::string error;
        if (!kfwimage::writeImage(s, &out, &error)) qFatal("image: %s", error.c_str());
        return std::string(out.begin(), out.end());
    }
    // Counts the FITRIM calls in the drive's trace that trimmed something. Calls with an empty
    // trimmed list are left out of both the count and mounts, and mounts is added to, not cleared.
    int fitrims(const std::string& drive, std::set<std::string>* mounts = nullptr) const {
        int n = 0;
        for (const auto& t : sim_->trace(drive)) {
            if (t.op != "FITRIM") continue;
            if (t.trimmed.empty()) continue;
            ++n;
            if (mounts) mounts->insert(t.target);
        }
        return n;
    }

private slots:
    void init() {
        QVERIFY(!test_.root().empty());
        sim_ = installSlowFleet(kFleet);
        write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
        // The root outlives each test, so without this a release offered by an earlier test would
        // still be on offer. A missing file does no harm.
        std::remove(path("catalog.json").c_str());
        std::string error;
        QVERIFY2(test_.start(&error), error.c_str());
        server_ = &test_.server();
        QVERIFY2(test_.useForLibNet(&error), error.c_str());
        // Clearing and hooking the log come last, so lines from the setup above do not end up
        // among those a test looks for.
        ktest::clearLog();
        logCallback = captureLog;
    }
    // The log hook goes first, so the shutdown adds nothing to the capture, and LibNet is closed
    // while its server still runs. Dropping the machine leaves sim_ dangling until the next init.
    void cleanup() {
        logCallback = nullptr;
        LibNet_cleanup(nullptr);
        test_.stop();
        kplatform::setMachine(nullptr);
    }

    void supercapTestResults() {
        struct Case {
            const char* path;
            QString status;
            bool failed;
        };
        // The simulated supercap result 1 on /dev/sdc reads as charged; 0 on /dev/sdd gives error
        // 39 in both the status line and the log.
        for (const Case& k : {Case{"/dev/sdc", "Supercap fully charged!", false},
                              Case{"/dev/sdd", "Supercap test failed. Error 39", true}}) {
            QWidget parent;
            ToolsController c;
            QSignalSpy started(&c, &ToolsController::threadStarted);
            const DeviceModel d = modelOf(k.path);
            c.openView(&parent, d, MODE_NORMAL, 0);
            QVERIFY(child(c.view(), "btnSupercap")->isVisibleTo(c.view()));
            // The capture is shared by both cases, so a failure line left from one would otherwise
            // count for the next.
            ktest::clearLog();
            ModalScript user;
            press(c, "btnSupercap");
            QCOMPARE(status(c), k.status);
            QVERIFY(child(c.view(), "lstatus")->isVisibleTo(c.view()));
            QVERIFY(user.titles.isEmpty());
            QCOMPARE(started.count(), 0);  // on the GUI thread, no worker
            QVERIFY(buttonsEnabled(c));
            // Checks both directions: the failing drive must log the error and its device line,
            // the passing drive neither.
            QCOMPARE(logged(QStringLiteral("0:Supercap test failure. Error: 39\n")), k.failed);
            QCOMPARE(logged(deviceInfo(d)), k.failed);
        }
    }

    // TRIM through the main window: the pane's and the window's buttons are off while
    // the worker runs, the progress bar follows the service's percentages, and every
    // mounted volume's free space reaches the drive.
    void trimRunsOnItsWorkerWithProgress() {
        MainDialog w({"kestrum"}, &admin);
        w.setNetInitStatus(0);
        child<QListWidget>(&w, "packageListvalues")->setCurrentRow(rowOf(w, "/dev/sda"), QItemSelectionModel::ClearAndSelect);
        QTest::mouseClick(child<QPushButton>(&w, "btn_Tools"), Qt::LeftButton);
        ToolsController* c = w.getToolsController();
        QVERIFY(c->view() && c->view()->isVisible());
        QVERIFY(child(c->view(), "btnTRIM")->isEnabled());
        // The spies have to exist before the press, since they record only signals emitted after
        // their construction.
        QSignalSpy started(c, &ToolsController::threadStarted), stopped(c, &ToolsController::threadStopped);
        QSignalSpy bar(child<QProgressBar>(c->view(), "progressBar"), &QProgressBar::valueChanged);
        sim_->clearTrace("/dev/sda");

        press(*c, "btnTRIM");
        QCOMPARE(status(*c), QStringLiteral("Sending TRIM command..."));
        QVERIFY(child(c->view(), "progressBar")->isVisible());
        QCOMPARE(started.count(), 1);
        // The worker may already be done when this line runs, so either state is accepted; what
        // matters is that it was started.
        QVERIFY(c->trimWorker()->isRunning() || c->trimWorker()->isFinished());
        QVERIFY(buttonsDisabled(*c));
        QVERIFY(!child(&w, "btn_Drive")->isEnabled());
        QVERIFY(!child(&w, "btn_Tools")->isEnabled());
        // Still off once progress has come in while the worker runs.
        QTRY_VERIFY_WITH_TIMEOUT(!bar.isEmpty(), 10000);
        // The wait above runs the event loop, in which the TRIM may also have ended and switched
        // the buttons back on. They are checked only if threadStopped has not arrived.
        if (stopped.isEmpty()) {
            QVERIFY(buttonsDisabled(*c));
            QVERIFY(!child(&w, "btn_Drive")->isEnabled());
        }
        QTRY_COMPARE_WITH_TIMEOUT(status(*c), QStringLiteral("Success"), 20000);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(buttonsEnabled(*c));
        QVERIFY(child(&w, "btn_Drive")->isEnabled());
        QVERIFY(child<QProgressBar>(c->view(), "progressBar")->isHidden());
        QCOMPARE(child<QProgressBar>(c->view(), "progressBar")->value(), 0);
        QList<int> values;
        for (const auto& v : bar) values << v.at(0).toInt();
        QVERIFY2(values.contains(100), qPrintable(QString::number(values.size())));
        // Only the values before the first 100 must rise, because the bar is set back to 0 at the
        // end: 10, 55, 100, 0 is a good run although the full list is not sorted.
        QVERIFY(std::is_sorted(values.begin(), values.begin() + values.indexOf(100)));
        std::set<std::string> mounts;
        // Two mounted volumes need at least two effective calls; the set below then shows that
        // neither volume was passed over.
        QVERIFY(fitrims("/dev/sda", &mounts) > 1);
        QCOMPARE(mounts, (std::set<std::string>{"/boot/efi", "/srv"}));
    }

    void trimWithoutVolumesAndAFailedTrim() {
        QWidget parent;
        ToolsController c;
        QSignalSpy stopped(&c, &ToolsController::threadStopped);
        c.openView(&parent, modelOf("/dev/sdc"), MODE_NORMAL, 0);
        press(c, "btnTRIM");
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        QCOMPARE(status(c), QStringLiteral("Success"));
        // With no mounted volume, success is reported without a single effective FITRIM.
        QCOMPARE(fitrims("/dev/sdc"), 0);

        // The drive went away: the service fails and the pane says so.
        const DeviceModel gone = modelOf("/dev/sda");
        // The model is read and the pane opened while the drive still exists. Emptying the fleet
        // first would make modelOf end the program.
        c.openView(&parent, gone, MODE_NORMAL, 0);
        guisim::installFleet("[]");
        ktest::clearLog();
        press(c, "btnTRIM");
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 2, 10000);
        const QString text = status(c);
        QVERIFY2(text.startsWith("TRIM failed. Error "), qPrintable(text));
        // "TRIM failed. Error " is 19 characters long, so the rest is the code. toInt gives 0 for
        // text that is no number, so the next check rejects that as well as a zero code.
        const int code = text.mid(19).toInt();
        QVERIFY(code != 0);
        QVERIFY2(logged(QStringLiteral("0:TRIM failure. Error: %1\n").arg(code)), qPrintable(logLines().join("|")));
        QVERIFY2(logged(deviceInfo(gone)), qPrintable(deviceInfo(gone)));
        QVERIFY(child(c.view(), "progressBar")->isHidden());
    }

    // Normal mode: the board's BIOS from the server, the power-cycle line, and the
    // bridge's new version in the drive list.
    void biosUpdateFromTheServer() {
        // The board identifier 1a2b from the fleet appears both in the target's name and inside
        // the image, and 1.0.3 is newer than the bridge's 1.0.2.
        offer("KRV1a2b.bin", "1.0.3", image(kfwimage::ImageKind::PcieBios, "1.0.3", 4096, "1a2b"));
        QWidget parent;
        ToolsController c;
        QSignalSpy started(&c, &ToolsController::threadStarted);
        const DeviceModel before = modelOf("/dev/sdb");
        QCOMPARE(before.getBridgeFirmwareVersion(), QStringLiteral("1.0.2"));
        c.openView(&parent, before, MODE_NORMAL, 0);
        QVERIFY(child(c.view(), "btnBIOS")->isVisibleTo(c.view()));
        {
            // The inner block ends this script before the second one is made further down.
            ModalScript user({{ModalAnswer::Yes, {}}});
            press(c, "btnBIOS");
            QCOMPARE(status(c), QStringLiteral("Downloading BIOS..."));
            QTRY_COMPARE_WITH_TIMEOUT(status(c),
                                      QStringLiteral("Update completed successfully.\nPlease power-cycle your drive.\n"),
                                      20000);
            QCOMPARE(user.titles, QStringList{"BIOS Update"});
        }
        // One BIOS update emits threadStarted twice, where a TRIM emits it once.
        QCOMPARE(started.count(), 2);
        QVERIFY(buttonsEnabled(c));
        QCOMPARE(modelOf("/dev/sdb").getBridgeFirmwareVersion(), QStringLiteral("1.0.3"));

        // Asked again, the server offers the same version.
        c.openView(&parent, modelOf("/dev/sdb"), MODE_NORMAL, 0);
        // The bridge now has 1.0.3, the version on offer, so a different box appears; answering No
        // leaves the drive as it is.
        ModalScript again({{ModalAnswer::No, {}}});
        press(c, "btnBIOS");
        QCOMPARE(again.titles, QStringList{"Update Not Needed"});
        QCOMPARE(status(c), QStringLiteral("Update was cancelled."));
    }

    void biosUpdateThatCannotBeMade() {
        QWidget parent;
        ToolsController c;
        QSignalSpy started(&c, &ToolsController::threadStarted);
        // No bridge: the row is hidden; asked anyway, the pane says so without a box.
        const DeviceModel plain = modelOf("/dev/sdc");
        QCOMPARE(plain.getSystemDrive(), 0);
        c.openView(&parent, plain, MODE_NORMAL, 0);
        QVERIFY(!child(c.view(), "btnBIOS")->isVisibleTo(c.view()));
        {
            ModalScript user;
            // Calls the controller directly because the button is hidden and cannot be clicked as
            // a user would.
            c.prepareBIOSUpdate();
            // Runs the event loop for a moment, so a box or worker that was only queued would show
            // up in the checks below.
            QTest::qWait(50);
            QVERIFY(user.titles.isEmpty());
            QCOMPARE(status(c), QStringLiteral("Sorry, this update is not supported."));
            QVERIFY(buttonsEnabled(c));
            QCOMPARE(started.count(), 0);
        }
        // A bridge of another family: the server is asked with no name.
        c.openView(&parent, modelOf("/dev/sde"), MODE_NORMAL, 0);
        ktest::clearLog();
        ModalScript user;
        press(c, "btnBIOS");
        QCOMPARE(status(c), QStringLiteral("Undefined Error"));
        QVERIFY(user.titles.isEmpty());
        QVERIFY(buttonsEnabled(c));
        QVERIFY(logged(QStringLiteral("0:Could not get latest fw info.\n")));
    }

    // The drive list shows an early Torrand drive's revision in decimal; the flow
    // compares the server's 8-character revision in that form, so a newer one is an
    // upgrade.
    void earlyTorrandRevisionIsComparedAsShown() {
        const DeviceModel d = modelOf("/dev/sdf");
        // The digits 1F3 are hexadecimal: 256 + 15 * 16 + 3 = 499.
        QCOMPARE(d.getFirmwareRevision(), QStringLiteral("499"));
        QCOMPARE(QString::fromStdString(kops::revisionAsShown(d.record(), kops::KIND_FIRMWARE, "E00001F3")),
                 d.getFirmwareRevision());

        // 1F4 is 500, one above the drive's 499, so the offer counts as newer only when both are
        // compared in decimal.
        offer(d.getConfigId(), "E00001F4", image(kfwimage::ImageKind::Torrand1, "E00001F4", 256 * 1024));
        QWidget parent;
        ToolsController c;
        c.setSettleSleep([] {});
        c.openView(&parent, d, MODE_NORMAL, 0);
        // The title of the box already shows how the revisions compared, so the update is declined
        // and no image is written.
        ModalScript user({{ModalAnswer::No, {}}});
        press(c, "btnUpdate");
        QCOMPARE(user.titles, QStringList{"Firmware Update"});
        QCOMPARE(status(c), QStringLiteral("Update was cancelled."));
    }

    // Pictures for a reader (KESTRUM_TOOLS_SHOTS names a folder; run under xvfb-run
    // with QT_QPA_PLATFORM=xcb): a TRIM while it runs, and the supercap results.
    void screenshots() {
        const QString dir = qEnvironmentVariable("KESTRUM_TOOLS_SHOTS");
        if (dir.isEmpty()) QSKIP("KESTRUM_TOOLS_SHOTS names no folder for the pictures");
        MainDialog w({"kestrum"}, &admin);
        w.setNetInitStatus(0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Returns to the Drives pane before choosing a row, so it works from an open Tools pane
        // too, and then gives the new pane time to be painted.
        auto open = [&](const char* path) {
            QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
            child<QListWidget>(&w, "packageListvalues")->setCurrentRow(rowOf(w, path), QItemSelectionModel::ClearAndSelect);
            QTest::mouseClick(child<QPushButton>(&w, "btn_Tools"), Qt::LeftButton);
            QTest::qWait(200);
            return w.getToolsController();
        };
        // QVERIFY inside a lambda returns from the lambda alone, so after a failed save the
        // remaining pictures are still attempted.
        auto save = [&](const char* name) { QVERIFY(w.grab().save(dir + QLatin1Char('/') + name + ".png")); };
        ToolsController* c = open("/dev/sda");
        auto* bar = child<QProgressBar>(c->view(), "progressBar");
        press(*c, "btnTRIM");
        // Success also ends the wait, so a TRIM that finished too early fails at the next line at
        // once instead of after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 30 || status(*c) == "Success", 10000);
        QVERIFY(status(*c) != "Success");
        save("tools-trim-running");
        QTRY_COMPARE_WITH_TIMEOUT(status(*c), QStringLiteral("Success"), 20000);
        for (const char* p : {"/dev/sdc", "/dev/sdd"}) {
            c = open(p);
            press(*c, "btnSupercap");
            QTest::qWait(100);
            save(std::string(p) == "/dev/sdc" ? "tools-supercap-charged" : "tools-supercap-failed");
        }
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ToolsBiosTrimSupercapTest)
#include "ToolsBiosTrimSupercap_test.moc"
