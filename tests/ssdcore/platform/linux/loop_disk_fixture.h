// Real block devices for tests that need root: a sparse image attached as a loop
// device with its partitions, file systems made and mounted with the system's own
// tools (run without a shell), and everything detached and removed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace looptest {

// Runs argv; the exit code, or -1 when it could not run. stdout into *out when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);
bool haveTool(const char* name);
// The file system types the running kernel mounts (/proc/filesystems).
bool kernelHas(const std::string& fsType);
// SHA-256 of a file's contents as sha256sum prints it; "" when it cannot be read.
std::string sha256(const std::string& path);
// Allocated bytes of a file (st_blocks * 512).
uint64_t allocatedBytes(const std::string& path);
bool isMounted(const std::string& mountPoint);
// Writes bytes of pseudo-random data (seeded) to path and syncs it.
bool writeRandomFile(const std::string& path, uint64_t bytes, uint32_t seed);

class LoopDisk {
public:
    // A sparse image of mib MiB partitioned by the sfdisk script (none when empty),
    // attached with partition scanning. Null with *why set when this machine cannot.
    static std::unique_ptr<LoopDisk> create(uint64_t mib, const std::string& sfdiskScript, std::string* why);
    ~LoopDisk();

    const std::string& device() const { return dev_; }     // /dev/loopN
    std::string partition(int n) const;                     // /dev/loopNpN
    const std::string& image() const { return image_; }
    const std::string& dir() const { return dir_; }          // private scratch directory
    // The kernel read the partition table itself (else partx added the partitions).
    bool kernelReadsPartitions() const { return kernelParts_; }

    // mkfs of the given type on a device (-q/-F as each tool wants).
    bool makeFileSystem(const std::string& device, const std::string& fsType, std::string* why);
    // Mounts device at dir()/name (created); returns the mount point, "" on failure.
    std::string mount(const std::string& device, const std::string& name, const std::string& options = "");

private:
    std::string dir_, image_, dev_;
    std::vector<std::string> mounts_;
    bool kernelParts_ = false;
};

// Skips the calling test unless this process may make loop devices.
#define LOOP_TEST_REQUIRE(disk, ...)                                              \
    std::string loopWhy_;                                                         \
    auto disk = ::looptest::LoopDisk::create(__VA_ARGS__, &loopWhy_);             \
    if (!disk) GTEST_SKIP() << loopWhy_

}  // namespace looptest
