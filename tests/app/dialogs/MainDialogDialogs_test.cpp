// The main window's side of the dialogs: the proxy status label at start and after
// saving, the settings button, the help button with the pane's page, the licence link.
#include "MainDialog.h"
#include "dialogs/ContextHelp.h"
#include "dialogs/Eula.h"
#include "dialogs/ProxySettings.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"

namespace {

// Collects the top-level widgets of type T that are visible. Hidden ones are left out, so a window
// that is closed but still waiting for its deferred deletion does not count as open.
template <typename T>
QList<T*> topLevel() {
    QList<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            out << t;
    return out;
}

// Runs handler on the proxy dialog once the settings button has opened it modally.
class ProxyDialogDriver : public QObject {
public:
    // Opening the dialog modally blocks the click that opens it, so the test cannot act on it from
    // the next statement. The timer keeps firing inside the dialog's own event loop and looks for
    // an active ProxySettings every 10 ms. Build the driver before clicking the settings button,
    // or nothing is there to handle the dialog.
    explicit ProxyDialogDriver(std::function<void(ProxySettings*)> handler) : handler_(std::move(handler)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* d = qobject_cast<ProxySettings*>(QApplication::activeModalWidget())) {
                // Stops before the handler runs, because clicks in the handler can process events
                // and a further tick would call it again on the same dialog.
                timer_.stop();
                ++opened;
                // Recorded while the dialog is known to exist; the test checks it only after the
                // click has returned.
                parentless = d->parentWidget() == nullptr;
                // The handler has to close the dialog, through the save or the cancel button,
                // otherwise the click that opened it does not return.
                handler_(d);
            }
        });
        timer_.start();
    }
    int opened = 0;
    bool parentless = false;

private:
    std::function<void(ProxySettings*)> handler_;
    QTimer timer_;
};

}  // namespace

