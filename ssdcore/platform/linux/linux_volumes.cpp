// The Linux machine's volume primitives: the volumes of a disk from sysfs, their
// mounts from mountinfo, umount2, BLKRRPART, statvfs, FITRIM, the request queue's
// discard limit, and the space files of the sector TRIM (O_TMPFILE, fallocate,
// FS_IOC_FIEMAP).
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssdcore/platform/linux/linux_machine_impl.h"
#include "ssdcore/platform/linux/linux_sysfs.h"
#include "ssdcore/platform/platform_internal.h"

namespace kplatform {

using namespace linuxsys;

namespace {

// Finds the volumes of a drive and acts on their file systems by turning a path, handle or device
// number into a sysfs directory and reading attributes below it. The volumes found for a disk lead
// to mount points by device number, and those are what unmount, statvfs and FITRIM take. Space
// files have their own order on one descriptor: create, allocate, read the extents, close.
// Failures come back as errno values, data through out parameters.
constexpr int MAX_STACK_DEPTH = 16;
constexpr uint32_t FIEMAP_BATCH = 256;  // extents per FS_IOC_FIEMAP call

// A missing attribute and a real zero both give 0, so callers must treat 0 as unknown or
// unsupported.
uint64_t attrNumber(const std::string& p) {
    const std::string v = readAttr(p);
    return v.empty() ? 0 : std::strtoull(v.c_str(), nullptr, 10);
}

// The sysfs directory of a partition's or a whole device's request queue.
std::string queueDir(const std::string& node) {
    // A partition's directory lies inside its disk's and has no queue of its own: .../sda/sda1
    // leads to .../sda/queue.
    return exists(node + "/partition") ? dirName(node) + "/queue" : node + "/queue";
}

bool sameNumber(const std::string& node, unsigned maj, unsigned min) {
    unsigned a = 0, b = 0;
    return parseDevNumber(readAttr(node + "/dev"), &a, &b) && a == maj && b == min;
}

}  // namespace

int LinuxMachine::volumesOfDisk(const std::string& diskPath, std::vector<std::string>* volumePaths) {
    const std::string node = nodeOfPath(diskPath);
    if (node.empty()) return ENOENT;
    if (exists(node + "/partition")) return EINVAL;  // a partition is no drive
    volumePaths->clear();
    // Partitions in the order of their numbers.
    std::vector<std::pair<uint64_t, std::string>> parts;
    for (const std::string& n : listDir(node))
        if (exists(node + "/" + n + "/partition")) parts.emplace_back(attrNumber(node + "/" + n + "/partition"), n);
    // The number is the first of each pair, so sda2 comes before sda10; sorting by name would
    // reverse them.
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) volumePaths->push_back(devPath(p.second));
    // A file system mounted from the disk itself.
    if (parts.empty()) {
        unsigned maj = 0, min = 0;
        if (parseDevNumber(readAttr(node + "/dev"), &maj, &min)) {
            // One match is enough: the disk is listed once even if mounted in several places.
            for (const MountLine& m : readMountInfo(proc_ + "/self/mountinfo"))
                if (m.major == maj && m.minor == min) {
                    volumePaths->push_back(devPath(baseName(node)));
                    break;
                }
        }
    }
    // dm and md devices stacked on the disk or on its partitions, at any depth.
    std::vector<std::string> holders, todo = {node};
    for (const auto& p : parts) todo.push_back(node + "/" + p.second);
    for (int depth = 0; !todo.empty() && depth <= MAX_STACK_DEPTH; ++depth) {
        std::vector<std::string> next;
        for (const std::string& dir : todo) {
            std::vector<std::string> names = listDir(dir + "/holders");
            std::sort(names.begin(), names.end());
            for (const std::string& h : names) {
                // An md device built on both sda1 and sda2 shows up as holder of each; it is
                // listed and followed only once.
                if (std::find(holders.begin(), holders.end(), h) != holders.end()) continue;
                holders.push_back(h);
                const std::string hn = realPath(sys_ + "/class/block/" + h);
                if (!hn.empty()) next.push_back(hn);
            }
        }
        todo = std::move(next);
    }
    for (const std::string& h : holders) volumePaths->push_back(devPath(h));
    return 0;
}

