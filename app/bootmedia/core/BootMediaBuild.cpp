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
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/bootmedia/core/BootMediaFiles.h"
#include "app/bootmedia/core/EfiBoot.h"
#include "app/bootmedia/core/IsoTree.h"
#include "app/bootmedia/core/MediumRecord.h"
#include "app/bootmedia/core/MemberPath.h"
#include "app/bootmedia/core/UsbBoot.h"

namespace {

// Frees the reader, and closes the image it reads when it owns one.
struct ArchiveReadFree {
    int fd = -1;
    void operator()(archive* a) const {
        archive_read_free(a);
        if (fd >= 0) ::close(fd);
    }
};
using Reader = std::unique_ptr<archive, ArchiveReadFree>;

// A libarchive writer into an output that refuses every byte once *abandoned is set.
// Freeing a writer that is still open would finish its current member, padding it
// with zeros to the size its header declared, and write the rest of the archive; so
// one left unclosed is failed first (no padding) and then closed into the refusing
// output, which frees libarchive's buffers (archive_write_fail alone keeps them).
class Writer {
public:
    explicit Writer(bool* abandoned) : a_(archive_write_new()), abandoned_(abandoned) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (!a_) return;
        if (!closed_) {
            *abandoned_ = true;
            archive_write_fail(a_);
            archive_write_close(a_);
        }
        archive_write_free(a_);
    }
    archive* get() const { return a_; }
    explicit operator bool() const { return a_ != nullptr; }
    int close() {
        closed_ = true;
        return archive_write_close(a_);
    }

private:
    archive* a_;
    bool* abandoned_;
    bool closed_ = false;
};

// Closes the descriptor on early returns. Code that closes it by hand sets fd to -1 afterwards, or
// the destructor would close the number a second time.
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

// libarchive's reason, else its errno's.
std::string why(archive* a) {
    const char* s = a ? archive_error_string(a) : nullptr;
    if (s && *s) return s;
    const int e = a ? archive_errno(a) : 0;
    return e ? std::strerror(e) : "no reason given by libarchive";
}

// Why reading a member's data failed: libarchive's readers give no text when the
// archive ends inside a member.
std::string whyRead(archive* a) {
    const char* s = a ? archive_error_string(a) : nullptr;
    if ((s && *s) || (a && archive_errno(a))) return why(a);
    return "the archive ends inside a member";
}

// Where libarchive writes: a growing C buffer, or a file (fd set) so that nothing is
// held; refuses to pass its limit either way.
struct Sink {
    uint8_t* data = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    std::size_t limit = bootmedia::kMaxInitramfs;
    bool tooLarge = false;
    bool abandoned = false;  // the build failed: nothing more is taken
    int error = 0;  // errno of a failed write or allocation
    int fd = -1;

    ~Sink() { std::free(data); }
    bool append(const void* bytes, std::size_t n) {
        if (n > limit - used) {
            tooLarge = true;
            return false;
        }
        if (fd >= 0) {
            if (!writeAll(fd, static_cast<const uint8_t*>(bytes), n)) {
                error = errno ? errno : EIO;
                return false;
            }
            used += n;
            return true;
        }
        if (used + n > capacity) {
            std::size_t want = capacity ? capacity : (1u << 20);
            while (want < used + n) want *= 2;
            if (want > limit) want = limit;
            auto* grown = static_cast<uint8_t*>(std::realloc(data, want));
            if (!grown) {
                error = ENOMEM;
                return false;
            }
            data = grown;
            capacity = want;
        }
        std::memcpy(data + used, bytes, n);
        used += n;
        return true;
    }
    std::string reason() const {
        return tooLarge ? "initramfs too large" : std::strerror(error ? error : EIO);
    }
    uint8_t* release() {
        uint8_t* d = data;
        data = nullptr;
        return d;
    }
};

la_ssize_t sinkWrite(archive* a, void* context, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(context);
    if (sink->abandoned) {
        archive_set_error(a, ECANCELED, "the build was abandoned");
        return -1;
    }
    if (!sink->append(buffer, length)) {
        if (sink->tooLarge)
            archive_set_error(a, EFBIG, "archive passes %zu bytes", sink->limit);
        else
            archive_set_error(a, sink->error, "%s", sink->reason().c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

// The rest of the current member's data into out; false with the failing side's reason.
bool copyData(archive* in, archive* out, std::string* reason, std::string* keep = nullptr) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) {
            *reason = whyRead(in);
            return false;
        }
        if (size && archive_write_data(out, block, size) != static_cast<la_ssize_t>(size)) {
            *reason = why(out);
            return false;
        }
        if (keep && keep->size() + size <= (64u << 10)) keep->append(static_cast<const char*>(block), size);
    }
}

// The rest of the current member's data into sink; false with the reason.
bool readAll(archive* in, Sink* sink, std::string* reason) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) {
            *reason = whyRead(in);
            return false;
        }
        if (size && !sink->append(block, size)) {
            *reason = sink->reason();
            return false;
        }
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

// The ISO reader, or null with the reason. Its folder trees are looked at first, and
// libarchive reads the very file that was looked at.
Reader openIso(const char* path, std::string* reason) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return Reader(nullptr, ArchiveReadFree{});
    }
    struct stat st {};
    std::string refusal = ::fstat(fd, &st) != 0 ? std::strerror(errno)
                          : !S_ISREG(st.st_mode) ? std::string("not a regular file")
                                                 : bootmedia::isoTreeRefusal(fd);
    Reader r(refusal.empty() ? archive_read_new() : nullptr, ArchiveReadFree{fd});
    if (!refusal.empty() || !r) {
        *reason = refusal.empty() ? std::strerror(ENOMEM) : refusal;
        if (!r) ::close(fd);
        return Reader(nullptr, ArchiveReadFree{});
    }
    archive_read_support_format_iso9660(r.get());
    if (archive_read_open_fd(r.get(), fd, bootmedia::kIsoReadBlock) != ARCHIVE_OK) {
        *reason = why(r.get());
        r.reset();
    }
    return r;
}

