// The Drives pane and the pane switching of the main window on simulated fleets: the
// list's items and identity labels, selection and the pane buttons, keyboard use,
// the log of an enumeration, the unsupported-drive note, "No Supported Drives Found",
// the status line painted before the enumeration blocks, and the still-present check
// with the Invalid Device box.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMetaType>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "DeviceController.h"
#include "DriveList.h"
#include "MainDialog.h"
#include "details/DetailsController.h"
#include "dialogs/modal_watcher.h"
#include "log/LogWriter.h"
#include "security/SecurityController.h"
#include "sim_fleet.h"
#include "tools/ToolsController.h"

namespace {

// Handed to each MainDialog in place of a real check, so the results do not depend on the account
// that runs the tests.
bool admin() { return true; }
// A constant time makes the log predictable. Both the file name and the time stamp "08:01:02.003 "
// in logText follow from these values and have to change with them.
QDateTime fixedClock() { return QDateTime(QDate(2015, 7, 9), QTime(8, 1, 2, 3)); }

// It fills the 40-character model field completely, so it is compared without padding and would
// show a text that is cut short. The fleet below repeats it literally; keep the two equal.
constexpr char kLongModel[] = "KRV SSD Quill 256GB ABCDEFGHIJKLMNOPQRST";  // 40 characters
// 41 is the 40 characters and the terminating null.
static_assert(sizeof kLongModel == 41);

// Position 0 is another maker's drive, position 4 a drive this program is too old for.
const char* const kFleet = R"([
  {"path": "/dev/sda", "family": "other", "model": "Othermaker SSD 500GB"},
  {"path": "/dev/sdb", "family": "sf2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV",
   "sandforce": {"warrantyYears": 5}},
  {"path": "/dev/sdc", "family": "qx2", "model": "KRV SSD Quill 256GB ABCDEFGHIJKLMNOPQRST",
   "serial": "KRVQ20002568", "firmware": "Q2.10", "capacity": "256GB", "vendorData": "auto"},
  {"path": "/dev/sdd", "bus": "sas-bridge", "family": "torrand2", "variant": 862079,
   "model": "KRV VERIN SAS 800GB", "serial": "KRVVR00008002", "firmware": "3R12", "capacity": "800GB",
   "torrandConfig": "R3R10", "vendorData": "auto",
   "bridge": {"vendor": "KRV", "product": "VERIN SAS 800", "sasRevision": "103"}},
  {"path": "/dev/sde", "family": "qx3", "model": "KRV SSD Quill IV 1TB", "serial": "KRVQ40010241",
   "vendorData": {"version": 5, "components": [{"type": 1, "family": 6, "data": [2]}]}}
])";

// Model names are shown with the padding of the 40-character field, so expected texts need it as
// well. A longer text would not be cut.
QString model40(const char* m) { return QString::fromLatin1(m).leftJustified(40, QLatin1Char(' ')); }

