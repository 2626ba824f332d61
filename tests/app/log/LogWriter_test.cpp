// The diagnostic log writer: file name, level filter, stamp, line ends, encoding.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "log/LogWriter.h"

namespace {

// The time the writer sees. setLogClock() installs fixedClock(), so a test moves the clock by
// assigning g_now between calls, and both the stamp and the dated file name follow from it.
QDateTime g_now;
QDateTime fixedClock() { return g_now; }

QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// An absent file gives "<missing>" and an empty one gives an empty array, so a comparison with
// QByteArray() also proves that the file was created.
QByteArray readFile(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

}  // namespace

class LogWriterTest : public QObject {
    Q_OBJECT

    QTemporaryDir* dir_ = nullptr;
    // The tests look for the log under a bare file name, so init() moves into a fresh directory
    // and cleanup() uses this path to move back.
    QString oldCwd_;

private slots:
    void initTestCase() {
        // Before anyone switches logging, the process-wide pointer is unset.
        QVERIFY(logCallback == nullptr);
        // Even a call that leaves logging off installs the callback. The null check has to come
        // first, and in this function, because init() calls setLogging() before each test.
        setLogging(false, 0);
        QVERIFY(logCallback == &logMessage);
        setLogClock(&fixedClock);
        oldCwd_ = QDir::currentPath();
    }

    void init() {
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        QVERIFY(QDir::setCurrent(dir_->path()));
        // The default moment of every test: 5 March 2014 gives the name part 03052014 (month, day,
        // year), and the time gives the stamp 14:03:07.250.
        g_now = at(2014, 3, 5, 14, 3, 7, 250);
        setLogging(true, 0);
    }

    void cleanup() {
        setLogging(false, 0);
        // Leaves the temporary directory before the delete below removes it, so the process is not
        // left in a directory that no longer exists.
        QDir::setCurrent(oldCwd_);
        delete dir_;
        dir_ = nullptr;
    }

    void cleanupTestCase() { setLogClock(nullptr); }

    void writesStampedCrLfLineToDatedFile() {
        logMessage(0, "Enable logging.\n");
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{"Kestrum03052014.log"});
        QCOMPARE(readFile("Kestrum03052014.log"), QByteArray("14:03:07.250 Enable logging.\r\n"));

        // Appends; a message of several lines is stamped once; "\r\n" is not special.
        g_now = at(2014, 3, 5, 9, 0, 0, 5);
        // Each "\n" becomes "\r\n" whatever precedes it, so the "\r\n" after b comes out as
        // "\r\r\n".
        logMessage(0, "a\nb\r\n");
        QCOMPARE(readFile("Kestrum03052014.log"),
                 QByteArray("14:03:07.250 Enable logging.\r\n09:00:00.005 a\r\nb\r\r\n"));
    }

    // A message is written when its level is at most the maximum. The -1 row needs a signed
    // comparison: taken as unsigned, -1 would be a huge level and be dropped.
    void levelFilter_data() {
        QTest::addColumn<int>("maxLevel");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("written");
        QTest::newRow("0 at max 0") << 0 << 0 << true;
        QTest::newRow("1 at max 0") << 0 << 1 << false;
        QTest::newRow("3 at max 0") << 0 << 3 << false;
        QTest::newRow("2 at max 2") << 2 << 2 << true;
        QTest::newRow("3 at max 2") << 2 << 3 << false;
        QTest::newRow("-1 at max 0 (signed)") << 0 << -1 << true;
    }
    void levelFilter() {
        QFETCH(int, maxLevel);
        QFETCH(int, level);
        QFETCH(bool, written);
        setLogging(true, maxLevel);
        logMessage(level, "x\n");
        // The day's file is created even when the message is filtered out.
        QVERIFY(QFile::exists("Kestrum03052014.log"));
        QCOMPARE(readFile("Kestrum03052014.log"), written ? QByteArray("14:03:07.250 x\r\n") : QByteArray());
    }

    void nothingWhenOffOrNullFormat() {
        // With a maximum of 3, levels 0 to 3 would all pass the filter, so the off switch alone
        // keeps the directory empty.
        setLogging(false, 3);
        for (int level = 0; level <= 3; ++level) logMessage(level, "off %d\n", level);
        QVERIFY(QDir().entryList(QDir::Files).isEmpty());

        setLogging(true, 0);
        LogCallback cb = logCallback;  // callers reach the writer through the pointer
        // A null format creates no file at all, unlike a filtered message, which still creates the
        // day's file.
        cb(0, nullptr);
        QVERIFY(QDir().entryList(QDir::Files).isEmpty());
    }