// The next member's header; false at the end or on an error (r tells which).
bool nextHeader(archive* in, archive_entry** e, int* r) {
    *r = archive_read_next_header(in, e);
    // A header with a warning is still usable. After false, ARCHIVE_EOF in r means the archive is
    // complete and another value means it is damaged or unreadable.
    return *r == ARCHIVE_OK || *r == ARCHIVE_WARN;
}

// The same for an ISO image, which ends with an error after bootmedia::kMaxIsoEntries
// members (*count, from 0).
bool nextIsoHeader(archive* in, archive_entry** e, int* r, std::size_t* count) {
    if (++*count > bootmedia::kMaxIsoEntries) {
        archive_set_error(in, EFBIG, "the image holds more than %zu members", bootmedia::kMaxIsoEntries);
        *r = ARCHIVE_FATAL;
        return false;
    }
    return nextHeader(in, e, r);
}

// Returns a pointer into path, so it lives only as long as path does. "/tmp/upd" gives "upd", and
// a path without a slash comes back whole.
const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends the file at path as member name (owner 0:0, perm), streaming its data.
bool appendFile(archive* out, const char* path, const std::string& name, int perm, LogCallback log,
                const char* fn = "BootMedia::rebuildCoreImage") {
    FdCloser f;
    f.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool opened = f.fd >= 0 && ::fstat(f.fd, &st) == 0;
    if (!opened || !S_ISREG(st.st_mode)) {
        log(0, "%s: cannot read %s: %s\n", fn, path, opened ? "not a regular file" : std::strerror(errno));
        return false;
    }
    // Only what the medium needs: the host's inode, device and link count mean nothing
    // there, and an inode number past 32 bits does not fit a cpio header.
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, st.st_size);
    archive_entry_set_mtime(e, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    archive_entry_set_uname(e, nullptr);
    archive_entry_set_gname(e, nullptr);
    archive_entry_set_perm(e, static_cast<mode_t>(perm));
    archive_entry_set_nlink(e, 1);
    const bool headed = archive_write_header(out, e) == ARCHIVE_OK;
    archive_entry_free(e);
    if (!headed) {
        log(0, "%s: cannot add %s: %s\n", fn, path, why(out).c_str());
        return false;
    }
    std::vector<char> block(1u << 16);
    la_int64_t left = st.st_size;
    while (left > 0) {
        const ssize_t n = ::read(f.fd, block.data(), static_cast<std::size_t>(std::min<la_int64_t>(left, 1 << 16)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            log(0, "%s: %s ends early: %s\n", fn, path, n < 0 ? std::strerror(errno) : "end of file");
            return false;
        }
        if (archive_write_data(out, block.data(), static_cast<size_t>(n)) != n) {
            log(0, "%s: cannot add %s: %s\n", fn, path, why(out).c_str());
            return false;
        }
        left -= n;
    }
    return true;
}

// "./etc/kestrum/" as "etc/kestrum".
std::string folderName(std::string name) {
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// A folder member (0755, 0:0).
bool appendFolder(archive* out, const std::string& name, LogCallback log) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_perm(e, 0755);
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    archive_entry_set_size(e, 0);
    archive_entry_set_nlink(e, 2);
    archive_entry_set_mtime(e, std::time(nullptr), 0);
    const bool ok = archive_write_header(out, e) == ARCHIVE_OK;
    archive_entry_free(e);
    if (!ok) log(0, "BootMedia::rebuildCoreImage: cannot add %s: %s\n", name.c_str(), why(out).c_str());
    return ok;
}

// The package's record and signed manifest as etc/<package><suffix>, and the keys
// the builder trusted where the updater reads its keys; each only where it was written.
bool appendRecord(archive* out, const char* packagePath, std::set<std::string>& folders, LogCallback log) {
    const std::string package = packagePath;
    const auto present = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    for (const char* suffix : {bootmedia::kRecordSuffix, bootmedia::kManifestSuffix, bootmedia::kSignatureSuffix}) {
        if (present(package + suffix) &&
            !appendFile(out, (package + suffix).c_str(), std::string("etc/") + baseName(packagePath) + suffix, 0644, log))
            return false;
    }
    const std::size_t slash = package.rfind('/');
    const std::string keys =
        (slash == std::string::npos ? std::string(".") : package.substr(0, slash)) + "/" + bootmedia::kMediumKeysFile;
    if (!present(keys)) return true;
    for (const char* folder : {"etc", "etc/kestrum", "etc/kestrum/keys.d"}) {
        if (folders.count(folder)) continue;
        if (!appendFolder(out, folder, log)) return false;
        folders.insert(folder);
    }
    return appendFile(out, keys.c_str(), bootmedia::kMediumKeysMember, 0644, log);
}

}  // namespace