// Finds a widget by object name at any depth below w. A missing one ends the program through
// qFatal, so callers can use the result without checking it.
template <typename T = QWidget>
T* child(const QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

QString text(const QWidget& w, const char* name) { return child<QLabel>(w, name)->text(); }

// The item texts from top to bottom; an empty result means the list has no items.
QStringList items(const QWidget& w) {
    QStringList out;
    auto* list = child<QListWidget>(w, "packageListvalues");
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Selects by row in the list, which is not the number in the item's text. With kFleet, row 0 is
// "Drive 01", since position 0 belongs to a drive that is not listed.
void select(const QWidget& w, int row) {
    child<QListWidget>(w, "packageListvalues")->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// The order of the names here fixes the meaning of the entries in the three constants below:
// Details, Security, Drives, Tools.
QList<bool> paneButtons(const QWidget& w) {
    QList<bool> out;
    for (const char* b : {"btn_Details", "btn_Security", "btn_Drive", "btn_Tools"}) out << child(w, b)->isEnabled();
    return out;
}

// The state with a drive selected.
const QList<bool> kAllOn{true, true, true, true};
// The state after a selection was cleared in the list. It differs from the state after a fresh
// enumeration, which is kDrivesOnly.
const QList<bool> kAllOff{false, false, false, false};
const QList<bool> kDrivesOnly{false, false, true, false};

// The pane views the controllers put under the main window.
QStringList openViews(const QWidget& w) {
    // This reports that a view exists, not that it can be seen, so a view that was merely hidden
    // would still be listed. The result follows the order of the names here, not the order of
    // opening.
    QStringList out;
    for (const char* v : {"tools_view", "security_view", "details_view"})
        if (w.findChild<QWidget*>(QString::fromLatin1(v))) out << QString::fromLatin1(v);
    return out;
}

// Records what the status line showed each time it was painted.
class PaintRecorder : public QObject {
public:
    // One entry for each paint event, in order, so a label painted twice with the same text
    // appears twice.
    QStringList painted;

protected:
    // Installed on the application object, it sees the events of every widget in the GUI thread.
    // It returns false so that the label still gets its event and is really painted.
    bool eventFilter(QObject* o, QEvent* e) override {
        // The object name is tested before the cast below, which relies on that name belonging to
        // a QLabel.
        if (e->type() == QEvent::Paint && o->objectName() == QLatin1String("lbl_mainstatus"))
            painted << static_cast<QLabel*>(o)->text();
        return false;
    }
};

}  // namespace

class DriveListTest : public QObject {
    Q_OBJECT

    QTemporaryDir* dir_ = nullptr;
    // Saved once before the first test, and restored after each one.
    QString oldCwd_;

    // The log written since logging was switched on, without time stamps, "\n" ends.
    static QByteArray logText() {
        // A relative name: it is looked up in the temporary directory that init made current.
        QFile f(QStringLiteral("Kestrum07092015.log"));
        // A missing log gives a text of its own, which then shows up in the message of the failed
        // check.
        if (!f.open(QIODevice::ReadOnly)) return "<none>";
        // Dropping the constant stamp and turning "\r\n" into "\n" lets the expected texts be
        // written as plain lines.
        return f.readAll().replace("08:01:02.003 ", "").replace("\r\n", "\n");
    }

private slots:
    void initTestCase() {
        oldCwd_ = QDir::currentPath();
        // Set once for the whole class; cleanupTestCase takes the function away again.
        setLogClock(&fixedClock);
    }
    void cleanupTestCase() { setLogClock(nullptr); }
    void init() {
        // A new directory for each test and each data row, so no log lines of an earlier one can
        // be found.
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup() {
        // The order matters: logging ends and the working directory moves back before the
        // temporary directory goes. Some platforms refuse to remove a directory that is still the
        // current one.
        setLogging(false, 0);
        kplatform::setMachine(nullptr);
        QDir::setCurrent(oldCwd_);
        // The destructor of QTemporaryDir also deletes the log files in it.
        delete dir_;
        dir_ = nullptr;
    }

    void form() {
        QWidget parent;
        DriveList list(&parent);
        QCOMPARE(list.objectName(), QStringLiteral("DriveList"));
        QCOMPARE(list.size(), QSize(537, 250));
        QCOMPARE(list.pos(), QPoint(235, 245));
        QCOMPARE(text(list, "lTitle"), QStringLiteral("Welcome to Kestrum"));
        QCOMPARE(text(list, "label"), QStringLiteral("Please select a drive from the list below to get started."));
        QCOMPARE(child<QListWidget>(list, "packageListvalues")->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        const QList<std::pair<const char*, const char*>> captions{{"lmodel", "Model:"}, {"lserial", "Serial:"},
            {"lfirm", "Firmware:"}, {"lcap", "Capacity:"}, {"lwwn", "WWN:"}, {"lBIOSRev", "BIOS Rev:"}};
        for (auto [name, caption] : captions) {
            QCOMPARE(text(list, name), QString::fromLatin1(caption));
            QVERIFY(!child(list, name)->font().bold());
        }
        for (const char* data : {"lmodeldata", "lserialdata", "lfirmdata", "lcapdata", "lwwndata", "lBIOSRevData"})
            QVERIFY(child(list, data)->maximumWidth() <= 300);
        QCOMPARE(list.selectedDevicePath()[0], '\0');
        QVERIFY(QMetaType::fromName("DeviceModel").isValid());
    }

    // Items carry the enumeration position, in path order; the unsupported drive is
    // not listed and the note about it shows.
    void startUpListsDrives() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        // The numbers start at 01 because the other maker's drive took position 0, and the drive
        // at position 4 is missing. Numbering the rows themselves would give 00 to 02.
        QCOMPARE(items(w), (QStringList{"Drive 01 - " + model40("KRV SSD Vireo II 240GB"),
                                        "Drive 02 - " + QString::fromLatin1(kLongModel),
                                        "Drive 03 - " + model40("KRV VERIN SAS 800GB")}));
        QVERIFY(child(w, "DriveList")->isVisible());
        QVERIFY(child(w, "lbl_mainstatus")->isHidden());
        QVERIFY(child(w, "lupdate")->isVisible());
        // Nothing is selected after an enumeration, so there is no drive the other panes could
        // open.
        QCOMPARE(paneButtons(w), kDrivesOnly);
        // Captions without a value beside them would be shown if these were visible before a
        // selection.
        for (const char* caption : {"lmodel", "lserial", "lfirm", "lcap", "lwwn", "lBIOSRev"})
            QVERIFY2(child(w, caption)->isHidden(), caption);
        QVERIFY(w.isInitialized());
    }

    void selectionFillsIdentityAndButtons() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        // The spies count over the whole test, so the numbers checked further down add up.
        QSignalSpy selected(w.getDriveList(), &DriveList::driveSelected);
        QSignalSpy deselected(w.getDriveList(), &DriveList::driveDeselected);

        select(w, 0);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(paneButtons(w), kAllOn);
        QCOMPARE(QByteArray(w.getDriveList()->selectedDevicePath()), QByteArray("/dev/sdb"));
        QCOMPARE(text(w, "lmodeldata"), model40("KRV SSD Vireo II 240GB"));
        // The text is shown as the record holds it, padded to the 20 characters of the serial
        // number field.
        QCOMPARE(text(w, "lserialdata"), QString::fromLatin1("KRV2VR0002401").leftJustified(20));
        QCOMPARE(text(w, "lfirmdata"), QStringLiteral("2.06    "));
        QCOMPARE(text(w, "lcapdata"), QStringLiteral("240 GB"));
        // A world wide name has 64 bits, which makes 16 hexadecimal digits.
        QCOMPARE(text(w, "lwwndata").size(), 16);
        for (const char* caption : {"lmodel", "lserial", "lfirm", "lcap", "lwwn"}) QVERIFY(child(w, caption)->isVisible());
        QVERIFY(child(w, "lBIOSRev")->isHidden() && child(w, "lBIOSRevData")->isHidden());

        select(w, 2);  // behind a SAS bridge
        QCOMPARE(text(w, "lBIOSRevData"), QStringLiteral("1.0.3"));
        QVERIFY(child(w, "lBIOSRev")->isVisible() && child(w, "lBIOSRevData")->isVisible());
        // Going from a bridged drive to one without a bridge must hide the row again, or the old
        // revision would seem to belong to the new drive.
        select(w, 1);
        QVERIFY(child(w, "lBIOSRev")->isHidden() && child(w, "lBIOSRevData")->isHidden());

        // This takes away the selection but leaves the items, unlike clearDrives below.
        child<QListWidget>(w, "packageListvalues")->clearSelection();
        QCOMPARE(deselected.count(), 1);
        QCOMPARE(paneButtons(w), kAllOff);

        // Clearing keeps the last selected path; clearing a selected list deselects.
        select(w, 0);
        w.getDriveList()->clearDrives();
        // The second count: clearing the list while a drive is selected reports the deselection as
        // well.
        QCOMPARE(deselected.count(), 2);
        QCOMPARE(items(w), QStringList());
        // The kept path may name a drive that is gone from the map. Code that uses it has to look
        // it up first, as selectedPathNotInMap checks.
        QCOMPARE(QByteArray(w.getDriveList()->selectedDevicePath()), QByteArray("/dev/sdb"));
        QCOMPARE(text(w, "lmodeldata"), QString());
        for (const char* caption : {"lmodel", "lserial", "lfirm", "lcap", "lwwn", "lBIOSRev"})
            QVERIFY(child(w, caption)->isHidden());
    }

    // The BIOS row of a drive behind a PCIe-SATA bridge: version, then "." and the
    // board's identifier unless that is blank or the version text is over 10
    // characters ("Update Required").
    void pcieBiosRow_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("shown");  // null: the row is hidden
        // An empty JSON array, put into the fleet text in place of %4.
        const QString noFaults = QStringLiteral("[]");
        QTest::newRow("version and identifier") << "KRV PCIe Quessa 120GB" << "1.0.2" << "9f0e" << noFaults
                                                << "1.0.2.9f0e";
        QTest::newRow("blank identifier") << "KRV PCIe Quessa 120GB" << "1.0.2" << "    " << noFaults << "1.0.2";
        // "Update Required" has 15 characters and so is over the limit of 10, while "1.0.2" has 5.
        // The identifier 9f0e is therefore left off here, though the board has one.
        QTest::newRow("Update Required, identifier not appended")
            << "KRV PCIe Quessa 120GB" << "" << "9f0e" << noFaults << "Update Required";
        QTest::newRow("Update Required, no identifier") << "KRV PCIe Quessa 120GB" << "" << "" << noFaults
                                                        << "Update Required";
        // A board without identifier shows none, unless its model names one.
        QTest::newRow("unprogrammed identifier") << "KRV PCIe Quessa 120GB" << "1.0.2" << "" << noFaults << "1.0.2";
        QTest::newRow("identifier from the model") << "KRV PCIe Quessa 480GB" << "1.0.2" << "" << noFaults
                                                   << "1.0.2.1a2c";
        // The fault answers each command 0xB0 with feature 0xD6 with an ATA error, so the BIOS
        // information cannot be read. The null text at the end stands for a hidden row.
        QTest::newRow("BIOS information unreadable")
            << "KRV PCIe Quessa 120GB" << "1.0.2" << "9f0e"
            << R"([{"match": {"command": "0xB0", "feature": "0xD6"}, "times": "always",
                    "ataError": {"status": "0x51", "error": "0x04"}}])"
            << QString();
    }
    void pcieBiosRow() {
        QFETCH(QString, model);
        QFETCH(QString, version);
        QFETCH(QString, identifier);
        QFETCH(QString, faults);
        QFETCH(QString, shown);
        // The call replaces all four markers in one pass, so a percent sign in a value would not
        // be taken for a marker. %4 has no quotes around it because it receives a JSON array.
        const QString fleet = QStringLiteral(
            R"([{"path": "/dev/sda", "bus": "pcie-bridge", "family": "qx3", "model": "%1",
                 "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 1}]},
                 "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "%2", "biosIdentifier": "%3"},
                 "faults": %4}])").arg(model, version, identifier, faults);
        QVERIFY(guisim::installFleet(fleet.toStdString()));
        MainDialog w({"kestrum"}, &admin);
        QCOMPARE(items(w).size(), 1);
        // This holds for each row, the unreadable one too. A hidden row therefore comes from the
        // failed read and not from a bridge that was not recognised.
        QVERIFY(w.getDeviceController()->drive("/dev/sda").isPcieBridgeFamily1());
        select(w, 0);
        // The caption and its value must appear and vanish together.
        QCOMPARE(child(w, "lBIOSRev")->isVisible(), !shown.isNull());
        QCOMPARE(child(w, "lBIOSRevData")->isVisible(), !shown.isNull());
        if (!shown.isNull()) QCOMPARE(text(w, "lBIOSRevData"), shown);
    }

    void keyboardSelection() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        // Focus and key handling depend on the window being on screen, so the test waits for that
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* list = child<QListWidget>(w, "packageListvalues");
        list->setFocus();
        // With nothing selected the first Down selects the first drive, not the second.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(text(w, "lmodeldata"), model40("KRV SSD Vireo II 240GB"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(text(w, "lmodeldata"), QString::fromLatin1(kLongModel));
        QCOMPARE(paneButtons(w), kAllOn);
        // End goes to the last row, the drive behind the SAS bridge. The keyboard must fill the
        // same labels as a selection made in code.
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(text(w, "lBIOSRevData"), QStringLiteral("1.0.3"));
        QCOMPARE(QByteArray(w.getDriveList()->selectedDevicePath()), QByteArray("/dev/sdd"));
    }

    // Each drive is logged in map order with its model line, the SandForce warranty
    // and its IDENTIFY dump; the unsupported one too.
    void enumerationLog() {
        ksim::SimMachine* sim = guisim::installFleet(kFleet);
        QVERIFY(sim);
        MainDialog w({"kestrum"}, &admin);
        // Logging starts only after the constructor has enumerated, so the log holds just the
        // enumeration of the next line. Otherwise the counts below would double.
        setLogging(true, 0);
        w.on_btn_Drive_clicked();

        // The expected dump is built from the simulator's own block, independently of the code
        // that writes the log.
        uint8_t id[512];
        QVERIFY(sim->identify("/dev/sdb", id));
        QByteArray dump = "Identify Data Sector:\n";
        for (int word = 0; word < 256; ++word) {
            // Eight words go on a line, and the break comes before each group. Word 0 also gets
            // one, which leaves an empty line after the heading; the count of "\n\n" below relies
            // on it.
            if (word % 8 == 0) dump += '\n';
            // The shift binds tighter than the or, so the second byte of each pair becomes the
            // high one: the bytes 40 08 give "0840 ".
            dump += QString::asprintf("%04x ", id[2 * word] | id[2 * word + 1] << 8).toLatin1();
        }
        dump += "\n\n";
        const QByteArray log = logText();
        // The drive core's own lines of the enumeration come first.
        const qsizetype vireo = log.indexOf("KRV SSD Vireo II 240\nWarranty Period: 5 yr\n" + dump);
        QVERIFY2(vireo >= 0, log.constData());
        // The three listed drives and the unsupported one; the other maker's drive is not dumped.
        QCOMPARE(log.count("Identify Data Sector:\n\n"), 4);
        // Only the SandForce drive has a warranty line.
        QCOMPARE(log.count("Warranty Period:"), 1);
        // The model line holds the first 20 characters of the name. Here this leaves one trailing
        // space, while the 240GB name above loses its "GB".
        const qsizetype quill = log.indexOf("KRV SSD Quill 256GB \n");
        const qsizetype verin = log.indexOf("KRV VERIN SAS 800GB \n");
        const qsizetype tooNew = log.indexOf("KRV SSD Quill IV 1TB\n");
        // indexOf gives -1 for a text that is missing. As the first offset is known to be 0 or
        // more, the chain also proves that the other three were found.
        QVERIFY(vireo < quill && quill < verin && verin < tooNew);
    }

    // The note stays once shown, also when the drive has gone at the next visit.
    void unsupportedNoteStays() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        QVERIFY(child(w, "lupdate")->isVisible());
        QVERIFY(guisim::installFleet(R"([{"path": "/dev/sdb", "family": "qx2", "vendorData": "auto"}])"));
        // The slot is called directly, which enumerates again as a press of the button would.
        w.on_btn_Drive_clicked();
        QCOMPARE(items(w).size(), 1);
        QVERIFY(child(w, "lupdate")->isVisible());
    }

    void noSupportedDrives() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        // With a drive selected first, the buttons have to go back from all enabled to Drives
        // only.
        select(w, 0);
        QCOMPARE(paneButtons(w), kAllOn);

        QVERIFY(guisim::installFleet(R"([{"path": "/dev/sda", "family": "other"}])"));
        QTest::mouseClick(child<QPushButton>(w, "btn_Drive"), Qt::LeftButton);
        QCOMPARE(text(w, "lbl_mainstatus"), QStringLiteral("No Supported Drives Found"));
        QVERIFY(child(w, "lbl_mainstatus")->isVisible());
        QVERIFY(child(w, "DriveList")->isHidden());
        // Drives stays enabled, as it is the way to search again.
        QCOMPARE(paneButtons(w), kDrivesOnly);

        // Pressing Drives again finds the drives that came back.
        QVERIFY(guisim::installFleet(kFleet));
        QTest::mouseClick(child<QPushButton>(w, "btn_Drive"), Qt::LeftButton);
        QVERIFY(child(w, "DriveList")->isVisible());
        QVERIFY(child(w, "lbl_mainstatus")->isHidden());
        QCOMPARE(items(w).size(), 3);
    }

    // The enumeration blocks the GUI thread: the status line must be on screen before
    // the drives are listed, at start-up and on the Drives button.
    void statusPaintedBeforeEnumeration() {
        // Declared before the dialog so that it outlives it and can record from the constructor
        // on.
        PaintRecorder rec;
        QStringList atListing;
        bool exposed = false;
        guisim::Faults f;
        // Called by the simulated machine when the drives are listed. It copies what has been
        // painted up to then, so a status line painted only afterwards does not count.
        f.onListing = [&] {
            atListing = rec.painted;
            exposed = false;
            // The dialog is looked up among the top-level widgets because its constructor is still
            // running during the first listing, when w cannot be used yet.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<MainDialog*>(top) && top->isVisible()) exposed = true;
        };
        QVERIFY(guisim::installFleet(kFleet, f));
        // This has to come before the dialog is built, because the start-up enumeration happens
        // inside its constructor.
        qApp->installEventFilter(&rec);
        MainDialog w({"kestrum"}, &admin);
        // At start-up other texts may have been painted as well, so this only asks that the right
        // one is among them.
        QVERIFY(atListing.contains(QStringLiteral("Enumerating Drives")));
        QVERIFY(exposed);

        // Another pane is opened first, so that the button has to switch back from it while
        // enumerating.
        select(w, 0);
        QTest::mouseClick(child<QPushButton>(w, "btn_Tools"), Qt::LeftButton);
        // Only paints caused by the coming click may count, as the text from start-up is the same.
        rec.painted.clear();
        atListing.clear();
        QTest::mouseClick(child<QPushButton>(w, "btn_Drive"), Qt::LeftButton);
        qApp->removeEventFilter(&rec);
        // An exact match this time: one paint between the click and the listing, with this text.
        QCOMPARE(atListing, QStringList{QStringLiteral("Enumerating Drives")});
    }

    void paneSwitching() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        // The status and the shortcut below are given before Tools is opened; the controller must
        // then report both.
        w.setNetInitStatus(0);
        // The shortcut is sent to the window itself, and the Tools pane is expected to open in
        // MODE_PACKAGE because of it.
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        select(w, 1);
        auto click = [&](const char* b) { QTest::mouseClick(child<QPushButton>(w, b), Qt::LeftButton); };

        click("btn_Tools");
        QCOMPARE(openViews(w), QStringList{"tools_view"});
        QVERIFY(child(w, "tools_view")->isVisible());
        QVERIFY(child(w, "DriveList")->isHidden());
        // The panes are numbered 0 for Drives, 1 for Tools, 2 for Security and 3 for Details.
        QCOMPARE(w.getCurrentPane(), 1);
        const ToolsController* tools = w.getToolsController();
        QCOMPARE(QByteArray(tools->drive().getDevicePath()), QByteArray("/dev/sdc"));
        QCOMPARE(tools->mode(), MODE_PACKAGE);
        QCOMPARE(tools->netStatus(), 0);

        // Goes from one pane straight to the next, without Drives in between. The list with a
        // single name shows that the Tools view is gone and not just covered.
        click("btn_Security");
        QCOMPARE(openViews(w), QStringList{"security_view"});
        QCOMPARE(w.getCurrentPane(), 2);
        QCOMPARE(w.getSecurityController()->drive().getModelName(), QString::fromLatin1(kLongModel));

        click("btn_Details");
        QCOMPARE(openViews(w), QStringList{"details_view"});
        QCOMPARE(w.getCurrentPane(), 3);
        QVERIFY(child(w, "DriveList")->isHidden());

        click("btn_Drive");
        QCOMPARE(openViews(w), QStringList());
        QCOMPARE(w.getCurrentPane(), 0);
        QVERIFY(child(w, "DriveList")->isVisible());
        // The list was built afresh: nothing is selected, only Drives is enabled.
        QCOMPARE(items(w).size(), 3);
        QCOMPARE(paneButtons(w), kDrivesOnly);
    }

    // A selected drive that another drive replaced at its path, or that went away,
    // gives the Invalid Device box, the pane's log line and a fresh Drives pane; the
    // same drive plugged in again opens the pane.
    void stillPresentCheck_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QByteArray>("logLine");
        QTest::newRow("Tools") << "btn_Tools" << "tools_view" << QByteArray("Tools - Invalid drive: /dev/sdc\n");
        QTest::newRow("Security") << "btn_Security" << "security_view"
                                  << QByteArray("Security - Invalid drive: /dev/sdc\n");
        QTest::newRow("Details") << "btn_Details" << "details_view"
                                 << QByteArray("Details - Invalid drive: /dev/sdc\n");
    }
    void stillPresentCheck() {
        QFETCH(QString, button);
        QFETCH(QString, view);
        QFETCH(QByteArray, logLine);
        // The second drive is the one tested: %1 is its serial number and %2 its model. The line
        // break after the first drive matters, because the last step cuts the text there.
        const QString fleet = QString::fromLatin1(
            R"([{"path": "/dev/sdb", "family": "qx2", "vendorData": "auto", "serial": "KRVQ2OLD"},
                {"path": "/dev/sdc", "family": "qx2", "vendorData": "auto", "serial": "%1", "model": "%2"}])");
        QVERIFY(guisim::installFleet(fleet.arg("KRVQ2A", "KRV SSD Quill A").toStdString()));
        MainDialog w({"kestrum"}, &admin);
        // The buttons belong to the main window and stay through the pane changes, so the pointer
        // can be used for the whole test.
        auto* b = child<QPushButton>(w, button.toLatin1().constData());

        // Re-plugged: the same drive answers.
        select(w, 1);
        // Installed after the selection, so the record being checked was read from the earlier
        // machine.
        QVERIFY(guisim::installFleet(fleet.arg("KRVQ2A", "KRV SSD Quill A").toStdString()));
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(openViews(w), QStringList{view});

        // Replaced: another drive at the same path.
        child<QPushButton>(w, "btn_Drive")->click();
        // Going back to Drives rebuilt the list without a selection, so the drive is selected
        // again before it is replaced.
        select(w, 1);
        QVERIFY(guisim::installFleet(fleet.arg("KRVQ2B", "KRV SSD Quill B").toStdString()));
        // Switched on just before the click, so that the pane's line is the first one in the log,
        // as the check with startsWith needs.
        setLogging(true, 0);
        {
            // The watcher has to exist before the click, because the modal box holds up the call
            // that opens it. The braces limit its count to this one click.
            ModalWatcher box;
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(box.count, 1);
            QCOMPARE(box.title, QStringLiteral("Invalid Device"));
            QCOMPARE(box.text, QStringLiteral("Oops! This device appears to have gone away."));
            QCOMPARE(box.parent, nullptr);
        }
        QVERIFY2(logText().startsWith(logLine), logText().left(200).constData());
        QCOMPARE(openViews(w), QStringList());
        QCOMPARE(w.getCurrentPane(), 0);
        QVERIFY(child(w, "DriveList")->isVisible());
        // The new model name shows that the drives were enumerated again, and not that the old
        // list was shown once more.
        QCOMPARE(items(w).at(1), "Drive 01 - " + model40("KRV SSD Quill B"));

        // Gone.
        select(w, 1);
        // The first comma followed by a line break is the one between the two drives, since the
        // commas inside the first are followed by a space. Cutting there and adding "]" leaves a
        // valid array with only /dev/sdb.
        QVERIFY(guisim::installFleet((fleet.left(fleet.indexOf(QLatin1String(",\n"))) + "]").toStdString()));
        {
            ModalWatcher box;
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(box.count, 1);
        }
        QCOMPARE(openViews(w), QStringList());
        QCOMPARE(items(w).size(), 1);
    }

    // A selected path the last enumeration did not keep opens nothing and asks nothing.
    void selectedPathNotInMap() {
        QVERIFY(guisim::installFleet(kFleet));
        MainDialog w({"kestrum"}, &admin);
        // Selects /dev/sdb, which the next fleet no longer has. The path survives the new
        // enumeration, because clearing the list keeps it.
        select(w, 0);
        QVERIFY(guisim::installFleet(R"([{"path": "/dev/sdc", "family": "qx2", "vendorData": "auto"}])"));
        w.on_btn_Drive_clicked();
        ModalWatcher box;
        // The slot is called directly: with nothing selected the button is disabled and a mouse
        // click would not reach it.
        w.on_btn_Details_clicked();
        // Gives the event loop time to show a box that is opened late, so the zero below means
        // something.
        QTest::qWait(30);
        QCOMPARE(box.count, 0);
        QCOMPARE(openViews(w), QStringList());
        QCOMPARE(w.getCurrentPane(), 0);
    }

    void informativeText() {
        ModalWatcher box;
        QString informative;
        // The timer is set before the call that blocks and fires inside the box's own event loop,
        // where the box is the active modal widget. If none is found, the text stays empty and the
        // comparison fails.
        QTimer::singleShot(0, [&] {
            if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) informative = m->informativeText();
        });
        // A static call, so the message can be shown without any MainDialog.
        MainDialog::showInvalidDeviceMessage();
        QCOMPARE(box.count, 1);
        QCOMPARE(informative, QStringLiteral("Please ensure the device is connected and try again."));
    }
};

// The moc output included below belongs to the Q_OBJECT class of this source file and is needed
// for its slots to be found and run.
QTEST_MAIN(DriveListTest)
#include "DriveList_test.moc"
