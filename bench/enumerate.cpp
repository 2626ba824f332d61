// Cost of one drive enumeration of the drive list on a simulated machine of 60 drives
// (the most the platform lists) with a latency model on every command: a fixed time
// per command plus the data at the SATA link rate.
//
//   bench_enumerate [runs] [commandUs]     (defaults: 7 runs, 100 us per command)
//
// Three contenders run in this process on the same fleet, each on a fresh machine:
//   ours       DeviceController::enumerate, as the drive list runs it;
//   separate   the same steps, each service reading what it needs itself (what the
//              enumeration sent before its services shared their answers);
//   floor      the listing and one IDENTIFY DEVICE per drive, the least that tells a
//              drive (an identity tool such as hdparm -I starts there); no record can
//              cost less.
// Printed per drive: SG_IO commands (from the drives' traces), the modelled device
// time (the latency model's sum) and the wall time, as the median with the range
// over the runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceController.h"
#include "log/LogWriter.h"
#include "ssdcore/BiosInfo.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

constexpr int kDrives = 60;

// Twelve kinds of drive, repeated: every detection path of the maker's families, both
// bridges, a record too new for this program, and another maker's drive.
const char* const kKinds[] = {
    R"("family": "sf2", "model": "KRV SSD Vireo II 240GB", "sfConfigId": "2B0206KRV")",
    R"("family": "sf1", "model": "KRV SSD Vireo 120GB", "sfConfigId": "1A0103KRV")",
    R"("family": "torrand1", "variant": 1, "model": "KRV SSD Ostrel S1 64GB", "firmware": "E00001F3")",
    R"("family": "torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB", "firmware": "3.11",
       "torrandConfig": "E31A0")",
    R"("family": "torrand2", "variant": "A", "torrandConfig": "E42B1")",
    R"("family": "sarvenal", "variant": "C", "model": "KRV SSD Sarvenal E3 800GB", "torrandConfig": "C3R10")",
    R"("family": "qx2", "model": "KRV SSD Quill 256GB", "vendorData": "auto")",
    R"("family": "qx3", "model": "KRV SSD Quill III 512GB", "vendorData": "auto")",
    R"("bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
       "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 1}]},
       "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2", "biosIdentifier": ""})",
    R"("bus": "sas-bridge", "family": "torrand2", "variant": 862079, "model": "KRV VERIN SAS 800GB",
       "torrandConfig": "R3R10", "vendorData": "auto",
       "bridge": {"vendor": "KRV", "product": "VERIN SAS 800", "sasRevision": "103"})",
    R"("family": "qx3", "model": "KRV SSD Quill IV 1TB",
       "vendorData": {"version": 5, "components": [{"type": 1, "family": 6, "data": [2]}]})",
    R"("family": "other", "model": "Othermaker SSD 500GB")",
};

std::string pathOf(int i) {
    std::string p = "/dev/sd";
    if (i >= 26) p += static_cast<char>('a' + i / 26 - 1);
    p += static_cast<char>('a' + i % 26);
    return p;
}

std::string fleet(int commandUs) {
    std::string j = R"({"timeScale": 0.001, "latency": {"commandUs": )" + std::to_string(commandUs) +
                    R"(, "mbPerSecond": 550}, "drives": [)";
    for (int i = 0; i < kDrives; ++i) {
        if (i) j += ",\n";
        j += R"({"path": ")" + pathOf(i) + R"(", )" + kKinds[i % (sizeof kKinds / sizeof kKinds[0])] + "}";
    }
    return j + "]}";
}

// The drive list's steps for one listed drive, each service on its own.
void separateRecord(const char* path) {
    IdentifyData id;
    if (SSDInterface::getIdentifyData(path, &id, nullptr) != STATUS_SUCCESS || !SSDUtil::isKRVDevice(&id, nullptr))
        return;
    char system[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN];
    int count = 0;
    SSDInterface::getSystemDrives(system, &count, nullptr);
    uint64_t gb = 0;
    SSDInterface::getDriveCapacityMB(path, &gb, nullptr);
    VendorData vd;
    if (SSDInterface::getVendorData(path, &vd, nullptr, nullptr) != STATUS_SUCCESS) return;
    VendorComponent c;
    if (SSDInterface::getVendorComponent(&vd, COMPONENT_PCIE_BRIDGE, &c) == STATUS_SUCCESS) {
        BiosInfo info;
        SSDInterface::getPCIeBridgeFWInfo(path, &info, &vd, nullptr);
    } else if (SSDInterface::getVendorComponent(&vd, COMPONENT_SAS_BRIDGE, &c) == STATUS_SUCCESS) {
        InquiryData inq;
        SSDInterface::getInquiryData(path, &inq, nullptr);
    }
    char config[CONFIG_ID_SIZE];
    SSDInterface::getConfigIDStr(path, config, &vd, nullptr);
}

void listDrives(const std::function<void(const char*)>& each) {
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN];
    int count = 0;
    SSDInterface::listPhysicalDrives(names, &count, nullptr);
    for (int i = 0; i < count; ++i) each(names[i]);
}

struct Run {
    double commands = 0, modelledUs = 0, wallUs = 0;  // per drive
};

Run runOnce(const std::string& json, const std::function<void()>& job) {
    std::string error;
    auto sim = ksim::loadSimFleetString(json, &error);
    if (!sim) {
        std::fprintf(stderr, "bench_enumerate: %s\n", error.c_str());
        std::exit(1);
    }
    ksim::SimMachine* s = sim.get();
    kplatform::setMachine(std::move(sim));
    const auto t0 = std::chrono::steady_clock::now();
    job();
    const auto t1 = std::chrono::steady_clock::now();
    Run r;
    for (const std::string& p : s->drivePaths()) {
        for (const auto& t : s->trace(p)) r.commands += t.op == "SG_IO";
        r.modelledUs += std::chrono::duration<double, std::micro>(s->modelledTime(p)).count();
    }
    r.wallUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
    r.commands /= kDrives;
    r.modelledUs /= kDrives;
    r.wallUs /= kDrives;
    kplatform::setMachine(nullptr);
    return r;
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void report(const char* name, const std::string& json, int runs, const std::function<void()>& job) {
    std::vector<double> commands, modelled, wall;
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce(json, job);
        commands.push_back(r.commands);
        modelled.push_back(r.modelledUs);
        wall.push_back(r.wallUs);
    }
    const Spread c = spread(commands), m = spread(modelled), w = spread(wall);
    std::printf("%-9s %8.2f  %9.0f (%6.0f-%6.0f)  %9.0f (%6.0f-%6.0f)\n", name, c.median, m.median, m.low, m.high,
                w.median, w.low, w.high);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int commandUs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100;
    setLogging(false, 0);  // the drive list logs through the writer, switched off here
    const std::string json = fleet(commandUs);

    std::printf("%d simulated drives, %d us per command + data at 550 MB/s, %d runs; per drive:\n", kDrives,
                commandUs, runs);
    std::printf("%-9s %8s  %24s  %24s\n", "", "commands", "device time us (range)", "wall time us (range)");
    report("ours", json, runs, [] {
        DeviceController c;
        c.enumerate();
    });
    report("separate", json, runs, [] { listDrives(separateRecord); });
    report("floor", json, runs, [] {
        listDrives([](const char* p) {
            IdentifyData id;
            SSDInterface::getIdentifyData(p, &id, nullptr);
        });
    });
    return 0;
}
