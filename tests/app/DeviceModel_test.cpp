// Drive records and enumeration on simulated fleets: identity texts, capacity, vendor
// data, bridge versions, firmware revision rules, system-drive state, the still-present
// check, and the controller's map (order, positions, unsupported drives).
#include <QRegularExpression>
#include <QTest>

#include "DeviceController.h"
#include "DeviceModel.h"
#include "log/LogWriter.h"
#include "sim_fleet.h"
#include "ssdcore/VendorData.h"

namespace {

// The tests share this fleet of eight drives. The entry at /dev/sdg belongs to another maker and
// stays out of the controller's map; the one at /dev/sdf has vendor data version 5 and is kept
// there as not valid. The expected rows and command lists below are tied to these entries by path,
// so a change here needs the same change there.
const char* const kFleet = R"([
  {"path": "/dev/sda", "family": "sf2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV",
   "volumes": [{"path": "/dev/sda1", "fs": "ext4", "size": "200GB", "free": "100GB", "mount": "/"}]},
  {"path": "/dev/sdb", "family": "torrand1", "variant": 1, "model": "KRV SSD Ostrel S1 64GB",
   "serial": "KRV0S10000644", "firmware": "E00001F3", "capacity": "64GB", "torrandConfig": "E11A0"},
  {"path": "/dev/sdc", "family": "torrand1", "variant": 2, "model": "KRV SSD Ostrel S2",
   "serial": "KRV0S20000641", "firmware": "E00012G ", "capacity": "64GB"},
  {"path": "/dev/sdd", "family": "qx3", "model": "KRV SSD Quill III 512GB", "serial": "KRVQ30005121",
   "firmware": "Q3.0.4", "capacity": "512GB", "vendorData": "auto"},
  {"path": "/dev/sde", "bus": "sas-bridge", "family": "torrand2", "variant": 862079,
   "model": "KRV VERIN SAS 800GB", "serial": "KRVVR00008002", "firmware": "3R12", "capacity": "800GB",
   "torrandConfig": "R3R10", "vendorData": "auto",
   "bridge": {"vendor": "KRV", "product": "VERIN SAS 800", "sasRevision": "103"}},
  {"path": "/dev/sdf", "family": "qx3", "model": "KRV SSD Quill IV 1TB", "serial": "KRVQ40010241",
   "firmware": "Q4.0.1", "capacity": "1TB",
   "vendorData": {"version": 5, "components": [{"type": 1, "family": 6, "data": [2]}]}},
  {"path": "/dev/sdg", "family": "other", "model": "Othermaker SSD 500GB", "capacity": "500GB"},
  {"path": "/dev/sdh", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
   "serial": "KRVPX30004803", "capacity": "480GB",
   "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 1}]},
   "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2", "biosIdentifier": ""}}
])";

// The model field of the IDENTIFY data is 40 characters wide and filled up with spaces, and the
// record keeps that padding. Expected texts are padded here so the rows can stay readable.
QString padded(const char* text, int width) { return QString::fromLatin1(text).leftJustified(width, QLatin1Char(' ')); }

}  // namespace

// Each test installs a simulated machine, lets a DeviceController enumerate it and examines the
// DeviceModel records that come out. Tests about a changed machine install a second one under the
// same controller or record, since device access goes to whichever machine is installed at that
// moment.
class DeviceModelTest : public QObject {
    Q_OBJECT

private slots:
    void init() { setLogging(false, 0); }
    // Runs after each test and each data row, also after a failed one, so no simulated machine is
    // carried into the next.
    void cleanup() { kplatform::setMachine(nullptr); }

    void recordFromDrive_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        // The fleet's family names come back as numbers: sf2 is 2, torrand1 is 3, torrand2 is 4
        // and qx3 is 6. The record that was rejected has 0.
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("capacity");
        QTest::addColumn<bool>("hasBridge");
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<QString>("configId");
        QTest::addColumn<QString>("biosRevision");
        // 1 for the system drive and 0 for another drive. The third value, -1, is covered by
        // failedReadsDoNotInvalidate.
        QTest::addColumn<int>("systemDrive");

