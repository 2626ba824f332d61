// Boot media from the Tools pane of a simulated system drive against the update server:
// the options dialog, the three-file download, the build on the worker and its status
// lines; in package mode the boot files are not fetched and the update is cancelled.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdarg>
#include <filesystem>
#include <fstream>

// The live image fixture of the builder's tests, built into this program.
#ifndef KESTRUM_BINARY_DIR
#define KESTRUM_BINARY_DIR "/tmp"
#endif
#include "tests/app/file_dialog_answer.h"
#include "bootmedia/DialogBootableMedia.h"
#include "libnet/LibNet.h"
#include "libnet/LibPkg.h"
#include "log/LogWriter.h"
#include "server/lib/Catalog.h"
#include "server/lib/FirmwareImages.h"
#include "server/lib/UpdateServer.h"
#include "ssdcore/SSDInterface.h"
#include "tests/app/sim_fleet.h"
#include "tests/bootmedia/live_image_fixture.cpp"
#include "tools/ToolsController.h"
#include "tests/app/gui_log.h"
#include "tests/support/update_server.h"

namespace {

using ktest::captureLog;
// The support's capture, one "level:text" string a line.
QStringList logLines() { return guilog::lines(QStringLiteral(":")); }

// The system drive's serial holds a quote and a command substitution.
const char* const kFleet =
    "[{\"path\": \"/dev/sda\", \"family\": \"sf1\", \"model\": \"KRV SSD Vireo 120GB\","
    " \"serial\": \"KRV1\x27$(reboot)07\", \"firmware\": \"1.3.2\", \"sfConfigId\": \"1A0103KRV\","
    " \"system\": true}]";

// Answers the boot media dialog with an ISO path (or cancels it) and a file dialog with
// a path; records the titles.
class User : public QObject {
public:
    // The timer also fires inside the nested event loop of a modal dialog, so a click that blocks
    // until its dialog is closed can be answered from the same thread. A User must therefore exist
    // before the click and outlive it.
    User(QString isoPath, QString file = {}) : iso_(std::move(isoPath)), file_(std::move(file)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    QStringList titles;

private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // The title is recorded on each tick that finds a modal window, before it is answered. A
        // dialog that survived its answer would be listed twice, and the exact title comparisons
        // in the tests would fail.
        titles << w->windowTitle();
        if (auto* d = qobject_cast<DialogBootableMedia*>(w)) {
            // An empty ISO path is the request to cancel.
            if (iso_.isEmpty()) return d->reject();
            d->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(iso_);
            // Clicking the real OK button, rather than calling accept(), runs whatever the dialog
            // has connected to it.
            d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        } else if (auto* f = qobject_cast<QFileDialog*>(w)) {
            guitest::chooseFile(f, file_);
        } else {
            // An unexpected modal window is closed so that the test cannot hang on it. Its title
            // stays in the list and shows up in the comparison.
            w->close();
        }
    }
    QString iso_, file_;
    QTimer timer_;
};

DeviceModel modelOf(const char* path) {
    IdentifyData id{};
    // The QtTest macros return without a value and cannot be used in a function that returns a
    // model, so a failed IDENTIFY ends the program.
    if (SSDInterface::getIdentifyData(path, &id, nullptr) != 0) qFatal("no IDENTIFY from %s", path);
    DeviceModel d(path, id);
    d.setDriveIndex(1);
    return d;
}

QString status(const ToolsController& c) { return c.view()->findChild<QLabel*>(QStringLiteral("lstatus"))->text(); }
void pressUpdate(const ToolsController& c) {
    QTest::mouseClick(c.view()->findChild<QPushButton*>(QStringLiteral("btnUpdate")), Qt::LeftButton);
}

}  // namespace

class BootMediaFlowTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    ktest::TestServer test_;  // the update server on its temporary root
    kserver::UpdateServer* server_ = nullptr;  // test_'s, once started
    // The firmware bytes the server offers; the tests compare them with what arrives in the
    // package or build a package from them.
    std::string image_;

    std::string path(const std::string& rel) const { return test_.file(rel); }
    // QVERIFY returns from write() only: a failed write is recorded as a test failure, but the
    // calling function runs on.
    void write(const std::string& rel, const std::string& data) const { QVERIFY(test_.write(rel, data)); }
    // Counts the entries whose name starts with the prefix; rfind with position 0 matches at the
    // start only, and each comparison adds 0 or 1. Since init() points TMPDIR at this directory, a
    // result of 0 means no such working file or directory is left in it.
    int leftovers() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path().toStdString()))
            n += e.path().filename().string().rfind("kestrum-bootmedia-", 0) == 0;
        return n;
    }

