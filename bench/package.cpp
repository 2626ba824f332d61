// Package cipher, reader and writer against openssl on the same bytes:
//
//   in-process   LibPkg_decryptBuffer / LibPkg_encryptBuffer beside libcrypto's EVP
//                AES-128-CBC over the same buffer, restarted from the IV every 256
//                bytes as the package format does
//   process      reading into memory: bench_job pkg-read (LibPkg_getFirmwareFile, the
//                image kept in memory) beside `openssl enc -d -aes-128-cbc -nopad` on
//                the same stored bytes to /dev/null and beside the floor of any job
//                that holds the image (bench_job hold: the stored bytes read into one
//                malloc'd buffer, its pages faulted by the reads or, as our reader
//                does, in one call first); reading to a file: the same two each writing the
//                image to a file in the scratch folder; writing: bench_job pkg-write
//                (writeFirmwarePackage) and the content tool's `kestrum-catalog
//                package` beside `openssl enc -e` on the image, each to a file;
//                the signed-content check of the package (bench_package --sha256,
//                SHA-256 through libcrypto) beside `sha256sum` on the same file, and
//                what it adds to the package's read: the package mode's read of a
//                signed package (FILE.sig checked, then the entry read) beside the
//                plain LibPkg_getFirmwareFile, both as children of this program; each
//                from the page cache and cold (a copy on disk whose cached pages are
//                dropped with posix_fadvise before every run of every contender)
//
//   bench_package [MiB] [runs] [--cold N] [--check-only]   (defaults: 256 MiB, 7 runs)
//
// --check-only runs only the signed-content rows.
// Runs are paired (ours, then the peer, each round) and each contender is timed from
// spawn to exit; medians and the spread (min-max) are printed, with CPU time, peak
// memory and minor page faults from the child's own rusage. Files live in /dev/shm
// (memory) when it has room, else in /tmp, and are in the page cache throughout.
// --cold N adds N rounds in which each reader runs once after 15 s of idling.
// The key and IV are random for the run and passed through a private settings file.
#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "libnet/ContentCrypto.h"
#include "libnet/LibPkg.h"
#include "ops/local_content.h"
#include "server/lib/ContentManifest.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kName = "BENCH-IMAGE";
constexpr std::size_t kHeader = 4 + kLibPkgEntrySize;  // data area offset in a one-image package

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string scratchDir(std::size_t bytes) {
    struct statvfs vs {};
    const char* base = statvfs("/dev/shm", &vs) == 0 && double(vs.f_bavail) * double(vs.f_frsize) > 8.0 * double(bytes)
                           ? "/dev/shm"
                           : "/tmp";
    std::string tmpl = std::string(base) + "/bench_package.XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// libcrypto over the same buffer with the package's restarts: one EVP context, the IV
// set again at every 256-byte segment.
bool evpPackageCipher(bool encrypt, const uint8_t key[16], const uint8_t iv[16], uint8_t* buf, std::size_t n) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    for (std::size_t p = 0; ok && p < n; p += kLibPkgInterval) {
        int outLen = 0;
        const int len = int(std::min<std::size_t>(kLibPkgInterval, n - p));
        ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) == 1 &&
             EVP_CipherUpdate(ctx, buf + p, &outLen, buf + p, len) == 1 && outLen == len;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void inProcess(const uint8_t key[16], const uint8_t iv[16], std::size_t bytes, int runs) {
    std::vector<uint8_t> a(bytes), b;
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&a[i], &v, 8);
    }
    b = a;
    for (bool encrypt : {true, false}) {
        std::vector<double> ours, evp;
        bool same = true;
        for (int r = 0; r < runs; ++r) {
            auto t0 = Clock::now();
            if (encrypt)
                LibPkg_encryptBuffer(key, iv, 128, kLibPkgInterval, a.data(), a.size());
            else
                LibPkg_decryptBuffer(key, iv, 128, kLibPkgInterval, a.data(), a.size());
            ours.push_back(double(bytes) / since(t0) / 1e9);
            t0 = Clock::now();
            if (!evpPackageCipher(encrypt, key, iv, b.data(), b.size())) same = false;
            evp.push_back(double(bytes) / since(t0) / 1e9);
            same = same && std::memcmp(a.data(), b.data(), bytes) == 0;
        }
        const bench::Spread o = bench::spread(ours), e = bench::spread(evp);
        std::printf("  %-44s %6.2f GB/s (%.2f-%.2f)\n", encrypt ? "LibPkg_encryptBuffer" : "LibPkg_decryptBuffer",
                    o.median, o.min, o.max);
        std::printf("  %-44s %6.2f GB/s (%.2f-%.2f)  same bytes: %s\n",
                    encrypt ? "EVP aes-128-cbc encrypt, 256-byte restarts" : "EVP aes-128-cbc decrypt, 256-byte restarts",
                    e.median, e.min, e.max, same ? "yes" : "NO");
    }
}

