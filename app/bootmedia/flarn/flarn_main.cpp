// kestrum-flarn: the updater a boot medium starts from its login profile, as
//   flarn -fwupd -pkg PACKAGE -serial SERIAL
// It finds the disk whose IDENTIFY serial number is SERIAL, takes the package entry
// named after the drive's configuration identifier (or the package's only entry when
// the drive gives none), and sends the image: through the drive services for a drive
// of a known controller family, else as plain DOWNLOAD MICROCODE (ACS-3 7.7, subcommand
// 07h, whole image in one segment of at most 0xFFFF blocks). It prints what it does on
// the console and exits 0 only when the drive took the image.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "libnet/LibPkg.h"
#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/VendorData.h"
#include "ssdcore/platform/platform.h"

namespace {

// Runs one firmware update from start to end and reports each stage on the console. main parses
// the options, finds the drive by serial number, settles the package entry's name, reads the image
// and sends it, and each stage needs the result of the one before. Whether vendor data could be
// read is decided once and steers both the choice of entry and the way the image is sent. The exit
// status tells where it stopped: 2 for bad usage, 3 for no drive, 4 for no clear entry, 5 for an
// unread entry and 6 for a failed download.
void logLine(int level, const char* format, ...) {
    // Levels above 1 are dropped, so the console shows just the most important messages of the
    // libraries that take this callback.
    if (level > 1) return;
    va_list ap;
    va_start(ap, format);
    std::fputs("flarn: ", stdout);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// ATA identification strings are padded with spaces, so main trims both sides before comparing: "
// AB12 " and "AB12" are equal.
std::string trimmed(const char* s) {
    std::string t = s;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    std::size_t b = 0;
    while (b < t.size() && t[b] == ' ') ++b;
    return t.substr(b);
}

// The names of a package's entries: the entry table decrypted with the package key.
std::vector<std::string> packageEntries(const char* path) {
    std::vector<std::string> names;
    FILE* f = std::fopen(path, "rb");
    if (!f) return names;
    uint8_t len[4];
    if (std::fread(len, 1, 4, f) == 4) {
        // The file opens with the table's length in bytes, lowest byte first: 00 02 00 00 is 512.
        const uint32_t h = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
        uint8_t key[16] = {};
        const std::string iv = ksettings::text("libpkg.iv");
        // The length comes from the file, so it is checked before it sizes a buffer: whole
        // entries, and no more than 512 of them. Any failed condition leaves the list empty, which
        // main treats like a package without a usable entry.
        if (h % kLibPkgEntrySize == 0 && h <= 512 * kLibPkgEntrySize && iv.size() == 16 &&
            ksettings::bytes("libpkg.key", key, sizeof key)) {
            std::vector<uint8_t> table(h);
            if (std::fread(table.data(), 1, h, f) == h &&
                LibPkg_decryptBuffer(key, reinterpret_cast<const uint8_t*>(iv.data()), 128, kLibPkgInterval,
                                     table.data(), table.size()) == 0)
                for (uint32_t off = 0; off < h; off += kLibPkgEntrySize)
                    names.emplace_back(reinterpret_cast<const char*>(table.data() + off),
                                       strnlen(reinterpret_cast<const char*>(table.data() + off), 256));
        }
    }
    std::fclose(f);
    return names;
}

int usage() {
    std::fputs("usage: flarn -fwupd -pkg PACKAGE -serial SERIAL\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
    std::printf("flarn: started as %s\n", line.c_str());
    std::fflush(stdout);

    const char* pkg = nullptr;
    const char* serial = nullptr;
    bool fwupd = false;
    // An option with a value needs an argument after it, so a trailing "-pkg" falls through to the
    // usage text. When an option is repeated, the last value counts.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-fwupd"))
            fwupd = true;
        else if (!std::strcmp(argv[i], "-pkg") && i + 1 < argc)
            pkg = argv[++i];
        else if (!std::strcmp(argv[i], "-serial") && i + 1 < argc)
            serial = argv[++i];
        else
            return usage();
    }
    if (!fwupd || !pkg || !serial) return usage();

    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = 0;
    SSDInterface::listPhysicalDrives(names, &count, logLine);
    std::string device;
    // Stops at the first match. A drive whose IDENTIFY data or serial number cannot be read is
    // passed over, not treated as an error.
    for (int i = 0; i < count && device.empty(); ++i) {
        IdentifyData id{};
        char s[64] = {};
        if (SSDInterface::getIdentifyData(names[i], &id, nullptr) == 0 && SSDUtil::getSerialStr(&id, s, nullptr) == 0 &&
            trimmed(s) == trimmed(serial))
            device = names[i];
    }
    if (device.empty()) {
        std::printf("flarn: no drive with serial number %s\n", serial);
        return 3;
    }
    std::printf("flarn: drive %s has serial number %s\n", device.c_str(), serial);

    VendorData vd{};
    int synthesized = 0;
    const bool makers = SSDInterface::getVendorData(device.c_str(), &vd, &synthesized, nullptr) == 0;
    char config[CONFIG_ID_SIZE + 1] = {};
    std::string entry;
    // The second call needs the vendor data filled in by the first, so the order matters. A drive
    // with vendor data but no readable identifier also takes the fallback below, yet is still
    // updated through the drive services.
    if (makers && SSDInterface::getConfigIDStr(device.c_str(), config, &vd, nullptr) == 0) {
        entry = trimmed(config);
    } else {
        const std::vector<std::string> entries = packageEntries(pkg);
        // With no identifier to match there is nothing to choose by, so anything but exactly one
        // entry ends the run before the drive is touched.
        if (entries.size() != 1) {
            std::printf("flarn: the drive gives no configuration identifier and %s has %zu entries\n", pkg,
                        entries.size());
            return 4;
        }
        entry = entries[0];
        std::printf("flarn: the drive gives no configuration identifier; using the package's only entry\n");
    }
    // The request carries the entry's name in name and the package file's path in dir; snprintf
    // cuts either to its field's size.
    FirmwareInfo req{};
    std::snprintf(req.name, sizeof req.name, "%s", entry.c_str());
    std::snprintf(req.dir, sizeof req.dir, "%s", pkg);
    uint8_t* image = nullptr;
    int size = 0;
    int rc = LibPkg_getFirmwareFile(&req, &image, &size, nullptr, logLine);
    if (rc != 0) {
        std::printf("flarn: package entry %s not read (%d)\n", entry.c_str(), rc);
        // image starts as null, so this free does nothing when no buffer was handed over.
        std::free(image);
        return 5;
    }
    std::printf("flarn: package entry %s: %d bytes\n", entry.c_str(), size);

    if (makers) {
        uint64_t len = static_cast<uint64_t>(size);
        // Takes the addresses of the buffer and its length, so both may change; the download and
        // the final free use whatever they hold afterwards.
        rc = SSDInterface::padBuffer(&image, &len, logLine);
        if (rc == 0) rc = SSDInterface::dlNANDControllerFW(device.c_str(), image, len, &vd, nullptr, logLine);
    } else {
        // Whole blocks, zero-padded, in one segment.
        const uint32_t blocks = (static_cast<uint32_t>(size) + 511) / 512;
        // The count is passed on as 16 bits, so a larger one would be cut. 1000 bytes round up to
        // 2 blocks; the limit of 0xFFFF blocks is 33553920 bytes.
        if (blocks > 0xFFFF) {
            rc = 14;
        } else {
            // calloc zeroes the buffer, so the bytes after the image in the last block are the
            // padding.
            auto* padded = static_cast<uint8_t*>(std::calloc(blocks, 512));
            std::memcpy(padded, image, static_cast<std::size_t>(size));
            PlatformDevice* dev = nullptr;
            rc = platform_dev_open(device.c_str(), &dev, logLine);
            if (rc == 0) {
                std::printf("flarn: sending DOWNLOAD MICROCODE, %u blocks\n", blocks);
                rc = SSDCoreSATA::DownloadMicrocode(dev, padded, static_cast<uint16_t>(blocks), 0, true, 0x07,
                                                    logLine);
                // Runs whether or not the drive took the image, as the device was opened; the
                // status in rc is kept for the report below.
                platform_dev_close(dev, nullptr);
            }
            std::free(padded);
        }
    }
    std::free(image);
    if (rc != 0) {
        std::printf("flarn: the drive refused the firmware download (status %d)\n", rc);
        return 6;
    }
    std::printf("flarn: firmware download accepted\n");
    return 0;
}
