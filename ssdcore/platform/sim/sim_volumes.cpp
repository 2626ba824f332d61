// Volumes of the simulated machine: mount points (mountinfo), umount2, BLKRRPART,
// statvfs, FITRIM and space files (fallocate + FIEMAP). A volume's free space lies at
// its end; FITRIM discards it on the volume's first disk and the disk's trace shows
// the ranges. Space files take blocks of that free space, in extents of at most
// 128 MiB (as ext4's), reported unwritten; ext2 allocates none and vfat and exfat
// report no extents, as their kernel drivers.
#include <algorithm>
#include <cerrno>

#include "ssdcore/platform/sim/sim_drive.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace ksim {
namespace {

// The match is exact and case-sensitive, and a type not listed here makes fitrim return
// EOPNOTSUPP. ext2 is listed although allocateFile refuses it: the two abilities are judged
// separately.
bool supportsFitrim(const std::string& fs) {
    static const char* const kinds[] = {"ext4", "ext3", "ext2", "xfs", "btrfs", "vfat", "exfat", "ntfs", "ntfs3", "f2fs"};
    for (const char* k : kinds)
        if (fs == k) return true;
    return false;
}

}  // namespace

// Builds a snapshot under the lock, so callers can use it after the lock is released. volumeCfg_
// and volumes_ run in parallel: one index names the fixed configuration and the changing state of
// the same volume.
std::vector<SimVolume> SimMachine::volumes() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<SimVolume> out;
    for (size_t i = 0; i < volumeCfg_.size(); ++i) {
        if (!volumes_[i].present) continue;
        const VolumeConfig& c = volumeCfg_[i];
        SimVolume v;
        v.path = c.path;
        v.fsType = c.fsType;
        v.startLba = c.startLba;
        v.sizeBytes = c.sizeBytes;
        v.freeBytes = c.freeBytes;
        v.blockBytes = c.blockBytes;
        v.mountPoints = volumes_[i].mountPoints;
        v.disks = c.disks;
        v.trimmedFree = volumes_[i].trimmedFree;
        out.push_back(std::move(v));
    }
    return out;
}

// Takes no lock itself because volumes() locks mu_, which is not recursive: calling this with mu_
// held would deadlock. A volume matches if the disk is any of its members, while unmount, fitrim
// and rereadPartitions look at the first disk only.
std::vector<SimVolume> SimMachine::volumesOfDisk(const std::string& diskPath) const {
    std::vector<SimVolume> out;
    for (auto& v : volumes())
        if (std::find(v.disks.begin(), v.disks.end(), diskPath) != v.disks.end()) out.push_back(std::move(v));
    return out;
}

int SimMachine::unmount(const std::string& mountPoint) {
    SimDrive* disk = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < volumeCfg_.size() && !disk; ++i) {
            auto& mps = volumes_[i].mountPoints;
            auto it = std::find(mps.begin(), mps.end(), mountPoint);
            if (!volumes_[i].present || it == mps.end()) continue;
            // Tested only after the lookup, so "/" gives EBUSY when a present volume is mounted
            // there and EINVAL otherwise.
            if (mountPoint == "/") return EBUSY;  // the running system
            // Only this mount point goes; a volume mounted in several places stays mounted at the
            // others. The state is persisted after the change, still under the lock.
            mps.erase(it);
            disk = find(volumeCfg_[i].disks.front());
            persistVolumesLocked();
        }
    }
    if (!disk) return EINVAL;  // not a mount point
    TraceEntry t;
    t.op = "umount";
    t.name = "umount";
    t.target = mountPoint;
    disk->record(std::move(t));
    return 0;
}

int SimMachine::rereadPartitions(int handle) {
    SimDrive* disk;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return EBADF;
        if (it->second.volume >= 0) return EINVAL;  // a partition has no partition table
        disk = it->second.drive;
        // The kernel keeps the old table while one of its partitions is in use.
        for (size_t i = 0; i < volumeCfg_.size(); ++i)
            if (volumes_[i].present && volumeCfg_[i].disks.front() == disk->config().path &&
                !volumes_[i].mountPoints.empty())
                return EBUSY;
    }
    TraceEntry t;
    t.op = "BLKRRPART";
    t.name = "BLKRRPART";
    // The old volumes vanish only here, at the first re-read after an erase. Clearing the flag
    // means a second call changes no volume and just adds a trace entry.
    if (disk->partitionsStale()) {
        disk->clearPartitionsStale();
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < volumeCfg_.size(); ++i)
            if (volumeCfg_[i].disks.front() == disk->config().path) volumes_[i].present = false;
        persistVolumesLocked();
    }
    disk->record(std::move(t));
    return 0;
}

