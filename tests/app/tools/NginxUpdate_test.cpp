// The Tools pane's updates of the demo fleet from the demo content served two ways:
// by kestrum-update-server and by a real nginx serving what kestrum-catalog static
// writes of the same content, with the site configuration it writes. The user sees the
// same boxes and status lines and the drives end with the same firmware; nginx serving
// one changed byte of an image gets that update refused.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "DeviceController.h"
#include "MainDialog.h"
#include "common/settings.h"
#include "libnet/LibNet.h"
#include "modal_script.h"
#include "server/lib/Catalog.h"
#include "server/lib/UpdateServer.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"
#include "tests/support/child.h"
#include "tests/support/nginx.h"
#include "tools/ToolsController.h"

namespace {

const std::string kSf1 = "1A0103KRV";  // the demo fleet's /dev/sdb

bool admin() { return true; }
void noWait() {}

template <typename T = QWidget>
T* child(const QObject* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the user saw of one update: the boxes asked, in order, and the status line.
struct Seen {
    QStringList titles;
    QString status;
};

// One server's run: every update's Seen, then the drives' versions in the state file.
struct Outcome {
    std::vector<Seen> steps;
    std::map<QString, QString> firmware, bios;
    std::string biosTarget;  // what the bridge's BIOS update took
};

}  // namespace

class NginxUpdateTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string root_, www_;
    kserver::Catalog catalog_;
    std::unique_ptr<kserver::UpdateServer> server_;
    ktest::TestNginx nginx_, changed_;
    std::string changedImage_;  // the image nginx serves changed, as the catalog has it

    // Writes the static form of the content to out and serves it with nginx.
    bool serveStatic(const std::string& out, ktest::TestNginx* nginx, std::string* error) {
        const int port = ktest::freeLoopbackPort();
        if (port == 0) {
            *error = "no free loopback port";
            return false;
        }
        const ktest::ChildRun r =
            ktest::runChild(std::string(KESTRUM_BINARY_DIR) + "/server/kestrum-catalog",
                            {"static", www_, out, "--listen", "127.0.0.1:" + std::to_string(port)});
        if (r.exit != 0) {
            *error = "kestrum-catalog static: " + r.err;
            return false;
        }
        return nginx->start(out + "/nginx.conf", port, error);
    }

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

    static Seen update(ToolsController* c, std::initializer_list<ModalAnswer> answers,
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
        return {user.titles, status->text()};
    }

    std::string folder(const std::string& target, bool latest) {
        const kserver::Release* l = catalog_.find(target, "latest");
        if (!l) return {};
        if (latest) return l->dir;
        for (const auto& r : catalog_.targets[target])
            if (r.dir != l->dir) return r.dir;
        return {};
    }

