// Volumes of the simulated machine: mount points (mountinfo), umount2, BLKRRPART,
// statvfs and FITRIM. A volume's free space lies at its end; FITRIM discards it on
// the volume's first disk and the disk's trace shows the ranges.
#include <algorithm>
#include <cerrno>

#include "ssdcore/platform/sim/sim_drive.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace ksim {
namespace {

bool supportsFitrim(const std::string& fs) {
    static const char* const kinds[] = {"ext4", "ext3", "ext2", "xfs", "btrfs", "vfat", "exfat", "ntfs", "ntfs3", "f2fs"};
    for (const char* k : kinds)
        if (fs == k) return true;
    return false;
}

}  // namespace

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
            if (mountPoint == "/") return EBUSY;  // the running system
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
        st->freeBlocks = c.freeBytes / c.blockBytes;
        st->sectorBytes = 512;
        return 0;
    }
    return ENOENT;
}

int SimMachine::trimFileSystem(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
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
        const uint64_t freeEnd = c.sizeBytes / c.blockBytes * c.blockBytes;
        // The file system discards whole blocks inside the range it was given.
        const uint64_t bb = c.blockBytes;
        uint64_t from = std::max(freeStart, start);
        if (from % bb) from = from > freeEnd ? freeEnd : from + (bb - from % bb);
        const uint64_t to = std::min(freeEnd, length > UINT64_MAX - start ? UINT64_MAX : start + length) / bb * bb;
        if (to > from && to - from >= minLength) {
            bytes = to - from;
            // One discard per 65535 sectors at most, as the block layer splits them.
            for (uint64_t off = from; off < to;) {
                const uint64_t n = std::min<uint64_t>((to - off) / 512, 65535);
                ranges.push_back({c.startLba + off / 512, n});
                off += n * 512;
            }
            if (from == freeStart && to == freeEnd) volumes_[i].trimmedFree = true;
            persistVolumesLocked();
        }
    }
    *trimmedBytes = bytes;
    disk->discard(ranges, mountPoint);
    return 0;
}

}  // namespace ksim
