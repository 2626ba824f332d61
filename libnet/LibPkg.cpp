// Firmware package reader and writer, and the restarting AES-128-CBC package cipher.
#include "libnet/LibPkg.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>  // explicit_bzero
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/aes128.h"
#include "common/settings.h"
#include "libnet/LibPkgStream.h"
#include "libnet/Prefault.h"

namespace {

constexpr const char* kReader = "LibPkg_getFirmwareFile";
constexpr std::size_t kWriteChunk = 256 * 1024;  // a multiple of the 256-byte interval; fits in L2
constexpr std::size_t kReadChunk = 256 * 1024;  // the same; fits in the L2 cache
constexpr std::size_t kMaxDecryptThreads = 4;  // for an image held in memory (memory-bound past that)

// Entry field offsets (bytes) within a decrypted 512-byte entry.
constexpr std::size_t kNameSize = 256;
constexpr std::size_t kOffsetField = 256;
constexpr std::size_t kStoredField = 260;
constexpr std::size_t kActualField = 264;

uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bytes between two restarts of the chain. A restart happens at each block position
// that is a multiple of the interval, i.e. at multiples of lcm(16, interval); an
// interval of 0 never restarts after position 0.
uint64_t restartSpan(uint32_t interval) {
    if (interval == 0) return UINT64_MAX;
    uint64_t a = interval, b = kaes::kBlockSize;
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return uint64_t(interval) / a * kaes::kBlockSize;
}

// Key and IV of the package cipher from the settings place. The IV must be 16
// printable ASCII characters. Neither value is ever logged.
struct PackageKey {
    uint8_t key[16];
    uint8_t iv[16];
    bool ok;

    PackageKey() : key{}, iv{}, ok(false) {
        if (!ksettings::bytes("libpkg.key", key, sizeof key)) return;
        std::string text = ksettings::text("libpkg.iv");
        if (text.size() == sizeof iv) {
            ok = true;
            for (std::size_t i = 0; i < sizeof iv; ++i) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c < 0x20 || c > 0x7e) ok = false;
                iv[i] = c;
            }
        }
        explicit_bzero(text.data(), text.size());
    }
    ~PackageKey() {
        explicit_bzero(key, sizeof key);
        explicit_bzero(iv, sizeof iv);
    }
    PackageKey(const PackageKey&) = delete;
    PackageKey& operator=(const PackageKey&) = delete;
};

// No huge-page hint on the image buffer: it halves the time of a read into memory
// that was used before, but the first read after the machine idled then waits for
// the kernel to compact memory into 2 MiB pages (2.5-5x the time without the hint,
// measured with bench_package --cold), where plain pages cost the same warm or cold.
// The buffer's pages are faulted in one call instead (Prefault.h).

// A short read is a bad package at the end of the file, a read failure otherwise.
int shortRead(std::FILE* f, const char* endMessage, LogCallback log) {
    if (std::ferror(f)) {
        log(0, "%s: Read error in package file: %s\n", kReader, std::strerror(errno));
        return LIBPKG_READ_ERROR;
    }
    log(0, endMessage, kReader);
    return LIBPKG_BAD_PACKAGE;
}

void report(ProgressCallback progress, float percent) {
    if (progress) progress(percent);
}

// Finds entryName's entry in a table tableLength bytes long and leaves it decrypted in
// entry; fetch(i, entry) reads the i-th entry, LIBPKG_SUCCESS or the error to return.
template <class Fetch>
int findEntry(const PackageKey& pk, uint32_t tableLength, const char* packageName, const char* entryName,
              uint8_t (&entry)[kLibPkgEntrySize], Fetch fetch, LogCallback log) {
    const uint32_t entries = tableLength / kLibPkgEntrySize;
    log(3, "%s: package %s contains %d files\n", kReader, packageName, static_cast<int>(entries));
    if (!pk.ok) {
        log(0, "%s: package key setting is not usable\n", kReader);
        return LIBPKG_READ_ERROR;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        if (const int rc = fetch(i, entry); rc != LIBPKG_SUCCESS) return rc;
        LibPkg_decryptBuffer(pk.key, pk.iv, 128, kLibPkgInterval, entry, sizeof entry);
        char name[kNameSize + 1];
        std::memcpy(name, entry, kNameSize);
        name[kNameSize] = '\0';
        log(3, "%s: found %s in %s:\n\toffset:\t\t0x%x\n\tsize:\t\t0x%x\n\tactual size:\t0x%x\n", kReader,
            name, packageName, getLe32(entry + kOffsetField), getLe32(entry + kStoredField),
            getLe32(entry + kActualField));
        if (std::strcmp(name, entryName) == 0) return LIBPKG_SUCCESS;
    }
    return LIBPKG_NOT_FOUND;
}

