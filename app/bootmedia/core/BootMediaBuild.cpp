// Boot media builder: libarchive reads the live ISO image and its gzip cpio initramfs,
// writes the rebuilt initramfs, a new El Torito image, or the unpacked stick. Members
// stream through libarchive's own blocks, so no member is cut or copied whole.
#include "app/bootmedia/core/BootMediaBuild.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/bootmedia/core/MemberPath.h"
#include "app/bootmedia/core/UsbBoot.h"

namespace {

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveReadFree>;
using Writer = std::unique_ptr<archive, ArchiveWriteFree>;

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

const char* why(archive* a) {
    const char* s = a ? archive_error_string(a) : nullptr;
    return s ? s : "unknown error";
}

// A growing C buffer that libarchive writes into; refuses to pass its limit.
struct Sink {
    uint8_t* data = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    std::size_t limit = bootmedia::kMaxInitramfs;
    bool tooLarge = false;

    ~Sink() { std::free(data); }
    bool append(const void* bytes, std::size_t n) {
        if (n > limit - used) {
            tooLarge = true;
            return false;
        }
        if (used + n > capacity) {
            std::size_t want = capacity ? capacity : (1u << 20);
            while (want < used + n) want *= 2;
            if (want > limit) want = limit;
            auto* grown = static_cast<uint8_t*>(std::realloc(data, want));
            if (!grown) return false;
            data = grown;
            capacity = want;
        }
        std::memcpy(data + used, bytes, n);
        used += n;
        return true;
    }
    uint8_t* release() {
        uint8_t* d = data;
        data = nullptr;
        return d;
    }
};

la_ssize_t sinkWrite(archive* a, void* context, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(context);
    if (!sink->append(buffer, length)) {
        archive_set_error(a, EFBIG, "archive passes %zu bytes", sink->limit);
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

// The rest of the current member's data into out.
bool copyData(archive* in, archive* out) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) return false;
        if (size && archive_write_data(out, block, size) != static_cast<la_ssize_t>(size)) return false;
    }
}

// The rest of the current member's data into sink.
bool readAll(archive* in, Sink* sink) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) return false;
        if (size && !sink->append(block, size)) return false;
    }
}

Reader openIso(const char* path) {
    Reader r(archive_read_new());
    if (!r) return r;
    archive_read_support_format_iso9660(r.get());
    if (archive_read_open_filename(r.get(), path, bootmedia::kIsoReadBlock) != ARCHIVE_OK) r.reset();
    return r;
}

// The next member's header; false at the end or on an error (r tells which).
bool nextHeader(archive* in, archive_entry** e, int* r) {
    *r = archive_read_next_header(in, e);
    return *r == ARCHIVE_OK || *r == ARCHIVE_WARN;
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends the file at path as member name (owner 0:0, perm), streaming its data.
bool appendFile(archive* out, const char* path, const std::string& name, int perm, LogCallback log) {
    FdCloser f;
    f.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        log(0, "BootMedia::rebuildCoreImage: cannot read %s\n", path);
        return false;
    }
    archive_entry* e = archive_entry_new();
    archive_entry_copy_stat(e, &st);
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    archive_entry_set_uname(e, nullptr);
    archive_entry_set_gname(e, nullptr);
    archive_entry_set_perm(e, static_cast<mode_t>(perm));
    archive_entry_set_nlink(e, 1);
    bool ok = archive_write_header(out, e) == ARCHIVE_OK;
    archive_entry_free(e);
    std::vector<char> block(1u << 16);
    la_int64_t left = st.st_size;
    while (ok && left > 0) {
        const ssize_t n = ::read(f.fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            log(0, "BootMedia::rebuildCoreImage: %s ends early\n", path);
            return false;
        }
        ok = archive_write_data(out, block.data(), static_cast<size_t>(n)) == n;
        left -= n;
    }
    return ok;
}

}  // namespace

namespace bootmedia {

std::string shellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string startArguments(const std::string& serial) {
    return "-fwupd -pkg /etc/FW.pkg -serial " + shellQuote(serial);
}

}  // namespace bootmedia

