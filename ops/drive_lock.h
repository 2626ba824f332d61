// One operation per drive, across every program: an exclusive flock on a file of
// its own per drive, in a folder only root can write ("/run/lock/kestrum"), named
// by the machine's key for the drive (its device number, so every path and link
// to one drive meet at one file; a simulated drive by its fleet and path). The
// kernel drops the lock when the holder dies, so a killed program never leaves a
// drive locked. Taking it never waits; reading a drive never takes it.
#pragma once

#include <string>

namespace kops {

// Why acquire() did not take the lock.
struct LockRefusal {
    bool busy = false;   // held by another operation (of this or another program)
    long holderPid = 0;  // the holder's process, 0 when it is not known yet
    bool noDrive = false;  // the machine has no drive at the path
    std::string reason;  // when not busy: why no lock could be made
};

class DriveLock {
public:
    DriveLock() = default;
    ~DriveLock() { release(); }
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;
    DriveLock(DriveLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    DriveLock& operator=(DriveLock&& o) noexcept;

    // Takes the lock of the drive at devicePath on the current machine without
    // waiting. False with *why filled when another operation holds it or when the
    // lock folder or file cannot be trusted.
    bool acquire(const std::string& devicePath, LockRefusal* why);
    // The same for a key given by the caller (blockDeviceKey of a disk that is not
    // one of the machine's drives).
    bool acquireKey(const std::string& key, LockRefusal* why);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// The key of the block device at path (a link followed), as the Linux machine gives
// it: "b<major>:<minor>"; empty when the path is no block device. For a disk reached
// outside the machine's drives (a boot stick found from mountinfo), so that it meets
// the lock an operation on that disk takes on a real machine.
std::string blockDeviceKey(const std::string& path);

// "another operation is running on DEVICE (pid N)", or the reason no lock was made.
std::string lockRefusalText(const std::string& devicePath, const LockRefusal& why);

// The status of an operation refused for its drive's lock: nothing was sent. Outside
// the drive core's and the update service's codes.
constexpr int kStatusDriveBusy = 0xB05E;

// Takes lock for an operation on devicePath. False with *refusal (when given) set to
// lockRefusalText: a lock that cannot be made refuses the operation too. True without
// a lock when there is no drive at the path (nothing can be sent to it).
bool lockForOperation(DriveLock& lock, const std::string& devicePath, std::string* refusal);

// The folder of the lock files. Tests point it at a folder of their own.
std::string lockDirectory();
void setLockDirectory(std::string dir);

}  // namespace kops
