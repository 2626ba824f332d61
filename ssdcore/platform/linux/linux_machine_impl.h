// The Linux machine's class, shared by linux_machine.cpp (devices, SG_IO, sysfs facts,
// system devices) and linux_volumes.cpp (volumes, mounts, FITRIM, space files). These
// two files are the only ones of the platform layer that use operating-system calls.
#pragma once

#include <string>
#include <vector>

#include "ssdcore/platform/machine.h"

namespace kplatform {

class LinuxMachine final : public Machine {
public:
    LinuxMachine(std::string sys, std::string proc, std::string dev)
        : sys_(std::move(sys)), proc_(std::move(proc)), dev_(std::move(dev)) {}

    int openDevice(const char* path, int* handle) override;
    int closeDevice(int handle) override;
    int sgIo(int handle, const SgIoRequest& req, SgIoResult* res) override;
    int blockDeviceSize(int handle, uint64_t* bytes) override;
    std::vector<std::string> blockDeviceNames() override;
    bool blockDeviceInfo(const std::string& nameOrPath, BlockDeviceInfo* info) override;
    int blockDeviceInfoOf(int handle, BlockDeviceInfo* info) override;
    int systemDevices(std::vector<std::string>* devicePaths) override;
    int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) override;
    std::string kernelRelease() override;
    bool isUserAdmin() override;
    std::string deviceKey(const std::string& path) override;

    int volumesOfDisk(const std::string& diskPath, std::vector<std::string>* volumePaths) override;
    int mountPointsOf(const std::string& volumePath, std::vector<std::string>* mountPoints) override;
    int unmount(const std::string& mountPoint) override;
    int rereadPartitions(int handle) override;
    int statFileSystem(const std::string& mountPoint, VolumeStat* st) override;
    int fitrim(const std::string& mountPoint, uint64_t start, uint64_t length, uint64_t minLength,
               uint64_t* trimmedBytes) override;
    int queueLimitsOf(int handle, QueueLimits* limits) override;
    int volumePlace(const std::string& volumePath, VolumePlace* place) override;
    int createSpaceFile(const std::string& dir, const std::string& fallbackName, int* fd) override;
    int allocateFile(int fd, uint64_t bytes) override;
    int fileExtents(int fd, std::vector<FileExtent>* extents) override;
    int fileIsOnDevice(int fd, const std::string& devicePath, bool* on) override;
    int closeFile(int fd) override;

private:
    // /dev node of a kernel name ("cciss!c0d0" is /dev/cciss/c0d0).
    std::string devPath(std::string name) const;
    // sysfs directory of a block device number, "" when unknown.
    std::string nodeOfNumber(unsigned maj, unsigned min) const;
    // sysfs directory of a block device path: by its device number, else by the
    // kernel name the path spells.
    std::string nodeOfPath(const std::string& path) const;
    // sysfs directory of the block device an open handle refers to.
    int nodeOfHandle(int handle, std::string* node) const;
    bool describe(const std::string& node, BlockDeviceInfo* info) const;
    void followToDisks(const std::string& name, std::vector<std::string>* out, int depth) const;

    std::string sys_, proc_, dev_;
};

}  // namespace kplatform