namespace bootmedia {

// Inside single quotes the shell interprets nothing, so only the quote itself needs care: ab'c
// becomes 'ab'\''c'. Empty text gives '', which still counts as one argument.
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
    std::string reason;
    Reader in = openIso(isoPath, &reason);
    if (!in) {
        log(0, "%s: cannot open %s: %s\n", fn, isoPath, reason.c_str());
        return in;
    }
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    std::size_t members = 0;
    while (nextIsoHeader(in.get(), &e, &r, &members)) {
        if (std::strcmp(archive_entry_pathname(e) ? archive_entry_pathname(e) : "", bootmedia::kCoreMember) != 0)
            continue;
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(bootmedia::kMaxInitramfs)) {
            log(0, "%s: initramfs too large\n", fn);
            in.reset();
        }
        return in;
    }
    if (r == ARCHIVE_EOF)
        log(0, "%s: no %s in %s\n", fn, bootmedia::kCoreMember, isoPath);
    else
        log(0, "%s: cannot read %s: %s\n", fn, isoPath, why(in.get()).c_str());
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
        archive_set_error(a, archive_errno(m->iso) ? archive_errno(m->iso) : EIO, "%s", whyRead(m->iso).c_str());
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
    Writer w(&sink->abandoned);
    if (!w) {
        log(0, "BootMedia::rebuildCoreImage: %s\n", std::strerror(ENOMEM));
        return false;
    }
    archive_write_set_format_cpio_newc(w.get());
    archive_write_add_filter_gzip(w.get());
    archive_write_set_filter_option(w.get(), "gzip", "compression-level", "9");
    archive_write_set_bytes_in_last_block(w.get(), 1);
    if (archive_write_open(w.get(), sink, nullptr, sinkWrite, nullptr) != ARCHIVE_OK) {
        log(0, "BootMedia::rebuildCoreImage: %s\n", why(w.get()).c_str());
        return false;
    }

    const std::string updaterName = std::string("usr/bin/") + baseName(updaterPath);
    std::string line = "sudo /" + updaterName;
    if (arguments && *arguments) line += std::string("  ") + arguments;
    line += "\n";

    bool profileSeen = false;
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    std::string reason;
    std::set<std::string> folders;  // of the initramfs, so that the record's are made only once
    while (nextHeader(in, &e, &r)) {
        const char* name = archive_entry_pathname(e);
        if (name && archive_entry_filetype(e) == AE_IFDIR) folders.insert(folderName(name));
        if (name && std::strcmp(name, bootmedia::kProfileMember) == 0 && archive_entry_filetype(e) == AE_IFREG) {
            Sink profile;
            if (!readAll(in, &profile, &reason) || !profile.append(line.data(), line.size())) {
                log(0, "BootMedia::rebuildCoreImage: profile not readable: %s\n",
                    reason.empty() ? profile.reason().c_str() : reason.c_str());
                return false;
            }
            archive_entry_set_size(e, static_cast<la_int64_t>(profile.used));
            if (archive_write_header(w.get(), e) != ARCHIVE_OK ||
                archive_write_data(w.get(), profile.data, profile.used) != static_cast<la_ssize_t>(profile.used)) {
                reason = why(w.get());
                break;
            }
            profileSeen = true;
            continue;
        }
        if (archive_write_header(w.get(), e) != ARCHIVE_OK) {
            reason = why(w.get());
            break;
        }
        if (!copyData(in, w.get(), &reason)) {
            reason = std::string(name ? name : "") + ": " + reason;
            break;
        }
    }
    if (r != ARCHIVE_EOF) {
        if (reason.empty()) reason = why(in);
        log(0, "BootMedia::rebuildCoreImage: %s\n", sink->tooLarge ? "initramfs too large" : reason.c_str());
        return false;
    }
    if (!profileSeen) {
        log(0, "BootMedia::rebuildCoreImage: no %s in the initramfs\n", bootmedia::kProfileMember);
        return false;
    }
    if (!appendFile(w.get(), updaterPath, updaterName, 0755, log)) return false;
    if (packagePath && *packagePath &&
        (!appendFile(w.get(), packagePath, std::string("etc/") + baseName(packagePath), 0644, log) ||
         !appendRecord(w.get(), packagePath, folders, log)))
        return false;
    if (w.close() != ARCHIVE_OK) {
        log(0, "BootMedia::rebuildCoreImage: %s\n", sink->tooLarge ? "initramfs too large" : why(w.get()).c_str());
        return false;
    }
    return true;
}

// The initramfs as the cpio reader gets it: decompressed by a reader of its own (gzip or
// none, "raw" format) and handed on block by block, each cpio newc header looked at first.
// libarchive's cpio reader sets aside a member's whole name before reading it: a header
// declaring a name of 4 GiB made it ask for 4 GiB. A header that is not newc (the only
// form the kernel unpacks), a name longer than kMaxCpioName and more than kMaxCpioBytes of
// unpacked data are refused; after the trailer nothing is looked at (the reader stops there).
constexpr uint32_t kMaxCpioName = 4096;
constexpr uint64_t kMaxCpioBytes = 4ull * bootmedia::kMaxInitramfs;

class CheckedCpio {
public:
    // Takes the decompressing reader, opened on the initramfs' bytes.
    bool open(Reader raw, std::string* reason) {
        raw_ = std::move(raw);
        archive_entry* e = nullptr;
        int r = ARCHIVE_OK;
        if (!nextHeader(raw_.get(), &e, &r)) {
            *reason = r == ARCHIVE_EOF ? std::string("the initramfs is empty") : why(raw_.get());
            return false;
        }
        cpio_.reset(archive_read_new());
        if (!cpio_) {
            *reason = std::strerror(ENOMEM);
            return false;
        }
        archive_read_support_format_cpio(cpio_.get());
        if (archive_read_open(cpio_.get(), this, nullptr, &CheckedCpio::read, nullptr) != ARCHIVE_OK) {
            *reason = why(cpio_.get());
            return false;
        }
        return true;
    }
    archive* get() const { return cpio_.get(); }

private:
    static la_ssize_t read(archive* a, void* context, const void** buffer) {
        auto* c = static_cast<CheckedCpio*>(context);
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(c->raw_.get(), buffer, &size, &offset);
        if (r == ARCHIVE_EOF) return 0;
        if (r < ARCHIVE_WARN) {
            archive_set_error(a, archive_errno(c->raw_.get()) ? archive_errno(c->raw_.get()) : EIO, "%s",
                              whyRead(c->raw_.get()).c_str());
            return -1;
        }
        std::string refusal;
        if (!c->look(static_cast<const uint8_t*>(*buffer), size, &refusal)) {
            archive_set_error(a, EINVAL, "%s", refusal.c_str());
            return -1;
        }
        return static_cast<la_ssize_t>(size);
    }