bool extractCoreImage(const char* isoPath, uint8_t** data, std::size_t* length, LogCallback log) {
    log = klog::orSilent(log);
    *data = nullptr;
    *length = 0;
    Reader in = openIso(isoPath);
    if (!in) {
        log(0, "BootMedia::extractCoreImage: cannot open %s\n", isoPath);
        return false;
    }
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (nextHeader(in.get(), &e, &r)) {
        if (std::strcmp(archive_entry_pathname(e) ? archive_entry_pathname(e) : "", bootmedia::kCoreMember) != 0)
            continue;
        Sink sink;
        if (!readAll(in.get(), &sink)) {
            log(0, "BootMedia::extractCoreImage: %s\n", sink.tooLarge ? "initramfs too large" : why(in.get()));
            return false;
        }
        *length = sink.used;
        *data = sink.release();
        if (!*data) *data = static_cast<uint8_t*>(std::malloc(1));
        return *data != nullptr;
    }
    log(0, "BootMedia::extractCoreImage: no %s in %s\n", bootmedia::kCoreMember, isoPath);
    return false;
}

bool rebuildCoreImage(const uint8_t* data, std::size_t length, const char* updaterPath, const char* arguments,
                      const char* packagePath, uint8_t** out, std::size_t* outLength, LogCallback log) {
    log = klog::orSilent(log);
    *out = nullptr;
    *outLength = 0;
    if (!data || !updaterPath) return false;
    Sink sink;  // outlives the writer, which may still flush into it when freed
    Reader in(archive_read_new());
    Writer w(archive_write_new());
    if (!in || !w) return false;
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_cpio(in.get());
    if (archive_read_open_memory(in.get(), data, length) != ARCHIVE_OK) {
        log(0, "BootMedia::rebuildCoreImage: initramfs not readable: %s\n", why(in.get()));
        return false;
    }
    archive_write_set_format_cpio_newc(w.get());
    archive_write_add_filter_gzip(w.get());
    archive_write_set_filter_option(w.get(), "gzip", "compression-level", "9");
    archive_write_set_bytes_in_last_block(w.get(), 1);
    if (archive_write_open(w.get(), &sink, nullptr, sinkWrite, nullptr) != ARCHIVE_OK) return false;

    const std::string updaterName = std::string("usr/bin/") + baseName(updaterPath);
    std::string line = "sudo /" + updaterName;
    if (arguments && *arguments) line += std::string("  ") + arguments;
    line += "\n";

    bool profileSeen = false;
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (nextHeader(in.get(), &e, &r)) {
        const char* name = archive_entry_pathname(e);
        if (name && std::strcmp(name, bootmedia::kProfileMember) == 0 && archive_entry_filetype(e) == AE_IFREG) {
            Sink profile;
            if (!readAll(in.get(), &profile) || !profile.append(line.data(), line.size())) {
                log(0, "BootMedia::rebuildCoreImage: profile not readable\n");
                return false;
            }
            archive_entry_set_size(e, static_cast<la_int64_t>(profile.used));
            if (archive_write_header(w.get(), e) != ARCHIVE_OK ||
                archive_write_data(w.get(), profile.data, profile.used) != static_cast<la_ssize_t>(profile.used))
                break;
            profileSeen = true;
            continue;
        }
        if (archive_write_header(w.get(), e) != ARCHIVE_OK || !copyData(in.get(), w.get())) break;
    }
    if (r != ARCHIVE_EOF) {
        log(0, "BootMedia::rebuildCoreImage: %s\n",
            sink.tooLarge ? "initramfs too large" : (r < ARCHIVE_WARN ? why(in.get()) : why(w.get())));
        return false;
    }
    if (!profileSeen) {
        log(0, "BootMedia::rebuildCoreImage: no %s in the initramfs\n", bootmedia::kProfileMember);
        return false;
    }
    if (!appendFile(w.get(), updaterPath, updaterName, 0755, log)) return false;
    if (packagePath && *packagePath &&
        !appendFile(w.get(), packagePath, std::string("etc/") + baseName(packagePath), 0644, log))
        return false;
    if (archive_write_close(w.get()) != ARCHIVE_OK) {
        log(0, "BootMedia::rebuildCoreImage: %s\n", sink.tooLarge ? "initramfs too large" : why(w.get()));
        return false;
    }
    *outLength = sink.used;
    *out = sink.release();
    return *out != nullptr;
}

