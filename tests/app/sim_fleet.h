// GUI tests on simulated drives: installs a fleet as the platform's machine, behind a
// thin wrapper that can make the capacity query or the system-drive query fail, so
// that the drive list's fallbacks can be shown.
#pragma once

#include <QtGlobal>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/support/fleet.h"

namespace guisim {

struct Faults {
    std::set<std::string> noCapacity;  // BLKGETSIZE64 fails (EIO) on these paths
    bool noSystemDrives = false;       // the root file system's disks cannot be found
    std::function<void()> onListing;   // runs when the platform lists the drives
};

class FaultyMachine : public kplatform::ForwardingMachine {
public:
    FaultyMachine(std::unique_ptr<ksim::SimMachine> sim, Faults faults)
        : ForwardingMachine(std::move(sim)), sim_(static_cast<ksim::SimMachine*>(&inner())), faults_(std::move(faults)) {}
    ksim::SimMachine* sim() { return sim_; }

    int openDevice(const char* path, int* handle) override {
        const int err = sim_->openDevice(path, handle);
        if (err == 0 && path) paths_[*handle] = path;
        return err;
    }
    int closeDevice(int handle) override {
        paths_.erase(handle);
        return sim_->closeDevice(handle);
    }
    int blockDeviceSize(int handle, uint64_t* bytes) override {
        if (faults_.noCapacity.count(paths_[handle])) return EIO;
        return sim_->blockDeviceSize(handle, bytes);
    }
    std::vector<std::string> blockDeviceNames() override {
        if (faults_.onListing) faults_.onListing();
        return sim_->blockDeviceNames();
    }
    int systemDevices(std::vector<std::string>* devicePaths) override {
        if (faults_.noSystemDrives) return ENOENT;
        return sim_->systemDevices(devicePaths);
    }

private:
    ksim::SimMachine* sim_;
    Faults faults_;
    std::map<int, std::string> paths_;
};

// Installs {"drives": drivesJson} as the machine; returns the simulator (owned by the
// installed machine) or null after a test failure message.
inline ksim::SimMachine* installFleet(const std::string& drivesJson, Faults faults = {}) {
    std::string error;
    auto sim = ktest::loadFleet(ktest::fleetJson(drivesJson), &error);
    if (!sim) {
        qWarning("fleet: %s", error.c_str());
        return nullptr;
    }
    auto machine = std::make_unique<FaultyMachine>(std::move(sim), std::move(faults));
    ksim::SimMachine* out = machine->sim();
    kplatform::setMachine(std::move(machine));
    return out;
}

}  // namespace guisim
