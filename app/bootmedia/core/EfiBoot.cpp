// UEFI boot: GRUB's EFI image, its ESP image, the second El Torito entry and the hybrid
// MBR (El Torito 1.0: boot record at sector 17, catalog entries of 32 bytes).
#include "app/bootmedia/core/EfiBoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "app/bootmedia/core/BootMediaFiles.h"
#include "app/bootmedia/core/UsbBoot.h"

namespace bootmedia {
namespace {

// Adds UEFI boot to media that already boot through isolinux. grubConfigFromIsolinux turns the
// default isolinux entry into GRUB commands. EfiFiles builds the GRUB loader and, through make,
// wraps it in a FAT image, running external tools on a private folder that its destructor removes.
// addEfiEntryAndHybridMbr patches an ISO image that already contains boot/efi.img: it finds that
// member through the folder records, adds an EFI entry to the boot catalog and writes an MBR into
// the first sector. It reads and checks what it needs before its first write, so an earlier
// failure leaves the image unchanged.
constexpr std::size_t kSector = 2048;

// Splits on whitespace, so runs of blanks or a trailing carriage return leave no empty or altered
// words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Built byte by byte, so p needs no alignment and the host's byte order does not matter. ISO 9660
// stores extents and sizes in both byte orders, little-endian first, so this can read at the start
// of such a field.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Stores only the low 16 bits; put32 relies on that when it passes the whole value for the low
// half.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// A short read counts as a failure, so after true the whole buffer is filled.
bool readAt(int fd, uint8_t* buf, std::size_t n, off_t at) {
    return ::pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}
bool writeAt(int fd, const uint8_t* buf, std::size_t n, off_t at) {
    return ::pwrite(fd, buf, n, at) == static_cast<ssize_t>(n);
}

// The extent and size of name in the directory at (lba, size); plain ISO 9660 names,
// compared without case and version.
bool findRecord(int fd, uint32_t lba, uint32_t size, const std::string& name, uint32_t* outLba, uint32_t* outSize) {
    std::vector<uint8_t> dir(size);
    if (size == 0 || size > (1u << 20) || !readAt(fd, dir.data(), size, static_cast<off_t>(lba) * kSector)) return false;
    for (std::size_t at = 0; at < size;) {
        const uint8_t len = dir[at];
        if (len == 0) {  // records do not cross sectors
            // From offset 2010 this moves to (0 + 1) * 2048 = 2048, the start of the next sector.
            at = (at / kSector + 1) * kSector;
            continue;
        }
        // A record has 33 fixed bytes and at least one byte of name. The test comes before the
        // name length is read at offset 32, so that read stays inside the folder.
        if (len < 34 || at + len > size) return false;
        const std::size_t nameLen = dir[at + 32];
        if (33 + nameLen > len) return false;
        std::string n(reinterpret_cast<const char*>(&dir[at + 33]), nameLen);
        // "EFI.IMG;1" becomes "efi.img", and "KERNEL.;1" becomes "kernel" once the dot is dropped
        // below. The caller must therefore pass name in lower case.
        n = lower(n.substr(0, n.find(';')));
        if (!n.empty() && n.back() == '.') n.pop_back();
        if (n == name) {
            *outLba = le32(&dir[at + 2]);
            *outSize = le32(&dir[at + 10]);
            return true;
        }
        at += len;
    }
    return false;
}

constexpr const char* kEfiFolderPrefix = "kestrum-efi-";
constexpr const char* kEfiFiles[] = {"embedded.cfg", "BOOTX64.EFI", "efi.img"};

// A private folder named with our pid, after the folders of killed runs are removed.
std::string makeTempDir() {
    const std::string base = systemTempRoot();
    removeStaleEntries(base, kEfiFolderPrefix, StaleKind::Folder, kEfiFiles);
    std::string t = base + "/" + ownedTempName(kEfiFolderPrefix);
    // mkdtemp fills in the X characters inside t itself, so t then holds the real path. An empty
    // string reports failure.
    return ::mkdtemp(t.data()) ? t : std::string();
}

bool writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

// With the lines "default core", "label core", "kernel /boot/vmlinuz" and "append
// initrd=/boot/core.gz quiet", the result is a comment line followed by "linux /boot/vmlinuz
// quiet", "initrd /boot/core.gz" and "boot".
std::string grubConfigFromIsolinux(const std::string& isolinuxCfg) {
    std::istringstream in(isolinuxCfg);
    std::string def, label, kernel, append;
    bool inDefault = false;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string key = lower(w[0]);
        // Cut from the original line, not from the lowered key, since kernel arguments must keep
        // their case.
        const std::string rest = line.substr(line.find(w[0]) + w[0].size());
        // A default line counts only for the label lines after it, as each label is compared with
        // def as it stands at that moment. Keywords match in either case, label names only
        // exactly.
        if (key == "default" && w.size() > 1) def = w[1];
        if (key == "label") {
            inDefault = w.size() > 1 && w[1] == def;
            if (inDefault) label = w[1];
        }
        // Skips lines before the first label and those under other labels. A repeated kernel or
        // append under the default label replaces the earlier one.
        if (!inDefault) continue;
        if ((key == "kernel" || key == "linux") && w.size() > 1) kernel = w[1];
        if (key == "append") append = rest;
    }
    if (label.empty() || kernel.empty()) return {};
    std::string initrd, args;
    for (const std::string& a : words(append)) {
        if (a.rfind("initrd=", 0) == 0) {
            // isolinux separates several initramfs files with commas, GRUB's initrd command with
            // spaces.
            for (char c : a.substr(7)) initrd += c == ',' ? ' ' : c;
        } else {
            args += " " + a;
        }
    }
    std::string cfg = "# Made from " + std::string(kIsolinuxConfigMember) + " for UEFI.\nlinux " + kernel + args + "\n";
    if (!initrd.empty()) cfg += "initrd " + initrd + "\n";
    return cfg + "boot\n";
}

// The files must go before the folder, as rmdir takes only an empty one. A path may be set though
// its file was never made; that unlink just fails.
EfiFiles::~EfiFiles() {
    for (const std::string* f : {&loader_, &image_, &config_})
        if (!f->empty()) ::unlink(f->c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
}

bool EfiFiles::makeLoader(LogCallback log) {
    log = klog::orSilent(log);
    // Tests for existence only, as one of the two paths is the folder of GRUB modules and not a
    // program.
    for (const char* tool : {kGrubMkstandalone, kGrubEfiModules})
        if (::access(tool, F_OK) != 0) {
            log(0, "BootMedia::makeEfiLoader: %s: %s (packages grub-efi-amd64-bin, dosfstools, mtools)\n", tool,
                std::strerror(errno));
            return false;
        }
    // From here on the destructor does the cleanup, so the failure paths below only return. Call
    // makeLoader or make once per object: another call would replace dir_ and lose track of the
    // first folder.
    dir_ = makeTempDir();
    if (dir_.empty()) {
        log(0, "BootMedia::makeEfiLoader: no private folder: %s\n", std::strerror(errno));
        return false;
    }
    // Set before the write, so that a partly written file is removed too.
    config_ = dir_ + "/" + kEfiFiles[0];
    // The medium's own grub.cfg lies beside its initramfs, on the CD, the hybrid disk or
    // the stick.
    if (!writeText(config_, "search --no-floppy --set=root --file /boot/core.gz\nconfigfile ($root)/" +
                                std::string(kGrubConfigMember) + "\n")) {
        log(0, "BootMedia::makeEfiLoader: cannot write %s: %s\n", config_.c_str(), std::strerror(errno));
        return false;
    }
    loader_ = dir_ + "/" + kEfiFiles[1];
    // The list must cover what the embedded script and the medium's grub.cfg use. It serves two
    // options: --install-modules limits what is packed into the loader, --modules names what is
    // loaded at start.
    const std::string modules = "part_msdos part_gpt iso9660 fat search search_fs_file configfile normal linux boot";
    // The last argument places config_ inside the loader's built-in file system as
    // boot/grub/grub.cfg, where GRUB looks for it at start.
    int status = runProgram(kGrubMkstandalone, {"grub-mkstandalone", "-O", "x86_64-efi", "-d", kGrubEfiModules,
                                                "--locales=", "--fonts=", "--themes=", "--install-modules=" + modules,
                                                "--modules=" + modules, "-o", loader_,
                                                std::string(kGrubConfigMember) + "=" + config_});
    struct stat st {};
    if (status != 0 || ::stat(loader_.c_str(), &st) != 0) {
        log(0, "BootMedia::makeEfiLoader: grub-mkstandalone failed: exit status %d\n", status);
        return false;
    }
    return true;
}

bool EfiFiles::make(LogCallback log) {
    log = klog::orSilent(log);
    // Tested before makeLoader, so that a missing tool is reported before a folder or loader is
    // made.
    for (const char* tool : {kMkfsVfat, kMmd, kMcopy})
        if (::access(tool, F_OK) != 0) {
            log(0, "BootMedia::makeEfiLoader: %s: %s (packages dosfstools, mtools)\n", tool, std::strerror(errno));
            return false;
        }
    if (!makeLoader(log)) return false;
    struct stat st {};
    if (::stat(loader_.c_str(), &st) != 0) return false;
    // FAT12 with room for the loader: KiB, rounded up to whole MiB.
    const long kib = ((st.st_size / 1024 + 256) / 1024 + 1) * 1024;
    // For a loader of 5000000 bytes the size is worked out as 4882 KiB, plus 256 is 5138, which
    // gives 5 + 1 = 6 MiB or 6144 KiB. At least 256 KiB is thus left for the FAT tables and
    // folders.
    image_ = dir_ + "/" + kEfiFiles[2];
    // -C creates the image file with the given number of 1024-byte blocks. The mtools programs
    // then work inside that file through -i, so nothing has to be mounted. Each step runs only if
    // the one before returned 0.
    int status = runProgram(kMkfsVfat, {"mkfs.vfat", "-C", "-n", "KESTRUM_EFI", image_, std::to_string(kib)});
    if (status == 0) status = runProgram(kMmd, {"mmd", "-i", image_, "::/EFI", "::/EFI/BOOT"});
    if (status == 0) status = runProgram(kMcopy, {"mcopy", "-i", image_, loader_, std::string("::/") + kEfiLoaderMember});
    if (status != 0) {
        log(0, "BootMedia::makeEfiLoader: the EFI system partition image was not made: exit status %d\n", status);
        return false;
    }
    return true;
}

bool addEfiEntryAndHybridMbr(int fd, LogCallback log) {
    log = klog::orSilent(log);
    uint8_t pvd[kSector], brvd[kSector], catalog[kSector];
    if (!readAt(fd, pvd, kSector, 16 * kSector) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 ||
        !readAt(fd, brvd, kSector, 17 * kSector) || brvd[0] != 0 ||
        std::memcmp(brvd + 7, "EL TORITO SPECIFICATION", 23) != 0) {
        log(0, "BootMedia::writeBootIso: the new image has no El Torito boot record: %s\n", std::strerror(errno ? errno : EINVAL));
        return false;
    }
    const uint32_t catalogLba = le32(brvd + 0x47);
    // Byte 0 is the header ID of the validation entry, and 0x88 marks the default entry after it
    // as bootable. The MBR below depends on that default entry.
    if (!readAt(fd, catalog, kSector, static_cast<off_t>(catalogLba) * kSector) || catalog[0] != 1 ||
        catalog[32] != 0x88) {
        log(0, "BootMedia::writeBootIso: the boot catalog at sector %u is not valid\n", catalogLba);
        return false;
    }
    uint32_t bootLba = 0, bootSize = 0, efiLba = 0, efiSize = 0;
    // The primary descriptor embeds the root folder's record at offset 156, with the extent at +2
    // and the size at +10, as findRecord reads them from other records.
    const uint8_t* root = pvd + 156;
    if (!findRecord(fd, le32(root + 2), le32(root + 10), "boot", &bootLba, &bootSize) ||
        !findRecord(fd, bootLba, bootSize, "efi.img", &efiLba, &efiSize) || efiSize == 0 ||
        efiSize / 512 > 0xFFFF) {
        log(0, "BootMedia::writeBootIso: no usable %s in the new image\n", kEfiImageMember);
        return false;
    }
    // Section header (final, platform EFI, one entry) and its no-emulation entry.
    uint8_t* header = catalog + 64;
    // The catalog holds the validation entry at 0, the default entry at 32, this header at 64 and
    // its entry at 96. Clearing the last two drops what stood there and leaves the entry's media
    // type at 0, which means no emulation.
    std::memset(header, 0, 64);
    header[0] = 0x91;
    header[1] = 0xEF;
    put16(header + 2, 1);
    uint8_t* entry = catalog + 96;
    entry[0] = 0x88;
    // The count is in 512-byte units, while the address below is in 2048-byte sectors: an efi.img
    // of 6 MiB gives 12288 here.
    put16(entry + 6, (efiSize + 511) / 512);
    put32(entry + 8, efiLba);

    // The hybrid MBR: syslinux's code reads the BIOS boot image (isolinux.bin, the
    // catalog's default entry) from the 512-byte sector stored at 0x1B0.
    uint8_t mbr[512] = {};
    const int code = ::open(kIsoHybridMbr, O_RDONLY | O_CLOEXEC);
    // 432 is 0x1B0, so the code ends just where the stored sector number begins and the fields set
    // below do not overwrite it.
    const ssize_t got = code >= 0 ? ::read(code, mbr, 432) : -1;
    if (code >= 0) ::close(code);
    if (got != 432) {
        log(0, "BootMedia::writeBootIso: cannot read %s: %s\n", kIsoHybridMbr,
            got < 0 ? std::strerror(errno) : "shorter than its code");
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const uint32_t sectors = static_cast<uint32_t>(st.st_size / 512);
    // One CD sector is four disk sectors, so a boot image at CD sector 1000 is stored as 4000.
    put32(mbr + 0x1B0, le32(catalog + 32 + 8) * 4);
    put32(mbr + 0x1B8, static_cast<uint32_t>(st.st_size) ^ 0x4B535452u);  // disk signature
    struct Part {
        uint8_t boot, type;
        uint32_t start, count;
    };
    // Partition 1 covers the image from sector 0, so partition 2 lies inside it.
    const Part parts[2] = {{0x80, 0x00, 0, sectors}, {0x00, 0xEF, efiLba * 4, (efiSize + 511) / 512}};
    for (int i = 0; i < 2; ++i) {
        // The four table slots of 16 bytes run from 446 to 510, where the 0x55 0xAA mark follows.
        // The last two stay zero, which means unused.
        uint8_t* p = mbr + 446 + 16 * i;
        p[0] = parts[i].boot;
        p[1] = 0xFE, p[2] = 0xFF, p[3] = 0xFF;  // CHS unused: LBA only
        p[4] = parts[i].type;
        p[5] = 0xFE, p[6] = 0xFF, p[7] = 0xFF;
        put32(p + 8, parts[i].start);
        put32(p + 12, parts[i].count);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // ISO 9660 leaves its first 16 sectors free for system use, so the MBR overwrites no file
    // data. If the second write fails, the catalog has already changed, so after false the image
    // may be half patched.
    if (!writeAt(fd, catalog, kSector, static_cast<off_t>(catalogLba) * kSector) || !writeAt(fd, mbr, 512, 0)) {
        log(0, "BootMedia::writeBootIso: cannot write the boot entries: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace bootmedia