// Where a decrypted entry puts its image (start in 64 bits: no overflow): stored bytes
// after the table, of which the first actual are the image.
struct Placement {
    uint64_t start;
    uint32_t stored, actual;
    Placement(const uint8_t* entry, uint32_t tableLength)
        : start(uint64_t(tableLength) + 4 + getLe32(entry + kOffsetField)), stored(getLe32(entry + kStoredField)),
          actual(getLe32(entry + kActualField)) {}
};

// LIBPKG_BAD_PACKAGE (logged) when the image lies past fileSize or its sizes do not fit.
int checkPlacement(const Placement& at, uint64_t fileSize, LogCallback log) {
    if (at.start + at.stored > fileSize) {
        log(0, "%s: Image lies beyond the end of the package file\n", kReader);
        return LIBPKG_BAD_PACKAGE;
    }
    if (at.stored % kaes::kBlockSize != 0 || at.actual > at.stored || at.actual > INT_MAX) {
        log(0, "%s: Bad image size in package entry\n", kReader);
        return LIBPKG_BAD_PACKAGE;
    }
    return LIBPKG_SUCCESS;
}

// Moves the `stored` bytes at package + from to the front and decrypts them there, a
// chunk at a time while the chunk is in the cache: one pass over the image. Chunks
// and the threads' regions are whole segments, so the restarts fall where they did.
//
// A large image is cut into regions, one thread each. The front of region k + 1 is
// the tail of region k's source; those few bytes are kept aside before any thread
// starts, and region k takes its tail from there.
void moveDownAndDecrypt(const PackageKey& pk, uint8_t* package, std::size_t from, std::size_t stored) {
    constexpr std::size_t kParallelFrom = 16u << 20;
    const unsigned hw = std::thread::hardware_concurrency();
    const std::size_t threads = stored < kParallelFrom ? 1 : std::min<std::size_t>(kMaxDecryptThreads, hw ? hw : 1);
    const std::size_t region = (stored / threads + kReadChunk - 1) / kReadChunk * kReadChunk;
    const bool split = threads > 1 && from < region;
    auto run = [&](std::size_t lo, std::size_t hi, const uint8_t* tail) {
        // Below safeEnd the source lies in this region's own source span.
        const std::size_t safeEnd = tail ? hi - from : hi;
        for (std::size_t p = lo; p < hi;) {
            const std::size_t n = hi - p < kReadChunk ? hi - p : kReadChunk;
            std::size_t a = p;
            if (a < safeEnd) {
                const std::size_t e = std::min(p + n, safeEnd);
                std::memmove(package + a, package + from + a, e - a);
                a = e;
            }
            if (a < p + n) std::memcpy(package + a, tail + (a - safeEnd), p + n - a);
            LibPkg_decryptBuffer(pk.key, pk.iv, 128, kLibPkgInterval, package + p, n);
            p += n;
        }
    };
    if (!split) {
        run(0, stored, nullptr);
        return;
    }
    std::vector<std::vector<uint8_t>> tails(threads);
    for (std::size_t k = 1; k < threads && k * region < stored; ++k)
        tails[k].assign(package + k * region, package + k * region + from);
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < threads && k * region < stored; ++k) {
        const std::size_t lo = k * region, hi = std::min(stored, lo + region);
        const uint8_t* tail = hi < stored ? tails[k + 1].data() : nullptr;
        workers.emplace_back(run, lo, hi, tail);
    }
    for (std::thread& t : workers) t.join();
}

}  // namespace