// Accepts the device path or any mount point of the volume, but both need it mounted. An unknown,
// vanished or unmounted volume gives ENOENT and leaves *st untouched.
int SimMachine::volumeInfo(const std::string& volumeOrMountPoint, VolumeStat* st) const {
    if (!st) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < volumeCfg_.size(); ++i) {
        const auto& mps = volumes_[i].mountPoints;
        const bool named = volumeCfg_[i].path == volumeOrMountPoint ||
                           std::find(mps.begin(), mps.end(), volumeOrMountPoint) != mps.end();
        if (!named || !volumes_[i].present) continue;
        if (mps.empty()) return ENOENT;  // statvfs needs a mounted file system
        const VolumeConfig& c = volumeCfg_[i];
        st->blockBytes = c.blockBytes;
        st->totalBlocks = c.sizeBytes / c.blockBytes;
        const uint64_t taken = spaceBytesLocked(static_cast<int>(i));
        // Space files reduce the configured free space: 1 GiB free with 256 MiB taken and
        // 4096-byte blocks gives 196608 free blocks. The comparison keeps the unsigned subtraction
        // from wrapping when more is taken than configured.
        st->freeBlocks = (c.freeBytes > taken ? c.freeBytes - taken : 0) / c.blockBytes;
        st->sectorBytes = 512;
        return 0;
    }
    return ENOENT;
}

// Clips the request to the volume's free extent, turns the result into drive LBAs under the lock
// and hands them to the disk after releasing it. start, length and minLength are bytes relative to
// the volume. A request that meets no free space still succeeds, with *trimmedBytes at 0.
int SimMachine::fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
                       uint64_t* trimmedBytes) {
    if (!trimmedBytes) return EFAULT;
    *trimmedBytes = 0;
    SimDrive* disk = nullptr;
    std::vector<LbaRange> ranges;
    uint64_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        size_t i = 0;
        for (; i < volumeCfg_.size(); ++i) {
            const auto& mps = volumes_[i].mountPoints;
            if (volumes_[i].present && std::find(mps.begin(), mps.end(), mountPoint) != mps.end()) break;
        }
        if (i == volumeCfg_.size()) return ENOENT;
        const VolumeConfig& c = volumeCfg_[i];
        disk = find(c.disks.front());
        if (!disk || disk->gone()) return EIO;
        if (!supportsFitrim(c.fsType) || discardMaxBytes(disk->config().path) == 0) return EOPNOTSUPP;
        if (length < c.blockBytes) return EINVAL;
        // The free extent: the last freeBytes of the volume, whole blocks.
        const uint64_t freeStart = (c.sizeBytes - c.freeBytes + c.blockBytes - 1) / c.blockBytes * c.blockBytes;
        // Rounded down, while the start of the extent is rounded up, so partial blocks at either
        // end are left out. With 1000000 bytes, 300000 free and 4096-byte blocks, the extent runs
        // from 700416 to 999424.
        const uint64_t freeEnd = c.sizeBytes / c.blockBytes * c.blockBytes;
        // The file system discards whole blocks inside the range it was given.
        const uint64_t bb = c.blockBytes;
        uint64_t from = std::max(freeStart, start);
        // Rounds a start inside a block up to the next one: 702000 becomes 704512 with 4096-byte
        // blocks. A start beyond the free extent is pinned to its end first, since rounding up a
        // value near UINT64_MAX would wrap.
        if (from % bb) from = from > freeEnd ? freeEnd : from + (bb - from % bb);
        // Callers may pass UINT64_MAX as length to mean the rest of the volume; with a nonzero
        // start the sum would wrap, so it saturates instead.
        const uint64_t to = std::min(freeEnd, length > UINT64_MAX - start ? UINT64_MAX : start + length) / bb * bb;
        // to > from must be tested first, as the unsigned difference would otherwise wrap and pass
        // the minLength test.
        if (to > from && to - from >= minLength) {
            bytes = to - from;
            // One discard per 65535 sectors at most, as the block layer splits them.
            for (uint64_t off = from; off < to;) {
                // 64 MiB is 131072 sectors and splits into 65535, 65535 and 2. The loop relies on
                // block sizes being multiples of 512: a remainder below one sector would make n
                // zero and off would stop advancing.
                const uint64_t n = std::min<uint64_t>((to - off) / 512, 65535);
                ranges.push_back({c.startLba + off / 512, n});
                off += n * 512;
            }
            // Set only when a single call covers the whole free extent; partial calls that add up
            // to it do not count.
            if (from == freeStart && to == freeEnd) volumes_[i].trimmedFree = true;
            persistVolumesLocked();
        }
    }
    *trimmedBytes = bytes;
    disk->discard(ranges, mountPoint);
    return 0;
}

