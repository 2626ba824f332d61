// The Details pane on simulated drives: the view and its drive line, the IDENTIFY
// report window from the stored IDENTIFY data, the SMART window (thresholds asked
// only of SandForce drives), the failure box, and a new window for every press.
// With KESTRUM_SCREENSHOT_DIR set it also saves pictures of the pane and the windows.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <QFile>

#include <cstdlib>

#include "../dialogs/modal_watcher.h"
#include "../pane_test_util.h"
#include "../sim_fleet.h"
#include "DeviceModel.h"
#include "MainDialog.h"
#include "app/details/IdentifyReport.h"
#include "details/DetailsController.h"
#include "details/details_view.h"
#include "ssdcore/SSDInterface.h"

using panetest::commandsSent;
using panetest::driveAt;
using panetest::saveShot;

namespace {

// Besides healthy drives of two families, the fleet has one fault for each SMART read: /dev/sdc
// fails command 0xB0 with feature 0xD0 (the data page) and /dev/sdd the same command with 0xD1
// (the thresholds). "always" makes the fault persist, so a retry would not hide it. /dev/sde
// answers normally but holds attributes chosen around their thresholds.
const char* kFleet = R"([
  {"path": "/dev/sda", "family": "sf2", "vendorData": "auto", "model": "KRV SSD Vireo II 240GB",
   "serial": "KRV2VR0002401"},
  {"path": "/dev/sdb", "family": "qx3", "vendorData": "auto", "model": "KRV SSD Quill III 512GB",
   "serial": "KRVQ30005121"},
  {"path": "/dev/sdc", "family": "qx3", "vendorData": "auto",
   "faults": [{"match": {"command": "0xB0", "feature": "0xD0"}, "times": "always",
               "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sdd", "family": "sf1", "vendorData": "auto",
   "faults": [{"match": {"command": "0xB0", "feature": "0xD1"}, "times": "always",
               "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sde", "family": "sf2", "vendorData": "auto", "model": "KRV SSD Vireo II 120GB",
   "serial": "KRV2VR0001209",
   "smart": {"attributes": [{"id": 9, "flags": 50, "current": 98, "worst": 97, "threshold": 0, "raw": 1234},
                            {"id": 5, "flags": 51, "current": 2, "worst": 2, "threshold": 3, "raw": 7},
                            {"id": 12, "flags": 50, "current": 90, "worst": 5, "threshold": 10, "raw": 3}]}}
])";

// Top-level windows the controller opened under parent, oldest first.
QList<QWidget*> reportWindows(const QWidget& parent) {
    QList<QWidget*> out;
    // A report window is a direct child of parent that is also a window of its own and contains a
    // text editor. isWindow() leaves out the embedded pane, and the editor test leaves out other
    // dialogs. Children are listed in the order they were added, which the tests use to find the
    // newest window at the end.
    for (QWidget* w : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow() && w->findChild<QTextEdit*>()) out << w;
    return out;
}

// The window must contain a QTextEdit, as those from reportWindows() do; the result of findChild()
// is not checked here.
QString windowText(QWidget* w) { return w->findChild<QTextEdit*>()->toPlainText(); }

}  // namespace

class DetailsControllerTest : public QObject {
    Q_OBJECT

    ksim::SimMachine* sim = nullptr;

private slots:
    // The inner parentheses let the assignment serve as the tested value. sim only refers to the
    // installed machine and is not to be used after cleanup() or after another machine has been
    // set.
    void init() { QVERIFY((sim = guisim::installFleet(kFleet))); }
    void cleanup() { kplatform::setMachine(nullptr); }

    void viewOpensForTheDriveAndCloses() {
        QWidget main;
        main.resize(800, 574);
        DetailsController c;
        c.openView(&main, driveAt("/dev/sdb", 1));
        // A QPointer turns null when its object is destroyed, so the test can see the view being
        // deleted without touching freed memory.
        QPointer<details_view> view = c.view();
        QVERIFY(view);
        QCOMPARE(view->parentWidget(), &main);
        QCOMPARE(view->objectName(), QStringLiteral("details_view"));
        QCOMPARE(view->pos(), QPoint(230, 220));
        // The parent is never shown here, so isVisible() would be false in any case. isHidden()
        // tells whether the view itself was shown.
        QVERIFY(!view->isHidden());
        // The label text is padded with trailing blanks. This comparison pins them; the later ones
        // trim the text and look at the drive only.
        QCOMPARE(view->findChild<QLabel*>("ldrive")->text(), QStringLiteral("Drive 1 - KRV SSD Quill III 512GB                 "));
        QCOMPARE(view->findChild<QLabel*>("lidty")->text(), QStringLiteral("Identify Data"));
        QCOMPARE(view->findChild<QLabel*>("label_4")->text(), QStringLiteral("Display SMART READ DATA"));
        QCOMPARE(view->findChild<QPushButton*>("btn_Smart")->size(), QSize(34, 34));
        QCOMPARE(view->findChild<QLabel*>("label_12")->size(), QSize(0, 0));

        // Opening again replaces the view and the drive.
        c.openView(&main, driveAt("/dev/sda", 0));
        // No events are processed between the call and this check, so the old view must be deleted
        // inside openView() and not by a deferred delete.
        QVERIFY(!view);
        QCOMPARE(c.view()->findChild<QLabel*>("ldrive")->text().trimmed(), QStringLiteral("Drive 0 - KRV SSD Vireo II 240GB"));
        view = c.view();
        c.closeView();
        QVERIFY(!view);
        QCOMPARE(c.view(), nullptr);
        c.closeView();  // nothing open: nothing happens
        // Counting the children of the parent also finds a view that the controller no longer
        // points to.
        QCOMPARE(main.findChildren<details_view*>().size(), 0);
    }

    void identifyReportIsOfTheStoredData() {
        QWidget main;
        DetailsController c;
        const DeviceModel drive = driveAt("/dev/sdb", 1);
        c.openView(&main, drive);
        // Clearing the trace after the drive was read and the view opened leaves only the commands
        // caused by the click.
        sim->clearTrace("/dev/sdb");
        QTest::mouseClick(c.view()->findChild<QPushButton*>("btn_Identity"), Qt::LeftButton);
        QCOMPARE(commandsSent(sim, "/dev/sdb"), QStringList());  // nothing is read again

        const auto windows = reportWindows(main);
        QCOMPARE(windows.size(), 1);
        QWidget* w = windows[0];
        QString expected = QString::fromLatin1(buildIdentifyReport(drive.getIdentifyData()).c_str());
        // The report ends its lines with CR LF, while toPlainText() returns plain line feeds, so
        // the expected text is converted before it is compared.
        expected.replace("\r\n", "\n");
        QCOMPARE(windowText(w), expected);
        // The serial number has 12 characters and its field 20, so 8 blanks stand before the
        // closing quote.
        QVERIFY(windowText(w).contains("\"KRVQ30005121        \""));
        QCOMPARE(w->size(), QSize(980, 600));
        auto* editor = w->findChild<QTextEdit*>();
        QVERIFY(editor->isReadOnly());
        QCOMPARE(editor->font().family(), QStringLiteral("Monospace"));
        QCOMPARE(editor->font().styleHint(), QFont::TypeWriter);
        const Qt::WindowFlags f = w->windowFlags();
        QVERIFY(f & Qt::Window);
        QVERIFY(f & Qt::CustomizeWindowHint);
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY2(!(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)), qPrintable(QString::number(int(f), 16)));
        // Qt::Dialog includes the Qt::Window bit, so the first flag check above would pass for a
        // dialog as well. Comparing the whole type field tells the two apart.
        QCOMPARE(f & Qt::WindowType_Mask, Qt::Window);  // not a dialog
        saveShot(c.view(), "details-pane");
        saveShot(w, "identify-report-qx3");
    }

    void smartWindowPerFamily_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sandForce");
        QTest::addColumn<QString>("row");
        // The SandForce row has a threshold (000) and an update column (Always) before the raw
        // value; the QX3 row below goes from its last three-digit value straight to the raw one.
        // The tabs and the padding of the name are part of the expected text.
        QTest::newRow("SandForce") << "/dev/sda" << true
                                   << "194 Temperature Celsius               \t0x0022\t030\t045\t000\tAlways  \t30 (Min/Max 18/45)";
        QTest::newRow("QX3") << "/dev/sdb" << false
                             << "233 Lifetime remaining                                \t0x0033\t099\t099\t99";
    }
    void smartWindowPerFamily() {
        QFETCH(QString, path);
        QFETCH(bool, sandForce);
        QFETCH(QString, row);
        const std::string p = path.toStdString();
        QWidget main;
        DetailsController c;
        const DeviceModel drive = driveAt(p.c_str(), 0);
        c.openView(&main, drive);
        // driveAt() and openView() have run by now, so the list compared below starts with the
        // press of the button.
        sim->clearTrace(p);
        auto* smart = c.view()->findChild<QPushButton*>("btn_Smart");
        QTest::mouseClick(smart, Qt::LeftButton);

        // Each SMART read is preceded by an IDENTIFY DEVICE. A SandForce drive gets a second such
        // pair for its thresholds, four commands in all; the QX3 drive stops after two, which
        // shows that its thresholds are not asked for.
        QStringList sent{"IDENTIFY DEVICE", "SMART READ DATA"};
        if (sandForce) sent << "IDENTIFY DEVICE" << "SMART READ ATTRIBUTE THRESHOLDS";
        QCOMPARE(commandsSent(sim, p), sent);

        auto windows = reportWindows(main);
        QCOMPARE(windows.size(), 1);
        const QString text = windowText(windows[0]);
        // The head comes from the same model the controller was given, so the window must name the
        // selected drive. It stops at ID ATTRIBUTE because the remaining column titles differ
        // between the families.
        const QString head = "SMART Data\n\nModel Number:\t" + drive.getModelName() + "\nSerial Number:\t" +
                             drive.getSerialNumber() + "\nWWN:\t\t" + drive.getWwn() + "\n\n ID ATTRIBUTE";
        QVERIFY2(text.startsWith(head), qPrintable(text.left(200)));
        // The column titles must be present for SandForce and absent for QX3; comparing the two
        // booleans checks both cases.
        QCOMPARE(text.contains("\tTHRESHOLD\tUPDATED\tRAW\n"), sandForce);
        // The line feeds on both sides make this a match of a complete line, so extra text before
        // or after the row fails it.
        QVERIFY2(text.contains("\n" + row + "\n"), qPrintable(text));
        saveShot(windows[0], sandForce ? "smart-sandforce" : "smart-qx3");

        // A second press opens a second window; the first stays.
        QTest::mouseClick(smart, Qt::LeftButton);
        // The list is a snapshot and has to be fetched again to contain the new window. Both
        // windows show the same text, since the simulated values did not change in between.
        windows = reportWindows(main);
        QCOMPARE(windows.size(), 2);
        QVERIFY(windows[0] != windows[1]);
        QCOMPARE(windowText(windows[1]), text);
    }

