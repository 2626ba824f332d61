// Package read throughput: LibPkg_getFirmwareFile reading a 32 MiB image back out of
// a package written by writeFirmwarePackage, beside openssl decrypting the same
// stored bytes (enc -d -aes-128-cbc -nopad). Figures are MB/s with MB = 10^6 bytes,
// best of several runs, files in the page cache. The peak memory of our read is the
// ru_maxrss of a child process that does only the reads.
//
// The run uses a random key and IV of its own (a private settings file), so that the
// package key never appears on openssl's command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "libnet/LibPkg.h"

extern char** environ;

namespace {

constexpr int kImageSize = 32 << 20;
constexpr int kRuns = 5;
constexpr std::size_t kHeader = 4 + kLibPkgEntrySize;  // data area offset in a one-image package

using Clock = std::chrono::steady_clock;

double mbps(double bytes, double seconds) { return bytes / seconds / 1e6; }

struct ReadFigures {
    double bestSeconds;
    int result;
    bool matches;
};

// In a child, so that its peak resident size is the read's alone.
bool timeOurRead(const std::string& pkg, const std::vector<uint8_t>& head, ReadFigures* out, long* peakKiB) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        ReadFigures f{1e9, -1, false};
        FirmwareInfo req{};
        std::snprintf(req.name, sizeof req.name, "%s", "BENCH-IMAGE");
        std::snprintf(req.dir, sizeof req.dir, "%s", pkg.c_str());
        for (int i = 0; i < kRuns; ++i) {
            uint8_t* data = nullptr;
            int size = 0;
            const auto t0 = Clock::now();
            f.result = LibPkg_getFirmwareFile(&req, &data, &size, nullptr, nullptr);
            f.bestSeconds = std::min(f.bestSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
            f.matches = f.result == 0 && size == kImageSize && std::memcmp(data, head.data(), head.size()) == 0;
            std::free(data);
        }
        const ssize_t n = write(fds[1], &f, sizeof f);
        _exit(n == ssize_t(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    const bool got = read(fds[0], out, sizeof *out) == ssize_t(sizeof *out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    *peakKiB = ru.ru_maxrss;
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/bench_package_read.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string pkg = dir + "/bench.pkg", stored = dir + "/stored.bin", conf = dir + "/settings.conf",
                      plain = dir + "/openssl.out";

    // A key and printable IV of this run only.
    std::random_device rd;
    std::mt19937_64 rng(rd());
    uint8_t key[16], iv[16];
    for (auto& b : key) b = uint8_t(rng());
    for (auto& b : iv) b = uint8_t('A' + rng() % 26);
    {
        std::ofstream c(conf);
        c << "libpkg.key = " << bench::toHex(key, 16) << "\nlibpkg.iv = " << std::string(iv, iv + 16) << "\n";
    }
    chmod(conf.c_str(), 0600);
    setenv("KESTRUM_SETTINGS", conf.c_str(), 1);

    std::vector<uint8_t> head;
    {
        std::vector<uint8_t> image(kImageSize);
        for (std::size_t i = 0; i < image.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&image[i], &v, 8);
        }
        head.assign(image.begin(), image.begin() + 4096);
        const auto t0 = Clock::now();
        const int rc = writeFirmwarePackage(image.data(), kImageSize, "BENCH-IMAGE", pkg.c_str());
        const double w = std::chrono::duration<double>(Clock::now() - t0).count();
        if (rc != 0) {
            std::fprintf(stderr, "writeFirmwarePackage failed: %d\n", rc);
            return 1;
        }
        std::printf("package of a %d MiB image written in %.3f s (%.1f MB/s)\n", kImageSize >> 20, w,
                    mbps(kImageSize, w));
    }

    // The stored (encrypted) bytes of the image, for openssl.
    {
        std::ifstream in(pkg, std::ios::binary);
        in.seekg(std::streamoff(kHeader));
        std::ofstream out(stored, std::ios::binary);
        out << in.rdbuf();
    }

    ReadFigures ours{};
    long peakKiB = 0;
    if (!timeOurRead(pkg, head, &ours, &peakKiB) || !ours.matches) {
        std::fprintf(stderr, "LibPkg_getFirmwareFile failed (result %d)\n", ours.result);
        return 1;
    }

    const std::vector<std::string> ssl = {"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", bench::toHex(key, 16),
                                          "-iv", bench::toHex(iv, 16), "-in", stored, "-out", "/dev/null"};
    double sslBest = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const bench::RunResult ran = bench::runTool(ssl, false);
        const double t = ran.exitCode == 0 ? ran.seconds : -1;
        if (t < 0) {
            std::fprintf(stderr, "openssl enc failed\n");
            return 1;
        }
        sslBest = std::min(sslBest, t);
    }
    // One CBC chain equals the restarting one over its first 256-byte segment.
    std::vector<std::string> check = ssl;
    check.back() = plain;
    bool sameFirstSegment = false;
    if (bench::runTool(check, false).exitCode == 0) {
        std::ifstream in(plain, std::ios::binary);
        std::vector<char> seg(256);
        in.read(seg.data(), 256);
        sameFirstSegment = in && std::memcmp(seg.data(), head.data(), 256) == 0;
    }

    std::printf("reading a %d MiB image back (best of %d runs, MB = 10^6 bytes):\n", kImageSize >> 20, kRuns);
    std::printf("  %-58s %9.1f MB/s\n", "LibPkg_getFirmwareFile (open, read, decrypt, shrink)",
                mbps(kImageSize, ours.bestSeconds));
    std::printf("  %-58s %9.1f MB/s\n", "openssl enc -d -aes-128-cbc -nopad (same stored bytes)",
                mbps(kImageSize, sslBest));
    std::printf("  %-58s %9.1f MiB\n", "peak resident memory of the reading process", double(peakKiB) / 1024.0);
    std::printf("  openssl decrypts one CBC chain, not restarting every 256 bytes; it is the standard\n"
                "  tool for the same decryption work. Its time includes starting the process.\n");
    std::printf("  openssl output equals the image over the first 256-byte segment: %s\n",
                sameFirstSegment ? "yes" : "NO");

    for (const std::string& f : {pkg, stored, conf, plain}) std::remove(f.c_str());
    rmdir(dir.c_str());
    return sameFirstSegment ? 0 : 1;
}
