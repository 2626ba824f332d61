// Private directory for the downloaded boot media files.
#include "app/bootmedia/core/BootMediaFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "libnet/LibPkg.h"

namespace bootmedia {
namespace {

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
constexpr const char* kFileNames[] = {"Core.iso", "flarn", "FW.pkg"};

// The pid in "kestrum-bootmedia-<pid>-XXXXXX", or 0.
pid_t ownerOf(std::string_view name) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
    name.remove_prefix(kPrefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

void removeStaleBootMediaFiles(const std::string& tempRoot) {
    const int root = ::open(tempRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return;
    DIR* d = ::fdopendir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::vector<std::string> stale;
    while (const dirent* de = d ? ::readdir(d) : nullptr) {
        const pid_t pid = ownerOf(de->d_name);
        // Only our own folders whose process is gone; a live one belongs to a running build.
        struct stat st {};
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH &&
            ::fstatat(root, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid())
            stale.push_back(de->d_name);
    }
    if (d) ::closedir(d);
    for (const std::string& name : stale) {
        const int dir = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        for (const char* f : kFileNames) ::unlinkat(dir, f, 0);
        ::close(dir);
        ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
    }
    ::close(root);
}

std::string systemTempRoot() {
    const char* t = std::getenv("TMPDIR");
    return t && t[0] == '/' ? std::string(t) : std::string("/tmp");
}

bool writeBootMediaFiles(const std::string& tempRoot, const BootMediaInputs& in, BootMediaFiles* out, LogCallback log) {
    log = klog::orSilent(log);
    *out = BootMediaFiles{};
    if (!in.image || in.imageLength <= 0 || !in.coreIso || in.coreIsoLength <= 0 || !in.updater ||
        in.updaterLength <= 0) {
        log(0, "BootMedia::prepareBootMediaFiles: image or boot files missing\n");
        return false;
    }
    removeStaleBootMediaFiles(tempRoot);
    // The owner's pid in the name lets a later run clean up after a killed one.
    std::string templ = tempRoot + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {  // mkdtemp makes it 0700
        log(0, "BootMedia::prepareBootMediaFiles: no private directory in %s: %s\n", tempRoot.c_str(),
            std::strerror(errno));
        return false;
    }
    BootMediaFiles f;
    f.directory = buf.data();
    f.coreIso = f.directory + "/Core.iso";
    f.updater = f.directory + "/flarn";
    f.package = f.directory + "/FW.pkg";
    const bool ok = writeWhole(f.coreIso, in.coreIso, in.coreIsoLength, 0644) &&
                    writeWhole(f.updater, in.updater, in.updaterLength, 0755) &&
                    writeFirmwarePackage(in.image, in.imageLength, in.entryName ? in.entryName : "",
                                         f.package.c_str()) == LIBPKG_WRITE_OK;
    if (!ok) {
        log(0, "BootMedia::prepareBootMediaFiles: cannot write the files in %s\n", f.directory.c_str());
        removeBootMediaFiles(&f);
        return false;
    }
    *out = f;
    return true;
}

void removeBootMediaFiles(BootMediaFiles* files) {
    if (files->directory.empty()) return;
    for (const std::string* p : {&files->coreIso, &files->updater, &files->package})
        if (!p->empty()) ::unlink(p->c_str());
    ::rmdir(files->directory.c_str());
    *files = BootMediaFiles{};
}

}  // namespace bootmedia