int LinuxMachine::mountPointsOf(const std::string& volumePath, std::vector<std::string>* mountPoints) {
    const std::string node = nodeOfPath(volumePath);
    if (node.empty()) return ENOENT;
    unsigned maj = 0, min = 0;
    if (!parseDevNumber(readAttr(node + "/dev"), &maj, &min)) return ENODEV;
    // Cleared only after the lookups, so an unknown volume leaves the caller's list alone. A known
    // volume that is not mounted gives 0 and an empty list.
    mountPoints->clear();
    for (const MountLine& m : readMountInfo(proc_ + "/self/mountinfo")) {
        bool ours = m.major == maj && m.minor == min;
        // Major 0 marks file systems without a block device number. The leading slash passes over
        // sources such as proc or tmpfs, which are no paths.
        if (!ours && m.major == 0 && !m.source.empty() && m.source[0] == '/') {
            // btrfs and others without a device number of their own name the device.
            const std::string src = nodeOfPath(m.source);
            ours = !src.empty() && sameNumber(src, maj, min);
        }
        if (ours) mountPoints->push_back(m.mountPoint);
    }
    return 0;
}

int LinuxMachine::unmount(const std::string& mountPoint) {
    // No MNT_DETACH: a lazy unmount would report success while the file system is still
    // in use, and the erase that follows would pull it from under its users.
    return ::umount2(mountPoint.c_str(), 0) == 0 ? 0 : errno;
}

// The kernel answers EBUSY while a partition of the disk is in use, so its volumes have to be
// unmounted first.
int LinuxMachine::rereadPartitions(int handle) { return ::ioctl(handle, BLKRRPART) == 0 ? 0 : errno; }

int LinuxMachine::statFileSystem(const std::string& mountPoint, VolumeStat* st) {
    struct statvfs v {};
    if (::statvfs(mountPoint.c_str(), &v) != 0) return errno;
    // f_blocks and f_bfree are counted in f_frsize units, not in f_bsize.
    st->blockBytes = static_cast<uint32_t>(v.f_frsize);
    st->totalBlocks = v.f_blocks;
    st->freeBlocks = v.f_bfree;
    st->sectorBytes = 512;
    struct stat s {};
    // The sector size is best effort: if any lookup from here on fails, 512 stays and the call
    // still succeeds.
    if (::stat(mountPoint.c_str(), &s) == 0) {
        const std::string node = nodeOfNumber(major(s.st_dev), minor(s.st_dev));
        const uint64_t lbs = node.empty() ? 0 : attrNumber(queueDir(node) + "/logical_block_size");
        if (lbs >= 512) st->sectorBytes = static_cast<uint32_t>(lbs);
    }
    return 0;
}

int LinuxMachine::fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
                         uint64_t* trimmedBytes) {
    *trimmedBytes = 0;
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct fstrim_range r {};
    r.start = start;
    r.len = length;
    r.minlen = minLength;
    const int rc = ::ioctl(fd, FITRIM, &r);
    // Saved before close, which may overwrite errno.
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    // The kernel replaces len with the bytes trimmed. After an error it may still hold the
    // requested length, so the result stays 0.
    if (err == 0) *trimmedBytes = r.len;
    return err;
}

int LinuxMachine::queueLimitsOf(int handle, QueueLimits* limits) {
    std::string node;
    const int err = nodeOfHandle(handle, &node);
    if (err != 0) return err;
    const std::string q = queueDir(node);
    // Keeps a missing queue apart from a discard limit of 0, which is a valid answer.
    if (!exists(q)) return ENOENT;
    limits->discardMaxBytes = attrNumber(q + "/discard_max_bytes");
    const uint64_t lbs = attrNumber(q + "/logical_block_size");
    limits->logicalBlockBytes = lbs >= 512 ? static_cast<uint32_t>(lbs) : 512;
    return 0;
}

