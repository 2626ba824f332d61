// The boot media options dialog: texts, tool tips, enabled states with and without a
// removable drive, the chosen kind and path, and the empty-path box.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "../dialogs/modal_watcher.h"
#include "bootmedia/DialogBootableMedia.h"

// Builds the dialog directly with a given list of removable drives, so the results do not depend
// on what is plugged in. Widgets are reached by object name through child, and a press of Ok is
// judged by result(), kind() and path(), where kind 0 is the ISO file and 1 the USB stick. The
// dialogs are shown without exec, so the test code keeps running beside them.
class DialogBootableMediaTest : public QObject {
    Q_OBJECT

    template <class T>
    static T* child(QDialog& d, const char* name) {
        T* w = d.findChild<T*>(name);
        // A missing name or a widget of another type ends the program here, before a caller can
        // use the null pointer.
        if (!w) qFatal("no widget %s", name);
        return w;
    }
    static std::vector<bootmedia::RemovableDrive> oneStick() {
        bootmedia::RemovableDrive s;
        s.mountPoint = "/media/u/STICK";
        s.device = "/dev/sdb1";
        return {s};
    }

private slots:
    void textsToolTipsAndStartState() {
        DialogBootableMedia d(nullptr, oneStick());
        QCOMPARE(d.windowTitle(), QStringLiteral("Create bootable media"));
        QCOMPARE(child<QLabel>(d, "label")->text(),
                 QStringLiteral("This is a primary drive that cannot be updated while OS is running"));
        QCOMPARE(child<QLabel>(d, "label_2")->text(), QStringLiteral("You can create bootable media to update this drive"));
        QCOMPARE(child<QGroupBox>(d, "groupBox")->title(), QStringLiteral("Bootable media creation options"));
        QCOMPARE(child<QRadioButton>(d, "radioISOFile")->toolTip(),
                 QStringLiteral("Select this option to create an ISO file that you can use to burn a CD"));
        QCOMPARE(child<QPushButton>(d, "pushBtnBrowseISO")->toolTip(),
                 QStringLiteral("Click to choose a path to save the ISO file to"));
        QCOMPARE(child<QRadioButton>(d, "radioUSBStick")->toolTip(),
                 QStringLiteral("Select this option to create a bootable USB stick"));
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(child<QRadioButton>(d, "radioISOFile")->isChecked());
        QVERIFY(child<QLineEdit>(d, "lineEdit")->isEnabled());
        QVERIFY(child<QPushButton>(d, "pushBtnBrowseISO")->isEnabled());
        // The ISO option is the start choice, so the stick list is disabled although a stick
        // exists; only its radio button can be used until it is chosen.
        QVERIFY(!child<QComboBox>(d, "comboUSBs")->isEnabled());
        QVERIFY(child<QRadioButton>(d, "radioUSBStick")->isEnabled());
        QCOMPARE(child<QComboBox>(d, "comboUSBs")->itemText(0), QStringLiteral("/media/u/STICK (/dev/sdb1)"));
        QCOMPARE(d.kind(), 0);
    }

    void withoutAStickOnlyTheIsoOptionCanBeUsed() {
        DialogBootableMedia d(nullptr, {});
        QVERIFY(!child<QRadioButton>(d, "radioUSBStick")->isEnabled());
        QVERIFY(!child<QComboBox>(d, "comboUSBs")->isEnabled());
        QVERIFY(child<QLineEdit>(d, "lineEdit")->isEnabled());
    }

    void usbChoiceGivesKindOneAndTheMountPoint() {
        DialogBootableMedia d(nullptr, oneStick());
        d.show();
        QTest::mouseClick(child<QRadioButton>(d, "radioUSBStick"), Qt::LeftButton);
        QVERIFY(child<QComboBox>(d, "comboUSBs")->isEnabled());
        QVERIFY(!child<QLineEdit>(d, "lineEdit")->isEnabled());
        QVERIFY(!child<QPushButton>(d, "pushBtnBrowseISO")->isEnabled());
        child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.kind(), 1);
        // The path is the bare mount point, not the list text "/media/u/STICK (/dev/sdb1)" and not
        // the device.
        QCOMPARE(d.path(), QStringLiteral("/media/u/STICK"));
    }

    void emptyPathShowsTheBoxAndKeepsTheDialogOpen() {
        DialogBootableMedia d(nullptr, {});
        // Without show, isVisible below would be false whether or not Ok had closed the dialog.
        d.show();
        {
            // Created before the click because the box is modal and blocks it. The scope ends
            // before the second Ok, which is expected to open no box.
            ModalWatcher w;
            child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(w.count, 1);
            QCOMPARE(w.title, QStringLiteral("No path specified"));
            QCOMPARE(w.text, QStringLiteral("Please choose a file path"));
        }
        QVERIFY(d.isVisible());
        // The same dialog is used again: after the refused Ok it must still accept a path and
        // close normally.
        child<QLineEdit>(d, "lineEdit")->setText(QStringLiteral("/tmp/out.iso"));
        child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.kind(), 0);
        QCOMPARE(d.path(), QStringLiteral("/tmp/out.iso"));
    }
};

QTEST_MAIN(DialogBootableMediaTest)
#include "DialogBootableMedia_test.moc"