int LibPkg_encryptBuffer(const uint8_t* key, const uint8_t* iv, int keyBits, uint32_t interval,
                         uint8_t* buffer, std::size_t length) {
    if (keyBits != 128 || !key || !iv || (!buffer && length != 0)) return -1;
    const std::size_t whole = length & ~(kaes::kBlockSize - 1);
    const uint64_t span = restartSpan(interval);
    kaes::Schedule s;
    kaes::expandEncryptKey(key, &s);
    if (span < whole)
        kaes::cbcEncryptSegments(s, iv, buffer, whole, static_cast<std::size_t>(span));
    else
        kaes::cbcEncrypt(s, iv, buffer, whole);
    explicit_bzero(&s, sizeof s);
    return 0;
}

// Each restart segment is an independent CBC chain from the IV, so it decrypts in
// place on its own; within a segment cbcDecrypt keeps the previous ciphertext block
// itself. This equals the backwards block walk and needs no second buffer.
int LibPkg_decryptBuffer(const uint8_t* key, const uint8_t* iv, int keyBits, uint32_t interval,
                         uint8_t* buffer, std::size_t length) {
    if (keyBits != 128 || !key || !iv || (!buffer && length != 0)) return -1;
    const std::size_t whole = length & ~(kaes::kBlockSize - 1);
    const uint64_t span = restartSpan(interval);
    kaes::Schedule s;
    kaes::expandDecryptKey(key, &s);
    for (std::size_t p = 0; p < whole;) {
        const std::size_t n = static_cast<std::size_t>(span < whole - p ? span : whole - p);
        kaes::cbcDecrypt(s, iv, buffer + p, n);
        p += n;
    }
    explicit_bzero(&s, sizeof s);
    return 0;
}

int LibPkg_init(LogCallback) { return LIBPKG_SUCCESS; }

void LibPkg_cleanup(LogCallback) {}

int LibPkg_readFirmwareStream(std::FILE* package, const char* packageName, const char* entryName,
                              uint8_t** data, int* size, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    if (!package || !packageName || !entryName || !data || !size) return LIBPKG_READ_ERROR;

    // Every size and offset in the file is checked against its real length, so the
    // package must be a file that can be measured and read to its end.
    off_t end = -1;
    if (fseeko(package, 0, SEEK_END) != 0 || (end = ftello(package)) < 0 ||
        fseeko(package, 0, SEEK_SET) != 0) {
        log(0, "%s: Cannot read %s to its end: %s\n", kReader, packageName, std::strerror(errno));
        return LIBPKG_READ_ERROR;
    }
    const uint64_t fileSize = static_cast<uint64_t>(end);

    uint8_t word[4];
    if (std::fread(word, 1, sizeof word, package) != sizeof word)
        return shortRead(package, "%s: Bad package file length\n", log);
    const uint32_t tableLength = getLe32(word);
    PackageKey pk;
    uint8_t entry[kLibPkgEntrySize];
    const int found = findEntry(pk, tableLength, packageName, entryName, entry, [&](uint32_t, uint8_t* e) {
        if (std::fread(e, 1, kLibPkgEntrySize, package) == kLibPkgEntrySize) return int(LIBPKG_SUCCESS);
        return shortRead(package, "%s: Unexpected end of package file\n", log);
    }, log);
    if (found != LIBPKG_SUCCESS) return found;

    const Placement at(entry, tableLength);
    log(3, "%s: seeking to 0x%x\n", kReader, static_cast<unsigned>(at.start));
    if (const int rc = checkPlacement(at, fileSize, log); rc != LIBPKG_SUCCESS) return rc;
    const uint32_t stored = at.stored, actual = at.actual;

    if (fseeko(package, static_cast<off_t>(at.start), SEEK_SET) != 0) return LIBPKG_READ_ERROR;

    // Grown from the caller's pointer; never asked for 0 bytes, which realloc may
    // answer by freeing.
    uint8_t* buf = static_cast<uint8_t*>(std::realloc(*data, stored ? stored : 1));
    if (!buf) {
        log(0, "%s: Out of memory for 0x%x bytes\n", kReader, stored);
        return LIBPKG_READ_ERROR;
    }
    *data = buf;
    libnet_detail::prefault(buf, stored);
    // Read and decrypt a chunk at a time, while the chunk is still in the cache: one
    // pass over the image instead of two. Chunks are whole 256-byte segments.
    for (uint32_t p = 0; p < stored;) {
        const std::size_t n = stored - p < kReadChunk ? stored - p : kReadChunk;
        if (std::fread(buf + p, 1, n, package) != n)
            return shortRead(package, "%s: Unexpected end of package file\n", log);
        LibPkg_decryptBuffer(pk.key, pk.iv, 128, kLibPkgInterval, buf + p, n);
        p += static_cast<uint32_t>(n);
    }
    report(progress, 33.3f);
    report(progress, 66.7f);

    *size = static_cast<int>(actual);
    if (actual < stored) {
        if (uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(buf, actual ? actual : 1))) *data = shrunk;
    }
    if (actual < kLibPkgMinImageSize) return LIBPKG_NOT_FOUND;

    report(progress, 100.0f);
    return LIBPKG_SUCCESS;
}

