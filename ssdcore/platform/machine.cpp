// Chooses the machine the platform layer runs on.
#include "ssdcore/platform/machine.h"

#include <cerrno>
#include <cstdlib>

#include "ssdcore/platform/sim/sim_machine.h"

namespace kplatform {
namespace {

std::unique_ptr<Machine> g_machine;

// Stands in when a simulated fleet was asked for but could not be loaded: it has no
// drives, so nothing ever reaches a real device by mistake.
class NoDrivesMachine : public Machine {
public:
    int openDevice(const char*, int*) override { return ENOENT; }
    int closeDevice(int) override { return EBADF; }
    int sgIo(int, const SgIoRequest&, SgIoResult*) override { return EBADF; }
    int blockDeviceSize(int, uint64_t*) override { return EBADF; }
    std::vector<std::string> blockDeviceNames() override { return {}; }
    bool blockDeviceInfo(const std::string&, BlockDeviceInfo*) override { return false; }
    int blockDeviceInfoOf(int, BlockDeviceInfo*) override { return EBADF; }
    int systemDevices(std::vector<std::string>*) override { return ENOENT; }
    int disksOfVolume(const std::string&, std::vector<std::string>*) override { return ENOENT; }
    int volumesOfDisk(const std::string&, std::vector<std::string>*) override { return ENOENT; }
    int mountPointsOf(const std::string&, std::vector<std::string>*) override { return ENOENT; }
    int unmount(const std::string&) override { return EINVAL; }
    int rereadPartitions(int) override { return EBADF; }
    int statFileSystem(const std::string&, VolumeStat*) override { return ENOENT; }
    int fitrim(const std::string&, uint64_t, uint64_t, uint64_t, uint64_t*) override { return ENOENT; }
    int queueLimitsOf(int, QueueLimits*) override { return EBADF; }
    int volumePlace(const std::string&, VolumePlace*) override { return ENOENT; }
    int createSpaceFile(const std::string&, const std::string&, int*) override { return ENOENT; }
    int allocateFile(int, uint64_t) override { return EBADF; }
    int fileExtents(int, std::vector<FileExtent>*) override { return EBADF; }
    int fileIsOnDevice(int, const std::string&, bool*) override { return EBADF; }
    int closeFile(int) override { return EBADF; }
    std::string kernelRelease() override { return "simulated"; }
    bool isUserAdmin() override { return true; }
    std::string deviceKey(const std::string&) override { return {}; }
};

std::unique_ptr<Machine> defaultMachine() {
    const char* fleet = std::getenv("KESTRUM_SIM_FLEET");
    if (fleet && *fleet) {
        std::string error;
        auto sim = ksim::loadFleetFile(fleet, &error);
        if (sim) return sim;
        // Never fall back to real drives when a simulated machine was asked for.
        return std::make_unique<NoDrivesMachine>();
    }
    return makeLinuxMachine();
}

}  // namespace

Machine& machine() {
    if (!g_machine) g_machine = defaultMachine();
    return *g_machine;
}

void setMachine(std::unique_ptr<Machine> m) { g_machine = std::move(m); }

}  // namespace kplatform
