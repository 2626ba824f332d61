// platform_* TRIM operations: the free space of a mounted volume, one DATA SET
// MANAGEMENT range list, and whether the kernel sends discards to a drive.
//
// The file-system method is FITRIM on the volume's mount point, issued over the file
// system in ranges so that progress is reported and the caller can stop between
// them. Only when the file system refuses FITRIM does the sector method run: it fills
// the free space with files whose blocks are allocated and never written, reads their
// extents and sends DATA SET MANAGEMENT for those sectors. A wrong LBA there destroys
// user data, so it runs only on a volume that is one partition (or the whole) of a
// drive, for files that lie on that very device, and only for extents with plain
// flags, aligned to the drive's sectors and inside the partition.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform_internal.h"
#include "ssdcore/platform/trim_ranges.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

namespace kplatform {

size_t buildTrimRanges(uint64_t lba, uint64_t count, uint8_t* out, size_t outBytes) {
    std::memset(out, 0, outBytes);
    const uint64_t entries = trimEntries(count);
    if (entries * 8 > outBytes) return 0;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t n = std::min(count, TRIM_ENTRY_MAX_SECTORS);
        const uint64_t v = (lba & 0xFFFFFFFFFFFFull) | n << 48;
        for (int b = 0; b < 8; ++b) out[i * 8 + static_cast<uint64_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
        lba += n;
        count -= n;
    }
    return static_cast<size_t>(entries);
}

namespace {

constexpr int MAX_SPACE_FILES = 8192;
constexpr uint64_t MAX_SPACE_FILE_BYTES = 0x7FFF0000;  // 2 GiB less 64 KiB
constexpr uint64_t FITRIM_STEP_MIN = 1ull << 30;       // whole ext4 block groups
constexpr int FITRIM_STEPS_MAX = 100;
// Extent flags a plain allocated range may carry; any other flag leaves its physical
// address unknown, shared, packed or not the drive's.
constexpr uint32_t PLAIN_EXTENT_FLAGS = EXTENT_LAST | EXTENT_UNWRITTEN | EXTENT_MERGED;

const char* const kLbaOffsetLine = "platform_trim_volume: Cannot get volume LAB offset error %d\n";

int firstMountPoint(const char* volume, std::string* mountPoint) {
    std::vector<std::string> mounts;
    const int err = machine().mountPointsOf(volume, &mounts);
    if (err != 0) return err;
    if (mounts.empty()) return ENOENT;
    *mountPoint = mounts.front();
    return 0;
}

// Open space files; closing them gives their blocks back to the file system.
struct SpaceFiles {
    std::vector<int> fds;
    ~SpaceFiles() {
        for (int fd : fds) machine().closeFile(fd);
    }
};

void sectorTrimFile(PlatformDevice* drive, int fd, const VolumePlace& place, uint32_t sectorBytes,
                    LogCallback log) {
    std::vector<FileExtent> extents;
    const int err = machine().fileExtents(fd, &extents);
    if (err != 0) {
        log(0, "_trim_file_win7: error in _get_file_extents %d\n", err);
        return;
    }
    const uint64_t partitionBytes = place.sizeSectors * 512;
    const uint64_t startLba = place.startSector * 512 / sectorBytes;
    // The most sectors one range block holds.
    const uint64_t maxRun = TRIM_ENTRY_MAX_SECTORS * TRIM_ENTRIES_PER_BLOCK;
    for (const FileExtent& e : extents) {
        const bool plain = (e.flags & ~PLAIN_EXTENT_FLAGS) == 0;
        const bool aligned = e.physical % sectorBytes == 0 && e.length % sectorBytes == 0 && e.length != 0;
        const bool inside = e.physical <= partitionBytes && e.length <= partitionBytes - e.physical;
        if (!plain || !aligned || !inside) {
            log(2, "platform_trim_volume: extent at %llu (%llu bytes, flags 0x%x) skipped\n",
                static_cast<unsigned long long>(e.physical), static_cast<unsigned long long>(e.length), e.flags);
            continue;
        }
        uint64_t lba = startLba + e.physical / sectorBytes;
        uint64_t left = e.length / sectorBytes;
        while (left) {
            const uint64_t n = std::min(left, maxRun);
            const int st = platform_send_trim_command(drive, lba, n, log);
            if (st != STATUS_SUCCESS) {
                log(0, "_trim_file_win7: error in platform_send_trim_command %d\n", st);
                return;
            }
            lba += n;
            left -= n;
        }
    }
}

// Allocates up to bytes (whole blocks) in the file; on ENOSPC tries half as much, as
// the file system needs room for the file's own metadata. 0, or the last error.
int allocateSpace(int fd, uint64_t bytes, uint32_t blockBytes) {
    int err = ENOSPC;
    for (uint64_t want = bytes / blockBytes * blockBytes; want >= blockBytes;
         want = want / 2 / blockBytes * blockBytes) {
        err = machine().allocateFile(fd, want);
        if (err != ENOSPC) return err;
    }
    return err;
}

}  // namespace

int trimVolumeBySectors(const char* volume, TrimProgressCallback progress, void* context, LogCallback log) {
    log = klog::orSilent(log);
    Machine& m = machine();
    std::string mountPoint;
    VolumePlace place;
    int err = firstMountPoint(volume, &mountPoint);
    if (err == 0) err = m.volumePlace(volume, &place);
    if (err == 0 && place.kind == VolumePlace::Stacked) err = EXDEV;  // no single drive under it
    if (err != 0) {
        log(0, kLbaOffsetLine, err);
        return STATUS_IO_ERROR;
    }
    PlatformDevice* drive = nullptr;
    const int openSt = platform_dev_open(place.diskPath.c_str(), &drive, log);
    if (openSt != STATUS_SUCCESS) {
        log(0, "platform_trim_volume: platform_dev_open error %d\n", openSt);
        return openSt;
    }
    QueueLimits q;
    const uint32_t sectorBytes = m.queueLimitsOf(drive->handle, &q) == 0 ? q.logicalBlockBytes : 512;
    int result = STATUS_SUCCESS;
    {
        SpaceFiles files;
        const uint32_t seed =
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        while (static_cast<int>(files.fds.size()) < MAX_SPACE_FILES) {
            VolumeStat st;
            err = m.statFileSystem(mountPoint, &st);
            if (err != 0) {
                log(0, "platform_get_volume_info: Could not get volume information for volume %s (error %d)\n", volume,
                    err);
                result = STATUS_IO_ERROR;
                break;
            }
            const uint64_t freeBytes = st.freeBlocks * st.blockBytes;
            if (freeBytes == 0 || st.blockBytes == 0) break;
            char name[32];
            std::snprintf(name, sizeof name, "trim%u.tmp", seed + static_cast<uint32_t>(files.fds.size()));
            int fd = -1;
            err = m.createSpaceFile(mountPoint, name, &fd);
            if (err != 0) {
                log(0, "platform_trim_volume: Cannot create dummy file error %d\n", err);
                result = STATUS_IO_ERROR;
                break;
            }
            files.fds.push_back(fd);
            if (files.fds.size() == 1) {
                // Before the free space is filled for nothing: a file system on several
                // devices (its blocks are not this partition's), one that cannot allocate
                // space without writing it (ext2) or cannot tell where a file's blocks are
                // (vfat has no FIEMAP) is refused, asked with one block.
                bool onVolume = false;
                err = m.fileIsOnDevice(fd, volume, &onVolume) != 0 || !onVolume ? EXDEV
                                                                               : m.allocateFile(fd, st.blockBytes);
                std::vector<FileExtent> probe;
                if (err == 0) err = m.fileExtents(fd, &probe);
                if (err == ENOSPC) break;  // full: no free space to trim
                if (err != 0) {
                    log(0, kLbaOffsetLine, err);
                    result = STATUS_IO_ERROR;
                    break;
                }
            }
            if (allocateSpace(fd, std::min(freeBytes, MAX_SPACE_FILE_BYTES), st.blockBytes) != 0) break;
        }
        if (result == STATUS_SUCCESS && !files.fds.empty()) {
            const float step = 100.0f / static_cast<float>(files.fds.size());
            float done = 0;
            for (int fd : files.fds) {
                sectorTrimFile(drive, fd, place, sectorBytes, log);
                if (progress) {
                    done += step;
                    if (progress(done, context) == 0) break;
                }
            }
        }
    }
    if (platform_dev_close(drive, log) != STATUS_SUCCESS) log(0, "Close failed\n");
    return result;
}

}  // namespace kplatform