int LibPkg_readFirmwareInPlace(uint8_t* package, std::size_t length, const char* packageName, const char* entryName,
                               int* size, LogCallback log) {
    log = klog::orSilent(log);
    if ((!package && length) || !packageName || !entryName || !size) return LIBPKG_READ_ERROR;
    if (length < 4) {
        log(0, "%s: Bad package file length\n", kReader);
        return LIBPKG_BAD_PACKAGE;
    }
    const uint32_t tableLength = getLe32(package);
    PackageKey pk;
    uint8_t entry[kLibPkgEntrySize];
    const int found = findEntry(pk, tableLength, packageName, entryName, entry, [&](uint32_t i, uint8_t* e) {
        const uint64_t at = 4 + uint64_t(i) * kLibPkgEntrySize;
        if (at + kLibPkgEntrySize > length) {
            log(0, "%s: Unexpected end of package file\n", kReader);
            return int(LIBPKG_BAD_PACKAGE);
        }
        std::memcpy(e, package + at, kLibPkgEntrySize);  // the table stays as it was
        return int(LIBPKG_SUCCESS);
    }, log);
    if (found != LIBPKG_SUCCESS) return found;
    const Placement at(entry, tableLength);
    if (const int rc = checkPlacement(at, length, log); rc != LIBPKG_SUCCESS) return rc;
    moveDownAndDecrypt(pk, package, static_cast<std::size_t>(at.start), at.stored);
    *size = static_cast<int>(at.actual);
    return at.actual < kLibPkgMinImageSize ? LIBPKG_NOT_FOUND : LIBPKG_SUCCESS;
}

int LibPkg_getFirmwareFile(const FirmwareInfo* request, uint8_t** data, int* size, ProgressCallback progress,
                           LogCallback log) {
    log = klog::orSilent(log);
    if (!request || !data || !size) {
        log(0, "%s: missing argument\n", kReader);
        return LIBPKG_READ_ERROR;
    }
    // Bounded copies: the record's text fields need not be terminated.
    const std::string path(request->dir, strnlen(request->dir, sizeof request->dir - 1));
    const std::string name(request->name, strnlen(request->name, sizeof request->name - 1));

    log(3, "\n");
    log(3, "%s: package filename = %s\n", kReader, path.c_str());
    log(3, "%s: firmware filename = %s\n", kReader, name.c_str());

    // Opened without blocking, so that a FIFO (or a device) is refused instead of
    // waiting for a writer; only a regular file has an end to read to.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        log(0, "%s: Cannot open %s: %s\n", kReader, path.c_str(), std::strerror(errno));
        return LIBPKG_READ_ERROR;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        log(0, "%s: Cannot read %s to its end: not a regular file\n", kReader, path.c_str());
        close(fd);
        return LIBPKG_READ_ERROR;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        log(0, "%s: Cannot open %s: %s\n", kReader, path.c_str(), std::strerror(errno));
        close(fd);
        return LIBPKG_READ_ERROR;
    }
    const int rc = LibPkg_readFirmwareStream(f, path.c_str(), name.c_str(), data, size, progress, log);
    std::fclose(f);
    return rc;
}

