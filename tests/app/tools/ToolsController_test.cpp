// The Tools pane on simulated drives against the update server: the rows each drive
// gets, the form, and firmware updates in each tools mode with the boxes and file
// dialogs answered as a user would, through the main window and the controller.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "DeviceController.h"
#include "MainDialog.h"
#include "libnet/LibNet.h"
#include "libnet/LibPkg.h"
#include "log/LogWriter.h"
#include "modal_script.h"
#include "server/lib/Catalog.h"
#include "server/lib/FirmwareImages.h"
#include "server/lib/UpdateServer.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "tests/app/sim_fleet.h"
#include "tools/DownloadWorker.h"
#include "tools/ToolsController.h"
#include "tools/TrimWorker.h"
#include "tools/tools_view.h"
#include "tests/app/gui_log.h"
#include "tests/support/update_server.h"

namespace {

// Handed to each MainDialog built here, so its answer doesn't depend on the account that runs the
// tests.
bool admin() { return true; }
// Takes the place of the controller's settle sleep through setSettleSleep, so an update that
// succeeds isn't held up by a real pause.
void noWait() {}

using ktest::captureLog;
// The support's capture, one "level:text" string a line.
QStringList logLines() { return guilog::lines(QStringLiteral(":")); }

// The order matters: the window tests select row 0 and expect /dev/sda. The tests also edit this
// text by searching for exact pieces of it, such as the opening path field of an entry, so a
// change of spacing or field order here has to be repeated in those searches.
const char* const kFleet = R"([
  {"path": "/dev/sda", "family": "sf2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV"},
  {"path": "/dev/sdb", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
   "serial": "KRVPX30004803", "firmware": "Q3.0.4",
   "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 1}]},
   "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2", "biosIdentifier": ""}},
  {"path": "/dev/sdc", "family": "torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 800GB",
   "serial": "KRV3SV0008009", "firmware": "3R12", "torrandConfig": "C3R10", "supercap": {"result": 1}},
  {"path": "/dev/sdd", "family": "sf1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001207",
   "firmware": "1.3.2", "sfConfigId": "1A0103KRV", "system": true},
  {"path": "/dev/sde", "family": "qx3", "model": "KRV SSD Quill III 512GB", "serial": "KRVQ30005121",
   "firmware": "Q3.0.4", "vendorString": "KRV_SSD_512G_QX3"}
])";

// The same drives with the system on the QX3 drive instead.
std::string fleetWithSystemOnQx3() {
    // A copy, since the shared text must stay as it is for the other tests. Both replacements
    // below search for literal pieces; if one is no longer found, std::string::replace throws
    // instead of leaving a half-changed fleet.
    std::string f = kFleet;
    // 41 is the length of the searched text, from the opening quote of sfConfigId to the end of
    // true. The system flag goes and the closing brace after it stays.
    f.replace(f.find(R"("sfConfigId": "1A0103KRV", "system": true)"), 41, R"("sfConfigId": "1A0103KRV"               )");
    // 34 is again the length of the searched text, so the whole vendorString field is swapped for
    // itself plus the system flag.
    f.replace(f.find(R"("vendorString": "KRV_SSD_512G_QX3")"), 34, R"("vendorString": "KRV_SSD_512G_QX3", "system": true)");
    return f;
}

