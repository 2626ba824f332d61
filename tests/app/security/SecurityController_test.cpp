// The Security pane on simulated drives: its form, the refusal of the system drive and
// the confirmations (boxes answered here), erases run by the real worker thread with
// the outcome each drive state gives, the failure log lines, the media read back
// through the simulator, the main window's pane buttons during an erase, and the pane
// returning to ready. With KESTRUM_SCREENSHOT_DIR set it saves pictures of the pane
// ready, running and finished.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../pane_test_util.h"
#include "../sim_fleet.h"
#include "DeviceModel.h"
#include "DriveList.h"
#include "MainDialog.h"
#include "log/LogWriter.h"
#include "ops/drive_lock.h"
#include "security/SecureEraseWorker.h"
#include "security/SecurityController.h"
#include "security/security_view.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "tests/app/gui_log.h"

using panetest::commandsSent;
using panetest::driveAt;
using panetest::saveShot;

namespace {

// Runs the Security pane and its erase worker on simulated drives and checks boxes, widgets, log
// lines and the sectors left behind. init() installs this fleet and points logCallback at
// captureLog(). A test opens the pane through a SecurityController or the main window and clicks
// its button, while a BoxAnswers object answers the modal boxes from a timer. The erase runs on
// its own thread, so results are read after threadStopped. eraseWait() takes the place of the
// pause before the erase commands, where g_hold and two semaphores can keep the worker waiting.
const char* kFleet = R"([
  {"path": "/dev/sda", "family": "qx2", "vendorData": "auto", "model": "KRV SSD Quill 256GB",
   "volumes": [{"path": "/dev/sda1", "fs": "ext4", "size": "200GB", "free": "100GB", "mount": "/mnt/quill"}]},
  {"path": "/dev/sdb", "family": "qx3", "vendorData": "auto", "model": "KRV SSD Quill III 512GB"},
  {"path": "/dev/sdc", "family": "torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB"},
  {"path": "/dev/sdd", "family": "torrand1", "variant": 3, "security": {"frozen": true, "vendorUnfreeze": false}},
  {"path": "/dev/sde", "family": "torrand2", "variant": "B",
   "security": {"userPassword": "user", "locked": true, "eraseLeavesLocked": true}},
  {"path": "/dev/sdf", "family": "qx2", "vendorData": "auto", "security": {"supported": false}},
  {"path": "/dev/sdg", "family": "qx3", "vendorData": "auto", "model": "KRV SSD Quill III 512GB",
   "faults": [{"match": {"command": "0xF3"}, "errno": 22}]},
  {"path": "/dev/sdh", "family": "qx3", "vendorData": {"version": 4, "components": [{"type": 3, "family": 1}]}},
  {"path": "/dev/sdi", "family": "sf2", "vendorData": "auto", "system": true,
   "volumes": [{"path": "/dev/sdi1", "fs": "ext4", "size": "100GB", "free": "40GB", "mount": "/"}]}
])";

// One message box as the user saw it.
struct Box {
    QString title, text, informative;
    QMessageBox::StandardButtons buttons;
    // The button that Enter would press.
    QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasParent = false;
    bool modal = false;
};

// Answers the boxes a slot opens, in order, with the given buttons; a box beyond them
// is closed as with Escape.
class BoxAnswers : public QObject {
public:
    // Has to exist before the click that opens a box: the click does not return until the box is
    // closed, so only a timer already running can answer it.
    explicit BoxAnswers(QList<QMessageBox::StandardButton> answers) : answers_(std::move(answers)) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    QList<Box> boxes;

private:
    void poll() {
        // Runs inside the box's own event loop; a tick with no modal widget, or one that is not a
        // message box, does nothing.
        auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Boxes live on the stack: a later one may reuse an earlier one's address.
        if (!mb || mb->property("answered").toBool()) return;
        // The mark sits on the box itself, so another tick before it closes neither records it
        // twice nor uses up the next answer.
        mb->setProperty("answered", true);
        Box b;
        b.title = mb->windowTitle();
        b.text = mb->text();
        b.informative = mb->informativeText();
        b.buttons = mb->standardButtons();
        b.byDefault = mb->standardButton(mb->defaultButton());
        b.icon = mb->icon();
        b.hasParent = mb->parentWidget() != nullptr;
        b.modal = mb->isModal();
        boxes << b;
        // Once the list is empty this is NoButton, for which the box has no button, so Escape is
        // sent. A box with Yes and No takes that as No, its only button with the No role.
        const auto answer = answers_.isEmpty() ? QMessageBox::NoButton : answers_.takeFirst();
        if (QAbstractButton* button = mb->button(answer))
            button->click();
        else
            QTest::keyClick(mb, Qt::Key_Escape);
    }
    QList<QMessageBox::StandardButton> answers_;
    QTimer timer_;
};