int platform_send_trim_command(PlatformDevice* dev, uint64_t lba, uint64_t count, LogCallback log) {
    log = klog::orSilent(log);
    if (count == 0) return STATUS_SUCCESS;  // nothing to discard; Count 0 would mean 65536 blocks
    const uint64_t blocks = kplatform::trimBlocks(count);
    if (blocks > 1) {
        log(0, "platform_send_trim_command::length exceeds limit\n");
        return STATUS_IO_ERROR;
    }
    if (lba >= kplatform::TRIM_MAX_LBA || count > kplatform::TRIM_MAX_LBA - lba) {
        log(0, "platform_send_trim_command: LBA %llu + %llu is past 48 bits\n", static_cast<unsigned long long>(lba),
            static_cast<unsigned long long>(count));
        return STATUS_IO_ERROR;
    }
    uint8_t list[512];
    kplatform::buildTrimRanges(lba, count, list, sizeof list);
    atf tf{};
    tf.command = 0x06;  // DATA SET MANAGEMENT
    tf.device = 0x40;
    tf.is48bit = 1;
    tf.lob.feat = 0x01;  // TRIM
    tf.lob.count = static_cast<uint8_t>(blocks);
    const int st = platform_do_ata_cmd_direct(dev, PLATFORM_DIR_WRITE, 1, 0, &tf, list,
                                              static_cast<uint32_t>(blocks * 512), 10, log);
    if (st != STATUS_SUCCESS) {
        log(0, "platform_do_ata_cmd_direct::platform_do_ata_cmd failed, status = %d\n", st);
        return st;
    }
    return STATUS_SUCCESS;
}