    static bool hexField(const std::string& header, std::size_t at, uint32_t* out) {
        uint32_t v = 0;
        for (std::size_t i = at; i < at + 8; ++i) {
            const char ch = header[i];
            const int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<uint32_t>(d);
        }
        *out = v;
        return true;
    }

    bool look(const uint8_t* p, std::size_t n, std::string* refusal) {
        unpacked_ += n;
        if (unpacked_ > kMaxCpioBytes) {
            *refusal = "the initramfs unpacks to more than " + std::to_string(kMaxCpioBytes) + " bytes";
            return false;
        }
        while (n && !trailerSeen_) {
            if (skip_) {
                const uint64_t k = std::min<uint64_t>(skip_, n);
                skip_ -= k;
                p += k;
                n -= static_cast<std::size_t>(k);
                continue;
            }
            if (nameLeft_) {
                const std::size_t k = std::min<std::size_t>(nameLeft_, n);
                if (name_.size() < 11) name_.append(reinterpret_cast<const char*>(p), std::min<std::size_t>(k, 11 - name_.size()));
                nameLeft_ -= static_cast<uint32_t>(k);
                p += k;
                n -= k;
                if (nameLeft_ == 0) trailerSeen_ = name_.compare(0, 10, "TRAILER!!!") == 0;
                continue;
            }
            const std::size_t k = std::min<std::size_t>(110 - header_.size(), n);
            header_.append(reinterpret_cast<const char*>(p), k);
            p += k;
            n -= k;
            if (header_.size() < 110) continue;
            uint32_t fileSize = 0, nameSize = 0;
            if ((header_.compare(0, 6, "070701") != 0 && header_.compare(0, 6, "070702") != 0) ||
                !hexField(header_, 54, &fileSize) || !hexField(header_, 94, &nameSize)) {
                *refusal = "a member header that is not cpio newc";
                return false;
            }
            if (nameSize == 0 || nameSize > kMaxCpioName) {
                *refusal = "a member name of " + std::to_string(nameSize) + " bytes";
                return false;
            }
            // The name and the data are each padded to 4 bytes, the name with the header.
            nameLeft_ = nameSize;
            skip_ = ((110u + uint64_t{nameSize} + 3) & ~uint64_t{3}) - (110u + nameSize) + ((uint64_t{fileSize} + 3) & ~uint64_t{3});
            header_.clear();
            name_.clear();
        }
        return true;
    }

    Reader raw_{nullptr};
    Reader cpio_{nullptr};
    std::string header_, name_;
    uint32_t nameLeft_ = 0;
    uint64_t skip_ = 0;  // bytes of padding and data after the name, looked past
    uint64_t unpacked_ = 0;
    bool trailerSeen_ = false;
};

// The reader that decompresses an initramfs (gzip, or stored as it is).
Reader unpackingReader() {
    Reader in(archive_read_new());
    if (in) {
        archive_read_support_filter_gzip(in.get());
        archive_read_support_format_raw(in.get());
    }
    return in;
}

// What an existing path is, for the refusal of an ISO target; a regular file is absent.
struct KindText {
    mode_t type;
    const char* text;
};
constexpr KindText kRefusedTargets[] = {
    {S_IFLNK, "is a link"},          {S_IFDIR, "is a folder"}, {S_IFBLK, "is a block device"},
    {S_IFCHR, "is a character device"}, {S_IFIFO, "is a FIFO"},  {S_IFSOCK, "is a socket"},
};

// The new ISO image: a file made with O_EXCL beside the target, renamed over it once
// whole, removed otherwise.
class OutputFile {
public:
    ~OutputFile() { discard(); }
    bool open(const std::string& target, std::string* reason) {
        target_ = target;
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        // Named with our pid, so that the next run removes it when this one is killed.
        const std::string prefix = "." + base + ".kestrum-";
        bootmedia::removeStaleEntries(folder, prefix, bootmedia::StaleKind::File);
        temp_ = folder + bootmedia::ownedTempName(prefix);
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);  // O_EXCL, mode 0600
        if (fd_ < 0) {
            *reason = std::strerror(errno);
            temp_.clear();
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    bool commit(std::string* reason) {
        if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            *reason = std::strerror(errno);
            return false;
        }
        fd_ = -1;
        // The target may have been replaced while the image was written.
        const std::string refusal = bootmedia::isoTargetRefusal(target_.c_str());
        if (!refusal.empty()) {
            *reason = refusal;
            return false;
        }
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            *reason = std::strerror(errno);
            return false;
        }
        temp_.clear();
        return true;
    }
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

private:
    std::string target_, temp_;
    int fd_ = -1;
};

// The new image's file as the ISO writer's output.
struct FileOutput {
    int fd = -1;
    bool abandoned = false;
    off_t written = 0;
    off_t flushed = 0;  // writeback started up to here
};

// Writeback of the image is started in pieces as it is written, so that the fsync
// before the rename waits only for the last of it.
constexpr off_t kWritebackPiece = 8 << 20;

la_ssize_t fileWrite(archive* a, void* context, const void* buffer, size_t length) {
    auto* out = static_cast<FileOutput*>(context);
    if (out->abandoned) {
        archive_set_error(a, ECANCELED, "the build was abandoned");
        return -1;
    }
    if (!writeAll(out->fd, static_cast<const uint8_t*>(buffer), length)) {
        archive_set_error(a, errno ? errno : EIO, "%s", std::strerror(errno ? errno : EIO));
        return -1;
    }
    out->written += static_cast<off_t>(length);
    if (out->written - out->flushed >= kWritebackPiece) {
        ::sync_file_range(out->fd, out->flushed, out->written - out->flushed, SYNC_FILE_RANGE_WRITE);
        out->flushed = out->written;
    }
    return static_cast<la_ssize_t>(length);
}

// GUI and command line log callbacks are called from the build's own thread only: the
// lines of the EFI files made beside the copy are kept and logged after it.
thread_local std::vector<std::pair<int, std::string>>* t_keptLines = nullptr;