bool writeBootIso(const char* sourcePath, const char* outputPath, const uint8_t* initramfs, std::size_t length,
                  LogCallback log) {
    log = klog::orSilent(log);
    Reader in = openIso(sourcePath);
    if (!in) {
        log(0, "BootMedia::writeBootIso: cannot open %s\n", sourcePath);
        return false;
    }
    Writer w(archive_write_new());
    archive_write_set_format_iso9660(w.get());
    if (archive_write_set_options(w.get(), bootmedia::kIsoBootOptions) != ARCHIVE_OK ||
        archive_write_open_filename(w.get(), outputPath) != ARCHIVE_OK) {
        log(0, "BootMedia::writeBootIso: cannot write %s: %s\n", outputPath, why(w.get()));
        return false;
    }
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    bool ok = true;
    while (ok && nextHeader(in.get(), &e, &r)) {
        const char* name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        // The writer makes the root and the boot catalog itself.
        if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "boot/isolinux/boot.cat") == 0) continue;
        if (std::strcmp(name, bootmedia::kCoreMember) == 0) {
            archive_entry_set_size(e, static_cast<la_int64_t>(length));
            ok = archive_write_header(w.get(), e) == ARCHIVE_OK &&
                 archive_write_data(w.get(), initramfs, length) == static_cast<la_ssize_t>(length);
            continue;
        }
        ok = archive_write_header(w.get(), e) == ARCHIVE_OK && copyData(in.get(), w.get());
    }
    // Only the image's real end counts as its end: a damaged source must not give a
    // medium that lacks its later files.
    if (!ok || r != ARCHIVE_EOF) {
        log(0, "BootMedia::writeBootIso: copy failed: %s\n", ok ? why(in.get()) : why(w.get()));
        return false;
    }
    if (archive_write_close(w.get()) != ARCHIVE_OK) {
        log(0, "BootMedia::writeBootIso: %s\n", why(w.get()));
        return false;
    }
    return true;
}

