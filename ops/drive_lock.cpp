// The per-drive lock (see drive_lock.h).
#include "ops/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "ssdcore/platform/machine.h"

namespace kops {
namespace {

std::mutex dirMu;
std::string& dirSetting() {
    static std::string dir = "/run/lock/kestrum";
    return dir;
}

std::string errnoText(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Opens the lock folder, making it when it is missing; refuses one that is a link,
// not a folder, not ours, or writable by anyone else, since a lock file made in it
// could then be replaced under us.
int openLockDir(const std::string& dir, std::string* reason) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = errnoText("cannot make the lock folder", dir, errno);
        return -1;
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *reason = errnoText("cannot open the lock folder", dir, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        *reason = "the lock folder " + dir + " is not a folder of this user that only it can use";
        return -1;
    }
    return fd;
}

std::string fileNameFor(const std::string& key) {
    std::string name;
    for (char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.';
        name += plain ? c : '_';
    }
    return name + ".lock";
}

long readHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    return std::strtol(text, nullptr, 10);
}

}  // namespace

std::string lockDirectory() {
    std::lock_guard<std::mutex> g(dirMu);
    return dirSetting();
}

void setLockDirectory(std::string dir) {
    std::lock_guard<std::mutex> g(dirMu);
    dirSetting() = std::move(dir);
}

DriveLock& DriveLock::operator=(DriveLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void DriveLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the flock; the file stays for the next holder
    fd_ = -1;
}

bool DriveLock::acquire(const std::string& devicePath, LockRefusal* why) {
    const std::string key = kplatform::machine().deviceKey(devicePath);
    if (key.empty()) {
        release();
        if (why) {
            *why = LockRefusal{};
            why->noDrive = true;
            why->reason = "no drive at " + devicePath;
        }
        return false;
    }
    return acquireKey(key, why);
}

bool DriveLock::acquireKey(const std::string& key, LockRefusal* why) {
    LockRefusal local;
    LockRefusal* out = why ? why : &local;
    *out = LockRefusal{};
    release();
    const std::string dir = lockDirectory();
    const int dfd = openLockDir(dir, &out->reason);
    if (dfd < 0) return false;
    const std::string name = fileNameFor(key);
    const int fd = ::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openErr = errno;
    ::close(dfd);
    if (fd < 0) {
        out->reason = errnoText("cannot open the lock file", dir + "/" + name, openErr);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        out->reason = "the lock file " + dir + "/" + name + " is not a file of this user";
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            out->busy = true;
            out->holderPid = readHolder(fd);
        } else {
            out->reason = errnoText("cannot lock", dir + "/" + name, err);
        }
        ::close(fd);
        return false;
    }
    // The holder's pid is for the message of whoever is refused; a stale one from a
    // killed holder is overwritten here.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Without the pid the lock still holds; the refused side then says pid 0.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;
    }
    fd_ = fd;
    return true;
}

bool lockForOperation(DriveLock& lock, const std::string& devicePath, std::string* refusal) {
    LockRefusal why;
    if (lock.acquire(devicePath, &why)) return true;
    // Nothing to hold where there is no drive: the operation fails on its own, with
    // the drive core's status for a missing drive.
    if (why.noDrive) return true;
    if (refusal) *refusal = lockRefusalText(devicePath, why);
    return false;
}

std::string blockDeviceKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return "b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

std::string lockRefusalText(const std::string& devicePath, const LockRefusal& why) {
    if (why.busy) return "another operation is running on " + devicePath + " (pid " + std::to_string(why.holderPid) + ")";
    return "cannot lock " + devicePath + ": " + why.reason;
}

}  // namespace kops
