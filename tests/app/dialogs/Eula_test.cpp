// The licence window: the agreement as rich text and its Close button.
#include "dialogs/Eula.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QtTest>

// Opens the licence window without a main window, checks its fixed properties and text, then
// closes it through its own button. The steps depend on order: the window must be shown before the
// click, so that hiding it proves something.
class EulaTest : public QObject {
    Q_OBJECT

private slots:
    void showsAgreementAndCloses() {
        Eula eula;
        QCOMPARE(eula.objectName(), QString("Eula"));
        QCOMPARE(eula.windowTitle(), QString("End User License Agreement"));
        QCOMPARE(eula.windowModality(), Qt::ApplicationModal);
        QCOMPARE(eula.size(), QSize(802, 455));
        auto* browser = eula.findChild<QTextBrowser*>("textBrowser");
        QVERIFY(browser);
        const QString text = browser->toPlainText();
        QVERIFY(text.startsWith("PavonaKestrum"));
        QVERIFY(text.contains("End User License Agreement"));
        // A long minimum length catches a text that was cut short after its title.
        QVERIFY(text.size() > 10000);
        QVERIFY(!text.contains("<h3>"));
        QVERIFY(browser->toHtml().contains("font-weight"));  // headings kept as rich text

        auto* box = eula.findChild<QDialogButtonBox*>("buttonBox");
        QVERIFY(box);
        QCOMPARE(box->orientation(), Qt::Horizontal);
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Close);
        eula.show();
        QVERIFY(eula.isVisible());
        // The spy has to exist before the click, because it records only signals emitted after its
        // construction.
        QSignalSpy rejected(&eula, &QDialog::rejected);
        // Close has the reject role in a button box, so the dialog ends as rejected.
        QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!eula.isVisible());
    }
};

QTEST_MAIN(EulaTest)
#include "Eula_test.moc"