// bench_package --sha256 FILE: the digest as the client checks a downloaded or local
// file, printed as sha256sum prints it.
int sha256Main(const char* path) {
    FILE* f = std::fopen(path, "rb");
    kcontent::Digest d{};
    uint64_t size = 0;
    const bool ok = f && kcontent::sha256Fd(fileno(f), &d, &size);
    if (f) std::fclose(f);
    if (!ok) return 1;
    std::printf("%s  %s\n", kcontent::toHex(d.data(), d.size()).c_str(), path);
    return 0;
}

// bench_package --read PKG NAME [--verified]: the package mode's read, with or without
// the signature check first. Exit 0 when the entry was read (and the check passed).
int readMain(const char* path, const char* name, bool verified) {
    uint8_t* image = nullptr;
    int size = 0;
    int rc;
    if (verified) {
        kops::LocalContent file;
        rc = kops::readLocalContent(path, &file, nullptr);
        if (rc == 0 && !file.isSigned) rc = 1;
        if (rc == 0) rc = kops::readPackageEntry(file, path, name, &image, &size, nullptr);
    } else {
        FirmwareInfo req{};
        std::snprintf(req.name, sizeof req.name, "%s", name);
        std::snprintf(req.dir, sizeof req.dir, "%s", path);
        rc = LibPkg_getFirmwareFile(&req, &image, &size, nullptr, nullptr);
    }
    volatile uint8_t touch = size > 0 ? image[size - 1] : 0;  // the image is there
    (void)touch;
    std::free(image);
    return rc == 0 ? 0 : 1;
}

// Drops the file's pages from the page cache (written back first), so that the next
// reader gets them from the device. The share of its pages still cached, 0..1.
double dropCached(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat st {};
    double resident = 1;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        void* map = mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const std::size_t pages = (std::size_t(st.st_size) + 4095) / 4096;
            std::vector<unsigned char> in(pages);
            if (mincore(map, std::size_t(st.st_size), in.data()) == 0) {
                std::size_t n = 0;
                for (unsigned char c : in) n += c & 1;
                resident = double(n) / double(pages);
            }
            munmap(map, std::size_t(st.st_size));
        }
    }
    close(fd);
    return resident;
}

// A folder on a disk for the cold rows (tmpfs keeps every page cached).
std::string diskDir() {
    for (const char* base : {"/var/tmp", "/tmp"}) {
        struct statfs fs {};
        if (statfs(base, &fs) != 0 || fs.f_type == TMPFS_MAGIC) continue;
        std::string tmpl = std::string(base) + "/bench_package_cold.XXXXXX";
        if (mkdtemp(tmpl.data())) return tmpl;
    }
    return {};
}

