// The Tools pane's boxes about the update server's content, offscreen on a simulated
// drive: unsigned content is said in the confirmation box (Normal and Test mode, where
// Test mode asks nothing otherwise), and signed content older than the server sent
// before is used only after Yes in its own box, for that update alone, while No leaves
// the drive and the recorded sequence as they were.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <fstream>
#include <iterator>

#include "libnet/ContentCrypto.h"
#include "libnet/LibNet.h"
#include "libnet/LibNetContent.h"
#include "modal_script.h"
#include "server/lib/Catalog.h"
#include "server/lib/ContentManifest.h"
#include "server/lib/FirmwareImages.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "tests/app/sim_fleet.h"
#include "tests/libnet/content_fixture.h"
#include "tests/support/update_server.h"
#include "tools/ToolsController.h"

namespace {

const char* const kFleet = R"([
  {"path": "/dev/sda", "family": "sf2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV"},
  {"path": "/dev/sdb", "family": "sf1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001207",
   "firmware": "1.3.2", "sfConfigId": "1A0103KRV", "system": true}
])";

void noWait() {}

template <typename T = QWidget>
T* child(const QObject* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

DeviceModel sda() {
    IdentifyData id{};
    if (SSDInterface::getIdentifyData("/dev/sda", &id, nullptr) != 0) qFatal("no IDENTIFY from /dev/sda");
    DeviceModel d("/dev/sda", id);
    d.setDriveIndex(1);
    return d;
}

std::string revision() {
    IdentifyData id{};
    SSDInterface::getIdentifyData("/dev/sda", &id, nullptr);
    char rev[FWREV_STR_SIZE] = {};
    SSDUtil::getFWRevStr(&id, rev, nullptr);
    return SSDUtil::trim(rev);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class ContentTrustBoxesTest : public QObject {
    Q_OBJECT

    ktest::TestServer test_;

    // Release 2.07 of the drive's configuration on the server, in folder "rel".
    void offer() {
        kfwimage::ImageSpec s;
        s.kind = kfwimage::ImageKind::SandForce2;
        s.revision = "2.07";
        s.size = 250 * 512;
        std::vector<uint8_t> out;
        std::string error;
        QVERIFY2(kfwimage::writeImage(s, &out, &error), error.c_str());
        QVERIFY(test_.write("firmware/rel/2B0206KRV", std::string(out.begin(), out.end())));
        kserver::Catalog c;
        c.add("2B0206KRV", {"2.07", "rel", "0", "0"});
        QVERIFY(kserver::saveCatalog(test_.file("catalog.json"), c, &error));
    }

    // Presses Update (the boxes answered by a script made before) and waits for the
    // flow to end; the status line.
    static QString update(ToolsController& c) {
        QTest::mouseClick(child<QPushButton>(c.view(), "btnUpdate"), Qt::LeftButton);
        QLabel* status = child<QLabel>(c.view(), "lstatus");
        for (int i = 0; i < 3000; ++i) {
            if (child(c.view(), "btnUpdate")->isEnabled() && !status->text().endsWith(QStringLiteral("...")))
                break;
            QTest::qWait(10);
        }
        return status->text();
    }

private slots:
    void init() {
        QVERIFY(guisim::installFleet(kFleet));
        QVERIFY(test_.write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>"));
        offer();
        std::string error;
        QVERIFY2(test_.start(&error), error.c_str());
        QVERIFY2(test_.useForLibNet(&error), error.c_str());
        LibNet_forgetManifest();
        LibNet_setAllowRollback(false);
    }
    void cleanup() {
        LibNet_cleanup(nullptr);
        test_.stop();
        kplatform::setMachine(nullptr);
    }

    // update.require_signature off (the test settings): the box says the content is
    // unsigned, in Test mode too, and No sends nothing.
    void unsignedContentIsSaidInTheConfirmationBox() {
        for (const toolsMode_t mode : {MODE_NORMAL, MODE_TEST}) {
            QWidget parent;
            ToolsController c;
            c.setSettleSleep(noWait);
            c.openView(&parent, sda(), mode, 0);
            std::deque<ModalAnswer> answers{{ModalAnswer::No, {}}};
            if (mode == MODE_TEST) answers.push_front({ModalAnswer::Text, "rel"});
            ModalScript user(answers);
            QCOMPARE(update(c), QStringLiteral("Update was cancelled."));
            const QStringList titles =
                mode == MODE_TEST ? QStringList{"Test mode", "Firmware Update"} : QStringList{"Firmware Update"};
            QCOMPARE(user.titles, titles);
            QVERIFY2(user.informative.last().startsWith(QString::fromLatin1(kLibNetUnsignedWarning) + "\n"),
                     qPrintable(user.informative.last()));
            QCOMPARE(revision(), std::string("2.06"));
        }
    }

    void olderSignedContentIsUsedOnlyAfterYes() {
        contenttest::Scratch scratch;
        contenttest::ScopedSettings settings(scratch, "update.require_signature = 1\n");
        const kcontent::PrivateKey key = kcontent::PrivateKey::generate();
        settings.trust("server.pub", kcontent::publicKeyText(key.publicKey()));
        auto sign = [&](uint64_t sequence) {
            kserver::SignOptions o;
            o.sequence = sequence;
            std::string error;
            QVERIFY2(kserver::signContent(test_.root(), key, o, nullptr, &error), error.c_str());
        };
        sign(5);
        QCOMPARE(LibNet_checkServerContent(nullptr, nullptr), 0);  // sequence 5 seen
        const std::string recorded = test_.hostPort() + " 5\n";
        QVERIFY2(slurp(settings.statePath()).find(recorded) != std::string::npos, slurp(settings.statePath()).c_str());
        sign(4);  // the same content published again under an older sequence: a replay
        LibNet_forgetManifest();  // as a program started afresh

        QWidget parent;
        ToolsController c;
        c.setSettleSleep(noWait);
        const QString older = QString::fromLatin1(LibNet_errorString(LIBNET_ROLLBACK)) +
                              " (manifest: the update server's manifest (sequence 4) is older than one it sent "
                              "before (sequence 5))";
        {
            // Signed content in Test mode: no unsigned note and so no box; the refusal
            // comes before the folder is asked.
            c.openView(&parent, sda(), MODE_TEST, 0);
            ModalScript user({{ModalAnswer::No, {}}});
            QCOMPARE(update(c), older);
            QCOMPARE(user.titles, QStringList{"Older Content"});
            c.closeView();
        }
        c.openView(&parent, sda(), MODE_NORMAL, 0);
        {
            ModalScript user({{ModalAnswer::No, {}}});
            QCOMPARE(update(c), older);
            QCOMPARE(user.titles, QStringList{"Older Content"});
            QVERIFY2(user.informative.first().startsWith(
                         "manifest: the update server's manifest (sequence 4) is older than one it sent before"),
                     qPrintable(user.informative.first()));
        }
        QCOMPARE(revision(), std::string("2.06"));
        for (const kserver::RequestRecord& r : test_.requests())
            QVERIFY2(r.path.rfind("/firmware/", 0) != 0, r.target.c_str());  // nothing past the manifest
        {
            // Yes: the update goes on with the older content, signed and checked.
            ModalScript user({{ModalAnswer::Yes, {}}, {ModalAnswer::Yes, {}}});
            QCOMPARE(update(c), QStringLiteral("Update completed successfully.\n\n"));
            QCOMPARE(user.titles, (QStringList{"Older Content", "Firmware Update"}));
            QCOMPARE(user.informative.last(), QStringLiteral("Are you sure you want to do this?"));
        }
        QCOMPARE(revision(), std::string("2.07"));
        QVERIFY2(slurp(settings.statePath()).find(recorded) != std::string::npos, slurp(settings.statePath()).c_str());
        {
            // The Yes held for that update only: the next one asks again.
            ModalScript user({{ModalAnswer::No, {}}});
            QCOMPARE(update(c), older);
            QCOMPARE(user.titles, QStringList{"Older Content"});
        }
    }
};

QTEST_MAIN(ContentTrustBoxesTest)
#include "ContentTrustBoxes_test.moc"
