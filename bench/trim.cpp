// TRIM of an ext4 volume on a loop device: our SSDInterface::trimDrive beside fstrim,
// both as whole processes (this program runs itself with --trim VOLUME for ours), on
// the same volume with the same free space: before every run the volume is remounted
// (so ext4 forgets which groups it trimmed) and the same amount of data is written and
// deleted again, so that both trim the same blocks. Needs root and loop devices.
//
//   bench_trim [runs] [MiB of dirty free space]
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform.h"

namespace {

struct Figures {
    std::vector<double> seconds;
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
    double min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

bool run(const std::vector<std::string>& argv) { return bench::runTool(argv, false).exitCode == 0; }

std::string capture(const std::vector<std::string>& argv) {
    std::string out = bench::runTool(argv, true).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

uint64_t allocated(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Writes mib MiB to a file on the volume, syncs and deletes it: free space whose
// blocks the loop device's image holds until they are trimmed.
bool dirty(const std::string& mountPoint, uint64_t mib) {
    const std::string path = mountPoint + "/dirty";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> chunk(1 << 20, 'k');
    bool ok = true;
    for (uint64_t i = 0; ok && i < mib; ++i) ok = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    ok = ::unlink(path.c_str()) == 0 && ok;
    ::sync();
    return ok;
}

// The drive is the loop device itself, whose one volume is the file system on it.
int trimOne(const char* drive) {
    const int st = SSDInterface::trimDrive(drive, nullptr, nullptr, nullptr);
    return st == STATUS_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--trim") == 0) return trimOne(argv[2]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const uint64_t dirtyMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
    if (::geteuid() != 0 || !bench::toolAvailable("losetup") || !bench::toolAvailable("fstrim") ||
        !bench::toolAvailable("mkfs.ext4")) {
        std::printf("bench_trim: skipped: needs root, losetup, mkfs.ext4 and fstrim\n");
        return 0;
    }
    char tmpl[] = "/tmp/kestrum-bench-trim-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, image = dir + "/disk.img", mnt = dir + "/mnt";
    ::mkdir(mnt.c_str(), 0700);
    const uint64_t volumeMiB = dirtyMiB * 2 + 256;
    int rc = 1;
    std::string dev;
    {
        const int fd = ::open(image.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(volumeMiB << 20)) != 0) return 1;
        ::close(fd);
    }
    dev = capture({"losetup", "--find", "--show", image});
    Figures ours, fstrim;
    if (dev.empty() || !run({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", dev})) {
        std::printf("bench_trim: cannot attach or format a loop device here\n");
    } else {
        std::printf("ext4 on %s, %llu MiB; %llu MiB of free space written and deleted before every run\n",
                    dev.c_str(), static_cast<unsigned long long>(volumeMiB), static_cast<unsigned long long>(dirtyMiB));
        const std::string self = "/proc/self/exe";
        char exe[4096];
        const ssize_t n = ::readlink(self.c_str(), exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = '\0';
        bool ok = true;
        for (int i = 0; ok && i < 2 * runs; ++i) {
            // Alternate, so that neither always runs on a warmer machine.
            const bool mine = i % 2 == 0;
            ok = run({"mount", dev, mnt}) && dirty(mnt, dirtyMiB);
            const uint64_t before = allocated(image);
            bench::RunResult r;
            if (ok) r = mine ? bench::runTool({exe, "--trim", dev}, false) : bench::runTool({"fstrim", mnt}, false);
            ok = ok && r.exitCode == 0;
            const uint64_t freed = before - std::min(before, allocated(image));
            // Both must give the dirty blocks back, or the figures compare nothing.
            if (ok && freed < (dirtyMiB << 20) * 9 / 10) {
                std::printf("bench_trim: %s freed only %llu MiB\n", mine ? "ours" : "fstrim",
                            static_cast<unsigned long long>(freed >> 20));
                ok = false;
            }
            if (ok) (mine ? ours : fstrim).seconds.push_back(r.seconds);
            ::umount2(mnt.c_str(), 0);
        }
        if (ok) {
            std::printf("%-28s %8.1f ms median  %8.1f .. %8.1f ms  (%d runs, whole process)\n",
                        "SSDInterface::trimDrive", ours.median() * 1e3, ours.min() * 1e3, ours.max() * 1e3, runs);
            std::printf("%-28s %8.1f ms median  %8.1f .. %8.1f ms  (%d runs, whole process)\n", "fstrim",
                        fstrim.median() * 1e3, fstrim.min() * 1e3, fstrim.max() * 1e3, runs);
            std::printf("ratio ours / fstrim (medians): %.3f\n", ours.median() / fstrim.median());
            rc = 0;
        } else {
            std::printf("bench_trim: a run failed\n");
        }
    }
    ::umount2(mnt.c_str(), MNT_DETACH);
    if (!dev.empty()) run({"losetup", "--detach", dev});
    ::unlink(image.c_str());
    ::rmdir(mnt.c_str());
    ::rmdir(dir.c_str());
    return rc;
}