// Finds a widget at any depth by its object name. A missing name or a wrong type ends the whole
// run through qFatal, so callers use the result without a null check. T matters only where more
// than the QWidget interface is needed, such as a label's text.
template <typename T = QWidget>
T* child(const QObject* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

// Builds the model from what the simulated drive reports now, so the fleet that holds the path has
// to be installed first. The index is what the pane shows in its title, as in "Drive 1 - " for
// index 1.
DeviceModel modelOf(const char* path, int index) {
    IdentifyData id{};
    if (SSDInterface::getIdentifyData(path, &id, nullptr) != 0) qFatal("no IDENTIFY from %s", path);
    DeviceModel d(path, id);
    d.setDriveIndex(index);
    return d;
}

// Needs an open pane, as does press: both look for their widget below view(), which is null after
// closeView.
QString status(const ToolsController& c) { return child<QLabel>(c.view(), "lstatus")->text(); }
// Goes through a real mouse event, so a disabled button ignores it. Tests that must reach a
// refusal behind a disabled button call the controller's prepare methods instead.
void press(const ToolsController& c, const char* button) {
    QTest::mouseClick(child<QPushButton>(c.view(), button), Qt::LeftButton);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init before and cleanup
// after each. All run on one object, so test_ and its root folder last for the whole run, and the
// helpers sit under plain private so that they aren't taken for tests.
class ToolsControllerTest : public QObject {
    Q_OBJECT

private:
    ktest::TestServer test_;  // the update server on its temporary root
    kserver::UpdateServer* server_ = nullptr;  // test_'s, once started

    std::string path(const std::string& rel) const { return test_.file(rel); }
    // QVERIFY returns from the function it stands in. A failed write marks the test as failed but
    // leaves only this helper, and the caller goes on.
    void write(const std::string& rel, const std::string& data) const { QVERIFY(test_.write(rel, data)); }
    // The size is in bytes, so 250 * 512 asks for 128000. With broken set, the QX3 image made here
    // is one the simulated drive rejects.
    std::string image(kfwimage::ImageKind kind, const char* rev, size_t size, bool broken = false) const {
        kfwimage::ImageSpec s;
        s.kind = kind;
        s.revision = rev;
        s.size = size;
        s.broken = broken;
        std::vector<uint8_t> out;
        std::string error;
        if (!kfwimage::writeImage(s, &out, &error)) qFatal("image: %s", error.c_str());
        // Built from the iterator pair, not from a C string, so zero bytes inside the image are
        // kept.
        return std::string(out.begin(), out.end());
    }
    // Publishes one image. For target 2B0206KRV and version 2.07 it adds a catalog entry with the
    // folder d_2B0206KRV_2.07 and writes firmware/d_2B0206KRV_2.07/2B0206KRV. Tests that set a
    // fault or count requests spell out that same path, so the naming here and there must agree.
    void offer(const char* target, const char* ver, const std::string& data) const {
        kserver::Catalog c;
        // The result is ignored because init deletes the catalog: the first offer of a test finds
        // no file and starts from an empty one. Later offers load what is there, so their entries
        // add up.
        kserver::loadCatalog(path("catalog.json"), &c, nullptr);
        const std::string dir = std::string("d_") + target + "_" + ver;
        c.add(target, {ver, dir, std::string("0"), std::string("0")});
        kserver::saveCatalog(path("catalog.json"), c, nullptr);
        write("firmware/" + dir + "/" + target, data);
    }
    // Asks the drive again instead of reading a DeviceModel, whose data dates from when it was
    // built. This is how the tests show that an update did or didn't reach the drive.
    static std::string revision(const char* devicePath) {
        IdentifyData id{};
        SSDInterface::getIdentifyData(devicePath, &id, nullptr);
        char rev[FWREV_STR_SIZE] = {};
        SSDUtil::getFWRevStr(&id, rev, nullptr);
        return SSDUtil::trim(rev);
    }

private slots:
    void init() {
        QVERIFY(!test_.root().empty());
        QVERIFY(guisim::installFleet(kFleet));
        write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
        // The root folder outlives a single test, so without this a release offered by an earlier
        // test would still be on offer in the next.
        std::remove(path("catalog.json").c_str());
        std::string error;
        // The server has to run before LibNet is pointed at it, and server_ is taken anew on each
        // start.
        QVERIFY2(test_.start(&error), error.c_str());
        server_ = &test_.server();
        QVERIFY2(test_.useForLibNet(&error), error.c_str());
        // The capture is emptied and hooked up last, so a test sees only lines logged after its
        // own start.
        ktest::clearLog();
        logCallback = captureLog;
    }
    // Qt Test calls this after a failed test too, so it has to cope with whatever state the test
    // stopped in, including a server the test has already stopped itself.
    void cleanup() {
        LibNet_cleanup(nullptr);
        test_.stop();
        // Takes the simulated machine away again; init installs a new fleet for the next test,
        // which also undoes firmware changes.
        kplatform::setMachine(nullptr);
    }

    void theFormHasItsObjectsTextsAndPlaces() {
        QWidget parent;
        ToolsController c;
        c.openView(&parent, modelOf("/dev/sda", 1), MODE_NORMAL, 0);
        QWidget* v = c.view();
        QCOMPARE(v->objectName(), QStringLiteral("tools_view"));
        QCOMPARE(v->windowTitle(), QStringLiteral("Form"));
        QCOMPARE(v->styleSheet(), QStringLiteral("background-color: rgb(191, 191, 191);"));
        QCOMPARE(v->pos(), QPoint(230, 220));
        // The parent is never shown, so isVisible would be false for everything in it. isHidden
        // tells whether the widget itself was hidden, which is what counts here and for the
        // progress bar.
        QVERIFY(!v->isHidden());
        QVERIFY(child<QProgressBar>(v, "progressBar")->isHidden());
        struct Text {
            const char* name;
            const char* text;
        };
        for (const Text& t : {Text{"label", "Tools:"}, Text{"label_3", "Drive Configuration Management Tools"},
                              Text{"lBIOS", "Update BIOS"}, Text{"lBIOSDesc", "Download BIOS to the drive"},
                              Text{"lUpdDesc", "Download firmware to the drive"}, Text{"lupd", "Update Firmware"},
                              Text{"lstatus", ""}, Text{"lTRIMDesc", "Send TRIM command to the drive"},
                              Text{"lTRIM", "TRIM"}, Text{"lBootDesc", "To update the primary drive"},
                              Text{"lBoot", "Create CD or USB  boot media"}, Text{"lSupercap", "Supercap"},
                              Text{"lSupercapDesc", "Run Supercap charge test"}})
            QCOMPARE(child<QLabel>(v, t.name)->text(), QString::fromLatin1(t.text));
        struct Place {
            const char* button;
            QPoint pos;
        };
        for (const Place& p : {Place{"btnUpdate", {5, 79}}, Place{"btnTRIM", {255, 79}}, Place{"btnBoot", {255, 129}}}) {
            auto* b = child<QPushButton>(v, p.button);
            QCOMPARE(b->pos(), p.pos);
            // The buttons carry only an icon; their captions are the separate labels checked
            // above.
            QVERIFY(b->text().isEmpty());
            QCOMPARE(b->iconSize(), QSize(35, 35));
            QVERIFY(!b->icon().isNull());
        }
        QCOMPARE(child<QLabel>(v, "lDriveName")->text(), QStringLiteral("Drive 1 - ") + c.drive().getModelName());
    }

    void eachDriveGetsItsRows() {
        struct Case {
            const char* path;
            bool bios, supercap, boot;
            QPoint supercapAt;
        };
        // The last two cases run on the changed fleet, as the swap at /dev/sde stays in place for
        // /dev/sda. That does no harm, since /dev/sda is no system drive in either fleet.
        for (const Case& k : {Case{"/dev/sdb", true, false, false, {5, 180}},   // PCIe bridge
                              Case{"/dev/sdc", false, true, false, {5, 129}},   // Sarvenal: up into the BIOS row's place
                              Case{"/dev/sdd", false, false, true, {5, 129}},   // system drive
                              Case{"/dev/sde", false, false, false, {5, 129}},  // system drive of family 6
                              Case{"/dev/sda", false, false, false, {5, 129}}}) {
            // The swap must come before modelOf, which reads the drive from the fleet installed at
            // that moment.
            if (std::string(k.path) == "/dev/sde") QVERIFY(guisim::installFleet(fleetWithSystemOnQx3()));
            QWidget parent;
            ToolsController c;
            const DeviceModel d = modelOf(k.path, 0);
            c.openView(&parent, d, MODE_NORMAL, 0);
            QWidget* v = c.view();
            const QByteArray why = QByteArray(k.path) + " system " + QByteArray::number(d.getSystemDrive());
            // isVisibleTo(v) asks whether the widget would show if the pane did, which works
            // although the parent window is never shown.
            QVERIFY2(child(v, "btnBIOS")->isVisibleTo(v) == k.bios, why);
            QVERIFY2(child(v, "lBIOSDesc")->isVisibleTo(v) == k.bios, why);
            QVERIFY2(child(v, "btnSupercap")->isVisibleTo(v) == k.supercap, why);
            QVERIFY2(child(v, "lSupercap")->isVisibleTo(v) == k.supercap, why);
            QVERIFY2(child(v, "btnBoot")->isVisibleTo(v) == k.boot, why);
            QVERIFY2(child(v, "lBoot")->isVisibleTo(v) == k.boot, why);
            // Checked for hidden rows as well: the Supercap row sits at y 129 for each case except
            // the bridge drive, where the BIOS row takes that place and Supercap stays at 180.
            QCOMPARE(child(v, "btnSupercap")->pos(), k.supercapAt);
            if (k.supercapAt == QPoint(5, 129)) {
                QCOMPARE(child(v, "lSupercap")->pos(), QPoint(50, 130));
                QCOMPARE(child(v, "lSupercapDesc")->pos(), QPoint(60, 150));
            }
            c.closeView();
            QVERIFY(!c.view());
            // No event loop runs after closeView, so a pane merely marked with deleteLater would
            // still be found under the parent here.
            QVERIFY(parent.findChildren<tools_view*>().isEmpty());
        }
    }

    // Only a drive behind a PCIe bridge of family 1 needs the drive's TRIM support to
    // get the button (this system counts as newer than version 6.1).
    void trimButtonFollowsTheTrimSupportOfPcieBridgeDrives() {
        struct Case {
            const char* path;
            bool trim;
            bool enabled;
        };
        // Both values of trim are tried on both drives. Only /dev/sdb changes with it; /dev/sda
        // keeps its button even with trim false.
        for (const Case& k : {Case{"/dev/sdb", true, true}, Case{"/dev/sdb", false, false},
                              Case{"/dev/sda", false, true}, Case{"/dev/sda", true, true}}) {
            std::string fleet = kFleet;
            if (!k.trim) {
                // The searched text is the start of the drive's entry, for example {"path":
                // "/dev/sdb", with the trim field then put in right after it. The other drives
                // stay untouched.
                const std::string at = std::string("{\"path\": \"") + k.path + "\", ";
                fleet.replace(fleet.find(at), at.size(), at + "\"trim\": false, ");
            }
            QVERIFY(guisim::installFleet(fleet));
            QWidget parent;
            ToolsController c;
            const DeviceModel d = modelOf(k.path, 0);
            QCOMPARE(d.isPcieBridgeFamily1(), std::string(k.path) == "/dev/sdb");
            c.openView(&parent, d, MODE_NORMAL, 0);
            QVERIFY2(child(c.view(), "btnTRIM")->isEnabled() == k.enabled, k.path);
            QVERIFY(ToolsController::isAfterWindows7());
        }
        // A failed support query is logged and counts as no support.
        QVERIFY(guisim::installFleet(kFleet));
        QWidget parent;
        ToolsController c;
        // The model is read while the drive still exists and the fleet is emptied afterwards. Only
        // the controller's own TRIM query can then fail, not the IDENTIFY in modelOf.
        DeviceModel gone = modelOf("/dev/sdb", 0);
        QVERIFY(guisim::installFleet("[]"));
        ktest::clearLog();
        c.openView(&parent, gone, MODE_NORMAL, 0);
        QVERIFY(!child(c.view(), "btnTRIM")->isEnabled());
        QVERIFY2(logLines().contains(QStringLiteral("0:Check Trim Available. Error: 28\n")), qPrintable(logLines().join("|")));
    }

    void networkDownAtStartShowsThePaneAndRefusesTheUpdate() {
        QWidget parent;
        ToolsController c;
        QSignalSpy started(&c, &ToolsController::threadStarted);
        // The last argument is the result of the network start-up: 0 means it worked, and the 2
        // given here is the number that turns up in the log line below.
        c.openView(&parent, modelOf("/dev/sda", 1), MODE_NORMAL, 2);
        QVERIFY(!c.view()->isHidden());
        QVERIFY(logLines().contains(QStringLiteral("0:Network error: 2\n")));
        // The script has to be alive before the click, since a modal box holds press until someone
        // answers it.
        ModalScript user({{ModalAnswer::Ok, {}}});
        press(c, "btnUpdate");
        QCOMPARE(user.titles, QStringList{"Update Firmware"});
        QCOMPARE(user.texts, QStringList{"ERROR: Network support could not be initialized."});
        QCOMPARE(user.informative, QStringList{"Please close and restart the program to try again."});
        QCOMPARE(started.count(), 0);
        // The refusal comes before any traffic: no worker was started and the server saw no
        // request.
        QVERIFY(server_->requests().empty());
        QVERIFY(child(c.view(), "btnUpdate")->isEnabled());
    }

    // Start-up, the Tools pane button and the chords of the main window, and a Normal
    // mode update in the pane it opens.
    void normalModeUpdateThroughTheMainWindow() {
        offer("2B0206KRV", "2.07", image(kfwimage::ImageKind::SandForce2, "2.07", 250 * 512));
        MainDialog w({"kestrum"}, &admin);
        w.setNetInitStatus(0);
        child<QListWidget>(&w, "packageListvalues")->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        // The first chord leaves Normal mode and the second brings it back, which the check of
        // mode() after opening the pane confirms.
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);  // back to Normal
        QTest::mouseClick(child<QPushButton>(&w, "btn_Tools"), Qt::LeftButton);
        ToolsController* c = w.getToolsController();
        QVERIFY(c->view() && c->view()->isVisible());
        QCOMPARE(c->mode(), MODE_NORMAL);
        QCOMPARE(QByteArray(c->drive().getDevicePath()), QByteArray("/dev/sda"));
        // The spies are connected before the update starts, or the download's start signal would
        // be missed.
        QSignalSpy started(c, &ToolsController::threadStarted), stopped(c, &ToolsController::threadStopped);
        c->setSettleSleep(noWait);

        ModalScript user({{ModalAnswer::Yes, {}}});
        press(*c, "btnUpdate");
        // press returns while the download is still under way on its worker. Until the event loop
        // runs again the worker's result can't be delivered, so the running state can be checked
        // without a race.
        QCOMPARE(status(*c), QStringLiteral("Downloading Firmware..."));
        QVERIFY(!child(&w, "btn_Drive")->isEnabled());  // pane buttons off while a worker runs
        QVERIFY(!child(c->view(), "btnUpdate")->isEnabled());
        // The macro keeps processing events while it waits. That lets the download's end reach the
        // controller, which then starts the install.
        QTRY_COMPARE_WITH_TIMEOUT(status(*c), QStringLiteral("Update completed successfully.\n\n"), 20000);
        QCOMPARE(user.titles, QStringList{"Firmware Update"});
        QCOMPARE(started.count(), 2);  // download, install
        QCOMPARE(stopped.count(), 2);
        QVERIFY(child(&w, "btn_Drive")->isEnabled());
        QVERIFY(child(c->view(), "btnUpdate")->isEnabled());
        QVERIFY(child<QProgressBar>(c->view(), "progressBar")->isHidden());
        QCOMPARE(revision("/dev/sda"), std::string("2.07"));
        // The controller must let go of the downloaded image once the update has ended.
        QCOMPARE(c->operation().image, nullptr);
    }

    // While the Sarvenal drive's firmware downloads, Supercap, Update, BIOS and TRIM are
    // off and refuse when asked directly: the supercap test does not run, no second
    // download starts, and the update ends as it would alone.
    void supercapDuringADownload() {
        offer("3ITC3R10", "3R13", image(kfwimage::ImageKind::Torrand2, "3R13", 200 * 512));
        kserver::Fault slow;
        // Three seconds hold the download open long enough for the checks and direct calls below
        // to happen while it runs.
        slow.delayMs = 3000;
        server_->setFault("/firmware/d_3ITC3R10_3R13/3ITC3R10", slow);
        QWidget parent;
        ToolsController c;
        c.setSettleSleep(noWait);
        c.openView(&parent, modelOf("/dev/sdc", 2), MODE_NORMAL, 0);
        QVERIFY(child(c.view(), "btnSupercap")->isEnabled());
        ModalScript user({{ModalAnswer::Yes, {}}});
        press(c, "btnUpdate");
        // The message carries the status, the boxes shown and the log, since an update that ended
        // early would otherwise leave no hint of why.
        QVERIFY2(c.downloadWorker()->isRunning(), qPrintable(status(c) + "|" + user.titles.join(",") + "|" + logLines().join("|")));
        QVERIFY(c.busy());
        for (const char* b : {"btnSupercap", "btnUpdate", "btnBIOS", "btnTRIM", "btnBoot"})
            QVERIFY2(!child(c.view(), b)->isEnabled(), b);
        // The click meets a disabled button and does nothing. The four direct calls after it pass
        // the buttons by and so test the controller's own refusals.
        press(c, "btnSupercap");
        c.prepareSupercapTest();
        c.prepareFWUpdate();
        c.prepareBIOSUpdate();
        c.prepareTRIM();
        QCOMPARE(status(c), QStringLiteral("Downloading Firmware..."));
        // Repeated after the calls, because a refusal that reset the pane would switch the buttons
        // back on during the download.
        for (const char* b : {"btnSupercap", "btnUpdate", "btnBIOS", "btnTRIM", "btnBoot"})
            QVERIFY2(!child(c.view(), b)->isEnabled(), b);
        QVERIFY(!c.trimWorker()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(status(c).startsWith(QStringLiteral("Update completed successfully.")), 30000);
        QCOMPARE(revision("/dev/sdc"), std::string("3R13"));
        int fetched = 0;
        // The comparison adds 1 for each request of exactly this file, so a second download would
        // make the sum 2.
        for (const auto& r : server_->requests()) fetched += r.path == "/firmware/d_3ITC3R10_3R13/3ITC3R10";
        QCOMPARE(fetched, 1);
        QVERIFY(!c.busy());
        QVERIFY(child(c.view(), "btnSupercap")->isEnabled());
        // One box in all: the refused calls ended without asking or telling the user anything.
        QCOMPARE(user.titles, QStringList{"Firmware Update"});
    }

    // Closing the window while an update downloads: asked; No keeps the window, Yes
    // keeps it (saying that it waits) until the update has ended, then it closes.
    void closingTheWindowDuringADownload() {
        offer("2B0206KRV", "2.07", image(kfwimage::ImageKind::SandForce2, "2.07", 250 * 512));
        kserver::Fault slow;
        slow.delayMs = 3000;
        server_->setFault("/firmware/d_2B0206KRV_2.07/2B0206KRV", slow);
        MainDialog w({"kestrum"}, &admin);
        w.setNetInitStatus(0);
        // The window is really shown here, unlike in the other main window update test, because
        // the checks below depend on isVisible turning false when it closes.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        child<QListWidget>(&w, "packageListvalues")->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QTest::mouseClick(child<QPushButton>(&w, "btn_Tools"), Qt::LeftButton);
        ToolsController* c = w.getToolsController();
        QVERIFY(c->view());
        c->setSettleSleep(noWait);
        {
            // Each script lives in its own block, so its answers and recorded titles belong to one
            // question only.
            ModalScript user({{ModalAnswer::Yes, {}}});
            press(*c, "btnUpdate");
        }
        QVERIFY(c->downloadWorker()->isRunning());
        {
            ModalScript no({{ModalAnswer::No, {}}});
            // close() returns false when the window refuses. That is expected for No, and for Yes
            // as well, because Yes only notes the wish to close while the download still runs.
            QVERIFY(!w.close());
            QCOMPARE(no.titles, QStringList{"Operation Running"});
        }
        QVERIFY(w.isVisible());
        {
            ModalScript yes({{ModalAnswer::Yes, {}}});
            QVERIFY(!w.close());
            QCOMPARE(yes.titles, QStringList{"Operation Running"});
        }
        QVERIFY(w.isVisible());
        QCOMPARE(child<QLabel>(&w, "lbl_mainstatus")->text(),
                 QStringLiteral("Waiting for the operation to end before closing..."));
        QVERIFY(!w.close());  // already waiting: no second question
        // Nothing calls close() again: the window has to close by itself once the update has
        // ended. The controller can still be used afterwards, since w is only hidden and lives to
        // the end of the test.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 30000);
        QVERIFY(!c->busy());
        QCOMPARE(revision("/dev/sda"), std::string("2.07"));
    }

    // Pictures of the pane for a reader (KESTRUM_TOOLS_SHOTS names a folder; run it
    // under xvfb-run with QT_QPA_PLATFORM=xcb): a drive behind a bridge, one with a
    // supercap, a system drive, and an update while it downloads and after it.
    void screenshots() {
        const QString dir = qEnvironmentVariable("KESTRUM_TOOLS_SHOTS");
        if (dir.isEmpty()) QSKIP("KESTRUM_TOOLS_SHOTS names no folder for the pictures");
        offer("2B0206KRV", "2.07", image(kfwimage::ImageKind::SandForce2, "2.07", 250 * 512));
        kserver::Fault slow;
        // With a delay of 1500 ms, the picture taken about 700 ms after the click falls within the
        // download.
        slow.delayMs = 1500;
        server_->setFault("/firmware/d_2B0206KRV_2.07/2B0206KRV", slow);
        MainDialog w({"kestrum"}, &admin);
        w.setNetInitStatus(0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Goes back to the drive list before selecting, so that the Tools button opens the pane
        // for the new row. The short wait lets the window paint before it is grabbed.
        auto open = [&](int row) {
            QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
            child<QListWidget>(&w, "packageListvalues")->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            QTest::mouseClick(child<QPushButton>(&w, "btn_Tools"), Qt::LeftButton);
            QTest::qWait(200);
        };
        auto save = [&](const char* name) { QVERIFY(w.grab().save(dir + QLatin1Char('/') + name + ".png")); };
        struct Shot {
            const char* path;
            const char* name;
        };
        for (const Shot& s : {Shot{"/dev/sdb", "tools-bridge"}, Shot{"/dev/sdc", "tools-supercap"},
                              Shot{"/dev/sdd", "tools-system-drive"}}) {
            // Finds the row by counting through the controller's drives up to the path, so the
            // list has to show them in the same order.
            int row = 0;
            for (const DeviceModel& d : w.getDeviceController()->drives()) {
                if (QByteArray(d.getDevicePath()) == s.path) break;
                ++row;
            }
            open(row);
            save(s.name);
        }
        open(0);
        ToolsController* c = w.getToolsController();
        c->setSettleSleep(noWait);
        ModalScript user({{ModalAnswer::Yes, {}}});
        press(*c, "btnUpdate");
        QTest::qWait(700);
        QCOMPARE(status(*c), QStringLiteral("Downloading Firmware..."));
        save("tools-downloading");
        QTRY_COMPARE_WITH_TIMEOUT(status(*c), QStringLiteral("Update completed successfully.\n\n"), 20000);
        QTest::qWait(100);
        save("tools-updated");
    }

    // A download that fails on the worker says, in the status line, the library's text,
    // the server's host and why (KESTRUM_TOOLS_SHOTS: a picture of it).
    void aFailedDownloadSaysWhereAndWhy() {
        offer("2B0206KRV", "2.07", image(kfwimage::ImageKind::SandForce2, "2.07", 250 * 512));
        kserver::Fault fail;
        QVERIFY(kserver::parseFault("status:500", &fail));
        // The fault covers the firmware file alone. The query for the latest release still
        // succeeds and the warning is asked, so the failure comes from the download worker.
        server_->setFault("/firmware/d_2B0206KRV_2.07/2B0206KRV", fail);
        QWidget parent;
        parent.resize(900, 500);
        ToolsController c;
        c.openView(&parent, modelOf("/dev/sda", 1), MODE_NORMAL, 0);
        ModalScript user({{ModalAnswer::Yes, {}}});
        press(c, "btnUpdate");
        QTRY_COMPARE_WITH_TIMEOUT(status(c), QStringLiteral("No additional updates available: 127.0.0.1: HTTP status 500"),
                                  20000);
        QCOMPARE(revision("/dev/sda"), std::string("2.06"));

        // The server gone: the question for the latest release fails on this thread.
        const std::string port = std::to_string(server_->port());
        test_.stop();
        press(c, "btnUpdate");
        // Read without waiting: the query runs on this thread, so the text is final when press
        // returns.
        const QString line = status(c);
        // Only the start and end are compared, because libcurl may put further words between them,
        // such as the time the attempt took.
        QVERIFY2(line.startsWith(QString::fromStdString("Network connection error: 127.0.0.1: Failed to connect to "
                                                        "127.0.0.1 port " + port)) &&
                     line.endsWith(QStringLiteral(" (curl error 7)")),
                 qPrintable(line));
        if (const QString dir = qEnvironmentVariable("KESTRUM_TOOLS_SHOTS"); !dir.isEmpty()) {
            parent.show();
            QVERIFY(QTest::qWaitForWindowExposed(&parent));
            QVERIFY(parent.grab().save(dir + "/tools-server-unreachable.png"));
        }
    }

    void downgradeAndRejectedImage() {
        QWidget parent;
        ToolsController c;
        // 2.05 is older than the drive's 2.06, so the Downgrade box comes up and No ends the
        // update before the Firmware Update warning.
        offer("2B0206KRV", "2.05", image(kfwimage::ImageKind::SandForce2, "2.05", 250 * 512));
        c.openView(&parent, modelOf("/dev/sda", 1), MODE_NORMAL, 0);
        {
            ModalScript user({{ModalAnswer::No, {}}});
            press(c, "btnUpdate");
            QCOMPARE(user.titles, QStringList{"Downgrade firmware"});
            QCOMPARE(user.texts, QStringList{"The firmware will be downgraded from current version 2.06 to version 2.05"});
            QCOMPARE(status(c), QStringLiteral("Update was cancelled."));
        }
        // A QX3 drive refuses an image whose container checksum is wrong.
        offer("KRV_SSD_512G_QX3", "Q3.0.5", image(kfwimage::ImageKind::QX3, "Q3.0.5", 130 * 512, true));
        QVERIFY(guisim::installFleet(fleetWithSystemOnQx3()));
        DeviceModel qx3 = modelOf("/dev/sde", 4);
        QCOMPARE(qx3.getSystemDrive(), 1);
        c.openView(&parent, qx3, MODE_NORMAL, 0);
        // No answers are scripted, yet the warning is recorded in titles and the update goes on to
        // the drive.
        ModalScript user;
        press(c, "btnUpdate");  // a system drive of family 6 is updated in place
        QTRY_COMPARE_WITH_TIMEOUT(status(c), QStringLiteral("Error: Update rejected by device."), 20000);
        QCOMPARE(user.titles, QStringList{"Firmware Update"});
        QCOMPARE(revision("/dev/sde"), std::string("Q3.0.4"));
    }

    void testPackageAndRawModes() {
        QWidget parent;
        ToolsController c;
        c.setSettleSleep(noWait);
        const std::string sf2 = image(kfwimage::ImageKind::SandForce2, "2.07", 250 * 512);
        // Written without a catalog entry: Test mode finds it through the folder name qa that the
        // user types, followed by the drive's own target name.
        write("firmware/qa/2B0206KRV", sf2);
        write("raw.bin", sf2);
        // A FIFO exists as a path but is no regular file. Opening it for reading in the usual way
        // would block for want of a writer, so raw mode has to end with an I/O error and not hang.
        QVERIFY(mkfifo(path("fifo").c_str(), 0600) == 0);
        const auto* img = reinterpret_cast<const uint8_t*>(sf2.data());
        // The package is valid but made for OTHERCFG, while /dev/sda is 2B0206KRV, so the file
        // opens and only the search inside it fails.
        QCOMPARE(writeFirmwarePackage(img, int(sf2.size()), "OTHERCFG", path("other.pkg").c_str()), 0);

        struct Case {
            toolsMode_t mode;
            std::deque<ModalAnswer> answers;
            QStringList titles;
            QString status;
        };
        const QString ok = QStringLiteral("Update completed successfully.\n\n");
        const QString fifo = QString::fromStdString(path("fifo"));
        // The order matters. The first three cases leave the drive at 2.06, the Test mode case
        // brings it to 2.07, and only then does the same image in raw mode raise the Update Not
        // Needed question.
        for (const Case& k : {
                 Case{MODE_TEST, {{ModalAnswer::Cancel, {}}}, {"Test mode"}, QString()},
                 Case{MODE_RAW, {{ModalAnswer::File, fifo}, {ModalAnswer::Yes, {}}},
                      {"Please select a raw file", "Firmware Update"}, "File I/O Error"},
                 Case{MODE_PACKAGE, {{ModalAnswer::File, QString::fromStdString(path("other.pkg"))}, {ModalAnswer::Yes, {}}},
                      {"Please select a package", "Firmware Update"}, "Firmware/BIOS update not found in package"},
                 // The test server's content is unsigned: Test mode asks the warning with that note.
                 Case{MODE_TEST, {{ModalAnswer::Text, "qa"}, {ModalAnswer::Yes, {}}}, {"Test mode", "Firmware Update"}, ok},
                 // The drive runs 2.07 now: the same image asks, and No cancels.
                 Case{MODE_RAW,
                      {{ModalAnswer::File, QString::fromStdString(path("raw.bin"))}, {ModalAnswer::Yes, {}},
                       {ModalAnswer::No, {}}},
                      {"Please select a raw file", "Firmware Update", "Update Not Needed"}, "Update was cancelled."},
             }) {
            // The model is read anew for each case, so the last one sees the 2.07 that the case
            // before it installed.
            c.openView(&parent, modelOf("/dev/sda", 1), k.mode, 0);
            ModalScript user(k.answers);
            press(c, "btnUpdate");
            // An empty status marks a case that ends inside press with no message, so there is
            // nothing to wait for.
            if (k.status.isEmpty()) {
                QCOMPARE(user.titles, k.titles);
                QVERIFY(child(c.view(), "btnUpdate")->isEnabled());  // a quiet end
                continue;
            }
            // Waits for the final text before comparing titles, so that boxes raised on the way
            // there are counted too.
            QTRY_COMPARE_WITH_TIMEOUT(status(c), k.status, 20000);
            QCOMPARE(user.titles, k.titles);
        }
        QCOMPARE(revision("/dev/sda"), std::string("2.07"));  // the Test mode update
    }
};

// Supplies main with a QApplication, which the widgets need. The include after it brings in the
// moc output, required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(ToolsControllerTest)
#include "ToolsController_test.moc"