int platform_trim_volume(const char* volumeName, TrimProgressCallback progress, void* context, LogCallback log) {
    log = klog::orSilent(log);
    kplatform::Machine& m = kplatform::machine();
    std::string mountPoint;
    kplatform::VolumeStat st;
    int err = volumeName ? kplatform::firstMountPoint(volumeName, &mountPoint) : EINVAL;
    if (err == 0) err = m.statFileSystem(mountPoint, &st);
    if (err != 0) {
        log(0, kplatform::kLbaOffsetLine, err);
        return STATUS_IO_ERROR;
    }
    // FITRIM over the file system in steps of whole gigabytes, at most a hundred.
    const uint64_t fsBytes = st.totalBlocks * st.blockBytes;
    uint64_t stepBytes = (fsBytes / kplatform::FITRIM_STEPS_MAX + kplatform::FITRIM_STEP_MIN - 1) /
                         kplatform::FITRIM_STEP_MIN * kplatform::FITRIM_STEP_MIN;
    stepBytes = std::max(stepBytes, kplatform::FITRIM_STEP_MIN);
    const uint64_t steps = std::max<uint64_t>(1, (fsBytes + stepBytes - 1) / stepBytes);
    uint64_t total = 0;
    for (uint64_t i = 0; i < steps; ++i) {
        const uint64_t start = i * stepBytes;
        // The last step runs to the end, whatever the file system counts beyond f_blocks.
        const uint64_t length = i + 1 == steps ? UINT64_MAX - start : stepBytes;
        uint64_t trimmed = 0;
        err = m.fitrim(mountPoint, start, length, 0, &trimmed);
        if (err != 0 && i == 0 && (err == EOPNOTSUPP || err == ENOTTY)) {
            log(2, "platform_trim_volume: %s refuses FITRIM (%d); trimming the sectors of its free space\n",
                mountPoint.c_str(), err);
            return kplatform::trimVolumeBySectors(volumeName, progress, context, log);
        }
        if (err != 0) {
            log(0, "platform_trim_volume: FITRIM on %s failed (%d)\n", mountPoint.c_str(), err);
            return STATUS_IO_ERROR;
        }
        total += trimmed;
        if (progress && progress(100.0f * static_cast<float>(i + 1) / static_cast<float>(steps), context) == 0) break;
    }
    log(2, "platform_trim_volume: %s: %llu bytes trimmed\n", mountPoint.c_str(), static_cast<unsigned long long>(total));
    return STATUS_SUCCESS;
}

int platform_is_trim_enabled(PlatformDevice* dev, int* enabled, LogCallback log) {
    log = klog::orSilent(log);
    if (!dev || dev->handle < 0 || !enabled) {
        log(0, "Open device Handle failed\n");
        return STATUS_INVALID_PARAMETER;
    }
    *enabled = 0;
    kplatform::QueueLimits q;
    const int err = kplatform::machine().queueLimitsOf(dev->handle, &q);
    if (err != 0) {
        log(2, "Retrieving Trim data Failed!!! !!!\n");
        return STATUS_SUCCESS;
    }
    log(2, "Printing storage query property block data\n");
    log(2, "discard_max_bytes: %llu\n", static_cast<unsigned long long>(q.discardMaxBytes));
    *enabled = q.discardMaxBytes > 0 ? 1 : 0;
    log(2, *enabled ? "Trim Enabled !!!\n" : "Trim Disabled !!!\n");
    return STATUS_SUCCESS;
}