private slots:
    void init() {
        QVERIFY(!test_.root().empty() && tmp_.isValid());
        qputenv("TMPDIR", tmp_.path().toLocal8Bit());
        // The simulated drives must be in place before a test calls modelOf(), which reads
        // IDENTIFY data from them.
        QVERIFY(guisim::installFleet(kFleet));
        write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
        kfwimage::ImageSpec s;
        s.kind = kfwimage::ImageKind::SandForce1;
        s.revision = "1.3.3";
        s.size = 250 * 512;
        std::vector<uint8_t> img;
        std::string error;
        QVERIFY2(kfwimage::writeImage(s, &img, &error), error.c_str());
        image_.assign(img.begin(), img.end());
        kserver::Catalog c;
        // The key equals the drive's sfConfigId, and 1.3.3 is newer than the drive's 1.3.2. The
        // directory d_sf1 and the key together give the path under which the image is written
        // below.
        c.add("1A0103KRV", {"1.3.3", "d_sf1", std::string("0"), std::string("0")});
        kserver::saveCatalog(path("catalog.json"), c, nullptr);
        write("firmware/d_sf1/1A0103KRV", image_);
        write("bootmedia/flarn", "#!/bin/sh\necho flarn \"$@\"\n");
        // The initramfs carries a .profile with one line of its own, so a test can tell that the
        // updater's command is appended and the existing content kept.
        QVERIFY(bmtest::makeLiveIso(path("bootmedia/Core.iso"),
                                    bmtest::makeInitramfs({{"home/tc/.profile", "echo live\n"}})));
        QVERIFY2(test_.start(&error), error.c_str());
        server_ = &test_.server();
        QVERIFY2(test_.useForLibNet(&error), error.c_str());
        // The log is emptied once the setup is done, so the lines a test sees do not include those
        // captured earlier.
        ktest::clearLog();
        logCallback = captureLog;
    }
    void cleanup() {
        // This runs after a failed test too. The client library is shut down before the server it
        // was pointed at, the reverse of the order in init().
        LibNet_cleanup(nullptr);
        test_.stop();
        kplatform::setMachine(nullptr);
        qunsetenv("TMPDIR");
    }

    void isoForTheSystemDriveStartsTheUpdaterWithItsSerial() {
        QWidget parent;
        ToolsController c;
        c.openView(&parent, modelOf("/dev/sda"), MODE_NORMAL, 0);
        const QString iso = tmp_.filePath(QStringLiteral("medium.iso"));
        User user(iso);
        pressUpdate(c);
        // The titles can be checked at once because the click returns only after the dialog was
        // answered. The build itself is still under way, so the status below is polled while
        // events are processed.
        QCOMPARE(user.titles, QStringList{"Create bootable media"});
        QTRY_COMPARE_WITH_TIMEOUT(status(c), QStringLiteral("Boot media created successfully."), 20000);
        std::vector<bmtest::Member> members, initramfs;
        QVERIFY(bmtest::readIso(iso.toStdString(), &members));
        const bmtest::Member* core = bmtest::find(members, "boot/core.gz");
        QVERIFY(core && bmtest::readInitramfs(core->data, &initramfs));
        // The serial KRV1'$(reboot)07 must reach the shell as one literal word. It is put in
        // single quotes, where $(...) is not expanded, and its own quote is written as '\'' :
        // close the string, add an escaped quote, open it again.
        QCOMPARE(QString::fromStdString(bmtest::find(initramfs, "home/tc/.profile")->data),
                 QStringLiteral("echo live\nsudo /usr/bin/flarn  -fwupd -pkg /etc/FW.pkg -serial 'KRV1'\\''$(reboot)07'\n"));
        QCOMPARE(bmtest::find(initramfs, "usr/bin/flarn")->data, std::string("#!/bin/sh\necho flarn \"$@\"\n"));
        // The package entry is named after the configuration identifier and holds the image.
        const std::string pkg = tmp_.filePath(QStringLiteral("FW.pkg")).toStdString();
        // The package is taken out of the initramfs into a file because the reader is given a
        // path; the request carries that path in its dir field and the entry's name in name.
        bmtest::writeFile(pkg, bmtest::find(initramfs, "etc/FW.pkg")->data);
        FirmwareInfo req{};
        std::snprintf(req.name, sizeof req.name, "1A0103KRV");
        std::snprintf(req.dir, sizeof req.dir, "%s", pkg.c_str());
        uint8_t* data = nullptr;
        int size = 0;
        QCOMPARE(LibPkg_getFirmwareFile(&req, &data, &size, nullptr, nullptr), 0);
        QCOMPARE(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(size)), image_);
        // The reader hands over a buffer that the caller releases with free().
        std::free(data);
        QCOMPARE(leftovers(), 0);
        QVERIFY(c.view()->findChild<QPushButton*>(QStringLiteral("btnUpdate"))->isEnabled());
    }

    void failedBuildShowsTheFailureAndLogsTheDrive() {
        // This replaces the good ISO after init() has started the server, so the download brings
        // content that cannot be unpacked as an image.
        write("bootmedia/Core.iso", "not an ISO image");
        QWidget parent;
        ToolsController c;
        c.openView(&parent, modelOf("/dev/sda"), MODE_NORMAL, 0);
        User user(tmp_.filePath(QStringLiteral("medium.iso")));
        pressUpdate(c);
        QTRY_COMPARE_WITH_TIMEOUT(status(c), QStringLiteral("Boot media creation failed"), 20000);
        // contains() on a string list needs a whole equal entry, including the level prefix and
        // the newline in the text. The filter() below matches part of an entry, so the rest of the
        // device line may vary.
        QVERIFY(logLines().contains(QStringLiteral("0:Boot media creation failure. Error: 0\n")));
        QVERIFY(logLines().filter(QStringLiteral("0:Device info: KRV SSD Vireo 120GB")).size() == 1);
        QCOMPARE(leftovers(), 0);
    }

    void packageModeFetchesNoBootFilesAndIsCancelled() {
        const std::string pkg = tmp_.filePath(QStringLiteral("update.pkg")).toStdString();
        QCOMPARE(writeFirmwarePackage(reinterpret_cast<const uint8_t*>(image_.data()), static_cast<int>(image_.size()),
                                      "1A0103KRV", pkg.c_str()),
                 0);
        QWidget parent;
        ToolsController c;
        c.openView(&parent, modelOf("/dev/sda"), MODE_PACKAGE, 0);
        User user(tmp_.filePath(QStringLiteral("package-medium.iso")), QString::fromStdString(pkg));
        // Two dialogs are answered in this mode, first the one for the medium and then the file
        // dialog, which gets the package path.
        pressUpdate(c);
        QTRY_COMPARE_WITH_TIMEOUT(status(c), QStringLiteral("Update was cancelled."), 20000);
        QCOMPARE(user.titles, (QStringList{"Create bootable media", "Please select a package"}));
        // The directory is shared by all tests of the run, so this name differs from medium.iso,
        // which the first test leaves behind.
        QVERIFY(!QFile::exists(tmp_.filePath(QStringLiteral("package-medium.iso"))));
        QCOMPARE(leftovers(), 0);
    }

    void cancelledDialogStartsNothing() {
        QWidget parent;
        ToolsController c;
        c.openView(&parent, modelOf("/dev/sda"), MODE_NORMAL, 0);
        User user({});
        pressUpdate(c);
        QCOMPARE(user.titles, QStringList{"Create bootable media"});
        // A download started by mistake would change the status later, so events run for 200 ms
        // before the check that nothing began.
        QTest::qWait(200);
        QVERIFY(status(c) != QStringLiteral("Downloading Firmware..."));
        QVERIFY(c.view()->findChild<QPushButton*>(QStringLiteral("btnUpdate"))->isEnabled());
    }
};

QTEST_MAIN(BootMediaFlowTest)
#include "BootMediaFlow_test.moc"