int SimMachine::statFileSystem(const std::string& mountPoint, VolumeStat* st) { return volumeInfo(mountPoint, st); }

int SimMachine::volumesOfDisk(const std::string& diskPath, std::vector<std::string>* volumePaths) {
    if (!volumePaths) return EFAULT;
    SimDrive* d = find(diskPath);
    // rfind with position 0 matches only at the start, so this is a prefix test. On ENOENT the
    // caller's list keeps its old content.
    if (!d || d->gone() || diskPath.rfind("/dev/", 0) != 0) return ENOENT;
    volumePaths->clear();
    for (const auto& v : volumesOfDisk(d->config().path)) volumePaths->push_back(v.path);
    return 0;
}

int SimMachine::mountPointsOf(const std::string& volumePath, std::vector<std::string>* mountPoints) {
    if (!mountPoints) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    const int v = volumeIndex(volumePath);
    // A volume that is present but not mounted is no error: it returns 0 with an empty list.
    if (v < 0 || !volumes_[static_cast<size_t>(v)].present) return ENOENT;
    *mountPoints = volumes_[static_cast<size_t>(v)].mountPoints;
    return 0;
}

// A handle opened on a partition is accepted too and gets the limits of its whole drive. A
// discardMaxBytes of 0 is also what makes fitrim refuse the disk.
int SimMachine::queueLimitsOf(int handle, kplatform::QueueLimits* limits) {
    if (!limits) return EFAULT;
    std::string disk;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return EBADF;
        disk = it->second.drive->config().path;
    }
    limits->logicalBlockBytes = 512;
    limits->discardMaxBytes = discardMaxBytes(disk);
    return 0;
}

int SimMachine::volumePlace(const std::string& volumePath, kplatform::VolumePlace* place) {
    if (!place) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    const int v = volumeIndex(volumePath);
    if (v < 0 || !volumes_[static_cast<size_t>(v)].present) return ENOENT;
    const VolumeConfig& c = volumeCfg_[static_cast<size_t>(v)];
    *place = kplatform::VolumePlace{};
    // Several disks, or a device-mapper, md or loop node: no single partition under it.
    static const char* const stacked[] = {"/dev/dm-", "/dev/md", "/dev/loop", "/dev/mapper/"};
    bool isStacked = c.disks.size() != 1;
    for (const char* prefix : stacked) isStacked = isStacked || c.path.rfind(prefix, 0) == 0;
    // Success with a default-constructed place: the caller has to check kind before using the disk
    // path and sectors.
    if (isStacked) return 0;
    place->kind = kplatform::VolumePlace::Partition;
    place->diskPath = c.disks.front();
    place->startSector = c.startLba;
    place->sizeSectors = c.sizeBytes / 512;
    return 0;
}

// The caller must hold mu_. The sum counts whole blocks, because allocateFile stores rounded
// sizes.
uint64_t SimMachine::spaceBytesLocked(int volume) const {
    uint64_t n = 0;
    for (const auto& [fd, f] : spaceFiles_)
        if (f.volume == volume) n += f.bytes;
    return n;
}

size_t SimMachine::openSpaceFiles() const {
    std::lock_guard<std::mutex> lock(mu_);
    return spaceFiles_.size();
}

