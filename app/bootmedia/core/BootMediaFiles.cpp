// Private directory for the downloaded boot media files.
#include "app/bootmedia/core/BootMediaFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

}  // namespace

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
    std::string templ = tempRoot + "/kestrum-bootmedia-XXXXXX";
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
