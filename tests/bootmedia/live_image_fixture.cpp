// Live system images for the boot media tests.
#include "live_image_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdarg>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bmtest {
namespace {

// Turns one Member into an archive header and, for a regular file, its data. It serves the cpio
// and the ISO writers alike, and returns false when the header or the full data could not be
// written.
bool add(archive* a, const Member& m) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    // Directories, links and device nodes carry no data; only the regular-file branch replaces
    // this with a real size.
    archive_entry_set_size(e, 0);
    if (m.kind == Member::Dir) {
        archive_entry_set_filetype(e, AE_IFDIR);
        // Only regular files use the member's own perm; the other kinds get fixed modes.
        archive_entry_set_perm(e, 0755);
    } else if (m.kind == Member::Symlink) {
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, m.link.c_str());
    } else if (m.kind != Member::File) {
        static constexpr std::pair<Member::Kind, unsigned> kTypes[] = {{Member::CharDevice, AE_IFCHR},
                                                                       {Member::BlockDevice, AE_IFBLK},
                                                                       {Member::Fifo, AE_IFIFO},
                                                                       {Member::Socket, AE_IFSOCK}};
        // Exactly one row matches, because directories, links and regular files are handled in the
        // other branches.
        for (const auto& [kind, type] : kTypes)
            if (m.kind == kind) archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, 0666);
        archive_entry_set_rdevmajor(e, 10);
        archive_entry_set_rdevminor(e, 237);  // loop-control
    } else {
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, static_cast<mode_t>(m.perm));
        // Must be set before the header is written, since cpio stores the size ahead of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    bool ok = archive_write_header(a, e) == ARCHIVE_OK;
    // A short count fails as well as an error does, because the header has already promised the
    // full size.
    if (ok && m.kind == Member::File && !m.data.empty())
        ok = archive_write_data(a, m.data.data(), m.data.size()) == static_cast<la_ssize_t>(m.data.size());
    archive_entry_free(e);
    return ok;
}

// Succeeds only when the archive ends with ARCHIVE_EOF; any other status, even a warning, stops
// the loop and returns false. Members read up to that point stay in out.
bool readAllMembers(archive* a, std::vector<Member>* out, std::vector<long>* uids) {
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        Member m;
        m.name = archive_entry_pathname(e);
        m.perm = static_cast<int>(archive_entry_perm(e));
        // Only directories and links get a kind of their own here; anything else, device nodes
        // included, reads back as File.
        if (archive_entry_filetype(e) == AE_IFDIR) m.kind = Member::Dir;
        if (archive_entry_filetype(e) == AE_IFLNK) {
            m.kind = Member::Symlink;
            m.link = archive_entry_symlink(e);
        }
        m.ino = static_cast<unsigned long long>(archive_entry_ino64(e));
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) m.data.append(buf, static_cast<std::size_t>(n));
        if (n < 0) return false;
        // Pushed together with the member, after its data was read, so that uids[i] belongs to the
        // i-th member this call adds.
        if (uids) uids->push_back(static_cast<long>(archive_entry_uid(e)));
        out->push_back(m);
    }
    return r == ARCHIVE_EOF;
}

// Write callback for libarchive: ctx is the string passed to archive_write_open. It reports all n
// bytes as taken, since a smaller count would mean a partial write.
la_ssize_t toString(archive*, void* ctx, const void* buf, size_t n) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

}  // namespace

namespace {
// Built on first use and shared by every test in the process, hence clearLog() before a test
// searches it.
std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
}
}  // namespace

void log(int level, const char* format, ...) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    // A message longer than 4095 characters is cut, both on stderr and in the kept copy.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::fprintf(stderr, "[log %d] %s", level, line);
    lines().push_back(line);
}

// Returns the live list and not a copy, so later log calls and clearLog() change what the caller
// sees.
const std::vector<std::string>& logged() { return lines(); }
void clearLog() { lines().clear(); }

std::string makeInitramfs(const std::vector<Member>& members) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_cpio_newc(a);
    archive_write_add_filter_gzip(a);
    // Keeps libarchive from padding the last block, so the string ends where the gzip stream ends.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, toString, nullptr);
    for (const Member& m : members) add(a, m);
    // Closing writes the cpio trailer and finishes the gzip stream through toString, so out is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Same steps as makeInitramfs but without the gzip filter.
