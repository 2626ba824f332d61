// The main window on real widgets: form and edition, chords, tools mode, logging
// toggle, keys that must not close it, pane buttons around controller threads, the
// administrator check and the command-line server options.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <utility>

#include "AppConfig.h"
#include "MainDialog.h"
#include "libnet/LibNet.h"
#include "libnet/LibNetInternal.h"
#include "log/LogWriter.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"

namespace {

// Fixed time for the log writer, so whole log lines can be compared byte for byte: 5 March 2014,
// 14:03:07.250 gives the stamp "14:03:07.250" and matches the 03052014 in the log file name that
// readLog() opens.
QDateTime fixedClock() { return QDateTime(QDate(2014, 3, 5), QTime(14, 3, 7, 250)); }

// Answers for the administrator check. The dialog takes one of these functions as its second
// argument, so a case picks the privilege level itself and doesn't depend on the account that runs
// the tests.
bool admin() { return true; }
bool notAdmin() { return false; }

// The order matters twice: it is the expected order of the button group, and the order of the
// flags that paneButtonsEnabled() returns. In {false, false, true, false} the enabled one is
// btn_Drive.
const QStringList kPaneButtons{"btn_Details", "btn_Security", "btn_Drive", "btn_Tools"};
constexpr auto kChord = Qt::ControlModifier | Qt::ShiftModifier;

// Finds a descendant by object name and type. A missing name or a widget of another type ends the
// whole test program through qFatal, so callers use the result without a null check.
template <typename T = QWidget>
T* child(const QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

QString labelText(const QWidget& w, const char* name) { return child<QLabel>(w, name)->text(); }

// Geometry of every named widget as the form file gives it.
QHash<QString, QRect> formGeometry() {
    QFile f(QStringLiteral(KESTRUM_SOURCE_DIR "/app/MainDialog.ui"));
    if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read MainDialog.ui");
    QXmlStreamReader xml(&f);
    QHash<QString, QRect> out;
    // Stack of the names of the widget elements still open. Widgets nest in the form, so the last
    // entry is the innermost one, the owner of any geometry property met at that point.
    QStringList widgets;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("widget")) {
            widgets << xml.attributes().value("name").toString();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("widget")) {
            widgets.removeLast();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("property") &&
                   xml.attributes().value("name") == QLatin1String("geometry")) {
            // Filled in document order, which has to be x, y, width, height, because the element
            // names are not looked at.
            int v[4] = {};
            int i = 0;
            while (!(xml.isEndElement() && xml.name() == QLatin1String("rect"))) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() != QLatin1String("rect") && i < 4) {
                    // readElementText() consumes up to the closing tag of the number, so the next
                    // readNext() moves on to its sibling. The i < 4 test keeps a longer rect from
                    // writing past the array.
                    v[i++] = xml.readElementText().toInt();
                }
            }
            out.insert(widgets.last(), QRect(v[0], v[1], v[2], v[3]));
        }
    }
    return out;
}

