// Boot media builder: libarchive reads the live ISO image and its gzip cpio initramfs,
// writes the rebuilt initramfs, a new El Torito image, or the unpacked stick. Members
// stream through libarchive's own blocks, so no member is cut or copied whole; the
// build reads the initramfs straight from the image and keeps the new one in a file
// without a name, so neither is held in memory.
#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaStream.h"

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

bool writeAll(int fd, const uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

const char* why(archive* a) {
    const char* s = a ? archive_error_string(a) : nullptr;
    return s ? s : "unknown error";
}

// Where libarchive writes: a growing C buffer, or a file (fd set) so that nothing is
// held; refuses to pass its limit either way.
struct Sink {
    uint8_t* data = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    std::size_t limit = bootmedia::kMaxInitramfs;
    bool tooLarge = false;
    int fd = -1;

    ~Sink() { std::free(data); }
    bool append(const void* bytes, std::size_t n) {
        if (n > limit - used) {
            tooLarge = true;
            return false;
        }
        if (fd >= 0) {
            if (!writeAll(fd, static_cast<const uint8_t*>(bytes), n)) return false;
            used += n;
            return true;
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

// The new initramfs a medium gets: bytes in memory, or a file read from its start.
struct Initramfs {
    const uint8_t* data = nullptr;
    std::size_t length = 0;
    int fd = -1;

    static Initramfs inMemory(const uint8_t* d, std::size_t n) { return {d, n, -1}; }
    static bool inFile(int f, Initramfs* out) {
        struct stat st {};
        if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        *out = {nullptr, static_cast<std::size_t>(st.st_size), f};
        return true;
    }
    // Hands the bytes to put() a block at a time; false when put() or a read fails.
    template <typename Put>
    bool each(Put put) const {
        if (fd < 0) return length == 0 || put(data, length);
        std::vector<uint8_t> block(1u << 16);
        for (std::size_t done = 0; done < length;) {
            const ssize_t n = ::pread(fd, block.data(), std::min(block.size(), length - done), static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !put(block.data(), static_cast<std::size_t>(n))) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// A file without a name in the temporary folder (gone when closed), or -1. Where the
// file system cannot make one, a file made in a private folder and unlinked at once.
int makeAnonymousFile() {
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    int fd = ::open(base, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string dir = std::string(base) + "/kestrum-media-XXXXXX";
    if (!::mkdtemp(dir.data())) return -1;
    const std::string file = dir + "/core.gz";
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
    return fd;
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

namespace {

// The ISO reader positioned at the data of boot/core.gz; null (logged as fn) when the
// image cannot be read, lacks the member, or its member passes the limit.
Reader openCoreMember(const char* isoPath, const char* fn, LogCallback log) {
    Reader in = openIso(isoPath);
    if (!in) {
        log(0, "%s: cannot open %s\n", fn, isoPath);
        return in;
    }
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (nextHeader(in.get(), &e, &r)) {
        if (std::strcmp(archive_entry_pathname(e) ? archive_entry_pathname(e) : "", bootmedia::kCoreMember) != 0)
            continue;
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(bootmedia::kMaxInitramfs)) {
            log(0, "%s: initramfs too large\n", fn);
            in.reset();
        }
        return in;
    }
    log(0, "%s: no %s in %s\n", fn, bootmedia::kCoreMember, isoPath);
    in.reset();
    return in;
}

// The current member's data as the input of a nested reader, block by block, so the
// initramfs is read straight from the ISO image; bounded like a held copy.
struct MemberInput {
    archive* iso;
    std::size_t read = 0;
};

la_ssize_t memberRead(archive* a, void* context, const void** buffer) {
    auto* m = static_cast<MemberInput*>(context);
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(m->iso, buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return 0;
    if (r < ARCHIVE_WARN) {
        archive_set_error(a, EIO, "%s", why(m->iso));
        return -1;
    }
    if (size > bootmedia::kMaxInitramfs - m->read) {
        archive_set_error(a, EFBIG, "initramfs too large");
        return -1;
    }
    m->read += size;
    return static_cast<la_ssize_t>(size);
}

// The opened initramfs reader `in` copied member by member into a new gzip cpio newc
// archive written to sink, with the start line and the files added.
bool rebuildArchive(archive* in, Sink* sink, const char* updaterPath, const char* arguments, const char* packagePath,
                    LogCallback log) {
    Writer w(archive_write_new());
    if (!w) return false;
    archive_write_set_format_cpio_newc(w.get());
    archive_write_add_filter_gzip(w.get());
    archive_write_set_filter_option(w.get(), "gzip", "compression-level", "9");
    archive_write_set_bytes_in_last_block(w.get(), 1);
    if (archive_write_open(w.get(), sink, nullptr, sinkWrite, nullptr) != ARCHIVE_OK) return false;

    const std::string updaterName = std::string("usr/bin/") + baseName(updaterPath);
    std::string line = "sudo /" + updaterName;
    if (arguments && *arguments) line += std::string("  ") + arguments;
    line += "\n";

    bool profileSeen = false;
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (nextHeader(in, &e, &r)) {
        const char* name = archive_entry_pathname(e);
        if (name && std::strcmp(name, bootmedia::kProfileMember) == 0 && archive_entry_filetype(e) == AE_IFREG) {
            Sink profile;
            if (!readAll(in, &profile) || !profile.append(line.data(), line.size())) {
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
        if (archive_write_header(w.get(), e) != ARCHIVE_OK || !copyData(in, w.get())) break;
    }
    if (r != ARCHIVE_EOF) {
        log(0, "BootMedia::rebuildCoreImage: %s\n",
            sink->tooLarge ? "initramfs too large" : (r < ARCHIVE_WARN ? why(in) : why(w.get())));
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
        log(0, "BootMedia::rebuildCoreImage: %s\n", sink->tooLarge ? "initramfs too large" : why(w.get()));
        return false;
    }
    return true;
}

Reader initramfsReader() {
    Reader in(archive_read_new());
    if (in) {
        archive_read_support_filter_gzip(in.get());
        archive_read_support_format_cpio(in.get());
    }
    return in;
}

// The ISO image copied entry by entry into a new El Torito image, boot/core.gz replaced.
bool copyIso(const char* sourcePath, const char* outputPath, const Initramfs& core, LogCallback log) {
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
            archive_entry_set_size(e, static_cast<la_int64_t>(core.length));
            ok = archive_write_header(w.get(), e) == ARCHIVE_OK && core.each([&](const uint8_t* b, std::size_t n) {
                     return archive_write_data(w.get(), b, n) == static_cast<la_ssize_t>(n);
                 });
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

}  // namespace

bool extractCoreImage(const char* isoPath, uint8_t** data, std::size_t* length, LogCallback log) {
    log = klog::orSilent(log);
    *data = nullptr;
    *length = 0;
    Reader in = openCoreMember(isoPath, "BootMedia::extractCoreImage", log);
    if (!in) return false;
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

bool rebuildCoreImage(const uint8_t* data, std::size_t length, const char* updaterPath, const char* arguments,
                      const char* packagePath, uint8_t** out, std::size_t* outLength, LogCallback log) {
    log = klog::orSilent(log);
    *out = nullptr;
    *outLength = 0;
    if (!data || !updaterPath) return false;
    Sink sink;  // outlives the writer, which may still flush into it when freed
    Reader in = initramfsReader();
    if (!in) return false;
    if (archive_read_open_memory(in.get(), data, length) != ARCHIVE_OK) {
        log(0, "BootMedia::rebuildCoreImage: initramfs not readable: %s\n", why(in.get()));
        return false;
    }
    if (!rebuildArchive(in.get(), &sink, updaterPath, arguments, packagePath, log)) return false;
    *outLength = sink.used;
    *out = sink.release();
    return *out != nullptr;
}

bool writeBootIso(const char* sourcePath, const char* outputPath, const uint8_t* initramfs, std::size_t length,
                  LogCallback log) {
    log = klog::orSilent(log);
    return copyIso(sourcePath, outputPath, Initramfs::inMemory(initramfs, length), log);
}

namespace bootmedia {

int anonymousFile() { return makeAnonymousFile(); }

bool extractCoreImageTo(const char* isoPath, int fd, LogCallback log) {
    log = klog::orSilent(log);
    Reader in = openCoreMember(isoPath, "BootMedia::extractCoreImage", log);
    if (!in) return false;
    Sink sink;
    sink.fd = fd;
    if (!readAll(in.get(), &sink)) {
        log(0, "BootMedia::extractCoreImage: %s\n", sink.tooLarge ? "initramfs too large" : why(in.get()));
        return false;
    }
    return true;
}

bool rebuildCoreImageFromIso(const char* isoPath, const char* updaterPath, const char* arguments,
                             const char* packagePath, int fd, LogCallback log) {
    log = klog::orSilent(log);
    if (!updaterPath) return false;
    Reader iso = openCoreMember(isoPath, "BootMedia::extractCoreImage", log);
    if (!iso) return false;
    Sink sink;
    sink.fd = fd;
    MemberInput input{iso.get()};
    Reader in = initramfsReader();
    if (!in) return false;
    if (archive_read_open(in.get(), &input, nullptr, memberRead, nullptr) != ARCHIVE_OK) {
        log(0, "BootMedia::rebuildCoreImage: initramfs not readable: %s\n", why(in.get()));
        return false;
    }
    return rebuildArchive(in.get(), &sink, updaterPath, arguments, packagePath, log);
}

bool writeBootIsoFrom(const char* sourcePath, const char* outputPath, int fd, LogCallback log) {
    log = klog::orSilent(log);
    Initramfs core;
    if (!Initramfs::inFile(fd, &core)) {
        log(0, "BootMedia::writeBootIso: the new initramfs cannot be read\n");
        return false;
    }
    return copyIso(sourcePath, outputPath, core, log);
}

}  // namespace bootmedia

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

bool unpackWith(const char* sourcePath, const char* directory, const Initramfs& initramfs, LogCallback log) {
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
    if (!initramfs.each([&](const uint8_t* b, std::size_t n) { return writeAll(f.fd, b, n); })) {
        log(0, "BootMedia::writeBootUsb: cannot write %s: %s\n", core.c_str(), std::strerror(errno));
        return false;
    }
    if (::fsync(f.fd) != 0 || ::close(f.fd) != 0) {
        f.fd = -1;
        log(0, "BootMedia::writeBootUsb: cannot write %s\n", core.c_str());
        return false;
    }
    f.fd = -1;
    return moveLoaderFolder(root, log);
}

}  // namespace

bool unpackLiveImage(const char* sourcePath, const char* directory, const uint8_t* initramfs, std::size_t length,
                     LogCallback log) {
    log = klog::orSilent(log);
    return unpackWith(sourcePath, directory, Initramfs::inMemory(initramfs, length), log);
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

    // ATA serial numbers are space-padded in the drive record; the updater gets the
    // serial itself.
    std::string serial = req.serial;
    serial.erase(0, serial.find_first_not_of(' ') == std::string::npos ? serial.size() : serial.find_first_not_of(' '));
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    const std::string args = bootmedia::startArguments(serial);
    // The new initramfs is built straight from the image into a file without a name,
    // and copied from there onto the medium: it is never held in memory.
    FdCloser core;
    core.fd = bootmedia::anonymousFile();
    if (core.fd < 0) {
        log(0, "BootMedia::buildBootMedia: no temporary file: %s\n", std::strerror(errno));
        return false;
    }
    if (!bootmedia::rebuildCoreImageFromIso(req.coreIsoPath, req.updaterPath, args.c_str(), req.packagePath, core.fd,
                                            log))
        return false;
    report(30);
    report(60);
    bool ok = true;
    if (req.kind == 0) {
        ok = bootmedia::writeBootIsoFrom(req.coreIsoPath, req.target, core.fd, log);
    } else if (req.kind == 1) {
        Initramfs file;
        ok = Initramfs::inFile(core.fd, &file) && bootmedia::unpackWith(req.coreIsoPath, req.target, file, log) &&
             bootmedia::makeStickBootable(req.target, log);
    }
    if (!ok) return false;
    report(100);
    return true;
}