int LinuxMachine::volumePlace(const std::string& volumePath, VolumePlace* place) {
    const std::string node = nodeOfPath(volumePath);
    if (node.empty()) return ENOENT;
    *place = VolumePlace{};
    const bool partition = exists(node + "/partition");
    const std::string disk = partition ? dirName(node) : node;
    // Stacked: the device or its disk is a dm, md, loop or other virtual device, or
    // has slaves of its own; its sectors are not the drive's.
    if (!isDriveName(baseName(disk)) || !listDir(disk + "/slaves").empty() || !listDir(node + "/slaves").empty())
        return 0;
    // Until here kind is the default Stacked, so the return above reports success with no disk
    // path.
    place->kind = partition ? VolumePlace::Partition : VolumePlace::WholeDisk;
    place->diskPath = devPath(baseName(disk));
    // Sysfs counts in 512-byte units whatever the drive's sector size: start 2048 is LBA 256 on a
    // drive with 4096-byte sectors.
    place->startSector = partition ? attrNumber(node + "/start") : 0;
    place->sizeSectors = attrNumber(node + "/size");
    return 0;
}

int LinuxMachine::createSpaceFile(const std::string& dir, const std::string& fallbackName, int* fd) {
    int f = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f >= 0) {
        *fd = f;
        return 0;
    }
    // These three mean the file system or kernel lacks O_TMPFILE; other errors, such as ENOSPC or
    // EACCES, go straight back.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    // No O_TMPFILE here (vfat, exfat...): a new name, unlinked at once.
    const std::string path = dir + (dir.size() && dir.back() == '/' ? "" : "/") + fallbackName;
    // With O_EXCL an existing file or link of that name gives EEXIST, instead of being opened and
    // then unlinked below.
    f = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) return errno;
    if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        ::close(f);
        ::unlink(path.c_str());
        return err;
    }
    *fd = f;
    return 0;
}

int LinuxMachine::allocateFile(int fd, uint64_t bytes) {
    int rc;
    // Mode 0 also extends the file size. An interrupted call is repeated for the whole range.
    do rc = ::fallocate(fd, 0, 0, static_cast<off_t>(bytes));
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int LinuxMachine::fileExtents(int fd, std::vector<FileExtent>* extents) {
    extents->clear();
    std::vector<uint8_t> buf(sizeof(struct fiemap) + FIEMAP_BATCH * sizeof(struct fiemap_extent));
    auto* fm = reinterpret_cast<struct fiemap*>(buf.data());
    uint64_t from = 0;
    for (;;) {
        // The kernel writes its answer into this same buffer, so each round starts from a zeroed
        // request.
        std::memset(buf.data(), 0, buf.size());
        fm->fm_start = from;
        fm->fm_length = FIEMAP_MAX_OFFSET - from;
        // Flushes the file first, so that delayed allocations have physical addresses to report.
        fm->fm_flags = FIEMAP_FLAG_SYNC;
        fm->fm_extent_count = FIEMAP_BATCH;
        // An error in a later round leaves the extents of earlier rounds in the list; use it only
        // after 0.
        if (::ioctl(fd, FS_IOC_FIEMAP, fm) != 0) return errno;
        if (fm->fm_mapped_extents == 0) return 0;
        bool last = false;
        for (uint32_t i = 0; i < fm->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = fm->fm_extents[i];
            extents->push_back({e.fe_logical, e.fe_physical, e.fe_length, e.fe_flags});
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        const struct fiemap_extent& tail = fm->fm_extents[fm->fm_mapped_extents - 1];
        // A zero-length tail would not move the start forward, and the loop would never end.
        if (last || tail.fe_length == 0) return 0;
        // Continues right after the last extent seen: 600 extents arrive as 256, 256 and 88, the
        // last carrying the end flag.
        from = tail.fe_logical + tail.fe_length;
    }
}

int LinuxMachine::fileIsOnDevice(int fd, const std::string& devicePath, bool* on) {
    struct stat f {}, d {};
    if (::fstat(fd, &f) != 0) return errno;
    // Follows links to the node. Its st_rdev is the device it stands for; its st_dev would be the
    // file system holding the node.
    if (::stat(devicePath.c_str(), &d) != 0) return errno;
    *on = S_ISBLK(d.st_mode) && f.st_dev == d.st_rdev;
    return 0;
}

// A space file has no name left, so closing its last descriptor frees its blocks. Addresses from
// fileExtents hold only until then.
int LinuxMachine::closeFile(int fd) { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace kplatform