    // The rows that decide the health verdict are marked; the others are the table's.
    void smartWindowMarksTheDecidingRows() {
        QWidget main;
        DetailsController c;
        // The attributes of /dev/sde cover three cases. Attribute 5 has a current value of 2,
        // which is not above its threshold of 3, so it fails now. Attribute 12 stands at 90 over a
        // threshold of 10, but its worst value was 5, so it was at the threshold in the past.
        // Attribute 9 has threshold 0 and values near 100 and stays unmarked.
        c.openView(&main, driveAt("/dev/sde", 4));
        QTest::mouseClick(c.view()->findChild<QPushButton*>("btn_Smart"), Qt::LeftButton);
        const auto windows = reportWindows(main);
        QCOMPARE(windows.size(), 1);
        const QStringList lines = windowText(windows[0]).split('\n');
        QStringList marked;
        for (const QString& l : lines)
            if (l.contains("<--")) marked << l;
        // The exact count also shows that attribute 9 got no mark, and it makes the two index
        // accesses below valid.
        QCOMPARE(marked.size(), 2);
        QVERIFY2(marked[0].startsWith("  5 ") && marked[0].endsWith("<-- FAILING NOW"), qPrintable(marked[0]));
        QVERIFY2(marked[1].startsWith(" 12 ") && marked[1].endsWith("<-- at threshold in the past"), qPrintable(marked[1]));
        QVERIFY(windowText(windows[0]).contains("SMART overall health: FAILING."));
        saveShot(windows[0], "smart-failing");
    }

