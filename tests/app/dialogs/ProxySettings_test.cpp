// The proxy settings dialog on real widgets: the settings file, the environment
// hand-off and the checks of the OK button.
#include "dialogs/ProxySettings.h"

#include "log/LogWriter.h"
#include "modal_watcher.h"
#include "tests/app/gui_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ktest::captureLog;
// The support's capture, one "level text" string a line.
QStringList logLines() { return guilog::lines(QStringLiteral(" ")); }

// The order is part of the tests: environment() lists the variables in this sequence, and stale(),
// inUse() and kRemoved must spell out the same one for their lists to compare equal.
const char* const kVars[] = {"ProxyAddr", "ProxyPort", "ProxyType", "UseProxy"};

// The four variables as "name=value" lines, "name unset" for a missing one.
QStringList environment() {
    // An unset variable and one set to an empty string give different lines, "UseProxy unset"
    // against "UseProxy=", so a test can insist on real removal.
    QStringList out;
    for (const char* name : kVars)
        out << (qEnvironmentVariableIsSet(name) ? QString("%1=%2").arg(name, qEnvironmentVariable(name))
                                                : QString("%1 unset").arg(name));
    return out;
}

// What environment() returns when nothing has touched the variables since setStaleEnvironment().
// It separates "left alone" from "removed", which look the same if the variables start out unset.
QStringList stale() {
    return {"ProxyAddr=stale", "ProxyPort=stale", "ProxyType=stale", "UseProxy=stale"};
}

// Call it after building the dialog, because the constructor loads the settings and may change the
// variables itself.
void setStaleEnvironment() {
    for (const char* name : kVars)
        qputenv(name, "stale");
}

QStringList inUse(const QString& addr, const QString& port, const QString& type) {
    return {"ProxyAddr=" + addr, "ProxyPort=" + port, "ProxyType=" + type, "UseProxy=TRUE"};
}

// Also used by loadSettings() to work out whether a row expects the check box to be ticked.
const QStringList kRemoved = {"ProxyAddr unset", "ProxyPort unset", "ProxyType unset", "UseProxy unset"};

}  // namespace

