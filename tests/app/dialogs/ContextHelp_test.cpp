// The help window: each pane's page comes from the built-in resources.
#include "dialogs/ContextHelp.h"

#include <QTextEdit>
#include <QtTest>

// Builds the help window for one page number at a time and compares its fixed properties and its
// plain text with a table of expected headings and messages. Each data function feeds the test of
// the same name, and each row gets its own window on the stack, so nothing carries over between
// rows. Pages 0 to 3 have text, and the numbers on either side must give an empty page.
class ContextHelpTest : public QObject {
    Q_OBJECT

private slots:
    void pageFollowsNumber_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QString>("message");  // a message text the page explains
        QTest::newRow("drives") << 0 << QStringList{"Begin Here:"} << "No Supported Drives Found";
        QTest::newRow("tools") << 1 << QStringList{"Updating your firmware:"} << "Error: Update rejected by device.";
        QTest::newRow("security") << 2 << QStringList{"Secure erasing your drive:"} << "Error: The drive is frozen.";
        // This page has two headings, and both must be present. Only the first is in the list of
        // other pages' headings further down.
        QTest::newRow("details") << 3 << QStringList{"Viewing Smart Attributes:", "Viewing Data Attributes:"}
                                 << "Could not retrieve SMART data for this drive.";
    }

    void pageFollowsNumber() {
        QFETCH(int, page);
        QFETCH(QStringList, headings);
        QFETCH(QString, message);
        ContextHelp help(page);
        QCOMPARE(help.objectName(), QString("ContextHelp"));
        QCOMPARE(help.windowTitle(), QString("Kestrum help"));
        QCOMPARE(help.size(), QSize(433, 374));
        auto* edit = help.findChild<QTextEdit*>("textEditHelp");
        QVERIFY(edit);
        QVERIFY(edit->isReadOnly());
        // Plain text drops the markup, so a tag can show up in it only if the page was inserted as
        // literal text.
        const QString text = edit->toPlainText();
        for (const QString& h : headings)
            QVERIFY2(text.contains(h), qPrintable(h));
        QVERIFY2(text.contains(message), qPrintable(message));
        // Other pages' headings are not here.
        for (const QString& other : QStringList{"Begin Here:", "Updating your firmware:", "Secure erasing your drive:",
                                     "Viewing Smart Attributes:"})
            if (!headings.contains(other))
                QVERIFY2(!text.contains(other), qPrintable(other));
        // Rich text, not the markup shown as text.
        QVERIFY(!text.contains("<h3>"));
    }

    void pageOutsideRangeIsEmpty_data() {
        QTest::addColumn<int>("page");
        // -1 and 4 are the nearest numbers outside 0 to 3, so an off-by-one range check shows
        // here.
        QTest::newRow("-1") << -1;
        QTest::newRow("4") << 4;
    }

    void pageOutsideRangeIsEmpty() {
        QFETCH(int, page);
        ContextHelp help(page);
        QCOMPARE(help.findChild<QTextEdit*>("textEditHelp")->toPlainText(), QString());
    }
};

QTEST_MAIN(ContextHelpTest)
#include "ContextHelp_test.moc"
