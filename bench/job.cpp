// The jobs the whole-process benchmarks time, each as small as the job itself, so
// that it runs beside the standard tool doing the same work (openssl enc, curl):
//
//   bench_job pkg-read PACKAGE NAME OUT    LibPkg_getFirmwareFile, image written to OUT
//   bench_job pkg-read PACKAGE NAME        the same, the image kept in memory only
//   bench_job hold FILE [prefault]         the floor of a job that holds a file: read
//                                          into one malloc'd buffer, every page touched;
//                                          prefault: its pages faulted in one call first
//   bench_job pkg-write IMAGE NAME OUT     image read into memory, writeFirmwarePackage
//   bench_job get URL BYTES                LibNet_getFile into memory, BYTES checked
//
// Keys come from $KESTRUM_SETTINGS, as in the product. Exit 0 on success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libnet/LibNet.h"
#include "libnet/LibPkg.h"
#include "libnet/Prefault.h"

namespace {

bool writeAll(int fd, const uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A byte of every page, so that neither side can skip touching what it holds.
unsigned pageSum(const uint8_t* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; i += 4096) sum += p[i];
    return sum;
}

int pkgRead(const char* pkg, const char* name, const char* out) {
    FirmwareInfo req{};
    std::snprintf(req.name, sizeof req.name, "%s", name);
    std::snprintf(req.dir, sizeof req.dir, "%s", pkg);
    uint8_t* data = nullptr;
    int size = 0;
    const int rc = LibPkg_getFirmwareFile(&req, &data, &size, nullptr, nullptr);
    bool ok = rc == 0;
    if (ok && out) {
        const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok = fd >= 0 && writeAll(fd, data, static_cast<std::size_t>(size)) && ::close(fd) == 0;
    } else if (ok) {
        std::printf("%u\n", pageSum(data, static_cast<std::size_t>(size)));
    }
    std::free(data);
    return ok ? 0 : 1;
}

int hold(const char* file, bool prefault) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    auto* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (prefault) libnet_detail::prefault(data, size);
    std::size_t have = 0;
    for (ssize_t n; data && have < size &&
                    (n = ::read(fd, data + have, size - have < (256u << 10) ? size - have : (256u << 10))) > 0;)
        have += static_cast<std::size_t>(n);
    ::close(fd);
    if (!data || have != size) return 1;
    std::printf("%u\n", pageSum(data, size));
    std::free(data);
    return 0;
}

int pkgWrite(const char* image, const char* name, const char* out) {
    const int fd = ::open(image, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(st.st_size) + 1));
    std::size_t have = 0;
    for (ssize_t n; data && have < static_cast<std::size_t>(st.st_size) &&
                    (n = ::read(fd, data + have, static_cast<std::size_t>(st.st_size) - have)) > 0;)
        have += static_cast<std::size_t>(n);
    ::close(fd);
    const int rc = data && have == static_cast<std::size_t>(st.st_size)
                       ? writeFirmwarePackage(data, static_cast<int>(have), name, out)
                       : 1;
    std::free(data);
    return rc == 0 ? 0 : 1;
}

int get(const char* url, const char* bytes) {
    if (LibNet_init(nullptr) != 0) return 1;
    uint8_t* data = nullptr;
    int length = 0;
    const int rc = LibNet_getFile(url, nullptr, &data, &length, nullptr, nullptr);
    std::free(data);
    LibNet_cleanup(nullptr);
    return rc == 0 && std::strtoll(bytes, nullptr, 10) == length ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "pkg-read") == 0)
        return pkgRead(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "prefault") == 0)) && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], argc == 4);
    if (argc == 5 && std::strcmp(argv[1], "pkg-write") == 0) return pkgWrite(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "get") == 0) return get(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_job pkg-read PACKAGE NAME [OUT] | hold FILE [prefault] | pkg-write IMAGE NAME OUT | get URL BYTES\n");
    return 2;
}
