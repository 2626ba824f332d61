// Test helpers of the Linux platform layer, see platform_test_fixture.h.
#include "platform_test_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace ptest {

std::string allLogged() {
    std::string s;
    for (const auto& l : logged()) s += std::to_string(l.level) + ": " + l.text;
    return s;
}

void FakeMachine::addDisk(const std::string& name, const std::string& subsystem, const std::string& vendor,
                          const std::string& model, int transport) {
    kplatform::BlockDeviceInfo info;
    info.name = name;
    info.path = "/dev/" + name;
    info.subsystem = subsystem;
    info.vendor = vendor;
    info.model = model;
    info.transport = transport;
    info.libata = info.transport == 11;
    info.usb = info.transport == 7;
    infos[name] = info;
    infos[info.path] = info;
}

int FakeMachine::openDevice(const char* path, int* handle) {
    opened.push_back(path);
    if (openErrno) return openErrno;
    *handle = nextHandle++;
    handlePaths[*handle] = path;
    return 0;
}

int FakeMachine::closeDevice(int handle) {
    closed.push_back(handle);
    return closeErrno;
}

int FakeMachine::sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) {
    SentRequest s;
    s.handle = handle;
    s.cdb.assign(req.cdb, req.cdb + req.cdbLen);
    s.dir = req.dir;
    s.dataLen = req.dataLen;
    s.dataAddr = reinterpret_cast<uintptr_t>(req.data);
    if (req.data) s.dataAtSend.assign(req.data, req.data + req.dataLen);
    s.senseMax = req.senseMax;
    s.timeoutMs = req.timeoutMs;
    sent.push_back(s);
    if (req.dir == kplatform::DataDir::FromDevice && req.data && !dataToWrite.empty())
        std::memcpy(req.data, dataToWrite.data(), std::min<size_t>(dataToWrite.size(), req.dataLen));
    if (sgErrno) return sgErrno;
    *res = answer;
    const size_t n = std::min<size_t>(senseToWrite.size(), req.senseMax);
    if (n) std::memcpy(req.sense, senseToWrite.data(), n);
    res->senseLen = static_cast<uint8_t>(n);
    return 0;
}

int FakeMachine::blockDeviceSize(int, uint64_t* bytes) {
    if (sizeErrno) return sizeErrno;
    *bytes = size;
    return 0;
}

bool FakeMachine::blockDeviceInfo(const std::string& nameOrPath, kplatform::BlockDeviceInfo* info) {
    auto it = infos.find(nameOrPath);
    if (it == infos.end()) return false;
    *info = it->second;
    return true;
}

int FakeMachine::blockDeviceInfoOf(int handle, kplatform::BlockDeviceInfo* info) {
    auto h = handlePaths.find(handle);
    if (h == handlePaths.end()) return EBADF;
    return blockDeviceInfo(h->second, info) ? 0 : ENODEV;
}

int FakeMachine::systemDevices(std::vector<std::string>* devicePaths) {
    if (systemErrno) return systemErrno;
    *devicePaths = systemDeviceList;
    return devicePaths->empty() ? ENOENT : 0;
}

int FakeMachine::disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) {
    if (volumeErrno) return volumeErrno;
    auto it = volumes.find(volumePath);
    if (it == volumes.end()) return ENOENT;
    *diskPaths = it->second;
    return 0;
}

FakeMachine& installFakeMachine() {
    auto m = std::make_unique<FakeMachine>();
    FakeMachine& ref = *m;
    kplatform::setMachine(std::move(m));
    clearLog();
    return ref;
}

void uninstallMachine() { kplatform::setMachine(nullptr); }

std::vector<uint8_t> bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

std::vector<uint8_t> RecordedExchange::senseArea() const {
    std::vector<uint8_t> area(32, 0);
    std::copy(sense.begin(), sense.begin() + std::min<size_t>(sense.size(), 32), area.begin());
    return area;
}

RecordedExchange loadRecorded(const std::string& name) {
    RecordedExchange ex;
    std::ifstream in(std::string(KESTRUM_SOURCE_DIR) + "/tests/fixtures/sata-vm/" + name + ".txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "kernel") {
            ex.kernel = rest;
        } else if (key == "cdb") {
            ex.cdb = bytes(rest);
        } else if (key == "sense") {
            ex.sense = bytes(rest);
        } else if (key == "result") {
            unsigned status = 0, host = 0, driver = 0, len = 0;
            int err = 0, resid = 0;
            if (std::sscanf(rest.c_str(), "errno=%d status=0x%x host=0x%x driver=0x%x sb_len_wr=%u resid=%d", &err,
                            &status, &host, &driver, &len, &resid) == 6) {
                ex.errnoValue = err;
                ex.result.status = static_cast<uint8_t>(status);
                ex.result.hostStatus = static_cast<uint16_t>(host);
                ex.result.driverStatus = static_cast<uint16_t>(driver);
                ex.result.senseLen = static_cast<uint8_t>(len);
                ex.result.resid = resid;
                ex.loaded = true;
            }
        }
    }
    return ex;
}

}  // namespace ptest
