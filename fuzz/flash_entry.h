// Fuzz entry for a firmware image on its way into a simulated drive and the drive's
// state file: the image is prepared as the update flow prepares it (padded, patched for
// a first-generation Torrand drive, stamped for a QX2 drive), written with the drive
// core's download, and whatever the drive then carries (revision, serial number,
// model: any bytes an image gives it) goes into the state file. That file must be
// valid JSON, and a machine loaded from it must have the same drive again.
//
// Input: a family byte (modulo 6: SandForce 1, SandForce 2, Torrand 1, Torrand 2, QX2,
// QX3, as fwimage_entry.h numbers them), then the image.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/format_log.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "ssdcore/platform/sim/sim_state.h"

namespace kfuzz {

constexpr const char* kFlashFleet = R"({"timeScale": 0.000001, "drives": [
  {"path": "/dev/sda", "family": "sf1", "serial": "KRVF0001"},
  {"path": "/dev/sdb", "family": "sf2", "firmware": "2.06", "serial": "KRVF0002"},
  {"path": "/dev/sdc", "family": "torrand1", "variant": "later", "serial": "KRVF0003"},
  {"path": "/dev/sdd", "family": "torrand2", "variant": "A", "serial": "KRVF0004"},
  {"path": "/dev/sde", "family": "qx2", "model": "KRV QX2 SSD 256GB", "serial": "KRVF0005"},
  {"path": "/dev/sdf", "family": "qx3", "serial": "KRVF0006"}]})";

// A private folder with the fleet file, made once per process and removed when it
// exits; the state file comes and goes beside the fleet.
inline std::string& flashFuzzDirName() {
    static std::string name;
    return name;
}
inline void removeFlashFuzzDir() {
    const std::string& d = flashFuzzDirName();
    for (const char* f : {"/fleet.json", "/fleet.json.state.json", "/fleet.json.state.json.lock"}) ::unlink((d + f).c_str());
    ::rmdir(d.c_str());
}
inline const std::string& flashFuzzFleet() {
    static const std::string path = [] {
        std::string t = "/tmp/kestrum-flashfuzz-XXXXXX";
        if (!::mkdtemp(t.data())) std::abort();
        flashFuzzDirName() = t;
        std::atexit(removeFlashFuzzDir);
        const std::string p = t + "/fleet.json";
        if (!ksim::writeFileAtomically(p, kFlashFleet)) std::abort();
        return p;
    }();
    return path;
}

inline bool sameDrive(const ksim::DriveState& a, const ksim::DriveState& b) {
    return a.firmware == b.firmware && a.serial == b.serial && a.model == b.model && a.wwn == b.wwn;
}

// The download's status (>= 0) plus 1000 when the drive changed, or -1 when the state
// file was not JSON or did not bring the drive back as it was.
inline int flashOne(const uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    static const char* const kPaths[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"};
    const int family = data[0] % 6 + 1;
    const char* path = kPaths[family - 1];
    const std::string& fleet = flashFuzzFleet();
    const std::string statePath = fleet + ".state.json";
    ::unlink(statePath.c_str());

    std::string error;
    std::unique_ptr<ksim::SimMachine> owned = ksim::loadSimFleetFile(fleet, &error);
    if (!owned) return -1;
    ksim::SimMachine* sim = owned.get();
    const ksim::DriveState before = sim->driveState(path);
    kplatform::setMachine(std::move(owned));

    int status = -1;
    IdentifyData id{};
    VendorData vd{};  // the drive's controller, as its vendor data names it
    vd.components[0].type = COMPONENT_NAND_CONTROLLER;
    vd.components[0].family[0] = static_cast<uint8_t>(family);
    vd.componentCount = 1;
    uint64_t length = size - 1;
    auto* image = static_cast<uint8_t*>(std::malloc(length));
    if (image && SSDInterface::getIdentifyData(path, &id, formattingLog) == 0) {
        std::memcpy(image, data + 1, length);
        status = SSDInterface::padBuffer(&image, &length, formattingLog);
        if (status == 0 && family == 3) {
            char model[MODEL_STR_SIZE] = {}, serial[SERIAL_STR_SIZE] = {};
            SSDUtil::getModelStr(&id, model, formattingLog);
            SSDUtil::getSerialStr(&id, serial, formattingLog);
            const uint16_t wwn[4] = {id.word(108), id.word(109), id.word(110), id.word(111)};
            int followUp = 0;
            status = SSDInterface::doTorrandFix(image, length, model, serial, wwn, &followUp, formattingLog);
        }
        if (status == 0 && family == 5) status = SSDInterface::stampModelIntoImage(image, length, &id, formattingLog);
        if (status == 0)
            status = SSDInterface::dlNANDControllerFW(path, image, length, &vd, nullptr, formattingLog);
        // Read back as the flow verifies (a SandForce drive ends its download on the
        // next command).
        (void)SSDInterface::getIdentifyData(path, &id, formattingLog);
    }
    std::free(image);
    const ksim::DriveState after = sim->driveState(path);
    kplatform::setMachine(nullptr);
    if (status < 0) return 0;

    // What the drive keeps is in the state file, as valid JSON, and comes back whole.
    const bool changed = !sameDrive(before, after);
    std::string text;
    if (!ksim::readBoundedFile(statePath, ksim::kStateFileLimit, &text, nullptr)) return changed ? -1 : status;
    if (nlohmann::json::parse(text, nullptr, false).is_discarded()) return -1;
    const std::unique_ptr<ksim::SimMachine> again = ksim::loadSimFleetFile(fleet, &error);
    if (!again || !sameDrive(again->driveState(path), after)) return -1;
    return status + (changed ? 1000 : 0);
}

}  // namespace kfuzz
