// Choice of the per-user settings directory; see UserTempDir.h.
#include "dialogs/UserTempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usertemp {

namespace {

bool ownedAndNotShared(const struct stat& st) {
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates a missing cache directory (parents as needed, the leaf with 0700), but only
// below a directory this user owns: run through sudo, HOME may still be the invoking
// user's, and a root-owned ~/.cache there would lock that user out of it.
void createCacheDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 || errno != ENOENT)
        return;
    QString existing = QFileInfo(path).absolutePath();
    while (::stat(QFile::encodeName(existing).constData(), &st) != 0) {
        if (errno != ENOENT || existing == QLatin1String("/"))
            return;
        existing = QFileInfo(existing).absolutePath();
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::mkdir(native.constData(), 0700);
}

QStringList cacheCandidates() {
    QStringList dirs;
    const QString xdgCache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(xdgCache))
        dirs << QDir::cleanPath(xdgCache);
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        dirs << QDir::cleanPath(home + "/.cache");
    // HOME may still name the invoking user's home under sudo; the account's own
    // home is the last choice.
    if (const struct passwd* pw = ::getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        dirs << QDir::cleanPath(QFile::decodeName(pw->pw_dir) + "/.cache");
    dirs.removeDuplicates();
    return dirs;
}

}  // namespace

bool isPrivateDirectory(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && ownedAndNotShared(st);
}

QString userTempDirectory() {
    const QString temp = QDir::tempPath();
    if (isPrivateDirectory(temp))
        return temp;

    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return QDir::cleanPath(runtime);

    for (const QString& cache : cacheCandidates()) {
        createCacheDirectory(cache);
        if (isPrivateDirectory(cache))
            return cache;
    }
    return QString();
}

bool isTrustedFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && ownedAndNotShared(st);
}

}  // namespace usertemp