void keepLine(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char line[1024];
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (t_keptLines) t_keptLines->emplace_back(level, line);
}

// GRUB's EFI image and the ESP image do not depend on the image being copied: they are
// made on a thread of their own while the entries are copied.
class EfiInBackground {
public:
    EfiInBackground() = default;
    EfiInBackground(const EfiInBackground&) = delete;
    EfiInBackground& operator=(const EfiInBackground&) = delete;
    ~EfiInBackground() {
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        thread_ = std::thread([this] {
            t_keptLines = &lines_;
            ok_ = efi_.make(&keepLine);
            t_keptLines = nullptr;
        });
    }
    bool finish(LogCallback log) {
        if (thread_.joinable()) thread_.join();
        for (const auto& [level, line] : lines_) log(level, "%s", line.c_str());
        lines_.clear();
        return ok_;
    }
    const bootmedia::EfiFiles& files() const { return efi_; }

private:
    bootmedia::EfiFiles efi_;
    std::vector<std::pair<int, std::string>> lines_;
    bool ok_ = false;
    std::thread thread_;  // last: joined before the files go
};

// The ISO image copied entry by entry into a new El Torito image, boot/core.gz replaced.
bool copyIso(const char* sourcePath, const char* outputPath, const Initramfs& core, LogCallback log) {
    const std::string refusal = bootmedia::isoTargetRefusal(outputPath);
    if (!refusal.empty()) {
        log(0, "BootMedia::writeBootIso: cannot write %s: %s\n", outputPath, refusal.c_str());
        return false;
    }
    std::string reason;
    Reader in = openIso(sourcePath, &reason);
    if (!in) {
        log(0, "BootMedia::writeBootIso: cannot open %s: %s\n", sourcePath, reason.c_str());
        return false;
    }
    OutputFile file;
    if (!file.open(outputPath, &reason)) {
        log(0, "BootMedia::writeBootIso: cannot write %s: %s\n", outputPath, reason.c_str());
        return false;
    }
    EfiInBackground efi;
    efi.start();
    FileOutput output{file.fd()};
    Writer w(&output.abandoned);
    archive_write_set_format_iso9660(w.get());
    archive_write_set_bytes_in_last_block(w.get(), 1);
    if (archive_write_set_options(w.get(), bootmedia::kIsoBootOptions) != ARCHIVE_OK ||
        archive_write_open(w.get(), &output, nullptr, fileWrite, nullptr) != ARCHIVE_OK) {
        log(0, "BootMedia::writeBootIso: cannot write %s: %s\n", outputPath, why(w.get()).c_str());
        return false;
    }
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    bool ok = true;
    std::string isolinuxCfg;
    std::size_t members = 0;
    while (ok && nextIsoHeader(in.get(), &e, &r, &members)) {
        const char* name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        // The writer makes the root and the boot catalog itself; the UEFI files are made new.
        if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "boot/isolinux/boot.cat") == 0 ||
            std::strcmp(name, bootmedia::kGrubConfigMember) == 0 || std::strcmp(name, bootmedia::kEfiImageMember) == 0)
            continue;
        const bool isCore = std::strcmp(name, bootmedia::kCoreMember) == 0;
        if (isCore) archive_entry_set_size(e, static_cast<la_int64_t>(core.length));
        if (archive_write_header(w.get(), e) != ARCHIVE_OK) {
            reason = why(w.get());
            ok = false;
        } else if (isCore) {
            ok = core.each([&](const uint8_t* b, std::size_t n) {
                return archive_write_data(w.get(), b, n) == static_cast<la_ssize_t>(n);
            });
            if (!ok) reason = why(w.get());
        } else {
            const bool isCfg = std::strcmp(name, bootmedia::kIsolinuxConfigMember) == 0;
            ok = copyData(in.get(), w.get(), &reason, isCfg ? &isolinuxCfg : nullptr);
        }
    }
    // Only the image's real end counts as its end: a damaged source must not give a
    // medium that lacks its later files.
    if (!ok || r != ARCHIVE_EOF) {
        log(0, "BootMedia::writeBootIso: copy failed: %s\n", ok ? why(in.get()).c_str() : reason.c_str());
        return false;
    }
    // UEFI: the same kernel and initramfs through GRUB, from the ESP image.
    const std::string grubCfg = bootmedia::grubConfigFromIsolinux(isolinuxCfg);
    if (grubCfg.empty()) {
        log(0, "BootMedia::writeBootIso: %s: no default label to start under UEFI\n", bootmedia::kIsolinuxConfigMember);
        return false;
    }
    if (!efi.finish(log)) return false;
    bootmedia::faultPause("iso-efi-made");
    archive_entry* cfg = archive_entry_new();
    archive_entry_set_pathname(cfg, bootmedia::kGrubConfigMember);
    archive_entry_set_filetype(cfg, AE_IFREG);
    archive_entry_set_perm(cfg, 0644);
    archive_entry_set_size(cfg, static_cast<la_int64_t>(grubCfg.size()));
    const bool cfgOk = archive_write_header(w.get(), cfg) == ARCHIVE_OK &&
                       archive_write_data(w.get(), grubCfg.data(), grubCfg.size()) == static_cast<la_ssize_t>(grubCfg.size());
    archive_entry_free(cfg);
    if (!cfgOk) {
        log(0, "BootMedia::writeBootIso: cannot add %s: %s\n", bootmedia::kGrubConfigMember, why(w.get()).c_str());
        return false;
    }
    if (!appendFile(w.get(), efi.files().espImage().c_str(), bootmedia::kEfiImageMember, 0644, log,
                    "BootMedia::writeBootIso"))
        return false;
    if (w.close() != ARCHIVE_OK) {
        log(0, "BootMedia::writeBootIso: %s\n", why(w.get()).c_str());
        return false;
    }
    if (!bootmedia::addEfiEntryAndHybridMbr(file.fd(), log)) return false;
    if (!file.commit(&reason)) {
        log(0, "BootMedia::writeBootIso: cannot write %s: %s\n", outputPath, reason.c_str());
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
    std::string reason;
    if (!readAll(in.get(), &sink, &reason)) {
        log(0, "BootMedia::extractCoreImage: %s\n", reason.c_str());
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
    Reader raw = unpackingReader();
    if (!raw) return false;
    CheckedCpio in;
    std::string reason;
    if (archive_read_open_memory(raw.get(), data, length) != ARCHIVE_OK) reason = why(raw.get());
    if (!reason.empty() || !in.open(std::move(raw), &reason)) {
        log(0, "BootMedia::rebuildCoreImage: initramfs not readable: %s\n", reason.c_str());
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

std::string isoTargetRefusal(const char* path) {
    if (!path || !*path) return "no path given";
    struct stat st {};
    if (::lstat(path, &st) == 0) {
        if (S_ISREG(st.st_mode)) return {};
        for (const KindText& k : kRefusedTargets)
            if ((st.st_mode & S_IFMT) == k.type) return std::string(path) + " " + k.text;
        return std::string(path) + " is not a regular file";
    }
    if (errno != ENOENT) return std::string(path) + ": " + std::strerror(errno);
    const std::string p = path;
    const std::size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    return {};
}

int anonymousFile() { return makeAnonymousFile(); }

bool extractCoreImageTo(const char* isoPath, int fd, LogCallback log) {
    log = klog::orSilent(log);
    Reader in = openCoreMember(isoPath, "BootMedia::extractCoreImage", log);
    if (!in) return false;
    Sink sink;
    sink.fd = fd;
    std::string reason;
    if (!readAll(in.get(), &sink, &reason)) {
        log(0, "BootMedia::extractCoreImage: %s\n", reason.c_str());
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
    Reader raw = unpackingReader();
    if (!raw) return false;
    CheckedCpio in;
    std::string reason;
    if (archive_read_open(raw.get(), &input, nullptr, memberRead, nullptr) != ARCHIVE_OK) reason = why(raw.get());
    if (!reason.empty() || !in.open(std::move(raw), &reason)) {
        log(0, "BootMedia::rebuildCoreImage: initramfs not readable: %s\n", reason.c_str());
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

// openat2 beneath root: every component, links included, is resolved below root, and
// a path that would leave it fails with EXDEV. resolve adds further RESOLVE_ flags.
int openBeneath(int root, const std::string& path, int flags, mode_t mode = 0, unsigned long long resolve = 0) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, root, path.empty() ? "." : path.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) return static_cast<int>(fd);
    }
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : path) {
        if (c != '/') {
            cur += c;
        } else if (!cur.empty()) {
            if (cur != ".") out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty() && cur != ".") out.push_back(cur);
    return out;
}

std::string joinPath(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// The unpacked stick below an open root folder: every name is made through a folder
// opened beneath the root, so no link in the image or already on the stick can lead
// a write outside it.
class Tree {
public:
    explicit Tree(int root) : root_(root) {}

    // The folder that holds the last component of parts (made as needed), or -1.
    int openParent(const std::vector<std::string>& parts, std::string* reason) {
        int fd = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
        for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
            if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                *reason = errnoText(joinPath(parts, i + 1).c_str());
                ::close(fd);
                return -1;
            }
            ::close(fd);
            fd = openBeneath(root_, joinPath(parts, i + 1), O_RDONLY | O_DIRECTORY);
            if (fd < 0) *reason = errnoText(joinPath(parts, i + 1).c_str());
        }
        return fd;
    }

    // Removes what stands at base in parent, unless it is a folder.
    static bool clear(int parent, const std::string& base, std::string* reason) {
        if (::unlinkat(parent, base.c_str(), 0) == 0 || errno == ENOENT) return true;
        *reason = errnoText(base.c_str());
        return false;
    }

    bool folder(const std::vector<std::string>& parts, std::string* reason) {
        FdCloser parent{openParent(parts, reason)};
        if (parent.fd < 0) return false;
        if (::mkdirat(parent.fd, parts.back().c_str(), 0755) != 0 && errno != EEXIST) {
            *reason = errnoText(parts.back().c_str());
            return false;
        }
        FdCloser check{openBeneath(root_, joinPath(parts, parts.size()), O_RDONLY | O_DIRECTORY)};
        if (check.fd < 0) *reason = errnoText(joinPath(parts, parts.size()).c_str());
        return check.fd >= 0;
    }

    // A new regular file; its data from put(write), removed again when that fails.
    template <typename Fill>
    bool file(const std::vector<std::string>& parts, mode_t mode, Fill fill, std::string* reason) {
        FdCloser parent{openParent(parts, reason)};
        if (parent.fd < 0 || !clear(parent.fd, parts.back(), reason)) return false;
        FdCloser f{::openat(parent.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode)};
        if (f.fd < 0) {
            *reason = errnoText(parts.back().c_str());
            return false;
        }
        bool ok = fill(f.fd, reason);
        if (ok && ::fchmod(f.fd, mode) != 0) {
            *reason = errnoText(parts.back().c_str());
            ok = false;
        }
        if (ok && ::fsync(f.fd) != 0 && errno != EINVAL) {
            *reason = errnoText(parts.back().c_str());
            ok = false;
        }
        if (!ok) ::unlinkat(parent.fd, parts.back().c_str(), 0);
        return ok;
    }

    bool link(const std::vector<std::string>& parts, const char* target, std::string* reason) {
        FdCloser parent{openParent(parts, reason)};
        if (parent.fd < 0 || !clear(parent.fd, parts.back(), reason)) return false;
        if (::symlinkat(target, parent.fd, parts.back().c_str()) != 0) {
            *reason = errnoText(parts.back().c_str());
            return false;
        }
        links_.push_back(joinPath(parts, parts.size()));
        return true;
    }

    bool hardLink(const std::vector<std::string>& parts, const std::vector<std::string>& source, std::string* reason) {
        FdCloser from{openParent(source, reason)};
        FdCloser parent{from.fd < 0 ? -1 : openParent(parts, reason)};
        if (parent.fd < 0 || !clear(parent.fd, parts.back(), reason)) return false;
        if (::linkat(from.fd, source.back().c_str(), parent.fd, parts.back().c_str(), 0) != 0) {
            *reason = errnoText(parts.back().c_str());
            return false;
        }
        return true;
    }

    // Every link below the root, found through the real folders (no link followed on
    // the way) and resolved now, after all members or a failure: those whose whole path
    // leaves the root (a chain of links may, though each looks inside) are all removed,
    // each through its own folder. Nothing to do when this unpack made no link. False,
    // with the first in *bad, when there was one.
    bool removeLinksLeadingOut(std::string* bad) {
        if (links_.empty()) return true;
        std::vector<std::string> out;
        std::vector<std::pair<int, std::string>> todo{{::fcntl(root_, F_DUPFD_CLOEXEC, 0), ""}};
        for (std::size_t folders = 0; !todo.empty() && folders < bootmedia::kMaxIsoEntries; ++folders) {
            const auto [fd, path] = todo.back();
            todo.pop_back();
            DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
            if (!d) {
                if (fd >= 0) ::close(fd);
                continue;
            }
            while (const dirent* de = ::readdir(d)) {
                const std::string name = de->d_name;
                struct stat st {};
                if (name == "." || name == ".." || ::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                const std::string rel = path.empty() ? name : path + "/" + name;
                if (S_ISLNK(st.st_mode)) {
                    FdCloser probe{openBeneath(root_, rel, O_PATH)};
                    if (probe.fd < 0 && errno != ENOENT) {
                        if (out.empty()) *bad = rel + ": " + std::strerror(errno);
                        out.push_back(rel);
                    }
                } else if (S_ISDIR(st.st_mode)) {
                    const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) todo.emplace_back(sub, rel);
                }
            }
            ::closedir(d);
        }
        for (const auto& [fd, path] : todo) ::close(fd);
        for (const std::string& rel : out) {
            const std::size_t slash = rel.rfind('/');
            FdCloser parent{slash == std::string::npos
                                ? ::fcntl(root_, F_DUPFD_CLOEXEC, 0)
                                : openBeneath(root_, rel.substr(0, slash), O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS)};
            if (parent.fd >= 0) ::unlinkat(parent.fd, slash == std::string::npos ? rel.c_str() : rel.c_str() + slash + 1, 0);
        }
        return out.empty();
    }

private:
    int root_;
    std::vector<std::string> links_;
};

// Moves every file of boot/isolinux into boot/syslinux (isolinux.cfg as syslinux.cfg),
// then removes boot/isolinux; an earlier medium's boot/syslinux is reused. Both must
// be real folders, not links.
bool moveLoaderFolder(int root, LogCallback log) {
    FdCloser boot{openBeneath(root, "boot", O_RDONLY | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS)};
    FdCloser from{boot.fd < 0 ? -1 : openBeneath(boot.fd, "isolinux", O_RDONLY | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS)};
    if (from.fd < 0) {
        log(0, "BootMedia::writeBootUsb: no boot/isolinux folder: %s\n", std::strerror(errno));
        return false;
    }
    if (::mkdirat(boot.fd, "syslinux", 0755) != 0 && errno != EEXIST) {
        log(0, "BootMedia::writeBootUsb: cannot make boot/syslinux: %s\n", std::strerror(errno));
        return false;
    }
    FdCloser to{openBeneath(boot.fd, "syslinux", O_RDONLY | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS)};
    if (to.fd < 0) {
        log(0, "BootMedia::writeBootUsb: cannot make boot/syslinux: %s\n", std::strerror(errno));
        return false;
    }
    DIR* d = ::fdopendir(::fcntl(from.fd, F_DUPFD_CLOEXEC, 0));
    if (!d) {
        log(0, "BootMedia::writeBootUsb: cannot read boot/isolinux: %s\n", std::strerror(errno));
        return false;
    }
    bool ok = true;
    while (dirent* de = ::readdir(d)) {
        const std::string n = de->d_name;
        if (n == "." || n == "..") continue;
        const std::string target = n == "isolinux.cfg" ? "syslinux.cfg" : n;
        if (::renameat(from.fd, n.c_str(), to.fd, target.c_str()) != 0) {
            log(0, "BootMedia::writeBootUsb: cannot move boot/isolinux/%s: %s\n", n.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    ::closedir(d);
    if (ok && ::unlinkat(boot.fd, "isolinux", AT_REMOVEDIR) != 0) {
        log(0, "BootMedia::writeBootUsb: cannot remove boot/isolinux: %s\n", std::strerror(errno));
        ok = false;
    }
    return ok;
}

// The current member's data into fd; false with the reason.
bool copyToFile(archive* in, int fd, std::string* reason) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) {
            *reason = whyRead(in);
            return false;
        }
        if (offset < 0 || (size && ::pwrite(fd, block, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))) {
            *reason = offset < 0 ? std::string("bad data offset") : std::strerror(errno);
            return false;
        }
    }
}

// One member below the tree: folders, files, links and hard links; anything else (a
// device node, a FIFO, a socket) is refused, as are names and links leading out.
bool unpackMember(Tree& tree, archive* in, archive_entry* e, const std::string& name, LogCallback log) {
    const std::vector<std::string> parts = splitPath(name);
    std::string reason;
    bool ok = false;
    const mode_t type = archive_entry_filetype(e);
    if (const char* hard = archive_entry_hardlink(e)) {
        if (!isSafeMemberPath(hard) || splitPath(hard).empty()) {
            log(0, "BootMedia::writeBootUsb: refused link %s: its target leaves the medium\n", name.c_str());
            return false;
        }
        ok = tree.hardLink(parts, splitPath(hard), &reason);
    } else if (type == AE_IFDIR) {
        ok = tree.folder(parts, &reason);
    } else if (type == AE_IFREG) {
        const mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
        ok = tree.file(parts, mode, [&](int fd, std::string* r) { return copyToFile(in, fd, r); }, &reason);
    } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(e);
        if (!target || !symlinkStaysInside(name, target)) {
            log(0, "BootMedia::writeBootUsb: refused link %s: its target leaves the medium\n", name.c_str());
            return false;
        }
        ok = tree.link(parts, target, &reason);
    } else {
        log(0, "BootMedia::writeBootUsb: refused member %s: a device node, FIFO or socket\n", name.c_str());
        return false;
    }
    if (!ok) log(0, "BootMedia::writeBootUsb: extraction failed: %s\n", reason.c_str());
    return ok;
}

bool unpackWith(const char* sourcePath, const char* directory, const Initramfs& initramfs, LogCallback log) {
    FdCloser root{directory && *directory ? ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1};
    if (root.fd < 0) {
        log(0, "BootMedia::writeBootUsb: no such folder %s: %s\n", directory ? directory : "",
            directory && *directory ? std::strerror(errno) : "no path given");
        return false;
    }
    std::string reason;
    Reader in = openIso(sourcePath, &reason);
    if (!in) {
        log(0, "BootMedia::writeBootUsb: cannot open %s: %s\n", sourcePath, reason.c_str());
        return false;
    }
    Tree tree(root.fd);
    // A refused or failed unpack leaves no link leading out either.
    struct LinkCheck {
        Tree& tree;
        bool done = false;
        ~LinkCheck() {
            std::string ignored;
            if (!done) tree.removeLinksLeadingOut(&ignored);
        }
    } linkCheck{tree};
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    std::size_t members = 0;
    while (nextIsoHeader(in.get(), &e, &r, &members)) {
        const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        if (name.empty() || (name[0] != '/' && splitPath(name).empty())) continue;  // the image's root
        if (!isSafeMemberPath(name)) {
            log(0, "BootMedia::writeBootUsb: refused member name %s\n", name.c_str());
            return false;
        }
        if (!unpackMember(tree, in.get(), e, name, log)) return false;
    }
    if (r != ARCHIVE_EOF) {
        log(0, "BootMedia::writeBootUsb: extraction failed: %s\n", why(in.get()).c_str());
        return false;
    }
    linkCheck.done = true;
    if (!tree.removeLinksLeadingOut(&reason)) {
        log(0, "BootMedia::writeBootUsb: refused link %s\n", reason.c_str());
        return false;
    }
    const auto putCore = [&](int fd, std::string* failure) {
        if (initramfs.each([&](const uint8_t* b, std::size_t n) { return writeAll(fd, b, n); })) return true;
        *failure = std::strerror(errno ? errno : EIO);
        return false;
    };
    if (!tree.file(splitPath(kCoreMember), 0644, putCore, &reason)) {
        log(0, "BootMedia::writeBootUsb: cannot write %s: %s\n", kCoreMember, reason.c_str());
        return false;
    }
    return moveLoaderFolder(root.fd, log);
}

// The stick's UEFI loader and its grub.cfg (from boot/syslinux/syslinux.cfg), both
// written beneath the stick's root.
bool addEfiLoaderToStick(const char* mountPoint, LogCallback log) {
    FdCloser root{::open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    FdCloser cfgFile{root.fd < 0 ? -1 : openBeneath(root.fd, "boot/syslinux/syslinux.cfg", O_RDONLY)};
    std::string cfg;
    char buf[4096];
    for (ssize_t n; cfgFile.fd >= 0 && cfg.size() < (64u << 10) && (n = ::read(cfgFile.fd, buf, sizeof buf)) > 0;)
        cfg.append(buf, static_cast<std::size_t>(n));
    const std::string grubCfg = grubConfigFromIsolinux(cfg);
    if (grubCfg.empty()) {
        log(0, "BootMedia::writeBootUsb: boot/syslinux/syslinux.cfg: no default label to start under UEFI\n");
        return false;
    }
    EfiFiles efi;
    if (!efi.makeLoader(log)) return false;
    Tree tree(root.fd);
    std::string reason;
    const auto text = [&](int fd, std::string* failure) {
        if (writeAll(fd, reinterpret_cast<const uint8_t*>(grubCfg.data()), grubCfg.size())) return true;
        *failure = std::strerror(errno ? errno : EIO);
        return false;
    };
    const auto loader = [&](int fd, std::string* failure) {
        FdCloser from{::open(efi.loader().c_str(), O_RDONLY | O_CLOEXEC)};
        for (ssize_t n; from.fd >= 0 && (n = ::read(from.fd, buf, sizeof buf)) != 0;)
            if (n < 0 || !writeAll(fd, reinterpret_cast<const uint8_t*>(buf), static_cast<std::size_t>(n))) {
                *failure = std::strerror(errno ? errno : EIO);
                return false;
            }
        if (from.fd < 0) *failure = std::strerror(errno);
        return from.fd >= 0;
    };
    if (!tree.file(splitPath(kGrubConfigMember), 0644, text, &reason) ||
        !tree.file(splitPath(kEfiLoaderMember), 0644, loader, &reason)) {
        log(0, "BootMedia::writeBootUsb: cannot write the UEFI loader: %s\n", reason.c_str());
        return false;
    }
    return true;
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
    return bootmedia::addEfiLoaderToStick(mountPoint, log) && bootmedia::makeStickBootable(mountPoint, log);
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
             bootmedia::addEfiLoaderToStick(req.target, log) && bootmedia::makeStickBootable(req.target, log);
    }
    if (!ok) return false;
    report(100);
    return true;
}
