// Live system image for the demo's boot media.
#include "server/live/LiveSystem.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

namespace kserver {
namespace {

const char* kInit =
    "#!/bin/busybox sh\n"
    "# Kestrum live system: drivers, then the login profile (which starts the updater).\n"
    "/bin/busybox --install -s\n"
    "export PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/home/tc ASAN_OPTIONS=detect_leaks=0\n"
    "mount -t proc proc /proc; mount -t sysfs sysfs /sys; mount -t devtmpfs devtmpfs /dev\n"
    "echo 'kestrum-live: starting'\n"
    "for m in ahci sd_mod sg xhci_pci usb_storage; do modprobe $m 2>/dev/null; done\n"
    "i=0; while [ $i -lt 50 ] && ! ls /sys/block | grep -q '^sd'; do sleep 0.2; i=$((i+1)); done\n"
    "sleep 1\n"
    "cd /home/tc && sh /home/tc/.profile\n"
    "echo \"kestrum-live: profile finished with status $?\"\n"
    "sync; poweroff -f\n";
const char* kSudo =
    "#!/bin/busybox sh\n# The live system runs everything as root already; the console shows what runs.\n"
    "echo \"kestrum-live: running $*\"\nexec \"$@\"\n";
const char* kProfile = "# Kestrum live system login profile; the boot medium appends the updater's start line.\n";
std::string isolinuxCfg(const std::string& extra) {
    return "default live\nprompt 0\ntimeout 1\nlabel live\n  kernel /boot/vmlinuz\n"
           "  append initrd=/boot/core.gz console=ttyS0 loglevel=3" +
           (extra.empty() ? "" : " " + extra) + "\n";
}

// An empty file reads successfully as an empty string; a caller that needs content has to check
// for it.
bool readFile(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream s;
    s << f.rdbuf();
    *out = s.str();
    return static_cast<bool>(f) || f.eof();
}

// Write callback of libarchive: ctx is the string that collects the archive, and returning n
// reports that the whole block was taken.
la_ssize_t toString(archive*, void* ctx, const void* buf, size_t n) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

// Adds entries to an archive that the caller opens, closes and frees. It remembers the directories
// already written, so each is stored once and before its contents; the kernel does not create
// missing parents when it unpacks an initramfs.
class Writer {
public:
    explicit Writer(archive* a) : a_(a) {}
    bool dir(const std::string& path) {
        if (path.empty() || dirs_.count(path)) return true;
        const auto slash = path.rfind('/');
        // Parents come first by recursion: "usr/bin" writes "usr" and then "usr/bin", and a later
        // "usr/sbin" adds only itself.
        if (slash != std::string::npos && !dir(path.substr(0, slash))) return false;
        dirs_.insert(path);
        return entry(path, AE_IFDIR, 0755, "");
    }
    bool file(const std::string& path, const std::string& data, int perm) {
        const auto slash = path.rfind('/');
        return (slash == std::string::npos || dir(path.substr(0, slash))) && entry(path, AE_IFREG, perm, data);
    }
    bool copyFrom(archive* in) {  // every member of another archive, parents first
        archive_entry* e = nullptr;
        while (archive_read_next_header(in, &e) == ARCHIVE_OK) {
            // Leading "./" is stripped, so "./lib/modules" and "lib/modules" count as the same
            // directory and the archive's own root entry is skipped.
            std::string name = archive_entry_pathname(e);
            while (name.rfind("./", 0) == 0) name.erase(0, 2);
            if (name.empty() || name == ".") continue;
            if (archive_entry_filetype(e) == AE_IFDIR) {
                // A directory that is already written is passed over, and a new one gets mode 0755
                // rather than the mode in the source archive.
                if (!dir(name)) return false;
                continue;
            }
            // The member is read completely before it is written, because its header has to state
            // the size ahead of the data.
            std::string data;
            char buf[65536];
            la_ssize_t n;
            while ((n = archive_read_data(in, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
            if (n < 0 || archive_entry_filetype(e) != AE_IFREG) return n >= 0;
            if (!file(name, data, static_cast<int>(archive_entry_perm(e)))) return false;
        }
        return true;
    }

private:
    bool entry(const std::string& path, unsigned type, int perm, const std::string& data) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, path.c_str());
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, static_cast<mode_t>(perm));
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        // Every entry carries this same time, not that of the host file.
        archive_entry_set_mtime(e, 1700000000, 0);
        bool ok = archive_write_header(a_, e) == ARCHIVE_OK;
        // The data must be exactly as long as the header says, so a short write counts as a
        // failure. Directories and empty files have no data to write.
        if (ok && !data.empty()) ok = archive_write_data(a_, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
        archive_entry_free(e);
        return ok;
    }
    archive* a_;
    std::set<std::string> dirs_;
};

}  // namespace

bool writeLiveSystem(const LiveSystemParts& parts, const std::string& out, std::string* error) {
    if (parts.kernelArguments.find_first_of("\r\n") != std::string::npos) {
        *error = "the kernel arguments are one line";
        return false;
    }
    std::string kernel, busybox, loader, ldlinux;
    for (auto [path, dest] : {std::pair{&parts.kernel, &kernel}, std::pair{&parts.busybox, &busybox},
                              std::pair{&parts.isolinuxBin, &loader}, std::pair{&parts.ldlinux, &ldlinux}})
        if (!readFile(*path, dest) || dest->empty()) {
            *error = "cannot read " + *path;
            return false;
        }

    std::string initramfs;
    archive* c = archive_write_new();
    archive_write_set_format_cpio_newc(c);
    archive_write_add_filter_gzip(c);
    archive_write_set_bytes_in_last_block(c, 1);
    bool ok = archive_write_open(c, &initramfs, nullptr, toString, nullptr) == ARCHIVE_OK;
    {
        Writer w(c);
        for (const char* d : {"proc", "sys", "dev", "tmp", "run/lock", "etc", "sbin", "usr/bin", "usr/sbin", "home/tc"})
            ok = ok && w.dir(d);
        ok = ok && w.file("bin/busybox", busybox, 0755) && w.file("init", kInit, 0755) &&
             w.file("usr/bin/sudo", kSudo, 0755) && w.file("home/tc/.profile", kProfile, 0644);
        for (const auto& [host, dest] : parts.files) {
            std::string data;
            struct stat st {};
            if (!readFile(host, &data) || ::stat(host.c_str(), &st) != 0) {
                *error = "cannot read " + host;
                ok = false;
                break;
            }
            std::string name = dest;
            while (!name.empty() && name[0] == '/') name.erase(0, 1);
            ok = ok && w.file(name, data, static_cast<int>(st.st_mode & 0777));
        }
        if (ok && !parts.modules.empty()) {
            archive* m = archive_read_new();
            archive_read_support_filter_all(m);
            archive_read_support_format_cpio(m);
            ok = archive_read_open_filename(m, parts.modules.c_str(), 65536) == ARCHIVE_OK && w.copyFrom(m);
            if (!ok) *error = "cannot read the modules archive " + parts.modules;
            archive_read_free(m);
        }
    }
    ok = archive_write_close(c) == ARCHIVE_OK && ok;
    archive_write_free(c);
    if (!ok) {
        if (error->empty()) *error = "cannot build the initramfs";
        return false;
    }

    archive* iso = archive_write_new();
    archive_write_set_format_iso9660(iso);
    ok = archive_write_set_options(iso, "boot-type=no-emulation,boot=boot/isolinux/isolinux.bin,"
                                        "boot-catalog=boot/isolinux/boot.cat,boot-load-size=4,boot-info-table") ==
             ARCHIVE_OK &&
         archive_write_open_filename(iso, out.c_str()) == ARCHIVE_OK;
    {
        Writer w(iso);
        ok = ok && w.file("boot/vmlinuz", kernel, 0644) && w.file("boot/core.gz", initramfs, 0644) &&
             w.file("boot/isolinux/isolinux.bin", loader, 0644) && w.file("boot/isolinux/ldlinux.c32", ldlinux, 0644) &&
             w.file("boot/isolinux/isolinux.cfg", isolinuxCfg(parts.kernelArguments), 0644);
    }
    ok = archive_write_close(iso) == ARCHIVE_OK && ok;
    if (!ok) *error = std::string("cannot write ") + out + ": " + (archive_error_string(iso) ? archive_error_string(iso) : "");
    archive_write_free(iso);
    return ok;
}

}  // namespace kserver
