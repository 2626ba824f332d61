// The compiled-in images of the main window: present, readable, of the sizes the form
// lays out, and the bitmaps 24-bit as the window background brush expects.
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QtEndian>

// Looks up the listed images in the compiled-in resources and checks that each decodes, has its
// expected size and suits its format. image_data() supplies names and sizes, and image() runs once
// for each row. The window icon is checked apart, since one icon file can hold several sizes.
class ImagesTest : public QObject {
    Q_OBJECT

private slots:
    void image_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("background") << "KrvBg.bmp" << QSize(800, 574);
        // Four panes with three pictures each give 12 rows; tools gives tools_white.png,
        // tools_gray.png and orange_tools.bmp.
        for (const char* pane : {"details", "security", "drives", "tools"}) {
            const QString p = QString::fromLatin1(pane);
            QTest::newRow(qPrintable(p + " white")) << p + "_white.png" << QSize(56, 68);
            QTest::newRow(qPrintable(p + " gray")) << p + "_gray.png" << QSize(56, 68);
            QTest::newRow(qPrintable(p + " orange")) << "orange_" + p + ".bmp" << QSize(56, 68);
        }
        QTest::newRow("help") << "help-gr.png" << QSize(30, 44);
        QTest::newRow("settings") << "settings-gr.png" << QSize(30, 40);
        QTest::newRow("button") << "button34.png" << QSize(34, 34);
    }
    void image() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QString path = ":/images/" + name;
        const QImage img(path);
        QVERIFY2(!img.isNull(), qPrintable(path));
        QCOMPARE(img.size(), size);
        if (name.endsWith(".bmp")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The depth is read from the raw file, since a decoded QImage may use another one. It
            // lies 14 bytes into the info header that follows the 14-byte file header, at offset
            // 28.
            const QByteArray head = f.read(30);
            QCOMPARE(head.left(2), QByteArray("BM"));
            QCOMPARE(qFromLittleEndian<quint16>(head.constData() + 28), quint16(24));  // biBitCount
        } else {
            // Icons drawn over the background need transparency around the glyph.
            QVERIFY(img.hasAlphaChannel());
            QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        }
    }

    void windowIconHas32() {
        const QIcon icon(":/images/krv_32x32Icon.ico");
        // pixmap() may scale another size, so the stored sizes are checked as well.
        QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
        QVERIFY(!icon.pixmap(QSize(32, 32)).isNull());
    }
};

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
