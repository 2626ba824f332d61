// Fuzz entry for the boot media builder, shared by the libFuzzer target
// (bootmedia_fuzz.cpp) and the test that runs it over its corpus in every build.
//
// Input: a selector byte, then the data. Selector bit 0 clear: the data is an
// initramfs for rebuildCoreImage; set: the data is a live ISO image, whose initramfs is
// taken out by extractCoreImage and which is copied by writeBootIso with a new one.
// Returns 0 for a refused input, 1 for a built one, -1 when a built result breaks its
// invariants (the profile lost its start line, the ISO copy lost the new initramfs).
#pragma once

#include <archive.h>
#include <archive_entry.h>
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
