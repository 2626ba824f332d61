// Fuzz entry for the boot media builder, shared by the libFuzzer target
// (bootmedia_fuzz.cpp) and the test that runs it over its corpus in every build.
//
// Input: a selector byte, then the data. Selector bit 0 clear: the data is an
// initramfs for rebuildCoreImage; set: the data is a live ISO image, whose initramfs is
// taken out by extractCoreImage, which is copied by writeBootIso with a new one, and
// which is unpacked as onto a stick by unpackLiveImage into a fresh folder.
// Returns 0 for a refused input, 1 for a built one, -1 when a result breaks its
// invariants (the profile lost its start line, the ISO copy lost the new initramfs, the
// unpacked folder holds a node or a link leading out, or a file beside it changed).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/bootmedia/core/BootMediaBuild.h"

namespace kfuzz {

// A private folder with the updater and package files, made once per process and
// removed when it exits.
inline std::string& bootFuzzDirName() {
    static std::string name;
    return name;
}
inline void removeBootFuzzDir() {
    const std::string& d = bootFuzzDirName();
    for (const char* f : {"/flarn", "/FW.pkg", "/in.iso", "/out.iso"}) ::unlink((d + f).c_str());
    ::rmdir((d + "/stick").c_str());
    ::rmdir(d.c_str());
}
inline const std::string& bootFuzzDir() {
    static const std::string dir = [] {
        std::string t = "/tmp/kestrum-bootfuzz-XXXXXX";
        if (!::mkdtemp(t.data())) std::abort();
        bootFuzzDirName() = t;
        std::atexit(removeBootFuzzDir);
        for (const char* f : {"/flarn", "/FW.pkg"}) {
            FILE* o = std::fopen((t + f).c_str(), "wb");
            if (!o) std::abort();
            std::fputs("file", o);
            std::fclose(o);
        }
        return t;
    }();
    return dir;
}

// The member `name` of an archive in memory (gzip cpio), or "<none>".
inline std::string bootFuzzMember(const uint8_t* data, std::size_t size, const char* name) {
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_cpio(a);
    std::string out = "<none>";
    archive_entry* e = nullptr;
    if (archive_read_open_memory(a, data, size) == ARCHIVE_OK)
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            if (std::strcmp(archive_entry_pathname(e), name) != 0) continue;
            out.clear();
            char buf[4096];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
            break;
        }
    archive_read_free(a);
    return out;
}

// Whether everything below the unpacked folder is a file, a folder or a link that
// resolves beneath it; the folder is removed either way.
inline bool bootFuzzUnpackedTreeIsSafe(const std::string& root) {
    static std::string base;
    static bool safe;
    base = root;
    safe = true;
    ::nftw(
        root.c_str(),
        [](const char* p, const struct stat* st, int, struct FTW*) {
            if (S_ISLNK(st->st_mode)) {
                const int r = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                open_how how{};
                how.flags = O_PATH | O_CLOEXEC;
                how.resolve = RESOLVE_BENEATH;
                const long fd = ::syscall(SYS_openat2, r, p + base.size() + 1, &how, sizeof how);
                if (fd >= 0) ::close(static_cast<int>(fd));
                else if (errno != ENOENT) safe = false;
                ::close(r);
            } else if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
                safe = false;
            }
            return 0;
        },
        16, FTW_PHYS);
    ::nftw(root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
    return safe;
}

inline int bootMediaOne(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string& dir = bootFuzzDir();
    const std::string updater = dir + "/flarn", package = dir + "/FW.pkg";
    if ((data[0] & 1) == 0) {
        uint8_t* out = nullptr;
        std::size_t len = 0;
        if (!rebuildCoreImage(data + 1, size - 1, updater.c_str(), "-x", package.c_str(), &out, &len, nullptr))
            return out == nullptr ? 0 : -1;
        const std::string profile = bootFuzzMember(out, len, bootmedia::kProfileMember);
        const bool good = profile.size() >= 24 && profile.compare(profile.size() - 24, 24, "sudo /usr/bin/flarn  -x\n") == 0 &&
                          bootFuzzMember(out, len, "usr/bin/flarn") == "file";
        std::free(out);
        return good ? 1 : -1;
    }
    const std::string src = dir + "/in.iso", dst = dir + "/out.iso";
    FILE* f = std::fopen(src.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    uint8_t* core = nullptr;
    std::size_t coreLen = 0;
    const bool found = extractCoreImage(src.c_str(), &core, &coreLen, nullptr);
    std::free(core);
    if (!found && core) return -1;
    static const uint8_t fresh[] = "replacement initramfs";
    // The stick's unpack, below a folder inside the fuzz folder: whatever it does,
    // nothing beside that folder changes and nothing unsafe is left in it.
    const std::string stick = dir + "/stick";
    if (::mkdir(stick.c_str(), 0700) != 0) return 0;
    bootmedia::unpackLiveImage(src.c_str(), stick.c_str(), fresh, sizeof fresh, nullptr);
    if (!bootFuzzUnpackedTreeIsSafe(stick)) return -1;
    for (const char* name : {"/flarn", "/FW.pkg"}) {
        FILE* in = std::fopen((dir + name).c_str(), "rb");
        char buf[8] = {};
        const std::size_t n = in ? std::fread(buf, 1, sizeof buf, in) : 0;
        if (in) std::fclose(in);
        if (n != 4 || std::memcmp(buf, "file", 4) != 0) return -1;
    }
    if (::access((dir + "/core.gz").c_str(), F_OK) == 0) return -1;
    if (!writeBootIso(src.c_str(), dst.c_str(), fresh, sizeof fresh, nullptr)) return found ? 2 : 0;
    // A written copy of an image with an initramfs holds the new one.
    archive* a = archive_read_new();
    archive_read_support_format_iso9660(a);
    archive_entry* e = nullptr;
    bool seen = false, good = true;
    if (archive_read_open_filename(a, dst.c_str(), 10240) != ARCHIVE_OK) good = false;
    while (good && archive_read_next_header(a, &e) == ARCHIVE_OK) {
        if (std::strcmp(archive_entry_pathname(e), bootmedia::kCoreMember) != 0) continue;
        char buf[64] = {};
        seen = true;
        good = archive_read_data(a, buf, sizeof buf) == la_ssize_t(sizeof fresh) && std::memcmp(buf, fresh, sizeof fresh) == 0;
    }
    archive_read_free(a);
    ::unlink(dst.c_str());
    return good && seen == found ? 1 : -1;
}

}  // namespace kfuzz