// The GUI's log callback is called from the worker thread too.
using ktest::captureLog;
// The support's capture, one "level|text" string a line.
QStringList logLines() { return guilog::lines(QStringLiteral("|")); }

// The pause before the erase commands: immediate, or held until the test releases it.
std::atomic<bool> g_hold{false};
// g_entered tells the test that the worker has reached the pause, and g_release lets the worker go
// on.
QSemaphore g_entered, g_release;
void eraseWait(unsigned) {
    if (!g_hold) return;
    // Signalled before blocking; in the other order the test and the worker would wait for each
    // other.
    g_entered.release();
    g_release.acquire();
}
// Lets a held erase go on, also when a test fails while one is held.
struct ReleaseOnExit {
    ~ReleaseOnExit() {
        // exchange() hands out the permit only when g_hold is still set. A test that has already
        // let its worker go leaves no spare permit behind, which would carry a later held erase
        // straight through the pause.
        if (g_hold.exchange(false)) g_release.release();
    }
};

bool sectorIsZero(ksim::SimMachine* sim, const std::string& path, uint64_t lba) {
    uint8_t s[512];
    // A sector that cannot be read counts as not zero, so a failed read never passes for an erased
    // drive.
    if (!sim->readSector(path, lba, s)) return false;
    for (uint8_t b : s)
        if (b) return false;
    return true;
}

// Searches at every depth; the warning names a missing widget before a caller uses the null
// pointer.
template <typename T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qWarning("no widget %s", name);
    return c;
}

// The ready state: button and invitation shown, progress bar hidden.
bool isReady(QWidget* view) {
    // isHidden() asks about the widget's own state, so the answer does not depend on whether the
    // window around it is on screen.
    return !child<QPushButton>(view, "btn_Security")->isHidden() &&
           child<QLabel>(view, "ldesc1")->text() == "Wipe your drive clean" &&
           !child<QLabel>(view, "lsecure")->isHidden() && child<QProgressBar>(view, "SEProgressBar")->isHidden();
}

QList<QPushButton*> paneButtons(QWidget& w) {
    return {child<QPushButton>(&w, "btn_Details"), child<QPushButton>(&w, "btn_Security"),
            child<QPushButton>(&w, "btn_Drive"), child<QPushButton>(&w, "btn_Tools")};
}

// Each enabled button adds 1, so 4 means that all the pane buttons are on and 0 that all are off.
int enabledCount(const QList<QPushButton*>& buttons) {
    int n = 0;
    for (auto* b : buttons) n += b->isEnabled();
    return n;
}

// Shown for a system drive. kUnknownText comes first when the state is unknown, and kDestroyText
// is the last question before an erase.
const QString kErrorText = "ERROR: Cannot perform this operation on primary drive.";
const QString kUnknownText = "WARNING: Please make sure this is not your primary drive before continuing.";
const QString kDestroyText = "WARNING: This will destroy all data on the drive.";

}  // namespace

class SecurityControllerTest : public QObject {
    Q_OBJECT

    ksim::SimMachine* sim = nullptr;

    // Selects the drive at path in the main window's list and opens the Security pane.
    static security_view* openPane(MainDialog& w, const char* path) {
        auto* list = child<QListWidget>(&w, "packageListvalues");
        // The rows are selected one by one until the drive list reports the wanted path; without a
        // match the last row stays selected.
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            if (QByteArray(w.getDriveList()->selectedDevicePath()) == path) break;
        }
        QTest::mouseClick(child<QPushButton>(&w, "btn_Security"), Qt::LeftButton);
        return w.getSecurityController()->view();
    }