namespace bootmedia {
namespace {

// Moves every file of boot/isolinux into boot/syslinux (isolinux.cfg as syslinux.cfg),
// then removes boot/isolinux; an earlier medium's boot/syslinux is reused.
bool moveLoaderFolder(const std::string& root, LogCallback log) {
    const std::string from = root + "/boot/isolinux", to = root + "/boot/syslinux";
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log(0, "BootMedia::writeBootUsb: no boot/isolinux folder\n");
        return false;
    }
    if (::mkdir(to.c_str(), 0777) != 0 && (errno != EEXIST || ::lstat(to.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        log(0, "BootMedia::writeBootUsb: cannot make boot/syslinux\n");
        return false;
    }
    DIR* d = ::opendir(from.c_str());
    if (!d) return false;
    bool ok = true;
    while (dirent* de = ::readdir(d)) {
        const std::string n = de->d_name;
        if (n == "." || n == "..") continue;
        const std::string target = n == "isolinux.cfg" ? "syslinux.cfg" : n;
        if (::rename((from + "/" + n).c_str(), (to + "/" + target).c_str()) != 0) {
            log(0, "BootMedia::writeBootUsb: cannot move boot/isolinux/%s: %s\n", n.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    ::closedir(d);
    return ok && ::rmdir(from.c_str()) == 0;
}

}  // namespace

bool unpackLiveImage(const char* sourcePath, const char* directory, const uint8_t* initramfs, std::size_t length,
                     LogCallback log) {
    log = klog::orSilent(log);
    char resolved[PATH_MAX];
    if (!directory || !*directory || !::realpath(directory, resolved)) {
        log(0, "BootMedia::writeBootUsb: no such folder %s\n", directory ? directory : "");
        return false;
    }
    const std::string root = resolved;
    Reader in = openIso(sourcePath);
    if (!in) {
        log(0, "BootMedia::writeBootUsb: cannot open %s\n", sourcePath);
        return false;
    }
    struct DiskFree {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<archive, DiskFree> disk(archive_write_disk_new());
    // The names are made absolute below the stick's root (resolved, so without links)
    // after they were checked; libarchive then refuses to write through any link.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (nextHeader(in.get(), &e, &r)) {
        const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        if (name.empty() || name == "." || name == "./") continue;  // the image's root
        if (!isSafeMemberPath(name)) {
            log(0, "BootMedia::writeBootUsb: refused member name %s\n", name.c_str());
            return false;
        }
        if (const char* hard = archive_entry_hardlink(e)) {
            if (!isSafeMemberPath(hard)) {
                log(0, "BootMedia::writeBootUsb: refused link %s\n", name.c_str());
                return false;
            }
            archive_entry_set_hardlink(e, (root + "/" + hard).c_str());
        }
        if (archive_entry_filetype(e) == AE_IFLNK) {
            const char* target = archive_entry_symlink(e);
            if (!target || !symlinkStaysInside(name, target)) {
                log(0, "BootMedia::writeBootUsb: refused link %s\n", name.c_str());
                return false;
            }
        }
        const std::string path = root + "/" + name;
        archive_entry_set_pathname(e, path.c_str());
        if (archive_write_header(disk.get(), e) != ARCHIVE_OK || !copyData(in.get(), disk.get()) ||
            archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
            log(0, "BootMedia::writeBootUsb: extraction failed: %s\n", why(disk.get()));
            return false;
        }
        // Nothing stays read-only; a link is left alone (chmod would follow it).
        if (archive_entry_filetype(e) != AE_IFLNK) ::chmod(path.c_str(), 0777);
    }
    if (r != ARCHIVE_EOF) {
        log(0, "BootMedia::writeBootUsb: extraction failed: %s\n", why(in.get()));
        return false;
    }
    if (archive_write_close(disk.get()) != ARCHIVE_OK) return false;

    const std::string core = root + "/" + kCoreMember;
    FdCloser f;
    f.fd = ::open(core.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd < 0) {
        log(0, "BootMedia::writeBootUsb: cannot create %s: %s\n", core.c_str(), std::strerror(errno));
        return false;
    }
    ::fchmod(f.fd, 0644);
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::write(f.fd, initramfs + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            log(0, "BootMedia::writeBootUsb: cannot write %s: %s\n", core.c_str(), std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0 || ::close(f.fd) != 0) {
        f.fd = -1;
        log(0, "BootMedia::writeBootUsb: cannot write %s\n", core.c_str());
        return false;
    }
    f.fd = -1;
    return moveLoaderFolder(root, log);
}

}  // namespace bootmedia

bool writeBootUsb(const char* sourcePath, const char* mountPoint, const uint8_t* initramfs, std::size_t length,
                  LogCallback log) {
    log = klog::orSilent(log);
    if (!bootmedia::unpackLiveImage(sourcePath, mountPoint, initramfs, length, log)) return false;
    return bootmedia::makeStickBootable(mountPoint, log);
}

bool buildBootMedia(const BootMediaRequest& request, BootMediaProgress progress, void* context, LogCallback log) {
    log = klog::orSilent(log);
    BootMediaRequest req = request;
    // The fields are fixed arrays: never read past them.
    req.target[sizeof req.target - 1] = req.coreIsoPath[sizeof req.coreIsoPath - 1] = '\0';
    req.updaterPath[sizeof req.updaterPath - 1] = req.packagePath[sizeof req.packagePath - 1] = '\0';
    req.serial[sizeof req.serial - 1] = '\0';
    auto report = [&](float p) {
        if (progress) progress(p, context);
    };

    uint8_t* core = nullptr;
    std::size_t coreLength = 0;
    if (!extractCoreImage(req.coreIsoPath, &core, &coreLength, log)) return false;
    report(30);
    // ATA serial numbers are space-padded in the drive record; the updater gets the
    // serial itself.
    std::string serial = req.serial;
    serial.erase(0, serial.find_first_not_of(' ') == std::string::npos ? serial.size() : serial.find_first_not_of(' '));
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    const std::string args = bootmedia::startArguments(serial);
    uint8_t* rebuilt = nullptr;
    std::size_t rebuiltLength = 0;
    const bool rebuiltOk =
        rebuildCoreImage(core, coreLength, req.updaterPath, args.c_str(), req.packagePath, &rebuilt, &rebuiltLength, log);
    std::free(core);
    if (!rebuiltOk) return false;
    report(60);
    bool ok = true;
    if (req.kind == 0)
        ok = writeBootIso(req.coreIsoPath, req.target, rebuilt, rebuiltLength, log);
    else if (req.kind == 1)
        ok = writeBootUsb(req.coreIsoPath, req.target, rebuilt, rebuiltLength, log);
    std::free(rebuilt);
    if (!ok) return false;
    report(100);
    return true;
}