// Tests a MainDialog built from a program argument list and a callable that answers whether the
// user is an administrator. Settings reach the window through the proxy file under TMPDIR, and its
// state is read back from the label, the file and the four process environment variables. Tests
// that open the proxy dialog set up a ProxyDialogDriver first, then click, then check the results.
class MainDialogDialogsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_{"/tmp/kestrum-maindialogs-test-XXXXXX"};
    QString file_;

    // QVERIFY returns from this helper alone, so after a failed write the calling test is marked
    // failed but runs on. The owner-only permissions matter: the proxy dialog ignores a settings
    // file that others can write.
    void writeFile(const QByteArray& content) {
        QFile f(file_);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    // The marker text tells an absent file from an empty one.
    QByteArray readFile() {
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Asks for the explicit hidden flag rather than isVisible(), which is false for any child of a
    // window not yet shown. That lets startUpShowsProxyStatus() check the label without calling
    // show().
    static bool proxyLabelShown(const MainDialog& w) { return !w.findChild<QLabel*>("lbl_proxy")->isHidden(); }

    static void clickSettings(MainDialog& w) {
        QTest::mouseClick(w.findChild<QPushButton*>("settingsButton"), Qt::LeftButton);
    }

    // Help and licence windows have no parent, so destroying the MainDialog does not take them
    // along. Closing them here keeps them from being counted by the next test.
    static void closeAll() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ContextHelp*>(w) || qobject_cast<Eula*>(w))
                w->close();
        // close() merely queues the deletion, and no event loop is running at this point to carry
        // it out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        // Has to be set before the first MainDialog is built, since the settings file is looked up
        // in this directory.
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
        // Never reach real drives from here.
        kplatform::setMachine(ksim::makeNoDrivesMachine());
        file_ = tmp_.path() + "/ToolProxy.txt";
    }

    // Runs after each test and each data row, also after a failure. The variables belong to the
    // whole process, so a proxy set by one row would otherwise show up in the next.
    void cleanup() {
        closeAll();
        QFile::remove(file_);
        for (const char* name : {"ProxyAddr", "ProxyPort", "ProxyType", "UseProxy"})
            qunsetenv(name);
    }

    void startUpShowsProxyStatus_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("shown");
        QTest::newRow("in use") << QByteArray("proxy.lan#3128#http#TRUE") << true << true;
        QTest::newRow("in use, no administrator") << QByteArray("proxy.lan#3128#http#TRUE") << false << true;
        QTest::newRow("lower-case true") << QByteArray("proxy.lan#3128#http#true") << true << false;
        QTest::newRow("not in use") << QByteArray("proxy.lan#3128#http#FALSE") << true << false;
        QTest::newRow("no file") << QByteArray() << true << false;
    }

    void startUpShowsProxyStatus() {
        QFETCH(QByteArray, content);
        QFETCH(bool, admin);
        QFETCH(bool, shown);
        // The "no file" row passes a null array, which differs from an empty one: QByteArray("")
        // would still create a file with no content.
        if (!content.isNull())
            writeFile(content);
        MainDialog w({"kestrum"}, [admin] { return admin; });
        QCOMPARE(proxyLabelShown(w), shown);
        QCOMPARE(qEnvironmentVariable("UseProxy"), shown ? QString("TRUE") : QString());
    }

    void savingUncheckedHidesProxyLabel() {
        writeFile("proxy.lan#3128#http#TRUE");
        MainDialog w({"kestrum"}, [] { return true; });
        w.show();
        QVERIFY(proxyLabelShown(w));

        ProxyDialogDriver driver([](ProxySettings* d) {
            auto* box = d->findChild<QCheckBox*>("useProxy");
            // Clicks near the left edge, on the box itself. The middle of a wide check box can lie
            // beyond its text, where a click does not toggle it.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            QTest::mouseClick(d->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        });
        clickSettings(w);
        // Shows that the handler really ran; without it the later checks would say nothing about
        // saving.
        QCOMPARE(driver.opened, 1);
        QVERIFY(driver.parentless);
        QVERIFY(!proxyLabelShown(w));
        QCOMPARE(readFile(), QByteArray("proxy.lan#3128#http#FALSE"));
        QVERIFY(!qEnvironmentVariableIsSet("UseProxy"));
        QVERIFY(!qEnvironmentVariableIsSet("ProxyAddr"));
    }

    void savingCheckedShowsProxyLabel() {
        MainDialog w({"kestrum"}, [] { return true; });
        w.show();
        QVERIFY(!proxyLabelShown(w));
        ProxyDialogDriver driver([](ProxySettings* d) {
            auto* box = d->findChild<QCheckBox*>("useProxy");
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            d->findChild<QLineEdit*>("lineAddress")->setText("proxy.lan");
            d->findChild<QLineEdit*>("linePort")->setText("8080");
            QTest::mouseClick(d->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        });
        clickSettings(w);
        QCOMPARE(driver.opened, 1);
        QVERIFY(proxyLabelShown(w));
        QCOMPARE(qEnvironmentVariable("ProxyAddr"), QString("proxy.lan"));
    }

    // The button reads the file again before the dialog opens.
    void settingsButtonReloadsFile() {
        MainDialog w({"kestrum"}, [] { return false; });
        w.show();
        QVERIFY(!proxyLabelShown(w));
        // Written after the window has read its settings, so the address seen in the dialog can
        // come only from a second read.
        writeFile("later.lan#3128#socks#TRUE");
        QString shownAddress;
        ProxyDialogDriver driver([&shownAddress](ProxySettings* d) {
            shownAddress = d->findChild<QLineEdit*>("lineAddress")->text();
            // This is the Cancel button, so nothing is saved and the label shown afterwards
            // results from the reload alone.
            QTest::mouseClick(d->findChild<QPushButton*>("btnClear"), Qt::LeftButton);
        });
        clickSettings(w);
        QCOMPARE(driver.opened, 1);
        QCOMPARE(shownAddress, QString("later.lan"));
        QVERIFY(proxyLabelShown(w));
    }

    void helpShowsPageOfCurrentPane() {
        MainDialog w({"kestrum"}, [] { return false; });
        w.show();
        QCOMPARE(w.getCurrentPane(), 0);
        auto* button = w.findChild<QPushButton*>("helpButton");
        QTest::mouseClick(button, Qt::LeftButton);
        QList<ContextHelp*> shown = topLevel<ContextHelp>();
        QCOMPARE(shown.size(), 1);
        ContextHelp* help = shown.first();
        QVERIFY(!help->parentWidget());
        QVERIFY(!help->isModal());
        QVERIFY(help->findChild<QTextEdit*>("textEditHelp")->toPlainText().contains("Begin Here:"));

        // Every press opens another window; closing one frees it.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(topLevel<ContextHelp>().size(), 2);
        // Becomes null when the window is destroyed, which makes the deletion testable without
        // touching the dangling help pointer.
        QPointer<ContextHelp> gone = help;
        help->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(gone.isNull());
    }

    void licenceOpensFromLink_data() {
        QTest::addColumn<bool>("admin");
        QTest::newRow("administrator") << true;
        QTest::newRow("no administrator") << false;
    }

    void licenceOpensFromLink() {
        QFETCH(bool, admin);
        MainDialog w({"kestrum"}, [admin] { return admin; });
        w.show();
        auto* link = w.findChild<QLabel*>("lbl_eula");
        QVERIFY(link);
        QVERIFY(link->text().contains("EULA"));
        // Emits the signal directly instead of aiming a mouse click at the link text. The licence
        // is application modal, yet control comes back here with it still open, so it can be
        // inspected right away.
        emit link->linkActivated(QStringLiteral("#eula"));
        const QList<Eula*> shown = topLevel<Eula>();
        QCOMPARE(shown.size(), 1);
        QVERIFY(!shown.first()->parentWidget());
        QCOMPARE(shown.first()->windowModality(), Qt::ApplicationModal);
        QVERIFY(shown.first()->findChild<QTextBrowser*>("textBrowser")->toPlainText().contains("PavonaKestrum"));
    }
};

QTEST_MAIN(MainDialogDialogsTest)
#include "MainDialogDialogs_test.moc"