    // A fresh copy of the demo fleet, updated from hostPort through the main window.
    Outcome runFleet(const std::string& name, const std::string& hostPort) {
        Outcome o;
        const std::string fleet = root_ + "/fleet-" + name + ".json";
        std::filesystem::copy_file(std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json", fleet);
        std::string error;
        kplatform::setMachine(ksim::fleetMachine(fleet, &error));
        if (!error.empty()) qFatal("%s", error.c_str());
        {
            MainDialog w({"kestrum", "--server", QString::fromStdString(hostPort)}, &admin);
            w.setNetInitStatus(0);
            ToolsController* c = openTools(w, "/dev/sdb");  // the newer firmware
            o.steps.push_back(update(c, {{ModalAnswer::Yes, {}}}));
            c = openTools(w, "/dev/sdi");  // a bridge's BIOS
            o.steps.push_back(update(c, {{ModalAnswer::Yes, {}}}, "btnBIOS"));
            o.biosTarget = c->operation().target.name;
            QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
            c = openTools(w, "/dev/sdb");  // the older release, declined
            o.steps.push_back(update(
                c, {{ModalAnswer::Text, QString::fromStdString(folder(kSf1, false))}, {ModalAnswer::No, {}}}));
            c = openTools(w, "/dev/sdh");  // the image its loader refuses
            const std::string qx3 = c->drive().getConfigId();
            o.steps.push_back(update(c, {{ModalAnswer::Text, QString::fromStdString(folder(qx3, false))}}));
            QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        }
        kplatform::setMachine(nullptr);
        const QJsonDocument state = QJsonDocument::fromJson(QByteArray::fromStdString(slurp(fleet + ".state.json")));
        const QJsonObject drives = state[QStringLiteral("drives")].toObject();
        for (auto d = drives.begin(); d != drives.end(); ++d) {
            o.firmware[d.key()] = d.value().toObject()[QStringLiteral("firmware")].toString();
            o.bios[d.key()] = d.value().toObject()[QStringLiteral("biosVersion")].toString();
        }
        return o;
    }

private slots:
    void initTestCase() {
        const std::string build = KESTRUM_BINARY_DIR;
        if (access((build + "/server/kestrum-catalog").c_str(), X_OK) != 0)
            QSKIP("kestrum-catalog is not built");
        if (ktest::nginxProgram().empty()) QSKIP("nginx is not installed (Debian's nginx-light)");
        root_ = dir_.path().toStdString();
        www_ = root_ + "/www";
        unsetenv("KESTRUM_SIM_FLEET");
        // Signatures required, the demo key trusted, and a sequence record of this run's
        // own: the demo content of a test running beside this one is signed at another second.
        const std::string settings = root_ + "/settings.conf";
        std::ofstream(settings) << "update.require_signature = 1\n"
                                << "update.keys_dir = " KESTRUM_SOURCE_DIR "/demo/keys\n"
                                << "update.state_file = " << root_ << "/manifest-sequence\n";
        namespace fs = std::filesystem;
        fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
        setenv("KESTRUM_SETTINGS", settings.c_str(), 1);
        ksettings::reload();
        const ktest::ChildRun made =
            ktest::runChild(std::string(KESTRUM_SOURCE_DIR) + "/demo/make-server-content", {build, www_});
        QVERIFY2(made.exit == 0, made.err.c_str());
        std::string error;
        QVERIFY2(kserver::loadCatalog(www_ + "/catalog.json", &catalog_, &error), error.c_str());
        kserver::ServerConfig cfg;
        cfg.root = www_;
        server_ = std::make_unique<kserver::UpdateServer>(cfg);
        QVERIFY2(server_->start(&error), error.c_str());
        QVERIFY2(serveStatic(root_ + "/static", &nginx_, &error), error.c_str());

        // The same content with one byte of the SF1 drive's newest image changed.
        changedImage_ = "firmware/" + folder(kSf1, true) + "/" + kSf1;
        QVERIFY2(serveStatic(root_ + "/changed", &changed_, &error), error.c_str());
        const std::string image = root_ + "/changed/htdocs/" + changedImage_;
        std::string bytes = slurp(image);
        QVERIFY(bytes.size() > 100);
        bytes[bytes.size() / 2] ^= 0x01;
        std::filesystem::remove(image);  // nginx's htdocs may share the file with www
        std::ofstream(image, std::ios::binary) << bytes;
        QVERIFY(slurp(image) != slurp(www_ + "/" + changedImage_));
        QCOMPARE(LibNet_init(nullptr), 0);
    }

    void cleanupTestCase() {
        LibNet_cleanup(nullptr);
        if (server_) server_->stop();
        nginx_.stop();
        changed_.stop();
        kplatform::setMachine(nullptr);
    }

    void nginxAndTheUpdateServerUpdateTheFleetAlike() {
        const Outcome fromServer = runFleet("server", server_->hostPort());
        const Outcome fromNginx = runFleet("nginx", nginx_.hostPort());

        // What the update server's run is, so that two runs failing alike do not pass.
        const QString done = QStringLiteral("Update completed successfully.\n\n");
        const QString powerCycle = QStringLiteral("Update completed successfully.\nPlease power-cycle your drive.\n");
        const std::vector<std::pair<QStringList, QString>> expected = {
            {{"Firmware Update"}, done},
            {{"BIOS Update"}, powerCycle},
            {{"Test mode", "Downgrade firmware"}, QStringLiteral("Update was cancelled.")},
            {{"Test mode"}, QStringLiteral("Error: Update rejected by device.")},
        };
        QCOMPARE(fromServer.steps.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QVERIFY2(fromServer.steps[i].titles == expected[i].first,
                     qPrintable(fromServer.steps[i].titles.join('|') + " / " + fromServer.steps[i].status));
            QCOMPARE(fromServer.steps[i].status, expected[i].second);
        }
        QCOMPARE(fromServer.firmware.at("/dev/sdb").toStdString(), catalog_.find(kSf1, "latest")->ver);
        const kserver::Release* bios = catalog_.find(fromServer.biosTarget, "latest");
        QVERIFY2(bios, fromServer.biosTarget.c_str());
        QCOMPARE(fromServer.bios.at("/dev/sdi").toStdString(), bios->ver);

        QCOMPARE(fromNginx.steps.size(), fromServer.steps.size());
        for (std::size_t i = 0; i < fromServer.steps.size(); ++i) {
            QCOMPARE(fromNginx.steps[i].titles, fromServer.steps[i].titles);
            QCOMPARE(fromNginx.steps[i].status, fromServer.steps[i].status);
        }
        QCOMPARE(fromNginx.firmware, fromServer.firmware);
        QCOMPARE(fromNginx.bios, fromServer.bios);
        QVERIFY2(std::filesystem::exists(root_ + "/manifest-sequence"), "the sequence went to another record");
        // And the content did come from nginx.
        const std::string log = slurp(nginx_.accessLogPath());
        QVERIFY2(log.find("GET /firmware/fum.php?d=latest") != std::string::npos, log.c_str());
        QVERIFY2(log.find("GET /" + changedImage_) != std::string::npos, log.c_str());
    }

    void aChangedByteFromNginxIsRefused() {
        const std::string fleet = root_ + "/fleet-changed.json";
        std::filesystem::copy_file(std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json", fleet);
        std::string error;
        kplatform::setMachine(ksim::fleetMachine(fleet, &error));
        QVERIFY2(error.empty(), error.c_str());
        Seen seen;
        QString before;
        {
            MainDialog w({"kestrum", "--server", QString::fromStdString(changed_.hostPort())}, &admin);
            w.setNetInitStatus(0);
            ToolsController* c = openTools(w, "/dev/sdb");
            before = c->drive().getFirmwareRevision().trimmed();
            seen = update(c, {{ModalAnswer::Yes, {}}});
            QTest::mouseClick(child<QPushButton>(&w, "btn_Drive"), Qt::LeftButton);
        }
        kplatform::setMachine(nullptr);
        QCOMPARE(seen.status,
                 QString::fromStdString("The file does not match the update server's signed manifest (" +
                                        changedImage_ + ": its SHA-256 differs from the signed manifest)"));
        QVERIFY2(slurp(changed_.accessLogPath()).find("GET /" + changedImage_) != std::string::npos,
                 "the changed image was not fetched");
        // Started again on that fleet, the drive still has its firmware.
        kplatform::setMachine(ksim::fleetMachine(fleet, &error));
        QVERIFY2(error.empty(), error.c_str());
        DeviceController dc;
        dc.enumerate();
        QString after;
        for (const DeviceModel& d : dc.drives())
            if (QByteArray(d.getDevicePath()) == "/dev/sdb") after = d.getFirmwareRevision().trimmed();
        kplatform::setMachine(nullptr);
        QCOMPARE(before, QStringLiteral("1.3.2"));
        QCOMPARE(after, before);
    }
};

QTEST_MAIN(NginxUpdateTest)
#include "NginxUpdate_test.moc"
