// The machine of a program started for simulated drives.
#include "ssdcore/platform/sim/fleet_machine.h"

#include <cerrno>

#include "ssdcore/platform/sim/sim_machine.h"

namespace ksim {
namespace {

using kplatform::BlockDeviceInfo;
using kplatform::FileExtent;
using kplatform::QueueLimits;
using kplatform::SgIoRequest;
using kplatform::SgIoResult;
using kplatform::VolumePlace;
using kplatform::VolumeStat;

// Chooses the machine for a program started for simulated drives: the one loaded from a fleet file
// or, if loading yields null, a stub that refuses device work. The stub keeps no state and leaves
// its out parameters untouched, so callers must go by the return value. Calls that look something
// up by path mostly answer ENOENT. Calls on a descriptor answer EBADF, because openDevice and
// createSpaceFile never hand one out.
class NoDrivesMachine : public kplatform::Machine {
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
    // EINVAL is what umount(2) gives for a path that is not a mount point.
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

}  // namespace

// The class is local to this file, so other files can get one only through here.
std::unique_ptr<kplatform::Machine> makeNoDrivesMachine() { return std::make_unique<NoDrivesMachine>(); }

// The result is non-null even after a failed load, so the pointer alone does not tell a caller
// that loading failed.
std::unique_ptr<kplatform::Machine> fleetMachine(const std::string& fleetPath, std::string* error) {
    std::string why;
    auto sim = loadFleetFile(fleetPath, &why);
    // Collected in a local first, so error may be null; on success too, this replaces any older
    // text in *error.
    if (error) *error = why;
    if (sim) return sim;
    return makeNoDrivesMachine();
}

}  // namespace ksim