const char* LibPkg_errorString(int code) {
    switch (code) {
        case LIBPKG_SUCCESS: return "Success";
        case LIBPKG_BAD_PACKAGE: return "Bad package file";
        case LIBPKG_NOT_FOUND: return "Firmware/BIOS update not found in package";
        case LIBPKG_READ_ERROR: return "Could not read package file";
        default: return nullptr;
    }
}

namespace {

// A failed write leaves no half-written package behind. Only a regular file is
// removed: the path may name a device or a pipe.
int failWrite(std::FILE* f, const char* path, int rc) {
    struct stat st {};
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(f);
    if (regular) std::remove(path);
    return rc;
}

}  // namespace

int writeFirmwarePackage(const uint8_t* data, int length, const char* name, const char* path) {
    if (!name || !path || length < 0 || (!data && length > 0)) return LIBPKG_WRITE_CREATE_FAILED;
    PackageKey pk;
    if (!pk.ok) return LIBPKG_WRITE_CREATE_FAILED;

    const uint32_t actual = static_cast<uint32_t>(length);
    const uint32_t stored = (actual + (kLibPkgInterval - 1)) / kLibPkgInterval * kLibPkgInterval;

    std::FILE* f = std::fopen(path, "wb+e");
    if (!f) return LIBPKG_WRITE_CREATE_FAILED;

    uint8_t head[4 + kLibPkgEntrySize] = {};
    putLe32(head, kLibPkgEntrySize);
    uint8_t* entry = head + 4;
    std::memcpy(entry, name, strnlen(name, kNameSize - 1));
    putLe32(entry + kOffsetField, 0);
    putLe32(entry + kStoredField, stored);
    putLe32(entry + kActualField, actual);
    LibPkg_encryptBuffer(pk.key, pk.iv, 128, kLibPkgInterval, entry, kLibPkgEntrySize);
    if (std::fwrite(head, 1, sizeof head, f) != sizeof head || std::fflush(f) != 0)
        return failWrite(f, path, LIBPKG_WRITE_ENTRY_FAILED);

    // The image goes out in chunks of whole segments: no copy of the whole image.
    const std::size_t chunkSize = stored < kWriteChunk ? stored : kWriteChunk;
    uint8_t* chunk = static_cast<uint8_t*>(std::malloc(chunkSize ? chunkSize : 1));
    if (!chunk) return failWrite(f, path, LIBPKG_WRITE_DATA_FAILED);
    for (uint32_t p = 0; p < stored; p += static_cast<uint32_t>(chunkSize)) {
        const std::size_t n = stored - p < chunkSize ? stored - p : chunkSize;
        const std::size_t have = actual > p ? (actual - p < n ? actual - p : n) : 0;
        if (have) std::memcpy(chunk, data + p, have);
        std::memset(chunk + have, 0, n - have);
        LibPkg_encryptBuffer(pk.key, pk.iv, 128, kLibPkgInterval, chunk, n);
        if (std::fwrite(chunk, 1, n, f) != n) {
            std::free(chunk);
            return failWrite(f, path, LIBPKG_WRITE_DATA_FAILED);
        }
    }
    std::free(chunk);
    if (std::fflush(f) != 0) return failWrite(f, path, LIBPKG_WRITE_DATA_FAILED);
    if (std::fclose(f) != 0) {
        struct stat st {};
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) std::remove(path);
        return LIBPKG_WRITE_DATA_FAILED;
    }
    return LIBPKG_WRITE_OK;
}