// The signed-content rows: the hash beside sha256sum, and the checked package read
// beside the plain one, from the page cache and cold. Paired rounds, one run of each
// contender per round, in the same order.
bool checkRows(const std::string& exe, const std::string& pkg, int runs, const std::string& coldDir) {
    struct Contender {
        const char* label;
        std::vector<std::string> args;  // the package path is appended
        bench::ProcessFigures warm, cold;
    };
    Contender c[] = {
        {"bench_package --sha256 (signed-content check)", {exe, "--sha256"}, {}, {}},
        {"sha256sum", {"sha256sum"}, {}, {}},
        {"package read (LibPkg_getFirmwareFile)", {exe, "--read", "@", kName}, {}, {}},
        {"package read, FILE.sig checked first", {exe, "--read", "@", kName, "--verified"}, {}, {}},
    };
    auto argsFor = [](const Contender& k, const std::string& file) {
        std::vector<std::string> a = k.args;
        bool placed = false;
        for (auto& x : a)
            if (x == "@") x = file, placed = true;
        if (!placed) a.push_back(file);
        return a;
    };
    const bool sameDigest = bench::runTool(argsFor(c[0], pkg), true).out == bench::runTool(argsFor(c[1], pkg), true).out;

    std::string coldPkg;
    if (!coldDir.empty()) {
        coldPkg = coldDir + "/bench.pkg";
        std::ifstream in(pkg, std::ios::binary), sin(pkg + ".sig", std::ios::binary);
        std::ofstream(coldPkg, std::ios::binary) << in.rdbuf();
        std::ofstream(coldPkg + ".sig", std::ios::binary) << sin.rdbuf();
    }
    double worstResident = 0;
    for (int r = 0; r < runs; ++r) {
        for (Contender& k : c) k.warm.add(bench::runTool(argsFor(k, pkg), false));
        if (coldPkg.empty()) continue;
        for (Contender& k : c) {
            worstResident = std::max(worstResident, dropCached(coldPkg));
            k.cold.add(bench::runTool(argsFor(k, coldPkg), false));
        }
    }
    auto added = [](const char* label, const bench::ProcessFigures& plain, const bench::ProcessFigures& checked) {
        if (!plain.ok || !checked.ok) return;
        const bench::Spread p = bench::spread(plain.wall), k = bench::spread(checked.wall);
        std::printf("  %-44s %+.1f%% wall (medians; %+.1f%% min to min), %+.1f%% cpu\n", label,
                    100.0 * (k.median / p.median - 1), 100.0 * (k.min / p.min - 1),
                    100.0 * (bench::spread(checked.cpu).median / bench::spread(plain.cpu).median - 1));
    };
    std::printf(" check a signed package, from the page cache (%s):\n", pkg.c_str());
    for (const Contender& k : c) bench::printProcessRow(k.label, k.warm);
    bench::printRatio("check: ours / sha256sum", c[0].warm, c[1].warm);
    std::printf("  %-44s %s\n", "same digest as sha256sum", sameDigest ? "yes" : "NO");
    added("the check added to the package read", c[2].warm, c[3].warm);
    if (!coldPkg.empty()) {
        std::printf(" the same cold (%s, its pages dropped before each run; at most %.1f%% still cached):\n",
                    coldPkg.c_str(), 100.0 * worstResident);
        for (const Contender& k : c) bench::printProcessRow(k.label, k.cold);
        bench::printRatio("check cold: ours / sha256sum", c[0].cold, c[1].cold);
        added("the check added to the cold package read", c[2].cold, c[3].cold);
        for (const char* f : {"/bench.pkg", "/bench.pkg.sig"}) std::remove((coldDir + f).c_str());
        rmdir(coldDir.c_str());
    } else {
        std::printf(" no disk folder for the cold rows\n");
    }
    return sameDigest && c[3].warm.ok && (coldPkg.empty() || c[3].cold.ok);
}