// The name is relative, so it resolves inside the temporary directory that init() makes current.
// The file is opened without text translation, which keeps the \r\n endings visible, and
// "<missing>" tells an absent file from an empty one.
QByteArray readLog() {
    QFile f(QStringLiteral("Kestrum03052014.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Reads the enabled state of the pane buttons in kPaneButtons order, so that one comparison covers
// all of them and a failure can't hide behind an earlier one.
QList<bool> paneButtonsEnabled(const MainDialog& w) {
    QList<bool> out;
    for (const QString& name : kPaneButtons) out << w.findChild<QAbstractButton*>(name)->isEnabled();
    return out;
}

// Stands in for a pane controller that runs a worker.
class FakeController : public QObject {
    Q_OBJECT
signals:
    // Emitted by hand from the test. No real thread runs, and since sender and receiver live in
    // the same thread the connected slots have finished when emit returns.
    void threadStarted();
    void threadStopped();
};

}  // namespace

// Cases build their own dialog, but they share process-wide state: the current directory, the log
// clock, the logging switch and the simulated machine. Clock and machine are set once for the run,
// while init() and cleanup() give a fresh current directory to each test function and each data
// row. A case that changes the logging switch has to put it back itself.
class MainDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir* dir_ = nullptr;
    // Taken once before the first case, so cleanup() returns to the real starting directory and
    // not to an earlier temporary one.
    QString oldCwd_;

private slots:
    void initTestCase() {
        oldCwd_ = QDir::currentPath();
        setLogClock(&fixedClock);
        // The start-up enumeration must never reach real drives from here.
        kplatform::setMachine(ksim::makeNoDrivesMachine());
    }
    void cleanupTestCase() { setLogClock(nullptr); }

    // Runs before each test function and each data row. The warning filter is set here and not in
    // initTestCase() because Qt Test drops such filters when a test function ends.
    void init() {
        // A slot named on_<widget>_<signal> without its widget or signal is a bug.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        // The log file is opened by a relative name, so this keeps it out of the source or build
        // tree and makes sure no case sees the lines of another.
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup() {
        // Leave the directory before deleting it: some platforms refuse to remove the current
        // directory of a running process, and later relative paths would have nowhere to resolve.
        QDir::setCurrent(oldCwd_);
        delete dir_;
        dir_ = nullptr;
    }

    // Looks at the dialog as its constructor leaves it, without showing it. Visibility is
    // therefore checked with isHidden(), the widget's own flag; isVisible() would be false for
    // children of a window that was never shown.
    void formAndTitle() {
        MainDialog w({"kestrum"}, &admin);
        QCOMPARE(w.objectName(), QStringLiteral("MainDialog"));
        QCOMPARE(w.windowTitle(), QStringLiteral("PavonaKestrum v4.7.1.358"));
        QCOMPARE(w.size(), QSize(800, 575));
        QCOMPARE(w.minimumSize(), QSize(800, 575));
        // Minimum, maximum and actual size are all equal, which is what makes the window
        // impossible to resize.
        QCOMPARE(w.maximumSize(), QSize(800, 575));
        QCOMPARE(w.baseSize(), QSize(800, 575));
        QVERIFY(!w.windowIcon().isNull());

        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // The mask combines three hints, and the result is zero only if none of them is set.
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));

        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // Checked per colour group because a palette holds a separate brush for each; setting
            // one alone would make the background change when the window loses focus or is
            // disabled. The picture is 574 high, one less than the window.
            QCOMPARE(w.palette().brush(g, QPalette::Window).texture().size(), QSize(800, 574));
        }

        // The group holds the pane buttons in this order, and only they are in it.
        QStringList group;
        for (QAbstractButton* b : child<QPushButton>(w, "btn_Drive")->group()->buttons()) group << b->objectName();
        QCOMPARE(group, kPaneButtons);
        for (const QString& name : kPaneButtons) {
            auto* b = w.findChild<QPushButton*>(name);
            QVERIFY(b->isFlat());
            QVERIFY(!b->autoDefault());
            QCOMPARE(b->iconSize(), QSize(56, 68));
            QCOMPARE(b->styleSheet(), QStringLiteral("background-color: transparent;\nborder-color: transparent;"));
            // Own pictures for normal, on and disabled, not ones Qt derives from the normal one.
            for (auto [mode, state] : {std::pair{QIcon::Normal, QIcon::Off}, std::pair{QIcon::Normal, QIcon::On},
                                       std::pair{QIcon::Disabled, QIcon::Off}}) {
                // The name is passed as the message because the same check runs for four buttons,
                // and a bare failure would not say which one.
                QVERIFY2(b->icon().availableSizes(mode, state).contains(QSize(56, 68)), qPrintable(name));
            }
        }
        for (const char* name : {"helpButton", "settingsButton"}) {
            auto* b = child<QPushButton>(w, name);
            QVERIFY(b->isFlat());
            QCOMPARE(b->styleSheet(), QStringLiteral("background-color: transparent;\nborder-color: transparent;"));
        }
        QCOMPARE(child<QPushButton>(w, "helpButton")->iconSize(), QSize(30, 44));
        QCOMPARE(child<QPushButton>(w, "settingsButton")->iconSize(), QSize(30, 40));
        for (const char* name : {"lhelp", "lsettings"}) {
            QCOMPARE(child<QLabel>(w, name)->alignment(), Qt::AlignCenter);
        }
        for (const char* name : {"lModeLabel", "lLogEnabled"}) {
            QCOMPARE(child(w, name)->styleSheet(), QStringLiteral("color:rgb(255, 255, 255);"));
            QVERIFY(child(w, name)->font().bold() && child(w, name)->font().italic());
        }
        // Only btn_Drive starts enabled.
        QCOMPARE(paneButtonsEnabled(w), (QList<bool>{false, false, true, false}));

        QCOMPARE(labelText(w, "lupdate"), QStringLiteral("NOTE:  Unsupported drive(s) detected. Please update Kestrum."));
        QCOMPARE(labelText(w, "lLogEnabled"), QStringLiteral("Logging Enabled"));
        QCOMPARE(labelText(w, "lbl_proxy"), QStringLiteral("Using Proxy Server"));
        QVERIFY(child(w, "lupdate")->isHidden());
        QVERIFY(child(w, "lLogEnabled")->isHidden());
        QVERIFY(child(w, "lbl_proxy")->isHidden());
        QCOMPARE(labelText(w, "lModeLabel"), QString());
        QVERIFY(labelText(w, "label").isEmpty() && labelText(w, "lkrv").isEmpty());

        const QFont caption = child(w, "ldrives")->font();
        QCOMPARE(caption.family(), QStringLiteral("Sans Serif"));
        QCOMPARE(caption.pointSize(), 9);
        QVERIFY(caption.bold());
        QCOMPARE(child(w, "ltools")->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(159, 158, 158));
        QCOMPARE(child(w, "lhelp")->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(child(w, "lbl_proxy")->palette().color(QPalette::Active, QPalette::WindowText), QColor(240, 240, 240));
        QCOMPARE(child(w, "lbl_proxy")->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(120, 120, 120));
    }

    // The constructor moves some widgets away from where the form puts them. The expected places
    // are worked out from the form file itself, so moving a widget in the form doesn't break this
    // case as long as the offsets stay. Both pos() and the form give coordinates relative to the
    // parent widget.
    void editionAdjustments() {
        MainDialog w({"kestrum"}, &admin);
        const QHash<QString, QRect> form = formGeometry();
        auto pos = [&](const char* name) { return child(w, name)->pos(); };
        auto formPos = [&](const char* name) { return form.value(QString::fromLatin1(name)).topLeft(); };
        // QHash::value() gives an empty rectangle for an unknown name, so a name missing from the
        // form would look like position (0, 0). This catches a form that was not parsed as
        // expected.
        QVERIFY(form.contains("settingsButton") && form.contains("lbl_eula"));

        // The two small buttons get a shifted x but a fixed y of 20, whatever y the form has. The
        // pane buttons below keep their x and move down by 20 from the form's y.
        QCOMPARE(pos("settingsButton"), QPoint(formPos("settingsButton").x() + 20, 20));
        QCOMPARE(pos("helpButton"), QPoint(formPos("helpButton").x() - 7, 20));
        for (const char* b : {"btn_Details", "btn_Security", "btn_Drive", "btn_Tools"}) {
            QCOMPARE(pos(b), formPos(b) + QPoint(0, 20));
        }
        QCOMPARE(pos("lbl_eula"), formPos("lbl_eula") - QPoint(0, 5));
        for (const char* c : {"lhelp", "lsettings", "ldrives", "ltools", "lsecurity", "ldetails"}) {
            // The captions exist in the form but must carry no text once the dialog is built.
            QVERIFY2(labelText(w, c).isEmpty(), c);
        }
        const QString eula = labelText(w, "lbl_eula");
        QVERIFY(eula.contains(QStringLiteral(">EULA<")));
        QVERIFY(!eula.contains(QStringLiteral("KRV")));
    }

    // Modes 0 to 3 have their own names. Values just outside, 4 and -1, must fall back to
    // "Normal".
    void toolsModeName_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "Normal";
        QTest::newRow("1") << 1 << "Test";
        QTest::newRow("2") << 2 << "Package";
        QTest::newRow("3") << 3 << "Raw";
        QTest::newRow("4") << 4 << "Normal";
        QTest::newRow("-1") << -1 << "Normal";
    }
    void toolsModeName() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        // The leading :: is needed: inside the class the plain name means this test slot, which
        // hides the free function.
        QCOMPARE(QString::fromLatin1(::toolsModeName(static_cast<toolsMode_t>(mode))), name);
    }

    // Columns are the letters pressed with Ctrl+Shift, the mode after the last one, the label text
    // then shown, and the modes signalled along the way. Pressing the letter of the current mode
    // goes back to normal, and normal mode shows an empty label.
    void chords_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QList<int>>("emitted");
        QTest::newRow("T") << QList<int>{Qt::Key_T} << int(MODE_TEST) << "Test mode" << QList<int>{MODE_TEST};
        QTest::newRow("T T") << QList<int>{Qt::Key_T, Qt::Key_T} << int(MODE_NORMAL) << ""
                             << QList<int>{MODE_TEST, MODE_NORMAL};
        // Going from one mode to another is a single step: the signals are test, then package,
        // with no normal in between.
        QTest::newRow("T P") << QList<int>{Qt::Key_T, Qt::Key_P} << int(MODE_PACKAGE) << "Package mode"
                             << QList<int>{MODE_TEST, MODE_PACKAGE};
        QTest::newRow("R") << QList<int>{Qt::Key_R} << int(MODE_RAW) << "Raw mode" << QList<int>{MODE_RAW};
        // P selects package, the first R switches to raw, and the second R finds raw already
        // active and returns to normal, so three keys give three signals.
        QTest::newRow("P R R") << QList<int>{Qt::Key_P, Qt::Key_R, Qt::Key_R} << int(MODE_NORMAL) << ""
                               << QList<int>{MODE_PACKAGE, MODE_RAW, MODE_NORMAL};
        // An unassigned letter must neither change the mode nor emit a signal.
        QTest::newRow("other letter") << QList<int>{Qt::Key_X} << int(MODE_NORMAL) << "" << QList<int>{};
    }
    void chords() {
        QFETCH(QList<int>, keys);
        QFETCH(int, mode);
        QFETCH(QString, label);
        QFETCH(QList<int>, emitted);
        MainDialog w({"kestrum"}, &admin);
        QSignalSpy spy(&w, &MainDialog::toolsModeChanged);
        for (int k : keys) QTest::keyClick(&w, Qt::Key(k), kChord);
        QCOMPARE(int(w.getToolsMode()), mode);
        QCOMPARE(labelText(w, "lModeLabel"), label);
        QList<int> got;
        // The enum is unpacked from the signal's QVariant and turned into int, so the list can be
        // compared with the data column and printed on failure.
        for (const QList<QVariant>& args : spy) got << int(args.at(0).value<toolsMode_t>());
        QCOMPARE(got, emitted);
    }

    void chordNeedsBothModifiers() {
        MainDialog w({"kestrum"}, &admin);
        // Shown because the last part of the case gives a button the focus, which needs a window
        // on screen.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy spy(&w, &MainDialog::toolsModeChanged);
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_T, Qt::ShiftModifier);
        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!w.isLoggingEnabled());
        // A chord typed while a pane button has the focus still reaches the window.
        auto* drive = child<QPushButton>(w, "btn_Drive");
        drive->setFocus();
        // The key goes to the button, not to the window, so this passes only if the dialog also
        // gets chords aimed at a child.
        QTest::keyClick(drive, Qt::Key_T, kChord);
        QCOMPARE(w.getToolsMode(), MODE_TEST);
    }

    // Follows one file through off, on and off again. Switching on writes two lines, the notice
    // and the versions; switching off writes its notice before output stops.
    void loggingToggle() {
        MainDialog w({"kestrum"}, &admin);
        QVERIFY(!w.isLoggingEnabled());
        QTest::keyClick(&w, Qt::Key_T, kChord);  // level 3: never in the file
        QVERIFY(!QFile::exists("Kestrum03052014.log"));

        QTest::keyClick(&w, Qt::Key_L, kChord);
        QVERIFY(w.isLoggingEnabled());
        QVERIFY(child(w, "lLogEnabled")->isVisibleTo(&w));
        QCOMPARE(readLog(), QByteArray("14:03:07.250 Enable logging.\r\n14:03:07.250 4.7.1.358/0.16.667/1.11.183\r\n"));

        QTest::keyClick(&w, Qt::Key_L, kChord);
        QVERIFY(!w.isLoggingEnabled());
        QVERIFY(child(w, "lLogEnabled")->isHidden());
        // Sent after logging is off, so the file must still end with the "Disable logging." line.
        logMessage(0, "after\n");
        QCOMPARE(readLog(), QByteArray("14:03:07.250 Enable logging.\r\n14:03:07.250 4.7.1.358/0.16.667/1.11.183\r\n"
                                       "14:03:07.250 Disable logging.\r\n"));
    }

    // The mode change is a trace line: seen once the level filter lets level 3 through.
    void modeChangeIsTraced() {
        MainDialog w({"kestrum"}, &admin);
        // Calls the log writer directly because the L chord would add its own "Enable logging."
        // lines, and the expected text below holds only the two mode changes.
        setLogging(true, 3);
        QTest::keyClick(&w, Qt::Key_P, kChord);
        QTest::keyClick(&w, Qt::Key_P, kChord);
        // The switch belongs to the log writer and not to this dialog, so it would otherwise stay
        // on for the cases that follow.
        setLogging(false, 0);
        QCOMPARE(readLog(), QByteArray("14:03:07.250 Mode changed to: Package\r\n14:03:07.250 Mode changed to: Normal\r\n"));
    }

    // By default a QDialog rejects itself on Escape, and Return or Enter clicks its default
    // button. The rows try these keys on the window and on a focused button, since the path of the
    // event differs.
    void keysDoNotCloseWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("onButton");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << false;
        QTest::newRow("Escape on focused button") << int(Qt::Key_Escape) << true;
        QTest::newRow("Return on focused button") << int(Qt::Key_Return) << true;
    }
    void keysDoNotCloseWindow() {
        QFETCH(int, key);
        QFETCH(bool, onButton);
        MainDialog w({"kestrum"}, &admin);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy rejected(&w, &QDialog::rejected);
        QSignalSpy accepted(&w, &QDialog::accepted);
        QWidget* target = &w;
        if (onButton) {
            target = child(w, "btn_Drive");
            target->setFocus();
        }
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(w.isVisible());
        // Both signals are counted because a dialog can end either way; a zero sum means that
        // neither fired.
        QCOMPARE(rejected.count() + accepted.count(), 0);
    }

    // Stopping does not restore the mix from before the operation. With only btn_Drive enabled at
    // first, start gives four disabled buttons and stop gives four enabled ones.
    void paneButtonsFollowControllerThreads() {
        MainDialog w({"kestrum"}, &admin);
        FakeController ctrl;
        QObject::connect(&ctrl, &FakeController::threadStarted, &w, &MainDialog::ctrlThreadStarted);
        QObject::connect(&ctrl, &FakeController::threadStopped, &w, &MainDialog::ctrlThreadStopped);
        auto* help = child<QPushButton>(w, "helpButton");
        auto* settings = child<QPushButton>(w, "settingsButton");

        // Mixed states before the operation (only Drives enabled at start).
        QCOMPARE(paneButtonsEnabled(w), (QList<bool>{false, false, true, false}));
        emit ctrl.threadStarted();
        QCOMPARE(paneButtonsEnabled(w), (QList<bool>{false, false, false, false}));
        QVERIFY(help->isEnabled() && settings->isEnabled());
        emit ctrl.threadStopped();
        QCOMPARE(paneButtonsEnabled(w), (QList<bool>{true, true, true, true}));

        // Disabled first on purpose: if enableAllButtons() reached beyond the pane buttons, it
        // would switch this one back on and the check would fail.
        help->setEnabled(false);
        w.disableAllButtons();
        w.enableAllButtons();
        QVERIFY(!help->isEnabled());  // never touched by the pane-button slots
    }

    void proxyStatus() {
        MainDialog w({"kestrum"}, &admin);
        w.showProxyStatus(true);
        // isVisibleTo() asks whether the label would show if the window did, which works here
        // although the window is never shown.
        QVERIFY(child(w, "lbl_proxy")->isVisibleTo(&w));
        w.showProxyStatus(false);
        QVERIFY(child(w, "lbl_proxy")->isHidden());
    }

    // State after a full start with the administrator check passed. The network status starts at
    // 2, and the setter must replace it with whatever it is given, here 0.
    void administratorStart() {
        MainDialog w({"kestrum"}, &admin);
        QVERIFY(w.isInitialized());
        QCOMPARE(w.getCurrentPane(), 0);
        QCOMPARE(w.getNetInitStatus(), 2);
        w.setNetInitStatus(0);
        QCOMPARE(w.getNetInitStatus(), 0);
        QCOMPARE(w.userAgentPrefix(), QByteArray("kestrum/4.7.1.358 ssdcore/0.16.667"));
        // The machine without drives: the enumeration found nothing.
        QCOMPARE(labelText(w, "lbl_mainstatus"), QStringLiteral("No Supported Drives Found"));
    }

    void nonAdministratorStart() {
        // A server option is passed on purpose. Its host must not turn up in serverHost(), which
        // shows that a failed administrator check ends the start before the options are read.
        MainDialog w({"kestrum", "--server", "mirror.example"}, &notAdmin);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.isInitialized());
        // Unlike a normal start, btn_Drive is disabled too.
        QCOMPARE(paneButtonsEnabled(w), (QList<bool>{false, false, false, false}));
        QCOMPARE(labelText(w, "lbl_mainstatus"), QStringLiteral("This program must be run as administrator."));
        QVERIFY(child(w, "lbl_mainstatus")->isVisible());
        // The sequence ended before the options: nothing chosen, nothing prepared.
        QVERIFY(w.serverHost().isNull());
        QVERIFY(w.userAgentPrefix().isEmpty());
        // Help, settings and the licence link stay usable; chords still work.
        QVERIFY(child(w, "helpButton")->isEnabled());
        QVERIFY(child(w, "settingsButton")->isEnabled());
        QVERIFY(child(w, "lbl_eula")->isEnabled());
        QTest::keyClick(&w, Qt::Key_R, kChord);
        QCOMPARE(w.getToolsMode(), MODE_RAW);
    }

    // Only the first argument after the program name counts, and its case matters. "--internal"
    // selects the internal host and "--server" takes the argument after it. Anything else,
    // including "--server" with no value, leaves the host null, so "-v --internal" still means the
    // default server.
    void serverOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("host");  // null: the default server
        const QByteArray internal(LibNet_internalServerHost());
        QTest::newRow("none") << QStringList{} << QByteArray();
        QTest::newRow("--internal") << QStringList{"--internal"} << internal;
        QTest::newRow("--server host") << QStringList{"--server", "10.1.2.3:8080"} << QByteArray("10.1.2.3:8080");
        QTest::newRow("--server without value") << QStringList{"--server"} << QByteArray();
        QTest::newRow("--INTERNAL") << QStringList{"--INTERNAL"} << QByteArray();
        QTest::newRow("--Server host") << QStringList{"--Server", "h.example"} << QByteArray();
        QTest::newRow("--internal second") << QStringList{"-v", "--internal"} << QByteArray();
        QTest::newRow("--server second") << QStringList{"-v", "--server", "h.example"} << QByteArray();
        // With both options given, the first one wins; the next row checks the same pair the other
        // way round.
        QTest::newRow("--internal then --server") << QStringList{"--internal", "--server", "h.example"} << internal;
        QTest::newRow("--server then --internal") << QStringList{"--server", "h.example", "--internal"}
                                                  << QByteArray("h.example");
    }
    void serverOptions() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, host);
        // An empty internal host would make the "--internal" rows prove nothing, so that is ruled
        // out first.
        QVERIFY(!QByteArray(LibNet_internalServerHost()).isEmpty());
        MainDialog w(QStringList{"kestrum"} + args, &admin);
        // Compared apart from the value because QByteArray treats null and empty as equal, while
        // here null has a meaning of its own: use the default server.
        QCOMPARE(w.serverHost().isNull(), host.isNull());
        QCOMPARE(w.serverHost(), host);
        QCOMPARE(w.userAgentPrefix(), QByteArray("kestrum/4.7.1.358 ssdcore/0.16.667"));
        // The network client got the same values.
        QVERIFY(LibNet_init(nullptr) == 0);
        {
            // Built with the network client already initialised. The inner scope destroys this
            // dialog before LibNet_cleanup() runs.
            MainDialog again(QStringList{"kestrum"} + args, &admin);
            const LibNetSettings* net = libnet_detail::settings();
            QVERIFY(net != nullptr);
            // The dialog reports a null host for the default server, but the client must hold a
            // real name, so null is mapped to the public host here.
            QCOMPARE(QByteArray(net->serverHost), host.isNull() ? QByteArray(LibNet_publicServerHost()) : host);
            // The client's copy ends in a space that userAgentPrefix() does not have.
            QCOMPARE(QByteArray(net->userAgentPrefix), QByteArray("kestrum/4.7.1.358 ssdcore/0.16.667 "));
        }
        LibNet_cleanup(nullptr);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT classes are declared in this .cpp and not in a header.
QTEST_MAIN(MainDialogTest)
#include "MainDialog_test.moc"
