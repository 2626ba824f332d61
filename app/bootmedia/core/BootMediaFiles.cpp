// Private directory for the downloaded boot media files.
#include "app/bootmedia/core/BootMediaFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "libnet/LibPkg.h"

namespace bootmedia {
namespace {

// Creates and removes the private temporary folder that holds the inputs of one boot medium build.
// writeBootMediaFiles first sweeps away the folders of dead runs, then makes a new one with
// mkdtemp, writes the files, and adds the medium record last, since that takes the path of the
// finished package. If a step after mkdtemp fails, removeBootMediaFiles takes the folder down
// again. ownerOf reads back the pid that ownedTempName puts in a name, so the two must agree on
// its form. Temporary entries with another prefix can share the sweep through removeStaleEntries.
bool writeWhole(const std::string& path, const uint8_t* data, int length, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(length);
    while (done < total) {
        const ssize_t n = ::write(fd, data + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == total && ::fchmod(fd, mode) == 0;
    return ::close(fd) == 0 && ok;
}

constexpr std::string_view kPrefix = "kestrum-bootmedia-";
// Names the sweep may delete from a stale folder. A file written there but absent from this list
// would make the final removal fail and the folder stay.
constexpr const char* kFileNames[] = {"Core.iso",        "flarn",
                                      "FW.pkg",          "FW.pkg.entries",
                                      "FW.pkg.manifest", "FW.pkg.manifest.sig",
                                      "medium.pub"};

// The pid in "<prefix><pid>-XXXXXX" (six characters after the dash, as mkdtemp and
// mkostemp make them), or 0.
pid_t ownerOf(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return 0;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    // In "4121-aB3xYz" the dash is at 4 and the size is 11, which is 4 + 7: the dash and six
    // characters. At most nine digits are taken, so the largest value, 999999999, fits a 32-bit
    // pid_t.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() != dash + 7) return 0;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

// A change of this form needs the same change in ownerOf, or leftovers are no longer recognised.
std::string ownedTempName(const std::string& prefix) { return prefix + std::to_string(::getpid()) + "-XXXXXX"; }

void removeStaleEntries(const std::string& folder, const std::string& prefix, StaleKind kind,
                        std::span<const char* const> files) {
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return;
    // closedir also closes the descriptor behind the stream, so the stream gets a duplicate and
    // root stays open for the calls relative to it.
    DIR* d = ::fdopendir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    // Names are gathered first and removed after the scan, because it is unspecified what readdir
    // returns for entries that change while it runs.
    std::vector<std::string> stale;
    while (const dirent* de = d ? ::readdir(d) : nullptr) {
        const pid_t pid = ownerOf(de->d_name, prefix);
        // Only our own, of the kind a run makes, whose process is gone; a live one
        // belongs to a running build (or to someone else whose name looks like ours).
        struct stat st {};
        // Signal 0 sends nothing and only tests for the process. ESRCH alone counts as gone; EPERM
        // means that the pid lives under another user, so its entry stays.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH &&
            ::fstatat(root, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
            (kind == StaleKind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            stale.push_back(de->d_name);
    }
    if (d) ::closedir(d);
    for (const std::string& name : stale) {
        if (kind == StaleKind::File) {
            ::unlinkat(root, name.c_str(), 0);
            continue;
        }
        // O_NOFOLLOW makes this fail if a link has taken the folder's place since the fstatat, and
        // the unlinks below then work on the folder opened here, whatever its name leads to by
        // then.
        const int dir = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        for (const char* f : files) ::unlinkat(dir, f, 0);  // never a folder; anything else keeps it
        ::close(dir);
        ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
    }
    ::close(root);
}

void removeStaleBootMediaFiles(const std::string& tempRoot) {
    removeStaleEntries(tempRoot, std::string(kPrefix), StaleKind::Folder, kFileNames);
}

void faultPause(const char* point) {
    const char* want = std::getenv("KESTRUM_FAULT_PAUSE");
    if (!want || std::strcmp(want, point) != 0) return;
    std::fprintf(stderr, "kestrum: paused at %s\n", point);
    // pause returns after a handled signal, so the loop goes back to waiting.
    for (;;) ::pause();
}

std::string systemTempRoot() {
    const char* t = std::getenv("TMPDIR");
    return t && t[0] == '/' ? std::string(t) : std::string("/tmp");
}

bool writeBootMediaFiles(const std::string& tempRoot, const BootMediaInputs& in, BootMediaFiles* out, LogCallback log) {
    log = klog::orSilent(log);
    *out = BootMediaFiles{};
    // Tested before the sweep and mkdtemp, so bad input changes nothing on disk. Refusing negative
    // lengths also keeps the casts to size_t below from turning one into a huge size.
    if (!in.image || in.imageLength <= 0 || !in.coreIso || in.coreIsoLength <= 0 || !in.updater ||
        in.updaterLength <= 0) {
        log(0, "BootMedia::prepareBootMediaFiles: image or boot files missing\n");
        return false;
    }
    removeStaleBootMediaFiles(tempRoot);
    // The owner's pid in the name lets a later run clean up after a killed one.
    std::string templ = tempRoot + "/" + ownedTempName(std::string(kPrefix));
    // mkdtemp overwrites the X characters in place, so it gets a writable copy that ends in a null
    // byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {  // mkdtemp makes it 0700
        log(0, "BootMedia::prepareBootMediaFiles: no private directory in %s: %s\n", tempRoot.c_str(),
            std::strerror(errno));
        return false;
    }
    // The paths are filled in before anything is written, so the cleanup after a failure also
    // reaches a file that was only partly written.
    BootMediaFiles f;
    f.directory = buf.data();
    f.coreIso = f.directory + "/Core.iso";
    f.updater = f.directory + "/flarn";
    f.package = f.directory + "/FW.pkg";
    const std::string entryName = in.entryName ? in.entryName : "";
    // The chain stops at the first failure. The updater stays executable whatever the umask is, as
    // writeWhole sets the mode again with fchmod.
    const bool ok = writeWhole(f.coreIso, in.coreIso, in.coreIsoLength, 0644) &&
                    writeWhole(f.updater, in.updater, in.updaterLength, 0755) &&
                    writeFirmwarePackage(in.image, in.imageLength, entryName.c_str(), f.package.c_str()) ==
                        LIBPKG_WRITE_OK;
    if (!ok) {
        log(0, "BootMedia::prepareBootMediaFiles: cannot write the files in %s\n", f.directory.c_str());
        removeBootMediaFiles(&f);
        return false;
    }
    RecordInputs record;
    record.image = in.image;
    record.imageLength = static_cast<std::size_t>(in.imageLength);
    // With no imageEntryName, an entryName of "alpha" is recorded as "firmware/alpha".
    record.imageEntry = in.imageEntryName.empty() ? "firmware/" + entryName : in.imageEntryName;
    record.updater = in.updater;
    record.updaterLength = static_cast<std::size_t>(in.updaterLength);
    record.signedContent = in.signedContent;
    std::string why;
    if (!writeMediumRecord(f.package, record, &why)) {
        log(0, "BootMedia::prepareBootMediaFiles: no record of the package: %s\n", why.c_str());
        removeBootMediaFiles(&f);
        return false;
    }
    *out = f;
    return true;
}

void removeBootMediaFiles(BootMediaFiles* files) {
    // The reset at the end empties directory, so a second call does nothing.
    if (files->directory.empty()) return;
    for (const std::string* p : {&files->coreIso, &files->updater})
        if (!p->empty()) ::unlink(p->c_str());
    if (!files->package.empty()) {
        // The record files must go too, since rmdir takes only an empty folder. Failed unlinks are
        // ignored: after an aborted write some of the files may not exist.
        for (const std::string& p : mediumRecordFiles(files->package)) ::unlink(p.c_str());
        ::unlink(files->package.c_str());
    }
    ::rmdir(files->directory.c_str());
    *files = BootMediaFiles{};
}

}  // namespace bootmedia
