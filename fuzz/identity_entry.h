// Fuzz entry for the drive's own answers as the identity and vendor-data code reads
// them: IDENTIFY DEVICE, standard INQUIRY, VPD page 80h and every other data-in reply.
// A simulated machine answers every command; the data of those answers is then
// replaced by the input, so the real drive services parse it.
//
// Input: a drive byte (0 SATA, 1 SAS bridge, 2 PCIe bridge), then the IDENTIFY block
// (512), the INQUIRY data (96), VPD 80h (64) and the data of all other replies (the
// rest, repeated as needed). A part the input does not reach keeps the drive's answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/format_log.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet.h"
#include "ssdcore/platform/sim/sim_machine.h"

#include <nlohmann/json.hpp>

namespace kfuzz {

constexpr const char* kIdentityFleet = R"({"timeScale": 0.000001, "drives": [
  {"path": "/dev/sda", "bus": "sata", "family": "qx3", "model": "KRV SSD 240GB", "serial": "KRV0001",
   "firmware": "1.0", "wwn": "5000000000000001", "vendorData": "auto"},
  {"path": "/dev/sdb", "bus": "sas-bridge", "family": "torrand2", "variant": "A", "model": "KRV SAS 480GB",
   "serial": "KRV0002", "firmware": "2.0", "bridge": {"vendor": "KRV", "sasRevision": "100"}},
  {"path": "/dev/sdc", "bus": "pcie-bridge", "family": "sf2", "model": "KRV PCIe 960GB", "serial": "KRV0003",
   "firmware": "3.0", "bridge": {"vendor": "KRV", "biosVersion": "1.0.2", "biosIdentifier": "1a2b"}}]})";

struct IdentityFeed {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline IdentityFeed& identityFeed() {
    static IdentityFeed feed;
    return feed;
}

// The simulated machine with the data of its answers taken from the feed.
class FeedMachine final : public ksim::SimMachine {
public:
    using ksim::SimMachine::SimMachine;

    int sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) override {
        const int rc = ksim::SimMachine::sgIo(handle, req, res);
        if (rc != 0 || req.dir != kplatform::DataDir::FromDevice || !req.data || !req.cdb) return rc;
        const IdentityFeed& f = identityFeed();
        std::size_t off = 0, len = 0;
        const uint8_t op = req.cdb[0];
        const uint8_t ataCmd = op == 0x85 && req.cdbLen >= 16 ? req.cdb[14] : op == 0xA1 ? req.cdb[9] : 0;
        if (ataCmd == 0xEC) {
            off = 0, len = 512;
        } else if (op == 0x12 && !(req.cdb[1] & 1)) {
            off = 512, len = 96;
        } else if (op == 0x12 && req.cdb[2] == 0x80) {
            off = 608, len = 64;
        } else {
            off = 672, len = f.size > 672 ? f.size - 672 : 0;
            for (std::size_t i = 0; len && i < req.dataLen; ++i) req.data[i] = f.data[off + i % len];
            return rc;
        }
        if (off < f.size) std::memcpy(req.data, f.data + off, std::min({len, f.size - off, std::size_t{req.dataLen}}));
        return rc;
    }
};

// Sum of the service results (>= 0), or -1 when an output broke its contract.
inline int identityOne(const uint8_t* data, std::size_t size) {
    static FeedMachine* machine = [] () -> FeedMachine* {
        std::string error;
        const nlohmann::json j = nlohmann::json::parse(kIdentityFleet);
        ksim::MachineConfig cfg;
        if (!ksim::parseFleet(j, &cfg, &error)) return nullptr;
        auto m = std::make_unique<FeedMachine>(std::move(cfg), std::string());
        FeedMachine* raw = m.get();
        kplatform::setMachine(std::move(m));
        return raw;
    }();
    if (!machine || size < 1) return machine ? 0 : -1;
    static const char* const kPaths[] = {"/dev/sda", "/dev/sdb", "/dev/sdc"};
    const char* path = kPaths[data[0] % 3];
    // The drive's trace would grow with every run (and make each run look like a leak).
    machine->clearTrace(path);
    identityFeed() = IdentityFeed{data + 1, size - 1};

    int sum = 0;
    IdentifyData id;
    const int rcId = SSDInterface::getIdentifyData(path, &id, formattingLog);
    sum += rcId;
    if (rcId == 0) {
        char serial[SERIAL_STR_SIZE] = {}, model[MODEL_STR_SIZE] = {}, fw[FWREV_STR_SIZE] = {},
             wwn[WWN_STR_SIZE] = {};
        sum += SSDUtil::getSerialStr(&id, serial, formattingLog) + SSDUtil::getModelStr(&id, model, formattingLog) +
               SSDUtil::getFWRevStr(&id, fw, formattingLog) + SSDUtil::getWWNStr(&id, wwn, formattingLog);
        (void)SSDUtil::isKRVDevice(&id, formattingLog);
    }
    InquiryData inq;
    if (SSDInterface::getInquiryData(path, &inq, formattingLog) == 0) {
        char rev[3];
        sum += SSDUtil::getRevisionFromInquiry(&inq, rev, formattingLog);
    }
    VendorData vd;
    int synthesized = 0;
    const int rcVd = SSDInterface::getVendorData(path, &vd, &synthesized, formattingLog);
    sum += rcVd;
    if (rcVd == 0 || rcVd == 11) {
        for (int type = 0; type < 8; ++type) {
            VendorComponent c;
            (void)SSDInterface::getVendorComponent(&vd, type, &c);
        }
        char config[CONFIG_ID_SIZE];
        std::memset(config, 0x5A, sizeof config);
        const int rcCfg = SSDInterface::getConfigIDStr(path, config, &vd, formattingLog);
        if (rcCfg == 0 && !std::memchr(config, 0, sizeof config)) return -1;
        sum += rcCfg;
    }
    NandControllerType type = NC_UNKNOWN;
    sum += SSDInterface::getNANDControllerType(path, &type, formattingLog);
    return sum;
}

}  // namespace kfuzz