// Drives ProxySettings through its real widgets and checks four results against each other: the
// fields, the settings file, the environment variables and the UpdateUi signal. init() gives each
// test an empty path and unset variables. A test then usually prepares the file, builds the
// dialog, which loads it at once, and acts on it. Where a message box is expected or must not
// appear, a ModalWatcher is set up before the click.
class ProxySettingsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_{"/tmp/kestrum-proxy-test-XXXXXX"};
    QString file_;

    void writeFile(const QByteArray& content, mode_t mode = 0600) {
        // Removing the old entry first means the content goes into a new regular file, not through
        // a leftover symlink or into a file with another mode.
        QFile::remove(file_);
        QFile f(file_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // The mode is set explicitly because the umask limits what creating a file can grant: with
        // a umask of 022, a request for 0666 would end up as 0644 and the world-writable case
        // would not be tested.
        QCOMPARE(::chmod(QFile::encodeName(file_).constData(), mode), 0);
    }

    QByteArray readFile() {
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static QLineEdit* address(ProxySettings& d) { return d.findChild<QLineEdit*>("lineAddress"); }
    static QLineEdit* port(ProxySettings& d) { return d.findChild<QLineEdit*>("linePort"); }
    static QComboBox* type(ProxySettings& d) { return d.findChild<QComboBox*>("comboType"); }
    static QCheckBox* useProxy(ProxySettings& d) { return d.findChild<QCheckBox*>("useProxy"); }
    // The object names differ from the captions: "btnSave" is the button labelled OK and
    // "btnClear" the one labelled Cancel.
    static QPushButton* button(ProxySettings& d, const char* name) { return d.findChild<QPushButton*>(name); }

    static void clickCheckBox(QCheckBox* box) {
        // Hits the indicator at the left; the centre of the widget may lie outside the area that
        // reacts to clicks.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    // Every field widget follows the check box.
    static void verifyFieldsEnabled(ProxySettings& d, bool enabled) {
        // The three captions are checked along with their input widgets. The null test in the loop
        // turns a renamed widget into a failure that gives its name instead of a crash.
        for (const char* name : {"lAddress", "lineAddress", "lPort", "linePort", "lType", "comboType"}) {
            auto* w = d.findChild<QWidget*>(name);
            QVERIFY2(w && w->isEnabled() == enabled, name);
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
        file_ = tmp_.path() + "/ToolProxy.txt";
        // Makes sure the dialog really uses the temporary directory before any test writes or
        // deletes there. If this fails, QtTest runs none of the tests.
        QCOMPARE(ProxySettings::settingsFilePath(), file_);
    }

    void init() {
        // Two calls are needed because QFile::remove() does not delete directories, and some tests
        // put a directory at this path. Whichever call does not apply simply fails, and its result
        // is ignored.
        QFile::remove(file_);
        ::rmdir(QFile::encodeName(file_).constData());
        for (const char* name : kVars)
            qunsetenv(name);
    }

    void formAndConstruction() {
        writeFile("proxy.lan#3128#socks#TRUE");
        ProxySettings d;
        QCOMPARE(d.windowTitle(), QString("Settings"));
        QCOMPARE(d.minimumSize(), QSize(440, 240));
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        QCOMPARE(d.maximumSize(), QSize(440, 240));
        auto* tabs = d.findChild<QTabWidget*>("proxyTab");
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QString("Proxy Server"));
        QStringList items;
        for (int i = 0; i < type(d)->count(); ++i)
            items << type(d)->itemText(i);
        // Other tests select types by index, so this order matters to them: 0 is http, 1 ftp, 2
        // secure and 3 socks.
        QCOMPARE(items, QStringList({"http", "ftp", "secure", "socks"}));
        QCOMPARE(button(d, "btnSave")->text(), QString("OK"));
        QCOMPARE(button(d, "btnClear")->text(), QString("Cancel"));
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // The file has the proxy in use, so the address field is enabled and able to take the
        // focus.
        QCOMPARE(d.focusWidget(), address(d));
        // The constructor loads the file, so the environment carries the proxy at once.
        QCOMPARE(address(d)->text(), QString("proxy.lan"));
        QCOMPARE(type(d)->currentIndex(), 3);
        QCOMPARE(environment(), inUse("proxy.lan", "3128", "socks"));
    }

    void withoutFileFieldsFollowUncheckedBox() {
        ProxySettings d;
        QVERIFY(!useProxy(d)->isChecked());
        verifyFieldsEnabled(d, false);
        QCOMPARE(environment(), kRemoved);
    }

    // The combo's starting index differs from the expected one where the type should be
    // recognised, and equals it where the type should leave the combo alone. The last field must
    // be exactly TRUE for the proxy to count as in use, but address and port are filled in either
    // way.
    void loadSettings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("comboBefore");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("portText");
        QTest::addColumn<int>("comboAfter");
        QTest::addColumn<QStringList>("env");

        QTest::newRow("in use") << QByteArray("proxy.lan#3128#secure#TRUE") << 0 << true << "proxy.lan" << "3128"
                                << 2 << inUse("proxy.lan", "3128", "secure");
        QTest::newRow("not in use") << QByteArray("proxy.lan#3128#ftp#FALSE") << 0 << false << "proxy.lan"
                                    << "3128" << 1 << kRemoved;
        QTest::newRow("lower-case true is not in use")
            << QByteArray("proxy.lan#3128#http#true") << 3 << false << "proxy.lan" << "3128" << 0 << kRemoved;
        // The combo stays at index 2, "secure", while ProxyType receives "gopher": the variable
        // takes the text from the file, not the combo's selection.
        QTest::newRow("unknown type keeps the combo")
            << QByteArray("proxy.lan#3128#gopher#TRUE") << 2 << true << "proxy.lan" << "3128" << 2
            << inUse("proxy.lan", "3128", "gopher");
        QTest::newRow("type compared case-sensitively")
            << QByteArray("proxy.lan#3128#SOCKS#FALSE") << 1 << false << "proxy.lan" << "3128" << 1 << kRemoved;
        QTest::newRow("two fields") << QByteArray("proxy.lan#8080") << 2 << false << "proxy.lan" << "8080" << 2
                                    << kRemoved;
        // Fields missing from the file are emptied, not kept: the port goes from "1" to "".
        QTest::newRow("one field") << QByteArray("proxy.lan") << 1 << false << "proxy.lan" << "" << 1 << kRemoved;
        QTest::newRow("empty file") << QByteArray("") << 1 << false << "" << "" << 1 << kRemoved;
        // Line breaks are dropped before splitting, so "31\n28" becomes port 3128 and "TR\r\nUE"
        // becomes TRUE.
        QTest::newRow("lines are joined") << QByteArray("proxy.lan#31\n28#http#TR\r\nUE\n") << 3 << true
                                          << "proxy.lan" << "3128" << 0 << inUse("proxy.lan", "3128", "http");
        // The content is split at every "#", so the flag is the fourth part, "TRUE", and the
        // fifth, "x", is ignored.
        QTest::newRow("flag with trailing text") << QByteArray("p#1#http#TRUE#x") << 0 << true << "p" << "1" << 0
                                                 << inUse("p", "1", "http");
    }

    void loadSettings() {
        QFETCH(QByteArray, content);
        QFETCH(int, comboBefore);
        QFETCH(bool, result);
        QFETCH(QString, addr);
        QFETCH(QString, portText);
        QFETCH(int, comboAfter);
        QFETCH(QStringList, env);

        // Built before the file exists, so the constructor cannot load the row's content and the
        // values seen later come from the explicit loadSettings() call.
        ProxySettings d;  // no file yet
        address(d)->setText("before");
        port(d)->setText("1");
        type(d)->setCurrentIndex(comboBefore);
        writeFile(content);
        // With every variable holding "stale", a row that expects removal fails if loadSettings()
        // merely leaves them as they were.
        setStaleEnvironment();

        QCOMPARE(d.loadSettings(), result);
        QCOMPARE(address(d)->text(), addr);
        QCOMPARE(port(d)->text(), portText);
        QCOMPARE(type(d)->currentIndex(), comboAfter);
        const bool checked = env != kRemoved;
        QCOMPARE(useProxy(d)->isChecked(), checked);
        verifyFieldsEnabled(d, checked);
        QCOMPARE(environment(), env);
    }

    // A file this user does not own alone is not read: another local user could
    // otherwise choose the proxy that firmware is downloaded through.
    void untrustedFileIsIgnored_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("world-writable") << "0666";
        QTest::newRow("group-writable") << "0620";
        QTest::newRow("symlink") << "symlink";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("directory") << "directory";
        QTest::newRow("other owner") << "owner";
    }

    void untrustedFileIsIgnored() {
        QFETCH(QString, kind);
        const QByteArray good = "evil.example#8080#http#TRUE";
        const QByteArray path = QFile::encodeName(file_);
        if (kind == "0666") {
            writeFile(good, 0666);
        } else if (kind == "0620") {
            writeFile(good, 0620);
        } else if (kind == "symlink") {
            QFile target(tmp_.path() + "/target.txt");
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(good);
            target.close();
            // The link is refused for being a link; its target is an ordinary file with valid
            // content, created by the same user.
            QVERIFY(QFile::link(target.fileName(), file_));
        } else if (kind == "fifo") {
            // A plain open for reading would wait here for a writer, so a loader that opened the
            // path without care would hang the test.
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == "directory") {
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
        } else if (kind == "owner") {
            if (geteuid() != 0)
                QSKIP("changing a file's owner needs root");
            // Mode 0644 gives write access to the owner alone, which leaves the foreign owner as
            // the one reason to refuse the file.
            writeFile(good, 0644);
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }

        ProxySettings d;
        address(d)->setText("kept");
        setStaleEnvironment();
        // Capturing starts after construction, so anything logged by the constructor's own load is
        // not counted and a single line is expected.
        ktest::clearLog();
        logCallback = &captureLog;
        const bool loaded = d.loadSettings();
        // Reset before the checks, since a failing QCOMPARE returns at once and would leave the
        // capture installed for later tests.
        logCallback = nullptr;
        QCOMPARE(loaded, false);
        QCOMPARE(address(d)->text(), QString("kept"));
        QVERIFY(!useProxy(d)->isChecked());
        // An ignored file leaves the variables untouched, unlike an empty but accepted file, which
        // removes them.
        QCOMPARE(environment(), stale());
        // A planted file is worth a line in a support log; a missing one is not.
        const QStringList expected = kind == "missing"
            ? QStringList()
            : QStringList{"0 ProxySettings::loadSettings: Ignoring " + file_ + ": not a private file of this user.\n"};
        QCOMPARE(logLines(), expected);
        // saveThatCannotWriteKeepsDialogOpen() expects no files at all in this directory, so the
        // link's target must not stay behind.
        QFile::remove(tmp_.path() + "/target.txt");
        QFile::remove(file_);
    }

    void saveWithMissingAddressOrPortIsRefused_data() {
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("portText");
        QTest::newRow("port empty") << "proxy.lan" << "";
        QTest::newRow("address empty") << "" << "3128";
        QTest::newRow("both empty") << "" << "";
    }

    void saveWithMissingAddressOrPortIsRefused() {
        QFETCH(QString, addr);
        QFETCH(QString, portText);
        const QByteArray before = "old.lan#80#ftp#FALSE";
        writeFile(before);
        ProxySettings d;
        d.show();
        // The file says FALSE, so one click ticks the box. The address and port rows are all tried
        // with the proxy switched on.
        clickCheckBox(useProxy(d));
        QVERIFY(useProxy(d)->isChecked());
        address(d)->setText(addr);
        port(d)->setText(portText);
        QSignalSpy updates(&d, &ProxySettings::UpdateUi);
        setStaleEnvironment();

        // Must exist before the click, because the message box is modal and the click returns only
        // once the box is gone.
        ModalWatcher box;
        QTest::mouseClick(button(d, "btnSave"), Qt::LeftButton);
        QCOMPARE(box.count, 1);
        QCOMPARE(box.title, QString("Proxy Settings"));
        QCOMPARE(box.text, QString("Please Enter Address and Port"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.parent, &d);
        QCOMPARE(readFile(), before);
        QCOMPARE(updates.count(), 0);
        QVERIFY(d.isVisible());
        // The refusal comes before any side effect: the file, the signal and the variables are all
        // as they were.
        QCOMPARE(environment(), stale());
    }

    void saveUncheckedWritesFalseAndRemovesVariables() {
        writeFile("proxy.lan#3128#http#TRUE");
        ProxySettings d;
        QCOMPARE(environment(), inUse("proxy.lan", "3128", "http"));
        d.show();
        clickCheckBox(useProxy(d));
        QVERIFY(!useProxy(d)->isChecked());
        verifyFieldsEnabled(d, false);
        // The combo is disabled by now, but code can still change it. The new type is saved with
        // the address and port, so switching the proxy off does not lose its details.
        type(d)->setCurrentIndex(2);
        QSignalSpy updates(&d, &ProxySettings::UpdateUi);

        ModalWatcher box;
        QTest::mouseClick(button(d, "btnSave"), Qt::LeftButton);
        QCOMPARE(box.count, 0);
        QCOMPARE(readFile(), QByteArray("proxy.lan#3128#secure#FALSE"));
        QCOMPARE(environment(), kRemoved);
        QCOMPARE(updates.count(), 1);
        // The signal's first argument tells the receiver whether the proxy is in use.
        QCOMPARE(updates.at(0).at(0).toBool(), false);
        QVERIFY(!d.isVisible());
    }

    void saveCheckedWritesTrueAndSetsVariables() {
        // A file left writable by others is replaced by a private one.
        writeFile("x#1#http#FALSE", 0666);
        // The constructor ignores the world-writable file, so the fields start empty and the box
        // unticked. The click therefore ticks it, and the typed text is not appended to "x" and
        // "1".
        ProxySettings d;
        d.show();
        clickCheckBox(useProxy(d));
        verifyFieldsEnabled(d, true);
        QTest::keyClicks(address(d), "proxy.lan");
        QTest::keyClicks(port(d), "3128");
        type(d)->setCurrentIndex(3);
        QSignalSpy updates(&d, &ProxySettings::UpdateUi);

        ModalWatcher box;
        QTest::mouseClick(button(d, "btnSave"), Qt::LeftButton);
        QCOMPARE(box.count, 0);
        QCOMPARE(readFile(), QByteArray("proxy.lan#3128#socks#TRUE"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file_).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permission and special bits, so the
        // result must be exactly 0600.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(environment(), inUse("proxy.lan", "3128", "socks"));
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.at(0).at(0).toBool(), true);
        QVERIFY(!d.isVisible());

        // What was saved is what the next start reads.
        for (const char* name : kVars)
            qunsetenv(name);
        // The variables were just cleared, so the values compared below must have been read from
        // the saved file.
        ProxySettings next;
        QCOMPARE(next.loadSettings(), true);
        QCOMPARE(environment(), inUse("proxy.lan", "3128", "socks"));
    }

    void saveThatCannotWriteKeepsDialogOpen() {
        // A directory at the settings path makes the write fail, even for root. Address and port
        // are filled in below so that the save gets past the check for missing values.
        QCOMPARE(::mkdir(QFile::encodeName(file_).constData(), 0700), 0);
        ProxySettings d;
        d.show();
        clickCheckBox(useProxy(d));
        address(d)->setText("proxy.lan");
        port(d)->setText("3128");
        QSignalSpy updates(&d, &ProxySettings::UpdateUi);

        ModalWatcher box;
        QTest::mouseClick(button(d, "btnSave"), Qt::LeftButton);
        QCOMPARE(box.count, 1);
        QCOMPARE(box.title, QString("Proxy Settings"));
        QCOMPARE(box.text, QString("Error Saving Proxy Settings file"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(d.isVisible());
        QCOMPARE(updates.count(), 1);  // announced before the write
        QCOMPARE(environment(), kRemoved);
        // No temporary file is left behind.
        QCOMPARE(QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void typedInputIsFiltered_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("port digits") << "linePort" << "8080" << "8080";
        QTest::newRow("port letters refused") << "linePort" << "abc" << "";
        QTest::newRow("port mixed") << "linePort" << "80a8-0" << "8080";
        // The port takes at most five characters, so the "6" is dropped. Only the length is
        // limited here, not the numeric value.
        QTest::newRow("port sixth digit refused") << "linePort" << "123456" << "12345";
        QTest::newRow("port other-script digits refused") << "linePort" << QString::fromUtf8("\u0663\u0661") << "";
        QTest::newRow("address keeps text") << "lineAddress" << "proxy-1.example.org" << "proxy-1.example.org";
        // "#" separates the fields in the settings file. An address of "a#b" would be read back as
        // address "a" and port "b", with the later fields shifted by one.
        QTest::newRow("address refuses separator") << "lineAddress" << "a#b" << "ab";
    }

    void typedInputIsFiltered() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        ProxySettings d;
        d.show();
        // The fields are disabled until the box is ticked, and a disabled widget takes no key
        // input.
        clickCheckBox(useProxy(d));
        auto* edit = d.findChild<QLineEdit*>(field);
        // One key event per character; keyClicks would squeeze them to Latin-1.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(edit->text(), shown);
    }

    void cancelKeepsTypedTextUntilNextLoad() {
        writeFile("proxy.lan#3128#http#TRUE");
        ProxySettings d;
        d.show();
        address(d)->setText("typed.lan");
        QTest::mouseClick(button(d, "btnClear"), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        // Cancel only hides the dialog. The same object still holds the unsaved text, so whoever
        // shows it again has to call loadSettings() first, as the last two checks demonstrate.
        QCOMPARE(address(d)->text(), QString("typed.lan"));
        QCOMPARE(readFile(), QByteArray("proxy.lan#3128#http#TRUE"));
        QCOMPARE(d.loadSettings(), true);
        QCOMPARE(address(d)->text(), QString("proxy.lan"));
    }
};

// Supplies main() with an application object for the widgets. The .moc include after it is needed
// because the Q_OBJECT class is defined in a source file, and QtTest finds the private slots
// through that generated code.
QTEST_MAIN(ProxySettingsTest)
#include "ProxySettings_test.moc"
