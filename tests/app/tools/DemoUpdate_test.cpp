// The demo end to end: the demo fleet (a copy, with its state file beside it) and
// the demo update server's content as demo/make-server-content writes it, driven
// through the main window in each tools mode, then the program started again.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <map>

#include "DeviceController.h"
#include "MainDialog.h"
#include "libnet/LibNet.h"
#include "modal_script.h"
#include "server/lib/Catalog.h"
#include "server/lib/UpdateServer.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/support/child.h"
#include "tools/ToolsController.h"

namespace {

bool admin() { return true; }
void noWait() {}

template <typename T = QWidget>
T* child(const QObject* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

// A tool run to its end; its stderr is shown when it fails.
int run(const std::vector<std::string>& args) {
    const ktest::ChildRun r = ktest::runChild(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    if (r.exit != 0) qWarning("%s exited with %d: %s", args[0].c_str(), r.exit, r.err.c_str());
    return r.exit;
}

}  // namespace

class DemoUpdateTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<kserver::UpdateServer> server_;
    kserver::Catalog catalog_;
    std::string fleet_;

    // The folder of the release of target that the content calls what.
    std::string folderOf(const std::string& target, const std::string& ver) const {
        auto t = catalog_.targets.find(target);
        if (t == catalog_.targets.end()) return {};
        for (const auto& r : t->second)
            if (r.ver == ver) return r.dir;
        return {};
    }

    // Selects the drive at path in the Drives pane and opens the Tools pane.
    static ToolsController* openTools(MainDialog& w, const char* path) {
        QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        int row = 0;
        for (const DeviceModel& d : w.getDeviceController()->drives()) {
            if (QByteArray(d.getDevicePath()) == path) break;
            ++row;
        }
        child<QListWidget>(&w, "packageListvalues")->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        QTest::mouseClick(child<QPushButton>(&w, "btn_Tools"), Qt::LeftButton);
        ToolsController* c = w.getToolsController();
        if (!c->view() || QByteArray(c->drive().getDevicePath()) != path) qFatal("no Tools pane for %s", path);
        c->setSettleSleep(noWait);
        return c;
    }

    static QString update(ToolsController* c, std::initializer_list<ModalAnswer> answers, QStringList* titles,
                          const char* button = "btnUpdate") {
        ModalScript user(answers);
        QTest::mouseClick(child<QPushButton>(c->view(), button), Qt::LeftButton);
        QLabel* status = child<QLabel>(c->view(), "lstatus");
        // Done when the buttons are back and the status line is no progress text.
        for (int i = 0; i < 3000; ++i) {
            if (child(c->view(), "btnUpdate")->isEnabled() && !status->text().endsWith(QStringLiteral("...")))
                break;
            QTest::qWait(10);
        }
        *titles = user.titles;
        return status->text();
    }

    static std::map<std::string, std::string> revisions(bool bridges = false) {
        DeviceController dc;
        dc.enumerate();
        std::map<std::string, std::string> out;
        for (const DeviceModel& d : dc.drives())
            out[d.getDevicePath()] =
                (bridges ? d.getBridgeFirmwareVersion() : d.getFirmwareRevision()).trimmed().toStdString();
        return out;
    }

    // As the program starts on the demo fleet: the copy and its state file, read anew.
    void startOnTheFleet() {
        std::string error;
        kplatform::setMachine(ksim::fleetMachine(fleet_, &error));
        QVERIFY2(error.empty(), error.c_str());
    }

private slots:
    void initTestCase() {
        const std::string build = KESTRUM_BINARY_DIR;
        const std::string root = dir_.path().toStdString();
        if (access((build + "/server/kestrum-catalog").c_str(), X_OK) != 0)
            QSKIP("kestrum-catalog is not built");
        fleet_ = root + "/fleet.json";
        std::filesystem::copy_file(std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json", fleet_);
        // The content of the demo fleet itself (its downgrade and refused image).
        unsetenv("KESTRUM_SIM_FLEET");
        QCOMPARE(run({std::string(KESTRUM_SOURCE_DIR) + "/demo/make-server-content", build, root + "/www"}), 0);
        std::string error;
        QVERIFY2(kserver::loadCatalog(root + "/www/catalog.json", &catalog_, &error), error.c_str());
        kserver::ServerConfig cfg;
        cfg.root = root + "/www";
        server_ = std::make_unique<kserver::UpdateServer>(cfg);
        QVERIFY2(server_->start(&error), error.c_str());
        QCOMPARE(LibNet_init(nullptr), 0);
        startOnTheFleet();
    }

    void cleanupTestCase() {
        LibNet_cleanup(nullptr);
        if (server_) server_->stop();
        kplatform::setMachine(nullptr);
    }

    void everyModeThenARestart() {
        const std::map<std::string, std::string> before = revisions();
        MainDialog w({"kestrum", "--server", QString::fromStdString(server_->hostPort())}, &admin);
        w.setNetInitStatus(0);
        QStringList titles;

        // Normal mode: the server's newer firmware.
        ToolsController* c = openTools(w, "/dev/sdb");
        const std::string sf1 = c->drive().getConfigId();
        QCOMPARE(update(c, {{ModalAnswer::Yes, {}}}, &titles), QStringLiteral("Update completed successfully.\n\n"));
        QCOMPARE(titles, QStringList{"Firmware Update"});

        // Test mode: the older release asks the Downgrade box; the QX3 drive's refused image.
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        c = openTools(w, "/dev/sdb");
        const std::string older = folderOf(sf1, "1.3.1");
        QVERIFY2(!older.empty(), sf1.c_str());
        QCOMPARE(update(c, {{ModalAnswer::Text, QString::fromStdString(older)}, {ModalAnswer::No, {}}}, &titles),
                 QStringLiteral("Update was cancelled."));
        QCOMPARE(titles, (QStringList{"Test mode", "Downgrade firmware"}));
        c = openTools(w, "/dev/sdh");
        std::string refused;  // the folder that is not the latest one
        for (const auto& rel : catalog_.targets[c->drive().getConfigId()])
            if (rel.dir != catalog_.find(c->drive().getConfigId(), "latest")->dir) refused = rel.dir;
        QVERIFY(!refused.empty());
        QCOMPARE(update(c, {{ModalAnswer::Text, QString::fromStdString(refused)}, {ModalAnswer::Yes, {}}}, &titles),
                 QStringLiteral("Error: Update rejected by device."));

        // Package mode: a package the content tool writes from the QX2 drive's release.
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        c = openTools(w, "/dev/sdg");
        const std::string qx2 = c->drive().getConfigId();
        const kserver::Release* r = catalog_.find(qx2, "latest");
        QVERIFY(r);
        const std::string root = dir_.path().toStdString();
        const std::string pkg = root + "/FW.pkg";
        QCOMPARE(run({std::string(KESTRUM_BINARY_DIR) + "/server/kestrum-catalog", "package",
                      root + "/www/firmware/" + r->dir + "/" + qx2, qx2, pkg}),
                 0);
        QCOMPARE(update(c, {{ModalAnswer::File, QString::fromStdString(pkg)}, {ModalAnswer::Yes, {}}}, &titles),
                 QStringLiteral("Update completed successfully.\n\n"));

        // Raw mode: the Sarvenal drive's image file; it runs the new firmware after a power cycle.
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        c = openTools(w, "/dev/sdf");
        const std::string sarvenal = c->drive().getConfigId();
        const kserver::Release* s = catalog_.find(sarvenal, "latest");
        QVERIFY(s);
        const QString raw = QString::fromStdString(root + "/www/firmware/" + s->dir + "/" + sarvenal);
        QCOMPARE(update(c, {{ModalAnswer::File, raw}, {ModalAnswer::Yes, {}}}, &titles),
                 QStringLiteral("Update completed successfully.\nPlease power-cycle your drive.\n"));

        // Started again, the drive list reads the new revisions from the simulator's state.
        QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        startOnTheFleet();
        const std::map<std::string, std::string> after = revisions();
        QCOMPARE(after.at("/dev/sdb"), catalog_.find(sf1, "latest")->ver);
        QCOMPARE(after.at("/dev/sdg"), r->ver);
        QCOMPARE(after.at("/dev/sdf"), s->ver);
        QCOMPARE(after.at("/dev/sdh"), before.at("/dev/sdh"));
    }

    // The bridges' BIOS and firmware from the server, and the early Torrand drive,
    // whose revision the drive list shows in decimal, updated without a downgrade
    // question; after a restart the drive list shows the new versions.
    void bridgesAndTheEarlyTorrandDrive() {
        startOnTheFleet();
        MainDialog w({"kestrum", "--server", QString::fromStdString(server_->hostPort())}, &admin);
        w.setNetInitStatus(0);
        QStringList titles;
        const QString powerCycle = QStringLiteral("Update completed successfully.\nPlease power-cycle your drive.\n");
        std::map<std::string, std::string> targets;
        for (const char* path : {"/dev/sdi", "/dev/sdj"}) {
            ToolsController* c = openTools(w, path);
            QCOMPARE(update(c, {{ModalAnswer::Yes, {}}}, &titles, "btnBIOS"), powerCycle);
            QVERIFY2(titles == QStringList{"BIOS Update"}, qPrintable(titles.join('|')));
            targets[path] = c->operation().target.name;
        }
        QCOMPARE(targets.at("/dev/sdj"), std::string("verin_bios.bin"));
        QCOMPARE(targets.at("/dev/sdi").substr(0, 3), std::string("KRV"));

        ToolsController* c = openTools(w, "/dev/sdc");
        const std::string torrand = c->drive().getConfigId();
        QCOMPARE(c->drive().getFirmwareRevision(), QStringLiteral("499"));
        QCOMPARE(update(c, {{ModalAnswer::Yes, {}}, {ModalAnswer::Yes, {}}}, &titles).left(30),
                 QStringLiteral("Update completed successfully."));
        QVERIFY2(!titles.contains(QStringLiteral("Downgrade firmware")), qPrintable(titles.join('|')));
        QCOMPARE(titles.first(), QStringLiteral("Firmware Update"));

        QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        startOnTheFleet();
        const std::map<std::string, std::string> bridges = revisions(true);
        QCOMPARE(bridges.at("/dev/sdi"), catalog_.find(targets.at("/dev/sdi"), "latest")->ver);
        const std::string sas = catalog_.find("verin_bios.bin", "latest")->ver;  // as INQUIRY has it
        const std::string sasShown{sas[0], '.', sas[1], '.', sas[2]};
        QCOMPARE(bridges.at("/dev/sdj"), sasShown);
        const std::string latest = catalog_.find(torrand, "latest")->ver;
        QCOMPARE(revisions().at("/dev/sdc"), std::to_string(std::stoul(latest.substr(5), nullptr, 16)));
    }

    // The Sarvenal drive's supercap test passes; TRIM of a drive with a volume and of
    // one without reaches the end.
    void supercapAndTrimOnTheDemoDrives() {
        startOnTheFleet();
        MainDialog w({"kestrum", "--server", QString::fromStdString(server_->hostPort())}, &admin);
        w.setNetInitStatus(0);
        ToolsController* c = openTools(w, "/dev/sdf");
        QVERIFY(child(c->view(), "btnSupercap")->isVisibleTo(c->view()));
        QTest::mouseClick(child<QPushButton>(c->view(), "btnSupercap"), Qt::LeftButton);
        QCOMPARE(child<QLabel>(c->view(), "lstatus")->text(), QStringLiteral("Supercap fully charged!"));
        for (const char* path : {"/dev/sdh", "/dev/sdc"}) {
            c = openTools(w, path);
            QVERIFY2(child(c->view(), "btnTRIM")->isEnabled(), path);
            QTest::mouseClick(child<QPushButton>(c->view(), "btnTRIM"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(c->view(), "lstatus")->text(), QStringLiteral("Success"), 20000);
        }
    }
};

QTEST_MAIN(DemoUpdateTest)
#include "DemoUpdate_test.moc"