// Only registers the file on the volume mounted at exactly dir; allocateFile then gives it blocks,
// fileExtents reports them and closeFile gives them back. fallbackName must not be empty but is
// otherwise unused.
int SimMachine::createSpaceFile(const std::string& dir, const std::string& fallbackName, int* fd) {
    if (!fd || fallbackName.empty()) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < volumeCfg_.size(); ++i) {
        const auto& mps = volumes_[i].mountPoints;
        if (!volumes_[i].present || std::find(mps.begin(), mps.end(), dir) == mps.end()) continue;
        SpaceFile f;
        f.volume = static_cast<int>(i);
        *fd = nextHandle_++;
        spaceFiles_[*fd] = f;
        return 0;
    }
    return ENOENT;
}

// First-fit allocation of one contiguous run. The file's size is zeroed before the search, so its
// own old blocks count as free; any later error therefore leaves it holding no blocks.
int SimMachine::allocateFile(int fd, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = spaceFiles_.find(fd);
    if (it == spaceFiles_.end()) return EBADF;
    SpaceFile& f = it->second;
    // A larger allocation of the same file moves it to a gap that holds all of it.
    f.bytes = 0;
    const VolumeConfig& c = volumeCfg_[static_cast<size_t>(f.volume)];
    if (c.fsType == "ext2") return EOPNOTSUPP;  // no fallocate without extents
    const uint64_t bb = c.blockBytes;
    // Rounds up to whole blocks: 5000 bytes become 8192 with 4096-byte blocks. A request for 0
    // bytes ends in EINVAL.
    const uint64_t want = (bytes + bb - 1) / bb * bb;
    if (want == 0) return EINVAL;
    // First gap in the free space (whole blocks at the end of the volume) that fits.
    const uint64_t freeStart = (c.sizeBytes - c.freeBytes + bb - 1) / bb * bb;
    const uint64_t freeEnd = c.sizeBytes / bb * bb;
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    for (const auto& [other, o] : spaceFiles_)
        if (o.volume == f.volume && o.bytes) taken.emplace_back(o.offset, o.offset + o.bytes);
    // The search below needs the ranges in order of offset, while the map is ordered by
    // descriptor.
    std::sort(taken.begin(), taken.end());
    uint64_t at = freeStart;
    for (const auto& [from, to] : taken) {
        // The gap before this range is big enough. In blocks, with free space from 100 and files
        // at 100-200 and 300-400, a request for 80 lands at 200; one for 150 does not fit there
        // and moves on to 400.
        if (from >= at + want) break;
        at = std::max(at, to);
    }
    if (at + want > freeEnd) return ENOSPC;
    f.offset = at;
    f.bytes = want;
    return 0;
}

int SimMachine::fileExtents(int fd, std::vector<kplatform::FileExtent>* extents) {
    if (!extents) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = spaceFiles_.find(fd);
    if (it == spaceFiles_.end()) return EBADF;
    extents->clear();
    constexpr uint64_t maxExtent = 128ull << 20;
    const SpaceFile& f = it->second;
    const std::string& fs = volumeCfg_[static_cast<size_t>(f.volume)].fsType;
    if (fs == "vfat" || fs == "exfat") return EOPNOTSUPP;  // no FIEMAP
    // A 300 MiB file gives extents of 128, 128 and 44 MiB, the third flagged last. A file without
    // blocks gives an empty list and success.
    for (uint64_t off = 0; off < f.bytes; off += maxExtent) {
        kplatform::FileExtent e;
        e.logical = off;
        // Bytes from the start of the volume, not of the disk: the volume's start sector, as
        // volumePlace reports it, must be added to reach a drive LBA.
        e.physical = f.offset + off;
        e.length = std::min(maxExtent, f.bytes - off);
        e.flags = kplatform::EXTENT_UNWRITTEN | (off + maxExtent >= f.bytes ? uint32_t{kplatform::EXTENT_LAST} : 0u);
        extents->push_back(e);
    }
    return 0;
}

int SimMachine::fileIsOnDevice(int fd, const std::string& devicePath, bool* on) {
    if (!on) return EFAULT;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = spaceFiles_.find(fd);
    if (it == spaceFiles_.end()) return EBADF;
    *on = volumeCfg_[static_cast<size_t>(it->second.volume)].path == devicePath;
    return 0;
}

// Dropping the entry frees the blocks at once, since volumeInfo and allocateFile work out the
// taken space from spaceFiles_ on each call.
int SimMachine::closeFile(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    return spaceFiles_.erase(fd) ? 0 : EBADF;
}

}  // namespace ksim