    // The main window opens the pane for the selected drive through its Details button.
    void paneOfTheMainWindow() {
        MainDialog w({"kestrum"}, [] { return true; });
        w.show();
        // Row 1 is the second entry of the fleet, /dev/sdb; the rows start at 0 like the drive
        // number in the label.
        w.findChild<QListWidget*>("packageListvalues")->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
        QTest::mouseClick(w.findChild<QPushButton*>("btn_Details"), Qt::LeftButton);
        details_view* view = w.getDetailsController()->view();
        QVERIFY(view);
        QCOMPARE(view->parentWidget(), &w);
        QVERIFY(view->isVisible());
        QCOMPARE(view->findChild<QLabel*>("ldrive")->text().trimmed(), QStringLiteral("Drive 1 - KRV SSD Quill III 512GB"));
        saveShot(&w, "main-window-details");
        // Going back to the Drive pane must close the Details view, so the controller then has
        // none.
        QTest::mouseClick(w.findChild<QPushButton*>("btn_Drive"), Qt::LeftButton);
        QCOMPARE(w.getDetailsController()->view(), nullptr);
    }

    // Every drive the demo shows opens both windows, and no failure box.
    void everyDemoDrive() {
        QFile f(QStringLiteral(KESTRUM_SOURCE_DIR "/demo/fleet.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        std::string error;
        auto demo = ksim::loadSimFleetString(f.readAll().toStdString(), &error);  // no state file
        QVERIFY2(demo, error.c_str());
        // This takes the place of the machine installed by init() and must come before the
        // MainDialog is built, so that the dialog lists the demo's drives. sim is not used in this
        // test.
        kplatform::setMachine(std::move(demo));
        MainDialog w({"kestrum"}, [] { return true; });
        auto* list = w.findChild<QListWidget*>("packageListvalues");
        // Without a minimum, an empty list would let the loop below pass without testing a drive.
        QVERIFY(list->count() >= 9);
        for (int row = 0; row < list->count(); ++row) {
            const QString name = list->item(row)->text();
            // Returning to the Drive pane first closes the Details view of the previous row, so
            // the view fetched below belongs to the row now selected.
            w.findChild<QPushButton*>("btn_Drive")->click();
            w.findChild<QListWidget*>("packageListvalues")->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            // The watcher has to exist before the presses, because a modal box would hold up the
            // click that opened it. A new one for each row starts from its own count.
            ModalWatcher box;
            w.findChild<QPushButton*>("btn_Details")->click();
            details_view* view = w.getDetailsController()->view();
            QVERIFY2(view, qPrintable(name));
            // Windows of earlier rows can still be open under the main window, so the test counts
            // the increase of two and not a total.
            const int before = reportWindows(w).size();
            QTest::mouseClick(view->findChild<QPushButton*>("btn_Identity"), Qt::LeftButton);
            QTest::mouseClick(view->findChild<QPushButton*>("btn_Smart"), Qt::LeftButton);
            QVERIFY2(box.count == 0, qPrintable(name + ": " + box.text));
            const auto windows = reportWindows(w);
            QCOMPARE(windows.size(), before + 2);
            // The SMART button is pressed second, so its window is the last in the list.
            QVERIFY2(windowText(windows.last()).contains("\n ID ATTRIBUTE"), qPrintable(name));
            // The head up to ID ATTRIBUTE already contains six line feeds. More than eight means
            // at least three more, so a window with nothing but its head and column titles is
            // refused.
            QVERIFY2(windowText(windows.last()).count('\n') > 8, qPrintable(name));
        }
    }

    void failedReadShowsTheBoxAndNoWindow_data() {
        QTest::addColumn<QString>("path");
        // /dev/sdc fails on the first SMART read, /dev/sdd only after its data page was read. The
        // second case shows that half of the data opens no window.
        QTest::newRow("data page") << "/dev/sdc";
        QTest::newRow("SandForce thresholds") << "/dev/sdd";
    }
    void failedReadShowsTheBoxAndNoWindow() {
        QFETCH(QString, path);
        QWidget main;
        DetailsController c;
        // The temporary byte array lives until the end of the statement, so the pointer stays
        // valid during both calls.
        c.openView(&main, driveAt(path.toLatin1().constData(), 2));
        ModalWatcher box;
        QTest::mouseClick(c.view()->findChild<QPushButton*>("btn_Smart"), Qt::LeftButton);
        QCOMPARE(box.count, 1);
        QCOMPARE(box.title, QStringLiteral("SMART Data"));
        QCOMPARE(box.text, QStringLiteral("Could not retrieve SMART data for this drive."));
        QCOMPARE(reportWindows(main).size(), 0);
    }
};

QTEST_MAIN(DetailsControllerTest)
#include "DetailsController_test.moc"
