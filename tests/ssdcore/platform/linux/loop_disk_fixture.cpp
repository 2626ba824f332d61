// Loop devices, file systems and mounts for the real-device tests.
#include "loop_disk_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

// Builds a throwaway block device by spawning the system's disk tools, and takes it apart again
// when the object dies. LoopDisk::create checks root and tools, then makes the scratch directory,
// the image, the partition table and the loop attachment, storing each in its field once it
// exists. An early return therefore destroys a half-built object whose destructor releases just
// what was made. Mount points are recorded as they succeed, and teardown runs in reverse: unmount,
// detach, delete.
extern char** environ;

namespace looptest {

// Waits for the child to end. Output is appended to *out without clearing it, stderr is discarded,
// and a child killed by a signal gives -1 just like one that never started.
int run(const std::vector<std::string>& args, std::string* out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (out && ::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its own write end first, or read would never see end of file. Draining
    // comes before waitpid because a child blocked on a full pipe would never exit.
    if (out) {
        ::close(fds[1]);
        char chunk[4096];
        ssize_t n;
        while (rc == 0 && (n = ::read(fds[0], chunk, sizeof chunk)) > 0) out->append(chunk, static_cast<size_t>(n));
        ::close(fds[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// An unset PATH leaves ":/sbin:/usr/sbin", whose empty first entry is skipped.
bool haveTool(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path ? path : "") + ":/sbin:/usr/sbin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

bool kernelHas(const std::string& fsType) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        // The type is the last field: "\text4" has its tab at 0 and yields "ext4", and
        // "nodev\tproc" yields "proc".
        const size_t tab = line.find_last_of("\t ");
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == fsType) return true;
    }
    return false;
}

std::string sha256(const std::string& path) {
    std::string out;
    if (run({"sha256sum", path}, &out) != 0) return {};
    return out.substr(0, out.find(' '));
}

uint64_t allocatedBytes(const std::string& path) {
    // A file that cannot be examined gives 0, the same as one with no blocks allocated.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

bool isMounted(const std::string& mountPoint) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string a, b, c, d, mp;
        // The fifth field of a mountinfo line is the mount point. The comparison is textual, so
        // the path must be spelled as the kernel lists it.
        if (f >> a >> b >> c >> d >> mp && mp == mountPoint) return true;
    }
    return false;
}

bool writeRandomFile(const std::string& path, uint64_t bytes, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> chunk(1 << 16);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (uint64_t left = bytes; ok && left;) {
        for (auto& v : chunk) v = rng();
        // A chunk is 65536 words of 8 bytes, 524288 bytes. For 600000 bytes the loop writes 524288
        // and then 75712. A short write counts as failure.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size() * 8));
        ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        left -= n;
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when ok is already false.
    return ::close(fd) == 0 && ok;
}

std::unique_ptr<LoopDisk> LoopDisk::create(uint64_t mib, const std::string& sfdiskScript, std::string* why) {
    if (::geteuid() != 0) {
        *why = "needs root to attach loop devices and mount file systems";
        return nullptr;
    }
    // Checked before anything is created, so a machine lacking a tool is left untouched.
    for (const char* tool : {"losetup", "partx", "sfdisk", "mkfs.ext4", "sha256sum"})
        if (!haveTool(tool)) {
            *why = std::string(tool) + " is not installed";
            return nullptr;
        }
    auto d = std::unique_ptr<LoopDisk>(new LoopDisk);
    char tmpl[] = "/tmp/kestrum-loop-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        *why = "cannot make a scratch directory";
        return nullptr;
    }
    d->dir_ = tmpl;
    d->image_ = d->dir_ + "/disk.img";
    const int fd = ::open(d->image_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // mib << 20 turns MiB into bytes, 64 becoming 67108864. ftruncate sets the length without
    // allocating blocks, which keeps the image sparse.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(mib << 20)) != 0) {
        if (fd >= 0) ::close(fd);
        *why = "cannot make the disk image";
        return nullptr;
    }
    ::close(fd);
    if (!sfdiskScript.empty()) {
        const std::string script = d->dir_ + "/layout.sfdisk";
        // The temporary stream is destroyed at the end of this statement, which flushes the script
        // before it is reopened for reading.
        std::ofstream(script) << sfdiskScript;
        // sfdisk reads the script on stdin.
        const int in = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"sfdisk", "-q", d->image_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = -1;
        const int rc = posix_spawnp(&pid, "sfdisk", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in);
        // The order matters: waitpid runs only if the spawn succeeded and pid names a real child.
        if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *why = "sfdisk could not partition the image";
            return nullptr;
        }
    }
    std::string dev;
    if (run({"losetup", "--find", "--show", "--partscan", d->image_}, &dev) != 0 || dev.empty()) {
        *why = "losetup cannot attach a loop device here";
        return nullptr;
    }
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    d->dev_ = dev;
    // Probed before partx is tried, so the flag records what the kernel did by itself.
    d->kernelParts_ = std::ifstream(d->partition(1)).good();
    if (!sfdiskScript.empty() && !d->kernelParts_) {
        // A kernel without partition-table parsers: add the partitions from user space.
        run({"partx", "--add", d->dev_});
        // The exit code of partx is ignored; whether the first partition can be opened decides.
        if (!std::ifstream(d->partition(1)).good()) {
            *why = "the loop device shows no partitions";
            return nullptr;
        }
    }
    return d;
}

LoopDisk::~LoopDisk() {
    // Later mounts may lie inside earlier ones, so they go first. The inner loop repeats for
    // mounts stacked on one point and stops when an unmount fails.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        while (isMounted(*it) && ::umount2(it->c_str(), MNT_DETACH) == 0) {
        }
    if (!dev_.empty()) run({"losetup", "--detach", dev_});
    // --one-file-system keeps rm from descending into a file system that is still mounted below
    // the directory.
    if (!dir_.empty()) run({"rm", "-rf", "--one-file-system", dir_});
}

std::string LoopDisk::partition(int n) const { return dev_ + "p" + std::to_string(n); }

bool LoopDisk::makeFileSystem(const std::string& device, const std::string& fsType, std::string* why) {
    std::vector<std::string> argv;
    if (fsType == "ext4" || fsType == "ext2")
        argv = {"mkfs." + fsType, "-q", "-F", "-E", "nodiscard,lazy_itable_init=1", device};
    else if (fsType == "vfat")
        argv = {"mkfs.vfat", device};
    else
        argv = {"mkfs." + fsType, device};
    if (!haveTool(argv[0].c_str())) {
        *why = argv[0] + " is not installed";
        return false;
    }
    if (!kernelHas(fsType)) {
        *why = "the kernel mounts no " + fsType;
        return false;
    }
    if (run(argv) != 0) {
        *why = argv[0] + " failed on " + device;
        return false;
    }
    return true;
}

std::string LoopDisk::mount(const std::string& device, const std::string& name, const std::string& options) {
    // An absolute name is used as it stands; another is placed under the scratch directory. Only
    // the last path component is created, and an existing directory is accepted.
    const std::string at = name[0] == '/' ? name : dir_ + "/" + name;
    ::mkdir(at.c_str(), 0700);
    std::vector<std::string> argv = {"mount"};
    if (!options.empty()) argv.insert(argv.end(), {"-o", options});
    argv.insert(argv.end(), {device, at});
    if (run(argv) != 0) return {};
    mounts_.push_back(at);
    return at;
}

}  // namespace looptest