    // The writer adds no line end of its own and stamps each call, so the second stamp lands in
    // the middle of the line.
    void messagesWithoutNewlineRunOn() {
        logMessage(0, "first");
        g_now = at(2014, 3, 5, 14, 3, 8, 1);
        logMessage(0, "second\n");
        QCOMPARE(readFile("Kestrum03052014.log"), QByteArray("14:03:07.250 first14:03:08.001 second\r\n"));
    }

    void midnightStartsNewFile() {
        // One millisecond before the year ends; the next message is stamped 00:00:00.000, and the
        // name is worked out again for each call.
        g_now = at(2014, 12, 31, 23, 59, 59, 999);
        logMessage(0, "old\n");
        g_now = at(2015, 1, 1, 0, 0, 0, 0);
        logMessage(0, "new\n");
        QCOMPARE(readFile("Kestrum12312014.log"), QByteArray("23:59:59.999 old\r\n"));
        QCOMPARE(readFile("Kestrum01012015.log"), QByteArray("00:00:00.000 new\r\n"));
    }

    void printfFormatting() {
        const char* path = "/dev/sdb-and-a-long-tail";
        // "%.*s" takes 8 as its precision and prints just the first eight characters of path,
        // "/dev/sdb".
        logMessage(0, "Tools - Invalid drive: %.*s|%d|%lu|%04x|%c\n", 8, path, -7, 3UL, 0x1fU, 'Z');
        QCOMPARE(readFile("Kestrum03052014.log"), QByteArray("14:03:07.250 Tools - Invalid drive: /dev/sdb|-7|3|001f|Z\r\n"));
    }

    void longMessageIsWhole() {
        const QByteArray big(5000, 'q');
        logMessage(0, "%s\n", big.constData());
        QCOMPARE(readFile("Kestrum03052014.log"), "14:03:07.250 " + big + "\r\n");
    }

    // Valid UTF-8 is converted to Latin-1: c3 a9 becomes the single byte e9, and a character with
    // no Latin-1 form becomes one "?". Bytes that are not valid UTF-8, such as e9 ff, are kept as
    // they are.
    void latin1Output_data() {
        QTest::addColumn<QByteArray>("arg");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("utf-8 e-acute") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xe9");
        QTest::newRow("utf-8 beyond latin-1") << QByteArray("\xe2\x82\xac") << QByteArray("?");
        QTest::newRow("raw byte passes") << QByteArray("\xe9\xff") << QByteArray("\xe9\xff");
    }
    void latin1Output() {
        QFETCH(QByteArray, arg);
        QFETCH(QByteArray, expected);
        logMessage(0, "%s\n", arg.constData());
        QCOMPARE(readFile("Kestrum03052014.log"), "14:03:07.250 " + expected + "\r\n");
    }

    // Run as root in a directory others can write to, the writer must not be led to
    // write somewhere else or into a file someone else put there.
    void plantedFilesAreNotWritten_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("dangling symbolic link") << "dangling";
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("someone else's file") << "foreign";
        QTest::newRow("directory") << "directory";
    }
    // Puts an obstacle under the day's log name, logs one line, then checks that nothing was
    // written through it. The FIFO has no reader, so a plain blocking open for writing would hang
    // the test here.
    void plantedFilesAreNotWritten() {
        QFETCH(QString, kind);
        const QByteArray victim = QFile::encodeName(dir_->filePath("victim"));
        // A relative name, so the system calls below create the obstacle in the temporary
        // directory that init() made current.
        const char* log = "Kestrum03052014.log";
        QFile v(QString::fromLocal8Bit(victim));
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep\n");
        v.close();
        if (kind == "symlink") QCOMPARE(::symlink(victim.constData(), log), 0);
        if (kind == "dangling") QCOMPARE(::symlink(dir_->filePath("absent").toLocal8Bit().constData(), log), 0);
        if (kind == "hardlink") QCOMPARE(::link(victim.constData(), log), 0);
        if (kind == "fifo") QCOMPARE(::mkfifo(log, 0600), 0);
        if (kind == "directory") QCOMPARE(::mkdir(log, 0700), 0);
        if (kind == "foreign") {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // Giving the file to another user normally needs root, so an ordinary run skips this
            // row.
            if (::chown(log, 65534, 65534) != 0) QSKIP("changing a file's owner needs root");
        }
        logMessage(0, "secret\n");
        QCOMPARE(readFile(QString::fromLocal8Bit(victim)), QByteArray("keep\n"));
        // Writing through the dangling link would have created its target.
        QVERIFY(!QFile::exists(dir_->filePath("absent")));
        if (kind == "foreign") QCOMPARE(readFile(log), QByteArray());
    }
};

QTEST_GUILESS_MAIN(LogWriterTest)
#include "LogWriter_test.moc"
