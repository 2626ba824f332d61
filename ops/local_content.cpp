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
#include <thread>

#include "libnet/ContentCrypto.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibPkgStream.h"
#include "libnet/Prefault.h"

namespace kops {

namespace {
// Bytes per read while the hash follows: small enough that the hash finds them still
// in the cache, large enough that the two threads rarely wait on each other.
constexpr std::size_t kChunk = 512u << 10;
constexpr std::size_t kFaultAhead = 4u << 20;  // bytes of the buffer faulted in at a time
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

    // The read runs on a thread of its own and the hash follows it through the buffer,
    // so that checking costs little more than reading.
    std::atomic<std::size_t> got{0};
    std::atomic<bool> finished{false};
    bool readOk = ok;
    // The pages are faulted a few MiB ahead of the reads, in one call each (Prefault.h),
    // here on the reading thread, so that this too overlaps the hash.
    auto readAll = [&] {
        std::size_t have = 0, faulted = 0;
        while (readOk && have < want) {
            const std::size_t piece = std::min<std::size_t>(want - have, kChunk);
            if (have + piece > faulted) {
                const std::size_t ahead = std::min<std::size_t>(want - faulted, kFaultAhead);
                libnet_detail::prefault(buf + faulted, ahead);
                faulted += ahead;
            }
            const ssize_t n = read(fd, buf + have, piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) readOk = false;
            else got.store(have += static_cast<std::size_t>(n), std::memory_order_release);
        }
        finished.store(true, std::memory_order_release);
    };
    kcontent::Digest digest{};
    if (ok && hasSignature) {
        kcontent::Sha256 hash;
        std::thread reader(readAll);
        std::size_t hashed = 0;
        for (;;) {
            const bool last = finished.load(std::memory_order_acquire);
            const std::size_t avail = got.load(std::memory_order_acquire);
            if (avail > hashed) {
                hash.update(buf + hashed, avail - hashed);
                hashed = avail;
            } else if (last) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
        reader.join();
        digest = hash.finish();
    } else if (ok) {
        readAll();
    }
    close(fd);
    const std::size_t have = got.load();
    if (!ok || !readOk || have != want) {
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