        // This is the one drive in the fleet with a volume mounted at "/", hence the 1 at the end.
        // The revision "2.06" is expected with four trailing spaces, as the firmware field is 8
        // characters wide.
        QTest::newRow("SandForce 2, system drive")
            << "/dev/sda" << true << 2 << "KRV SSD Vireo II 240GB" << "2.06    " << "240 GB" << false << ""
            << "2B0206KRV" << "" << 1;
        // Early Torrand firmware counts in the last three characters, in hexadecimal.
        QTest::newRow("Torrand 1 variant 1, 1F3 is 499")
            << "/dev/sdb" << true << 3 << "KRV SSD Ostrel S1 64GB" << "499" << "64 GB" << false << "" << "E0000" << "" << 0;
        // The G in "E00012G " is no hexadecimal digit, so no number can be formed and the revision
        // reads "Unknown".
        QTest::newRow("Torrand 1 variant 2, not hexadecimal")
            << "/dev/sdc" << true << 3 << "KRV SSD Ostrel S2" << "Unknown" << "64 GB" << false << "" << "S2E0001"
            << "" << 0;
        // The null QString in the configuration column makes the test skip that comparison for
        // this row.
        QTest::newRow("QX3") << "/dev/sdd" << true << 6 << "KRV SSD Quill III 512GB" << "Q3.0.4  " << "512 GB"
                             << false << "" << QString() << "" << 0;
        // The bridge's "103" is expected as "1.0.3", and the configured "R3R10" comes back as the
        // end of the longer identifier "3ITR3R10".
        QTest::newRow("SAS bridge revision from INQUIRY")
            << "/dev/sde" << true << 4 << "KRV VERIN SAS 800GB" << "3R12    " << "800 GB" << true << "1.0.3"
            << "3ITR3R10" << "" << 0;
        // The fleet gives this drive no firmware, so the revision expected here is the simulator's
        // own for the family.
        QTest::newRow("PCIe bridge BIOS version") << "/dev/sdh" << true << 6 << "KRV PCIe Quessa 480GB" << "Q3.0.4  "
                                                  << "480 GB" << true << "1.0.2" << QString() << "1a2c" << 0;
        // A record newer than this program knows: kept in the map, not valid; what
        // was read before the vendor data stays.
        QTest::newRow("vendor data version 5")
            << "/dev/sdf" << false << 0 << "KRV SSD Quill IV 1TB" << "" << "1000 GB" << false << "" << "" << "" << 0;
    }
    void recordFromDrive() {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QFETCH(int, family);
        QFETCH(QString, model);
        QFETCH(QString, firmware);
        QFETCH(QString, capacity);
        QFETCH(bool, hasBridge);
        QFETCH(QString, bridge);
        QFETCH(QString, configId);
        QFETCH(QString, biosRevision);
        QFETCH(int, systemDrive);
        ksim::SimMachine* sim = guisim::installFleet(kFleet);
        QVERIFY(sim);
        DeviceController ctrl;
        QVERIFY(ctrl.enumerate());
        // Looked up by path, not by position, so the rows do not depend on the order of the fleet.
        const DeviceModel d = ctrl.drive(path);
        QCOMPARE(d.isValid(), valid);
        QCOMPARE(QString::fromLatin1(d.getDevicePath()), path);
        QCOMPARE(d.getControllerFamily(), family);
        QCOMPARE(d.getModelName(), padded(model.toLatin1().constData(), 40));
        // The serial number field is 20 characters wide, and the record keeps its padding too.
        QCOMPARE(d.getSerialNumber().size(), 20);
        QVERIFY(d.getSerialNumber().startsWith(QLatin1String("KRV")));
        // NAA 5 and the maker's OUI lead the world wide name.
        QVERIFY2(QRegularExpression(QStringLiteral("^55c2e81[0-9a-f]{9}$")).match(d.getWwn()).hasMatch(),
                 qPrintable(d.getWwn()));
        QCOMPARE(d.getFirmwareRevision(), firmware);
        QCOMPARE(d.getCapacity(), capacity);
        QCOMPARE(d.getHasBridge(), hasBridge);
        QCOMPARE(d.getBridgeFirmwareVersion(), bridge);
        // Null and empty differ here: a null text skips the check, while an empty one demands an
        // empty identifier.
        if (!configId.isNull()) QCOMPARE(QString::fromLatin1(d.getConfigId()), configId);
        QCOMPARE(QString::fromLatin1(d.getBiosRevision()), biosRevision);
        QCOMPARE(d.getSystemDrive(), systemDrive);
        // The reference block comes straight from the simulator, not through the controller, and
        // all 512 bytes must agree. This also holds for the drive behind the SAS bridge and for
        // the record that is not valid.
        uint8_t identify[512];
        QVERIFY(sim->identify(path.toStdString(), identify));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(d.getIdentifyData().bytes), 512),
                 QByteArray(reinterpret_cast<const char*>(identify), 512));
    }

    // One enumeration asks each drive each thing once: the IDENTIFY data read to find
    // the maker's drives serves every later step, and detection's vendor reads serve
    // the configuration identifier.
    void enumerationAsksEachAnswerOnce() {
        // The machine is kept at hand because its trace of commands is what this test examines.
        ksim::SimMachine* sim = guisim::installFleet(kFleet);
        QVERIFY(sim);
        DeviceController ctrl;
        QVERIFY(ctrl.enumerate());
        // The one write and three reads of SMART logs expected after the private data of the
        // SandForce drive; no other drive in the list gets them.
        const QStringList diag{"SMART WRITE LOG", "SMART READ LOG", "SMART READ LOG", "SMART READ LOG"};
        // Each list is the complete sequence for its drive. The other maker's drive appears with a
        // single IDENTIFY DEVICE, because that answer is what rules it out.
        const QList<std::pair<const char*, QStringList>> expected{
            {"/dev/sda", QStringList{"IDENTIFY DEVICE", "READ PRIVATE DATA"} + diag},
            {"/dev/sdb", {"IDENTIFY DEVICE"}},
            {"/dev/sdc", {"IDENTIFY DEVICE"}},
            {"/dev/sdd", {"IDENTIFY DEVICE"}},
            {"/dev/sde", {"IDENTIFY DEVICE", "INQUIRY", "READ PRIVATE DATA"}},
            {"/dev/sdf", {"IDENTIFY DEVICE"}},
            {"/dev/sdg", {"IDENTIFY DEVICE"}},
            // A board without identifier takes its model's from the IDENTIFY data in hand.
            {"/dev/sdh", {"IDENTIFY DEVICE", "BRIDGE BIOS INFORMATION"}},
        };
        // Only SG_IO entries count, so other operations in the trace do not disturb the
        // comparison. Comparing whole lists catches a repeated, an extra and a reordered command
        // alike.
        for (const auto& [path, names] : expected) {
            QStringList sent;
            for (const ksim::TraceEntry& t : sim->trace(path))
                if (t.op == "SG_IO") sent << QString::fromStdString(t.name);
            QCOMPARE(sent, names);
        }
    }

    void failedReadsDoNotInvalidate() {
        // Two separate failures: the capacity cannot be read for one drive, and the system drives
        // cannot be determined for the whole machine.
        guisim::Faults faults;
        faults.noCapacity = {"/dev/sdd"};
        faults.noSystemDrives = true;
        QVERIFY(guisim::installFleet(kFleet, faults));
        DeviceController ctrl;
        QVERIFY(ctrl.enumerate());
        const DeviceModel d = ctrl.drive("/dev/sdd");
        QVERIFY(d.isValid());
        QCOMPARE(d.getCapacity(), QStringLiteral("Unknown"));
        // -1 keeps "could not be determined" apart from 0, "not the system drive". Code that
        // treats the value as a plain truth value would take the failure for a yes.
        QCOMPARE(d.getSystemDrive(), -1);
        // The capacity fault names one path only, so the other drives must still report theirs.
        QCOMPARE(ctrl.drive("/dev/sda").getCapacity(), QStringLiteral("240 GB"));
    }

    void componentQueries_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sarvenal");
        // The case with a true answer is checked by pcieBiosRow in DriveList_test.cpp.
        QTest::addColumn<bool>("pcieFamily1");
        QTest::newRow("Sarvenal behind a SAS bridge") << "/dev/sde" << true << false;
        QTest::newRow("SandForce") << "/dev/sda" << false << false;
        // Asking for an unknown path gives a record that can still be queried and answers no to
        // both questions.
        QTest::newRow("not in the map") << "/dev/sdz" << false << false;
    }
    void componentQueries() {
        QFETCH(QString, path);
        QFETCH(bool, sarvenal);
        QFETCH(bool, pcieFamily1);
        QVERIFY(guisim::installFleet(kFleet));
        DeviceController ctrl;
        QVERIFY(ctrl.enumerate());
        QCOMPARE(ctrl.drive(path).isSarvenalDrive(), sarvenal);
        QCOMPARE(ctrl.drive(path).isPcieBridgeFamily1(), pcieFamily1);
    }

    // The map is ordered by path text, and each drive keeps its position in the
    // platform's listing (drives of other makers count too).
    void mapOrderAndPositions() {
        // The listing order differs from the path order on purpose: sdc, sdb, sdaa and sda have
        // the positions 0 to 3. If the map were renumbered or kept in listing order, the
        // comparisons below would fail.
        QVERIFY(guisim::installFleet(R"([
          {"path": "/dev/sdc", "family": "other", "model": "Othermaker SSD"},
          {"path": "/dev/sdb", "family": "qx2", "model": "KRV SSD Quill 256GB", "vendorData": "auto"},
          {"path": "/dev/sdaa", "family": "qx2", "model": "KRV SSD Quill 128GB", "vendorData": "auto"},
          {"path": "/dev/sda", "family": "qx3", "model": "KRV SSD Quill IV 1TB",
           "vendorData": {"version": 5, "components": [{"type": 1, "family": 6}]}}
        ])"));
        DeviceController ctrl;
        QVERIFY(ctrl.enumerate());
        QStringList order;
        QList<int> positions;
        QList<bool> valid;
        for (const DeviceModel& d : ctrl.drives()) {
            order << QString::fromLatin1(d.getDevicePath());
            positions << d.getDriveIndex();
            valid << d.isValid();
        }
        QCOMPARE(order, (QStringList{"/dev/sda", "/dev/sdaa", "/dev/sdb"}));
        // Read against the sorted paths: sda was listed last and has 3, sdaa has 2 and sdb has 1.
        // Position 0 is missing because it went to the other maker's drive.
        QCOMPARE(positions, (QList<int>{3, 2, 1}));
        // The first drive has vendor data version 5. It stays in the map, so callers that walk the
        // map must check isValid themselves.
        QCOMPARE(valid, (QList<bool>{false, true, true}));
        QVERIFY(!ctrl.drive("/dev/sdc").isValid());  // another maker's drive: not in the map
    }

    void enumerateWithoutMakerDrives_data() {
        QTest::addColumn<QString>("fleet");
        QTest::newRow("no drives") << "[]";
        QTest::newRow("another maker only") << R"([{"path": "/dev/sda", "family": "other"}])";
    }
    void enumerateWithoutMakerDrives() {
        QFETCH(QString, fleet);
        QVERIFY(guisim::installFleet(kFleet));
        DeviceController ctrl;
        // A successful enumeration comes first, so that there is a filled map for the failing one
        // to clear.
        QVERIFY(ctrl.enumerate());
        QVERIFY(guisim::installFleet(fleet.toStdString()));
        QVERIFY(!ctrl.enumerate());
        QVERIFY(ctrl.drives().isEmpty());  // the earlier map is gone
    }

    void stillPresent() {
        // Only the serial number varies between the machines below. The path and the family stay
        // the same, so recognising the drive by those would not be enough.
        const char* drive = R"([{"path": "/dev/sda", "family": "qx2", "serial": "%1", "vendorData": "auto"}])";
        QVERIFY(guisim::installFleet(QString::fromLatin1(drive).arg("KRVQ2A").toStdString()));
        DeviceController ctrl;
        QVERIFY(ctrl.enumerate());
        // This record is taken once and not refreshed. Each later check compares what it holds
        // with the drive that answers at its path now.
        const DeviceModel d = ctrl.drive("/dev/sda");
        QVERIFY(d.isStillPresent());

        // Re-plugged: a new machine, the same drive at the path.
        QVERIFY(guisim::installFleet(QString::fromLatin1(drive).arg("KRVQ2A").toStdString()));
        QVERIFY(d.isStillPresent());
        // Replaced: another drive (another WWN) answers at the path.
        QVERIFY(guisim::installFleet(QString::fromLatin1(drive).arg("KRVQ2B").toStdString()));
        QVERIFY(!d.isStillPresent());
        // Gone.
        QVERIFY(guisim::installFleet("[]"));
        QVERIFY(!d.isStillPresent());
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below;
// without it the meta-object that lists the test slots would be missing.
QTEST_MAIN(DeviceModelTest)
#include "DeviceModel_test.moc"