private slots:
    // One hook serves the whole class; g_hold decides in each test whether it blocks.
    void initTestCase() { SSDInterface::setEraseWait(&eraseWait); }
    void cleanupTestCase() { SSDInterface::setEraseWait(nullptr); }

    void init() {
        QVERIFY((sim = guisim::installFleet(kFleet)));
        logCallback = &captureLog;
        ktest::clearLog();
    }
    void cleanup() {
        logCallback = nullptr;
        kplatform::setMachine(nullptr);
    }

    void formOpensReadyAndCloses() {
        QWidget main;
        main.resize(800, 574);
        main.show();
        SecurityController c;
        c.openView(&main, driveAt("/dev/sdb", 3));
        // A QPointer turns null when its object is deleted, which is how the replacement and the
        // closing are detected below.
        QPointer<security_view> view = c.view();
        QVERIFY(view);
        QCOMPARE(view->parentWidget(), &main);
        QCOMPARE(view->objectName(), QStringLiteral("security_view"));
        QCOMPARE(view->windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(view->size(), QSize(537, 250));
        QCOMPARE(view->pos(), QPoint(230, 220));
        QVERIFY(!view->isHidden());
        QVERIFY(isReady(view));
        // The list index is shown as it is, with no 1 added.
        QCOMPARE(child<QLabel>(view, "ldrive")->text(), "Drive 3 - " + c.drive().getModelName());
        // The space at the end shows that getModelName() goes on after the model given in the
        // fleet.
        QVERIFY(child<QLabel>(view, "ldrive")->text().startsWith("Drive 3 - KRV SSD Quill III 512GB "));

        // Geometry is x, y, width and height inside the view. A null text skips the text check, as
        // for the progress bar, which has no fixed caption here, and for ldrive, compared above.
        struct Widget {
            const char* name;
            QRect geometry;
            const char* text;
        } widgets[] = {
            {"btn_Security", {5, 79, 34, 34}, ""},
            {"ldesc1", {60, 90, 461, 31}, "Wipe your drive clean"},
            {"lsecure", {50, 80, 100, 13}, "Secure Erase"},
            {"ltitle", {40, 10, 81, 16}, "Security:"},
            {"lsubtitle", {40, 30, 251, 16}, "Manage Drive Data Security"},
            {"SEProgressBar", {60, 130, 211, 23}, nullptr},
            {"ldrive", {115, 10, 411, 16}, nullptr},
            {"lbl_powercycle", {60, 110, 371, 21}, "Please power-cycle your drive to complete Secure Erase."},
        };
        for (const auto& w : widgets) {
            QWidget* x = child<QWidget>(view, w.name);
            QVERIFY2(x, w.name);
            QCOMPARE(x->geometry(), w.geometry);
            if (!w.text) continue;
            // Read as a property because the table mixes labels and buttons, which share no class
            // with a text() method.
            const QString text = x->property("text").toString();
            QCOMPARE(text, QString::fromLatin1(w.text));
        }
        auto* button = child<QPushButton>(view, "btn_Security");
        QCOMPARE(button->iconSize(), QSize(34, 34));
        QVERIFY(!button->icon().isNull());
        QVERIFY(child<QLabel>(view, "ltitle")->font().bold());
        QVERIFY(child<QLabel>(view, "ldrive")->font().bold());
        QCOMPARE(child<QLabel>(view, "lsecure")->indent(), 2);
        auto* bar = child<QProgressBar>(view, "SEProgressBar");
        QCOMPARE(bar->styleSheet(), QStringLiteral("background-color: rgb(198, 198, 198);"));
        QVERIFY(!bar->autoFillBackground());
        QVERIFY(child<QLabel>(view, "lbl_powercycle")->isHidden());

        // Opening again replaces the view; closing deletes it, and a second close does
        // nothing.
        c.openView(&main, driveAt("/dev/sda", 0));
        // No event loop runs in between, so the old view must be deleted at once, not by
        // deleteLater().
        QVERIFY(!view);
        view = c.view();
        c.closeView();
        QVERIFY(!view);
        QCOMPARE(c.view(), nullptr);
        c.closeView();
        QCOMPARE(main.findChildren<security_view*>().size(), 0);
    }

    // The boxes before an erase, by the drive's system-drive state and the answers.
    void confirmations_data() {
        // 1 is a system drive, 0 is not one, and -1 means that it is unknown.
        QTest::addColumn<int>("systemDrive");
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<QStringList>("texts");  // main texts of the boxes shown
        QTest::addColumn<bool>("started");
        using B = QList<QMessageBox::StandardButton>;
        QTest::newRow("system drive: refused") << 1 << B{QMessageBox::Ok} << QStringList{kErrorText} << false;
        QTest::newRow("unknown, No") << -1 << B{QMessageBox::No} << QStringList{kUnknownText} << false;
        // An unknown state needs two confirmations, so the first Yes alone must not start
        // anything.
        QTest::newRow("unknown, Yes, No") << -1 << B{QMessageBox::Yes, QMessageBox::No}
                                          << QStringList{kUnknownText, kDestroyText} << false;
        QTest::newRow("unknown, Yes, Yes") << -1 << B{QMessageBox::Yes, QMessageBox::Yes}
                                           << QStringList{kUnknownText, kDestroyText} << true;
        QTest::newRow("unknown, closed") << -1 << B{} << QStringList{kUnknownText} << false;
        QTest::newRow("not system, No") << 0 << B{QMessageBox::No} << QStringList{kDestroyText} << false;
        QTest::newRow("not system, closed") << 0 << B{} << QStringList{kDestroyText} << false;
        QTest::newRow("not system, Yes") << 0 << B{QMessageBox::Yes} << QStringList{kDestroyText} << true;
    }
    void confirmations() {
        QFETCH(int, systemDrive);
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(QStringList, texts);
        QFETCH(bool, started);
        // Built without a controller, so the signal reaches only the spy and no erase runs.
        security_view view(systemDrive);
        view.show();
        QSignalSpy start(&view, &security_view::startSecureErase);
        BoxAnswers answering(answers);
        // Returns once the last box is closed, since the boxes run nested event loops inside the
        // click; the list of boxes is complete from here on.
        QTest::mouseClick(child<QPushButton>(&view, "btn_Security"), Qt::LeftButton);

        QStringList shown;
        for (const Box& b : answering.boxes) {
            shown << b.text;
            QCOMPARE(b.title, QStringLiteral("Secure Erase"));
            QVERIFY(!b.hasParent);
            QVERIFY(b.modal);
            if (b.text == kErrorText) {
                QCOMPARE(b.informative, QStringLiteral("Please boot from another drive and try again."));
                QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            } else {
                QCOMPARE(b.informative, b.text == kUnknownText
                                            ? QStringLiteral("Are you sure this is NOT your primary drive?")
                                            : QStringLiteral("Are you sure you want to do this?"));
                QCOMPARE(b.buttons, QMessageBox::Yes | QMessageBox::No);
                // Pressing Enter without reading must not start an erase.
                QCOMPARE(b.byDefault, QMessageBox::No);
            }
        }
        // The loop checks each box by itself; this checks their number and order.
        QCOMPARE(shown, texts);
        QCOMPARE(start.count(), started ? 1 : 0);
        if (!started) {
            QVERIFY(isReady(&view));
            return;
        }
        QVERIFY(child<QPushButton>(&view, "btn_Security")->isHidden());
        QVERIFY(child<QLabel>(&view, "lsecure")->isHidden());
        QCOMPARE(child<QLabel>(&view, "ldesc1")->text(), QStringLiteral("Performing Secure Erase..."));
        auto* bar = child<QProgressBar>(&view, "SEProgressBar");
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->value(), 0);
    }

    // An erase run by the worker thread: what the pane shows, the progress it passed
    // through, the failure lines and the media read back through the drive.
    void eraseOutcomes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("notice");
        // The values the bar reports, in order. A successful erase is expected to end after 66
        // with the bar hidden, not to show 100.
        QTest::addColumn<QList<int>>("progress");
        // Whether the media reads as zero afterwards, which is separate from the status: one
        // failing row has it set.
        QTest::addColumn<bool>("cleared");
        const QString ok = "Secure Erase Completed Successfully.", failed = "Secure Erase Failed.";
        using P = QList<int>;
        QTest::newRow("QX2: power-cycle notice") << "/dev/sda" << 0 << ok << true << P{33, 66} << true;
        QTest::newRow("QX3: no notice") << "/dev/sdb" << 0 << ok << false << P{33, 66} << true;
        QTest::newRow("Torrand 1: power-cycle notice") << "/dev/sdc" << 0 << ok << true << P{33, 66} << true;
        // The fleet gives this drive no vendor unfreeze, so the erase stops at 33 with its data
        // intact.
        QTest::newRow("stays frozen") << "/dev/sdd" << 33
                                      << "Error: The drive is frozen.\nCould not perform secure erase." << false
                                      << P{33} << false;
        // The fleet sets eraseLeavesLocked here: the data is gone and the bar reaches 66, yet the
        // drive is still locked, and that makes the result an error.
        QTest::newRow("stays locked") << "/dev/sde" << 32
                                      << "Error: The drive is locked.\nCould not perform secure erase." << false
                                      << P{33, 66} << true;
        QTest::newRow("no security") << "/dev/sdf" << 34 << "Error: Security is not supported on this device."
                                     << false << P{33} << false;
        // The fleet lets command 0xF3 fail with errno 22 on this drive, so the data survives.
        QTest::newRow("pass-through refused") << "/dev/sdg" << 36 << failed << false << P{33} << false;
        // Fails before the first progress step, so the bar must not move at all.
        QTest::newRow("no NAND controller") << "/dev/sdh" << 28 << failed << false << P{} << false;
    }
    void eraseOutcomes() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, result);
        QFETCH(bool, notice);
        QFETCH(QList<int>, progress);
        QFETCH(bool, cleared);
        const std::string p = path.toStdString();
        // This window is never shown, so the checks below rely on isHidden(); isVisible() would be
        // false for each widget.
        QWidget main;
        SecurityController c;
        const DeviceModel drive = driveAt(p.c_str(), 2);
        c.openView(&main, drive);
        security_view* view = c.view();
        auto* bar = child<QProgressBar>(view, "SEProgressBar");
        QList<int> values;
        // Connected before the click, so no step is missed; the list is compared as a whole after
        // the erase.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) { values << v; });
        QSignalSpy started(&c, &SecurityController::threadStarted);
        QSignalSpy stopped(&c, &SecurityController::threadStopped);
        QVERIFY(!sectorIsZero(sim, p, 1000));  // the drive holds data before the erase
        // Drops the commands that driveAt() caused, so the trace begins with the erase itself; the
        // /dev/sda row depends on that for its first entry.
        sim->clearTrace(p);

        BoxAnswers answering({QMessageBox::Yes});
        QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
        QCOMPARE(started.count(), 1);
        // Waiting runs the event loop, which delivers what the worker thread reports to the pane.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
        // Still one: the erase must not have been started a second time.
        QCOMPARE(started.count(), 1);

        QCOMPARE(child<QLabel>(view, "ldesc1")->text(), result);
        QVERIFY(bar->isHidden());
        QVERIFY(child<QPushButton>(view, "btn_Security")->isHidden());
        QVERIFY(child<QLabel>(view, "lsecure")->isHidden());
        QCOMPARE(!child<QLabel>(view, "lbl_powercycle")->isHidden(), notice);
        QCOMPARE(values, progress);
        QCOMPARE(sectorIsZero(sim, p, 1000), cleared);
        QCOMPARE(sim->driveState(p).erased, cleared);

        const QStringList log = logLines();
        const QString errorLine = "0|Secure erase failure. Error: " + QString::number(status) + "\n";
        if (status == STATUS_SUCCESS) {
            for (const QString& l : log) QVERIFY2(!l.contains("Secure erase failure"), qPrintable(l));
        } else {
            // The model is cut to 20 characters and the configuration id to 8, and the firmware
            // revision is right-aligned in 8: a revision of 6 characters gets two spaces in front.
            const QString infoLine = "0|Device info: " + drive.getModelName().left(20) + " " +
                                     QString::fromLatin1(drive.getConfigId()).left(8) + " " +
                                     QString(8 - int(qstrlen(drive.getBiosRevision())), ' ') +
                                     QString::fromLatin1(drive.getBiosRevision()) + "\n";
            // Matches a whole entry, with level and newline, so a status of 3 could not pass for
            // 33.
            const qsizetype at = log.indexOf(errorLine);
            QVERIFY2(at >= 0, qPrintable(log.join("")));
            // value() gives an empty string past the end of the list, so a missing info line fails
            // the comparison instead of reading out of range.
            QCOMPARE(log.value(at + 1), infoLine);
        }
        QVERIFY(!log.contains("0|Failed to unmount device partitions\n"));
        QVERIFY(!log.contains("0|Failed to refresh device partitions\n"));
        if (path == "/dev/sda") {
            // Its volume was unmounted before the first command and the partitions read
            // again after the last; the erased table holds none.
            const auto trace = sim->trace(p);
            QVERIFY(!trace.empty());
            QCOMPARE(QString::fromStdString(trace.front().op + " " + trace.front().target),
                     QStringLiteral("umount /mnt/quill"));
            QCOMPARE(QString::fromStdString(trace.back().op), QStringLiteral("BLKRRPART"));
            QVERIFY(sim->volumesOfDisk(p).empty());
        }
        // The worker deletes itself once its thread ended.
        QTRY_COMPARE(currentSecureEraseWorker.load(), nullptr);
    }

    // The drive's root file system stays mounted, so its partitions cannot be re-read
    // either: both are logged and the erase still decides the result.
    void unmountAndRefreshFailuresOnlyLog() {
        QWidget main;
        SecurityController c;
        c.openView(&main, driveAt("/dev/sdi", 0));
        QSignalSpy stopped(&c, &SecurityController::threadStopped);
        // The pane refuses a system drive itself; the worker is what is under test here.
        emit c.view()->startSecureErase();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
        // Neither failure changes the result: the pane reports success and the sector below is
        // zero.
        QCOMPARE(child<QLabel>(c.view(), "ldesc1")->text(), QStringLiteral("Secure Erase Completed Successfully."));
        QVERIFY(sectorIsZero(sim, "/dev/sdi", 1000));
        const QStringList log = logLines();
        const qsizetype unmount = log.indexOf("0|Failed to unmount device partitions\n");
        const qsizetype refresh = log.indexOf("0|Failed to refresh device partitions\n");
        // indexOf() gives -1 for a missing line, so the first condition is needed too; the order
        // shows that unmounting is tried before the partitions are read again.
        QVERIFY2(unmount >= 0 && refresh > unmount, qPrintable(log.join("")));
    }

    // Through the main window: ready, running with the pane buttons off, finished with
    // them on again, and ready again after leaving and re-entering the pane.
    void mainWindowDuringAnErase() {
        MainDialog w({"kestrum"}, [] { return true; });
        logCallback = &captureLog;  // the window's start-up points it at the log writer
        w.show();
        // Collected before the pane opens, because its view holds another widget named
        // btn_Security.
        const auto buttons = paneButtons(w);
        security_view* view = openPane(w, "/dev/sda");
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QVERIFY(isReady(view));
        QCOMPARE(enabledCount(buttons), 4);
        saveShot(&w, "security-ready");

        // Declared after the window and so destroyed before it: if a check fails while the worker
        // is held, the worker is let go before the window is torn down.
        ReleaseOnExit release;
        // Set before the click, or the worker could pass the pause before the test asks it to
        // stop.
        g_hold = true;
        BoxAnswers answering({QMessageBox::Yes});
        QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
        QVERIFY(g_entered.tryAcquire(1, 20000));  // held just before the erase commands
        // The semaphore wait above blocked the event loop, so the progress may not have reached
        // the bar yet and is waited for.
        QTRY_COMPARE(child<QProgressBar>(view, "SEProgressBar")->value(), 33);
        QCOMPARE(enabledCount(buttons), 0);
        // The pane shown again mid-erase (a restored window) does not offer the button.
        view->hide();
        view->show();
        QVERIFY(child<QPushButton>(view, "btn_Security")->isHidden());
        QCOMPARE(child<QLabel>(view, "ldesc1")->text(), QStringLiteral("Performing Secure Erase..."));
        QVERIFY(!child<QProgressBar>(view, "SEProgressBar")->isHidden());
        saveShot(&w, "security-running");

        // Set up while the worker is still held, so the signal cannot slip past.
        QSignalSpy stopped(w.getSecurityController(), &SecurityController::threadStopped);
        // Cleared first, so that ReleaseOnExit finds nothing left to do and adds no second permit.
        g_hold = false;
        g_release.release();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
        QCOMPARE(enabledCount(buttons), 4);
        QCOMPARE(child<QLabel>(view, "ldesc1")->text(), QStringLiteral("Secure Erase Completed Successfully."));
        QVERIFY(!child<QLabel>(view, "lbl_powercycle")->isHidden());
        QVERIFY(sectorIsZero(sim, "/dev/sda", 1000));
        saveShot(&w, "security-finished");

        // Leaving the pane deletes the view; coming back shows a ready one.
        QPointer<security_view> old = view;
        QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        QVERIFY(!old);
        view = openPane(w, "/dev/sda");
        QVERIFY(view);
        QVERIFY(isReady(view));
        QVERIFY(child<QLabel>(view, "lbl_powercycle")->isHidden());
    }

    // Closing the window mid-erase asks; No keeps the window as it was, Yes keeps it
    // (saying that it waits) until the erase has ended and then closes it.
    void closingTheWindowDuringAnErase() {
        MainDialog w({"kestrum"}, [] { return true; });
        logCallback = &captureLog;
        w.show();
        security_view* view = openPane(w, "/dev/sdb");
        QVERIFY(view);
        ReleaseOnExit release;
        g_hold = true;
        {
            BoxAnswers answering({QMessageBox::Yes});
            QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
            QVERIFY(g_entered.tryAcquire(1, 20000));  // held just before the erase commands
        }
        QVERIFY(w.operationRunning());
        {
            BoxAnswers no({QMessageBox::No});
            QVERIFY(!w.close());
            QTRY_COMPARE(no.boxes.size(), 1);
            QCOMPARE(no.boxes[0].title, QStringLiteral("Operation Running"));
        }
        QVERIFY(w.isVisible());
        {
            BoxAnswers yes({QMessageBox::Yes});
            QVERIFY(!w.close());
            QTRY_COMPARE(yes.boxes.size(), 1);
        }
        QVERIFY(w.isVisible());
        QCOMPARE(child<QLabel>(&w, "lbl_mainstatus")->text(),
                 QStringLiteral("Waiting for the operation to end before closing..."));
        saveShot(&w, "security-close-waiting");
        QVERIFY(!w.close());  // already waiting: no second question
        g_hold = false;
        g_release.release();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);
        QVERIFY(sim->driveState("/dev/sdb").erased);
        QVERIFY(!w.operationRunning());
    }

    // A drive another program is working on (its lock held here as that program would
    // hold it): the erase is refused with a box naming the drive and its holder, and
    // nothing is erased.
    void anEraseOfADriveHeldElsewhereIsRefused() {
        const std::string locks = QDir::tempPath().toStdString() + "/kestrum-gui-locks-" + std::to_string(getpid());
        kops::setLockDirectory(locks);
        kops::DriveLock other;
        kops::LockRefusal why;
        QVERIFY2(other.acquire("/dev/sdb", &why), why.reason.c_str());
        MainDialog w({"kestrum"}, [] { return true; });
        logCallback = &captureLog;
        w.show();
        security_view* view = openPane(w, "/dev/sdb");
        QVERIFY(view);
        QSignalSpy stopped(w.getSecurityController(), &SecurityController::threadStopped);
        sim->clearTrace("/dev/sdb");
        BoxAnswers answering({QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answering.boxes.size(), 2, 20000);
        QCOMPARE(answering.boxes[1].title, QStringLiteral("Drive Busy"));
        QCOMPARE(answering.boxes[1].text, QStringLiteral("another operation is running on /dev/sdb (pid %1)").arg(getpid()));
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!sim->driveState("/dev/sdb").erased);
        QVERIFY(sim->trace("/dev/sdb").empty());  // not even the unmount
        other.release();
        kops::setLockDirectory("/run/lock/kestrum");
        std::filesystem::remove_all(locks);
    }

    // Closing the window mid-erase: the controller waits for the erase to end instead
    // of destroying a running thread.
    void controllerGoneMidEraseWaitsForIt() {
        QWidget main;
        // On the heap, so that the test decides when the destructor runs.
        auto* c = new SecurityController;
        c->openView(&main, driveAt("/dev/sdb", 0));
        ReleaseOnExit release;
        g_hold = true;
        // Emitted directly, which skips the confirmation boxes.
        emit c->view()->startSecureErase();
        // The erase must really be under way before the controller is deleted, or the wait would
        // not be tested.
        QVERIFY(g_entered.tryAcquire(1, 20000));
        // A second thread has to let the worker go, because this one is blocked in the delete
        // below. The 100 ms give the destructor time to start while the erase is still held.
        std::thread releaser([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            g_hold = false;
            g_release.release();
        });
        delete c;
        releaser.join();
        // Shows that the erase ran to its end and was not cut short by the destructor.
        QVERIFY(sim->driveState("/dev/sdb").erased);
        // Compared once, without the retry used in eraseOutcomes(): the worker must be gone when
        // the destructor returns.
        QCOMPARE(currentSecureEraseWorker.load(), nullptr);
    }

    // The demo fleet's system drive is refused before any command reaches it; another
    // of its drives is erased.
    void demoFleet() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fleet = dir.filePath("fleet.json");
        // The simulator gets a copy, so it does not work on the file in the source tree.
        QVERIFY(QFile::copy(KESTRUM_SOURCE_DIR "/demo/fleet.json", fleet));
        std::string error;
        auto demo = ksim::loadSimFleetFile(fleet.toStdString(), &error);
        QVERIFY2(demo, error.c_str());
        // Kept before the move below empties demo. From then on this machine is the installed one,
        // so the test uses demoSim and not sim.
        ksim::SimMachine* demoSim = demo.get();
        kplatform::setMachine(std::move(demo));

        MainDialog w({"kestrum"}, [] { return true; });
        w.show();
        security_view* view = openPane(w, "/dev/sda");
        QVERIFY(view);
        QCOMPARE(w.getSecurityController()->drive().getSystemDrive(), 1);
        // Opening the window and the pane may have sent commands already; only those after the
        // click count.
        demoSim->clearTrace("/dev/sda");
        QSignalSpy started(w.getSecurityController(), &SecurityController::threadStarted);
        // The two extra Yes would confirm an erase if the pane went on asking, so the single box
        // below shows that it stops at the refusal.
        BoxAnswers answering({QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Yes});
        QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
        QCOMPARE(answering.boxes.size(), 1);
        QCOMPARE(answering.boxes[0].text, kErrorText);
        QCOMPARE(started.count(), 0);
        QVERIFY(isReady(view));
        QCOMPARE(commandsSent(demoSim, "/dev/sda"), QStringList());
        QVERIFY(!demoSim->driveState("/dev/sda").erased);

        view = openPane(w, "/dev/sdh");
        QVERIFY(view);
        QVERIFY(!sectorIsZero(demoSim, "/dev/sdh", 1000));
        QSignalSpy stopped(w.getSecurityController(), &SecurityController::threadStopped);
        // The first BoxAnswers is still polling with two Yes left. Whichever object sees the box
        // first marks it as answered, and either one presses Yes.
        BoxAnswers confirm({QMessageBox::Yes});
        QTest::mouseClick(child<QPushButton>(view, "btn_Security"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
        QCOMPARE(child<QLabel>(view, "ldesc1")->text(), QStringLiteral("Secure Erase Completed Successfully."));
        QVERIFY(sectorIsZero(demoSim, "/dev/sdh", 1000));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(SecurityControllerTest)
#include "SecurityController_test.moc"