bool sameFilePrefix(const std::string& a, const std::vector<uint8_t>& b, std::size_t n) {
    std::ifstream in(a, std::ios::binary);
    std::vector<char> head(n);
    in.read(head.data(), std::streamsize(n));
    return in && std::memcmp(head.data(), b.data(), n) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--sha256") == 0) return sha256Main(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--read") == 0)
        return readMain(argv[2], argv[3], argc == 5 && std::strcmp(argv[4], "--verified") == 0);
    std::size_t mib = 256;
    int runs = 7, cold = 0;
    bool checkOnly = false;
    for (int i = 1, pos = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0 && i + 1 < argc)
            cold = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--check-only") == 0)
            checkOnly = true;
        else if (pos++ == 0)
            mib = std::strtoul(argv[i], nullptr, 10);
        else
            runs = std::atoi(argv[i]);
    }
    if (mib == 0 || runs <= 0 || cold < 0) {
        std::fprintf(stderr, "usage: bench_package [MiB] [runs] [--cold N] [--check-only]\n");
        return 2;
    }
    const std::size_t bytes = mib << 20;
    const std::string dir = scratchDir(bytes);
    if (dir.empty()) return 1;
    const std::string image = dir + "/image.bin", pkg = dir + "/bench.pkg", stored = dir + "/stored.bin",
                      conf = dir + "/settings.conf";

    std::random_device rd;
    std::mt19937_64 rng(rd());
    const kcontent::PrivateKey signer = kcontent::PrivateKey::generate();
    uint8_t key[16], iv[16];
    for (auto& b : key) b = uint8_t(rng());
    for (auto& b : iv) b = uint8_t('A' + rng() % 26);
    {
        std::ofstream c(conf);
        c << "libpkg.key = " << bench::toHex(key, 16) << "\nlibpkg.iv = " << std::string(iv, iv + 16) << "\n"
          << "update.trusted_keys = " << kcontent::toHex(signer.publicKey().data(), 32) << "\nupdate.keys_dir =\n";
    }
    chmod(conf.c_str(), 0600);
    setenv("KESTRUM_SETTINGS", conf.c_str(), 1);

    // The image is written in pieces and the package by a child, so that this process
    // stays small: a spawned child's peak memory starts from its parent's.
    std::vector<uint8_t> head(4096);
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<uint8_t> piece(1 << 20);
        for (std::size_t done = 0; done < bytes; done += piece.size()) {
            for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
                const uint64_t v = rng();
                std::memcpy(&piece[i], &v, 8);
            }
            if (done == 0) std::memcpy(head.data(), piece.data(), head.size());
            out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(std::min(piece.size(), bytes - done)));
        }
    }

    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    const ssize_t el = readlink(self.c_str(), exe, sizeof exe - 1);
    const std::string binDir = el > 0 ? std::string(exe).substr(0, std::string(exe).rfind('/')) : ".";
    const std::string job = binDir + "/bench_job", catalog = binDir + "/../server/kestrum-catalog";
    const std::string keyHex = bench::toHex(key, 16), ivHex = bench::toHex(iv, 16);

    const std::vector<std::string> oursRead = {job, "pkg-read", pkg, kName, dir + "/ours.out"};
    const std::vector<std::string> sslRead = {"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", keyHex,
                                              "-iv", ivHex, "-in", stored, "-out", dir + "/ssl.out"};
    const std::vector<std::string> oursMem = {job, "pkg-read", pkg, kName};
    const std::vector<std::string> sslNull = {"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", keyHex,
                                              "-iv", ivHex, "-in", stored, "-out", "/dev/null"};
    const std::vector<std::string> floorHold = {job, "hold", stored};
    const std::vector<std::string> floorPrefault = {job, "hold", stored, "prefault"};
    const std::vector<std::string> oursWrite = {job, "pkg-write", image, kName, dir + "/ours.pkg"};
    const std::vector<std::string> toolWrite = {catalog, "package", image, kName, dir + "/tool.pkg"};
    const std::vector<std::string> sslWrite = {"openssl", "enc", "-e", "-aes-128-cbc", "-nopad", "-K", keyHex,
                                               "-iv", ivHex, "-in", image, "-out", dir + "/ssl.enc"};

    if (bench::runTool({job, "pkg-write", image, kName, pkg}, false).exitCode != 0) return 1;
    {
        std::ifstream in(pkg, std::ios::binary);
        in.seekg(std::streamoff(kHeader));
        std::ofstream(stored, std::ios::binary) << in.rdbuf();
    }

    std::string signError;
    if (!kserver::signFile(pkg, signer, &signError)) return 1;
    auto cleanUp = [&] {
        for (const char* f : {"/image.bin", "/bench.pkg", "/bench.pkg.sig", "/stored.bin", "/settings.conf",
                              "/ours.out", "/ssl.out", "/ours.pkg", "/tool.pkg", "/ssl.enc"})
            std::remove((dir + f).c_str());
        rmdir(dir.c_str());
    };
    std::printf("\nwhole processes, %zu MiB image, %d paired runs: median (min-max)\n", mib, runs);
    if (checkOnly) {
        const bool ok = checkRows(exe, pkg, runs, diskDir());
        cleanUp();
        return ok ? 0 : 1;
    }
    bench::ProcessFigures mOurs, mSsl, mFloor, mFloorP, rOurs, rSsl, wOurs, wTool, wSsl;
    for (int r = 0; r < runs; ++r) {
        mOurs.add(bench::runTool(oursMem, false));
        mSsl.add(bench::runTool(sslNull, false));
        mFloor.add(bench::runTool(floorHold, false));
        mFloorP.add(bench::runTool(floorPrefault, false));
        rOurs.add(bench::runTool(oursRead, false));
        rSsl.add(bench::runTool(sslRead, false));
        wOurs.add(bench::runTool(oursWrite, false));
        if (access(catalog.c_str(), X_OK) == 0) wTool.add(bench::runTool(toolWrite, false));
        wSsl.add(bench::runTool(sslWrite, false));
    }
    std::printf(" read into memory:\n");
    bench::printProcessRow("bench_job pkg-read, image in memory", mOurs);
    bench::printProcessRow("openssl enc -d -nopad -out /dev/null", mSsl);
    bench::printProcessRow("floor: bench_job hold (read into one buffer)", mFloor);
    bench::printProcessRow("floor, pages faulted in one call first", mFloorP);
    bench::printRatio("memory: ours / openssl to /dev/null", mOurs, mSsl);
    bench::printRatio("memory: ours / floor", mOurs, mFloor);
    bench::printRatio("memory: ours / floor faulted in one call", mOurs, mFloorP);
    std::printf(" read to a file in %s:\n", dir.c_str());
    bench::printProcessRow("bench_job pkg-read, image to a file", rOurs);
    bench::printProcessRow("openssl enc -d -nopad -out file", rSsl);
    bench::printRatio("file: ours / openssl", rOurs, rSsl);
    std::printf(" write a package to a file:\n");
    bench::printProcessRow("bench_job pkg-write (writeFirmwarePackage)", wOurs);
    if (!wTool.wall.empty()) bench::printProcessRow("kestrum-catalog package", wTool);
    bench::printProcessRow("openssl enc -e -aes-128-cbc -nopad", wSsl);
    bench::printRatio("write: ours / openssl", wOurs, wSsl);
    if (!wTool.wall.empty()) bench::printRatio("write: content tool / openssl", wTool, wSsl);
    std::printf("  peak memory over the image: reader %.2fx, writer %.2fx, content tool %.2fx\n",
                double(rOurs.peakKiB) * 1024 / double(bytes), double(wOurs.peakKiB) * 1024 / double(bytes),
                double(wTool.peakKiB) * 1024 / double(bytes));
    const bool checked = checkRows(exe, pkg, runs, diskDir());

    if (cold > 0) {
        bench::ProcessFigures cOurs, cSsl, cFloor;
        for (int r = 0; r < cold; ++r) {
            std::this_thread::sleep_for(std::chrono::seconds(15));
            cOurs.add(bench::runTool(oursMem, false));
            std::this_thread::sleep_for(std::chrono::seconds(15));
            cSsl.add(bench::runTool(sslNull, false));
            std::this_thread::sleep_for(std::chrono::seconds(15));
            cFloor.add(bench::runTool(floorHold, false));
        }
        std::printf("\ncold reads into memory, %d rounds, each run after 15 s idle:\n", cold);
        bench::printProcessRow("bench_job pkg-read, cold", cOurs);
        bench::printProcessRow("openssl enc -d -out /dev/null, cold", cSsl);
        bench::printProcessRow("floor: bench_job hold, cold", cFloor);
        bench::printRatio("cold: ours / floor", cOurs, cFloor);
        if (cOurs.ok && mOurs.ok)
            std::printf("  %-44s %.2fx\n", "ours cold / ours warm", bench::spread(cOurs.wall).median /
                                                                    bench::spread(mOurs.wall).median);
    }

    std::printf("\npackage cipher, %zu MiB in memory, %d runs (GB = 10^9 bytes):\n", mib, runs);
    inProcess(key, iv, bytes, runs);

    // Each output is checked: ours is the image; openssl's single chain equals it over
    // the first segment; the packages open and hold the image.
    const bool readOk = sameFilePrefix(dir + "/ours.out", head, head.size());
    const bool sslOk = sameFilePrefix(dir + "/ssl.out", head, kLibPkgInterval);
    FirmwareInfo req{};
    std::snprintf(req.name, sizeof req.name, "%s", kName);
    bool writeOk = true;
    for (const std::string& p : {dir + "/ours.pkg", dir + "/tool.pkg"}) {
        if (access(p.c_str(), R_OK) != 0) continue;
        std::snprintf(req.dir, sizeof req.dir, "%s", p.c_str());
        uint8_t* data = nullptr;
        int size = 0;
        writeOk = writeOk && LibPkg_getFirmwareFile(&req, &data, &size, nullptr, nullptr) == 0 &&
                  std::size_t(size) == bytes && std::memcmp(data, head.data(), head.size()) == 0;
        std::free(data);
    }
    std::printf("  outputs checked: reader %s, openssl %s, written packages %s\n", readOk ? "ok" : "WRONG",
                sslOk ? "ok" : "WRONG", writeOk ? "ok" : "WRONG");

    cleanUp();
    return readOk && sslOk && writeOk && checked ? 0 : 1;
}
