// AES-128-CBC decryption of a 64 MiB buffer in place: our routine on the AES-NI and
// the portable path, beside openssl (enc -d on the same bytes, and its speed figure).
// Figures are MB/s with MB = 10^6 bytes, best of several runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/aes128.h"
#include "bench/bench_util.h"
#include "common/aes_internal.h"

extern char** environ;

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

double mbps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

void row(const char* label, double mbPerS) { std::printf("  %-52s %9.1f\n", label, mbPerS); }
void note(const char* label, const char* text) { std::printf("  %-52s %s\n", label, text); }

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bool readFile(const std::string& path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data->assign(kSize + 1, 0);
    const std::size_t n = std::fread(data->data(), 1, data->size(), f);
    std::fclose(f);
    data->resize(n);
    return true;
}

// Best time of kRuns in-place decryptions of a fresh copy of the ciphertext.
double ours(bool portable, const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& cipher,
            std::vector<uint8_t>* work, bool* hw) {
    kaes::forcePortable(portable);
    kaes::Schedule s;
    kaes::expandDecryptKey(key, &s);
    kaes::forcePortable(false);
    *hw = s.hw;
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        std::memcpy(work->data(), cipher.data(), kSize);
        const auto t0 = Clock::now();
        kaes::cbcDecrypt(s, iv, work->data(), kSize);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    std::mt19937_64 rng(20240611);
    uint8_t key[16], iv[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> cipher(kSize), plainHw(kSize), plainPortable(kSize);
    for (std::size_t i = 0; i < kSize; i += 8) {
        const uint64_t v = rng();
        std::memcpy(cipher.data() + i, &v, 8);
    }

    std::printf("AES-128-CBC decryption of %zu MiB in place, MB/s (10^6 bytes/s), best of %d\n", kSize >> 20, kRuns);
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    std::printf("  (unoptimised or sanitizer build: our figures are not representative)\n");
#endif
    bool hw = false, portableHw = true;
    const double tHw = ours(false, key, iv, cipher, &plainHw, &hw);
    const double tPortable = ours(true, key, iv, cipher, &plainPortable, &portableHw);
    if (hw) {
        row("kaes::cbcDecrypt, AES-NI (8 blocks side by side)", mbps(kSize, tHw));
    } else {
        note("kaes::cbcDecrypt, AES-NI", "n/a (CPU has no AES-NI)");
    }
    row("kaes::cbcDecrypt, portable (T-tables)", mbps(kSize, tPortable));
    const bool pathsAgree = plainHw == plainPortable;
    note("AES-NI and portable output identical", pathsAgree ? "yes" : "NO");

    if (!bench::toolAvailable("openssl")) {
        note("openssl", "not installed, no comparison");
        return pathsAgree ? 0 : 1;
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_aes_cbc-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string in = dir + "/cipher.bin", out = dir + "/plain.bin";
    int rc = 0;
    if (!writeFile(in, cipher)) {
        std::perror("write cipher file");
        rc = 1;
    } else {
        const std::vector<std::string> base = {"openssl", "enc", "-d", "-aes-128-cbc", "-K", bench::toHex(key, 16),
                                               "-iv", bench::toHex(iv, 16), "-nopad", "-in", in, "-out"};
        auto withOut = [&](const std::string& o) {
            auto a = base;
            a.push_back(o);
            return a;
        };
        std::vector<uint8_t> theirs;
        const bool ran = bench::runTool(withOut(out), false).exitCode == 0 && readFile(out, &theirs);
        const bool same = ran && theirs == plainHw;
        unlink(out.c_str());
        double best = 1e9;
        for (int i = 0; ran && i < kRuns; ++i) {
            const auto t0 = Clock::now();
            if (bench::runTool(withOut("/dev/null"), false).exitCode != 0) break;
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        if (ran && best < 1e9) {
            row("openssl enc -d -nopad (whole process, file cached)", mbps(kSize, best));
        } else {
            note("openssl enc -d -nopad", "failed to run");
        }
        note("openssl enc output identical to ours", same ? "yes" : "NO");
        if (!same) rc = 1;

        std::string speed;
        const bench::RunResult speedRun = bench::runTool(
            {"openssl", "speed", "-mr", "-evp", "aes-128-cbc", "-decrypt", "-bytes", "16384", "-seconds", "2"}, true);
        speed = speedRun.out;
        if (speedRun.exitCode == 0) {
            // Machine-readable result line: "+F:<n>:AES-128-CBC:<bytes per second>".
            const auto pos = speed.find(":AES-128-CBC:");
            if (pos != std::string::npos) {
                const double bps = std::strtod(speed.c_str() + pos + 13, nullptr);
                row("openssl speed -evp aes-128-cbc -decrypt (16 KiB)", bps / 1e6);
            }
        } else {
            note("openssl speed", "failed to run");
        }
    }
    unlink(in.c_str());
    rmdir(dir.c_str());
    return pathsAgree ? rc : 1;
}