std::string makeCpio(const std::vector<Member>& members) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_cpio_newc(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, toString, nullptr);
    for (const Member& m : members) add(a, m);
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string gzip(const std::string& data) {
    std::string out;
    archive* a = archive_write_new();
    // The raw format writes just the data of a single regular-file entry, with no archive header
    // around it. The entry exists only because the library needs one to write to.
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, toString, nullptr);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "data");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The archive reads straight from bytes, which stays alive until the archive is freed. A caller
// that does not care about owners leaves uids null.
bool readInitramfs(const std::string& bytes, std::vector<Member>* out, std::vector<long>* uids) {
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_cpio(a);
    bool ok = archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK && readAllMembers(a, out, uids);
    archive_read_free(a);
    return ok;
}

bool makeLiveIso(const std::string& path, const std::string& initramfs, const std::vector<Member>& extra,
                 const std::string& coreName) {
    archive* a = archive_write_new();
    archive_write_set_format_iso9660(a);
    // The options have to be set before the file is opened. boot-load-size counts 512-byte
    // sectors, so 4 means 2048 bytes, and boot-info-table makes the writer patch a table into the
    // loader.
    bool ok = archive_write_set_options(a, "boot-type=no-emulation,boot=boot/isolinux/isolinux.bin,"
                                           "boot-catalog=boot/isolinux/boot.cat,boot-load-size=4,boot-info-table") ==
                  ARCHIVE_OK &&
              archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    // A recognisable pattern instead of a real loader: nothing here is booted, but a test can
    // still find these bytes in an image.
    std::string loader(4096, '\0');
    for (std::size_t i = 0; i < loader.size(); ++i) loader[i] = static_cast<char>(i * 7);
    // Each folder comes before its content. With another coreName the initramfs moves there, while
    // isolinux.cfg goes on naming /boot/core.gz.
    std::vector<Member> all = {{"boot", "", Member::Dir},
                               {coreName, initramfs},
                               {"boot/isolinux", "", Member::Dir},
                               {"boot/isolinux/isolinux.bin", loader},
                               {"boot/isolinux/isolinux.cfg", kIsolinuxCfg}};
    all.insert(all.end(), extra.begin(), extra.end());
    for (const Member& m : all) ok = ok && add(a, m);
    // The close stands on the left so that it runs even after a failed add, and its own failure
    // counts too.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

bool makeIso(const std::string& path, const std::vector<Member>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_iso9660(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const Member& m : members) ok = ok && add(a, m);
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// ISO 9660 stores such a number twice, little-endian and then big-endian: 0x1234 becomes 34 12 00
// 00 00 00 12 34. The search goes by bytes alone and does not parse records, so from should be a
// size that no other such field in the image happens to equal.
std::string withDeclaredSize(const std::string& image, uint32_t from, uint32_t to) {
    auto both = [](uint32_t v) {
        std::string b(8, '\0');
        for (int i = 0; i < 4; ++i) {
            b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
            b[static_cast<std::size_t>(7 - i)] = static_cast<char>(v >> (8 * i));
        }
        return b;
    };
    const std::string needle = both(from), patch = both(to);
    std::string out = image;
    // The patch has the same length, so no offset in the image moves. Searching on from at + 8
    // skips the bytes just written, so the loop ends even when from equals to.
    for (std::size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 8))
        out.replace(at, 8, patch);
    return out;
}

bool readIso(const std::string& path, std::vector<Member>* out) {
    archive* a = archive_read_new();
    archive_read_support_format_iso9660(a);
    bool ok = archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK && readAllMembers(a, out, nullptr);
    archive_read_free(a);
    return ok;
}

// A file that cannot be opened gives an empty string, just as an empty file does. With a limit,
// the buffer is allocated at full size and then cut to the bytes really read.
std::string readFile(const std::string& path, std::size_t max) {
    std::ifstream f(path, std::ios::binary);
    if (max == SIZE_MAX) {
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string data(max, '\0');
    f.read(data.data(), static_cast<std::streamsize>(max));
    data.resize(static_cast<std::size_t>(f.gcount()));
    return data;
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return static_cast<bool>(f);
}

// mkdtemp replaces the X characters in place, which is why it gets the string's own buffer. An
// empty result means failure, and callers assert on that.
std::string tempDir() {
    std::string t = std::string(KESTRUM_BINARY_DIR) + "/bootmedia-test-XXXXXX";
    return ::mkdtemp(t.data()) ? t : std::string();
}

void removeTree(const std::string& path) {
    // The path is empty when a fixture was skipped or got no directory, and there is nothing to
    // remove then. Otherwise the walk visits the content before its folder, as a folder must be
    // empty to be removed, and it removes links without following them.
    if (path.empty()) return;
    ::nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
}

// Returns the first member with exactly this name, or null. The pointer goes into the caller's
// vector and is valid only as long as that vector is not changed.
const Member* find(const std::vector<Member>& members, const std::string& name) {
    for (const Member& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace bmtest
