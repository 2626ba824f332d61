// Choice of the per-user settings directory: a shared or foreign temporary
// directory is passed over for the runtime directory, then the cache directory.
#include "dialogs/UserTempDir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks usertemp::userTempDirectory() and isTrustedFile() against real directories and files
// whose modes and owners are set on disk. A directory test builds its candidates with makeDir()
// under one private base, points TMPDIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME at them through
// setEnv(), and compares the path that comes back. cleanup() unsets the first three variables
// after each test function or data row, while HOME is put back by the tests that change it.
// serial_ numbers directories and files alike, so no test meets another one's leftovers.
class UserTempDirTest : public QObject {
    Q_OBJECT

private:
    // The absolute template keeps the base itself from following an inherited TMPDIR.
    QTemporaryDir base_{"/tmp/kestrum-usertemp-test-XXXXXX"};
    int serial_ = 0;

    // A fresh directory under the private base with the given mode.
    QString makeDir(mode_t mode) {
        const QString path = base_.path() + QString("/d%1").arg(++serial_);
        const QByteArray native = QFile::encodeName(path);
        // mkdir() is subject to the umask, so chmod() sets the exact mode: with umask 022, a plain
        // mkdir() with 0777 would give 0755 and the shared cases would look private.
        if (::mkdir(native.constData(), 0700) != 0 || ::chmod(native.constData(), mode) != 0)
            return QString();
        return path;
    }

    static mode_t modeOf(const QString& path) {
        struct stat st {};
        // The mask keeps the sticky bit and drops the file type; a path that cannot be read gives
        // 0, which never equals the expected 0700.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    static void setEnv(const char* name, const QString& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

private slots:
    void initTestCase() { QVERIFY(base_.isValid()); }

    void cleanup() {
        for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            qunsetenv(name);
    }

    void privateTempDirectoryIsUsed() {
        const QString tmp = makeDir(0700);
        // The slash is added only here, so the result must come back without it.
        setEnv("TMPDIR", tmp + "/");
        // The runtime directory is usable too, so the result shows that TMPDIR comes first.
        setEnv("XDG_RUNTIME_DIR", makeDir(0700));
        QCOMPARE(usertemp::userTempDirectory(), tmp);
        // Readable by others is still private: only writing matters.
        const QString readable = makeDir(0755);
        setEnv("TMPDIR", readable);
        QCOMPARE(usertemp::userTempDirectory(), readable);
    }

    void sharedTempDirectoryFallsBackToRuntime_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("foreignOwner");
        QTest::newRow("world-writable") << 0777 << false;
        QTest::newRow("sticky like /tmp") << 01777 << false;
        QTest::newRow("group-writable") << 0770 << false;
        QTest::newRow("other owner") << 0700 << true;
        // No mode is negative; -1 selects a path that is never created.
        QTest::newRow("missing") << -1 << false;
    }

    void sharedTempDirectoryFallsBackToRuntime() {
        QFETCH(int, mode);
        QFETCH(bool, foreignOwner);
        QString tmp = mode < 0 ? base_.path() + "/absent" : makeDir(mode_t(mode));
        if (foreignOwner) {
            if (geteuid() != 0)
                QSKIP("changing a directory's owner needs root");
            // The mode stays 0700, so the owner alone must rule the directory out.
            QCOMPARE(::chown(QFile::encodeName(tmp).constData(), 65534, 65534), 0);
        }
        const QString runtime = makeDir(0700);
        setEnv("TMPDIR", tmp);
        setEnv("XDG_RUNTIME_DIR", runtime);
        QVERIFY(!usertemp::isPrivateDirectory(tmp));
        QCOMPARE(usertemp::userTempDirectory(), runtime);
    }

    void cacheDirectoryIsCreatedPrivate() {
        setEnv("TMPDIR", makeDir(01777));
        setEnv("XDG_RUNTIME_DIR", makeDir(0777));
        // Neither home nor .cache exists yet, so both levels have to be created.
        const QString cache = base_.path() + "/home/.cache";
        setEnv("XDG_CACHE_HOME", cache);
        QCOMPARE(usertemp::userTempDirectory(), cache);
        QCOMPARE(modeOf(cache), mode_t(0700));
        // Without a runtime directory the cache is the answer too.
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(usertemp::userTempDirectory(), cache);
    }

    void sharedCacheFallsBackToHome() {
        const QString home = makeDir(0700);
        const QByteArray oldHome = qgetenv("HOME");
        setEnv("TMPDIR", makeDir(01777));
        setEnv("XDG_CACHE_HOME", makeDir(0777));
        setEnv("HOME", home);
        const QString got = usertemp::userTempDirectory();
        // HOME goes back before the comparisons, because a failing QCOMPARE leaves the function at
        // once and cleanup() does not touch HOME.
        qputenv("HOME", oldHome);
        QCOMPARE(got, home + "/.cache");
        QCOMPARE(modeOf(got), mode_t(0700));
    }

    // Under sudo HOME may name the invoking user's home: nothing is created there.
    void foreignHomeIsLeftAlone() {
        if (geteuid() != 0)
            QSKIP("changing a directory's owner needs root");
        const QString home = makeDir(0755);
        QCOMPARE(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
        const QByteArray oldHome = qgetenv("HOME");
        setEnv("TMPDIR", makeDir(01777));
        // Using this value would mean creating two levels inside the other user's home; the check
        // below looks for the upper one.
        setEnv("XDG_CACHE_HOME", home + "/.cache/kestrum");
        setEnv("HOME", home);
        const QString got = usertemp::userTempDirectory();
        qputenv("HOME", oldHome);
        QVERIFY(!QFileInfo::exists(home + "/.cache"));
        QVERIFY(!got.startsWith(home));
    }

    void isTrustedFile_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0644") << 0644 << true;
        QTest::newRow("0664") << 0664 << false;
        // Write permission for others counts even without read permission.
        QTest::newRow("0602") << 0602 << false;
    }

    void isTrustedFile() {
        QFETCH(int, mode);
        QFETCH(bool, trusted);
        QFile f(base_.path() + QString("/f%1").arg(++serial_));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Set on the open descriptor, past the umask, and the same descriptor is then judged.
        QCOMPARE(::fchmod(f.handle(), mode_t(mode)), 0);
        QCOMPARE(usertemp::isTrustedFile(f.handle()), trusted);
    }
};

QTEST_GUILESS_MAIN(UserTempDirTest)
#include "UserTempDir_test.moc"
