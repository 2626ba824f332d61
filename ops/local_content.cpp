// Local packages and raw images: one read, the detached signature check, the package
// reader over the same bytes.
#include "ops/local_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libnet/ContentCrypto.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibPkgStream.h"
#include "libnet/Prefault.h"

namespace kops {

namespace {
// Bytes per read while the hash follows: small enough that the hash finds them still
// in the cache, large enough that the threads rarely wait on each other.
constexpr std::size_t kChunk = 512u << 10;
constexpr std::size_t kFaultAhead = 4u << 20;  // bytes of the buffer faulted in at a time
constexpr std::size_t kReaders = 3;            // reading threads of a large signed file
constexpr std::size_t kStripe = 4u << 20;      // bytes each of them reads in turn
constexpr std::size_t kSplitFrom = 16u << 20;  // smaller files are read by one thread

// A stripe of the file and how far its reader has come.
struct Part {
    std::size_t begin = 0, end = 0;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> finished{false};
};
}

LocalContent::~LocalContent() { std::free(data); }

uint8_t* LocalContent::take() {
    uint8_t* d = data;
    data = nullptr;
    return d;
}

int readLocalContent(const std::string& path, LocalContent* out, LogCallback log) {
    log = klog::orSilent(log);
    const std::string sigPath = path + ".sig";
    struct stat sst {};
    const bool hasSignature = lstat(sigPath.c_str(), &sst) == 0;
    // Only a regular file: a FIFO would block or never end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        log(0, "LocalContent: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT_MAX;
    if (!ok) log(0, "LocalContent: %s is not a regular file of at most 2 GiB\n", path.c_str());
    const std::size_t want = ok ? static_cast<std::size_t>(st.st_size) : 0;
    uint8_t* buf = ok ? static_cast<uint8_t*>(std::malloc(want ? want : 1)) : nullptr;
    ok = ok && buf;

    // The file is read in stripes by a few threads, stripe i by thread i mod readers,
    // and the hash follows the stripes in order through the buffer: the wall time is
    // about the hash's alone. One thread copying out of the page cache (faulting the
    // pages in as well) is slower than SHA-256 on one core, hence more than one.
    const std::size_t readers = !ok || !hasSignature || want < kSplitFrom ? 1 : kReaders;
    const std::size_t stripe = readers == 1 ? std::max<std::size_t>(want, 1) : kStripe;
    std::vector<Part> parts((want + stripe - 1) / stripe + (want == 0));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].begin = std::min(want, i * stripe);
        parts[i].end = std::min(want, (i + 1) * stripe);
        parts[i].done.store(parts[i].begin);
    }
    // Each reader has an open file of its own on the same inode, so that the kernel's
    // read-ahead follows each of them (one open file has one read-ahead window).
    std::vector<int> own(readers, fd);
    for (std::size_t r = 1; r < readers; ++r) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int again = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat ast {};
        if (again >= 0 && fstat(again, &ast) == 0 && ast.st_dev == st.st_dev && ast.st_ino == st.st_ino) own[r] = again;
        else if (again >= 0) close(again);
    }
    std::atomic<bool> readOk{ok};
    // The pages are faulted a few MiB ahead of the reads, in one call each (Prefault.h),
    // on the reading threads, so that this too overlaps the hash.
    auto readPart = [&](Part& part, int from) {
        std::size_t have = part.begin, faulted = part.begin;
        while (readOk.load(std::memory_order_relaxed) && have < part.end) {
            const std::size_t piece = std::min<std::size_t>(part.end - have, kChunk);
            if (have + piece > faulted) {
                const std::size_t ahead = std::min<std::size_t>(part.end - faulted, kFaultAhead);
                libnet_detail::prefault(buf + faulted, ahead);
                faulted += ahead;
            }
            const ssize_t n = pread(from, buf + have, piece, static_cast<off_t>(have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) readOk.store(false);
            else part.done.store(have += static_cast<std::size_t>(n), std::memory_order_release);
        }
        part.finished.store(true, std::memory_order_release);
    };
    kcontent::Digest digest{};
    if (ok && hasSignature) {
        kcontent::Sha256 hash;
        std::vector<std::thread> threads;
        for (std::size_t r = 0; r < readers; ++r)
            threads.emplace_back([&, r] {
                for (std::size_t i = r; i < parts.size(); i += readers) readPart(parts[i], own[r]);
            });
        for (Part& part : parts) {
            std::size_t hashed = part.begin;
            for (;;) {
                const bool last = part.finished.load(std::memory_order_acquire);
                const std::size_t avail = part.done.load(std::memory_order_acquire);
                if (avail > hashed) {
                    hash.update(buf + hashed, avail - hashed);
                    hashed = avail;
                } else if (last) {
                    break;
                } else {
                    std::this_thread::yield();
                }
            }
        }
        for (std::thread& t : threads) t.join();
        digest = hash.finish();
    } else if (ok) {
        readPart(parts[0], fd);
    }
    for (int f : own)
        if (f != fd) close(f);
    close(fd);
    std::size_t have = 0;
    for (const Part& part : parts) have += part.done.load() - part.begin;
    if (!ok || !readOk.load() || have != want) {
        if (ok) log(0, "LocalContent: %s reads short\n", path.c_str());
        std::free(buf);
        return -1;
    }
    std::free(out->data);
    out->data = buf;
    out->length = static_cast<int>(have);
    out->isSigned = false;
    out->refusal.clear();
    if (!hasSignature) {
        log(1, "LocalContent: WARNING: %s has no signature file; it is used unchecked\n", path.c_str());
        return 0;
    }
    std::string why;
    const int rc = LibNet_verifyLocalDigest(have, digest, sigPath.c_str(), &why, log);
    if (rc == 0) {
        out->isSigned = true;
        log(2, "LocalContent: %s matches its signature\n", path.c_str());
        return 0;
    }
    out->refusal = path + ": " + why;
    log(0, "LocalContent: %s refused: %s\n", path.c_str(), why.c_str());
    std::free(out->data);
    out->data = nullptr;
    out->length = 0;
    return rc == LIBNET_UNSIGNED ? int{LIBNET_BAD_SIGNATURE} : rc;  // a signature file that vanished
}

int readPackageEntry(LocalContent& file, const std::string& path, const char* name, uint8_t** image, int* size,
                     LogCallback log) {
    int actual = 0;
    const std::size_t length = static_cast<std::size_t>(file.length);
    const int rc = LibPkg_readFirmwareInPlace(file.data, length, path.c_str(), name, &actual, log);
    std::free(*image);
    *image = file.take();
    file.length = 0;
    *size = 0;
    if (rc != 0 && rc != 3) return rc;  // 3: found but too small, handed back as the reader does
    // The image is at the front of the buffer; the rest is given back.
    if (void* shrunk = std::realloc(*image, actual ? static_cast<std::size_t>(actual) : 1))
        *image = static_cast<uint8_t*>(shrunk);
    *size = actual;
    return rc;
}

}  // namespace kops
