// Test helpers of the Linux platform layer: a scripted machine that records what it is
// sent, a log capture, and the loader of the sense data recorded in the VM.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ssdcore/platform/machine.h"
#include "tests/support/log_capture.h"

namespace ptest {

// The support's log capture: everything logged since clearLog(), one entry per call
// (a copy in logged()).
using LoggedLine = ktest::LogLine;
inline constexpr auto& captureLog = ktest::captureLog;
inline std::vector<LoggedLine> logged() { return ktest::loggedLines(); }
inline void clearLog() { ktest::clearLog(); }
inline bool hasLine(int level, const std::string& text) { return ktest::logged(level, text); }  // with its "\n"
inline bool hasLineStartingWith(const std::string& prefix) { return ktest::loggedStartingWith(prefix); }
std::string allLogged();  // "level: text" lines

// One request as the machine saw it.
struct SentRequest {
    int handle = -1;
    std::vector<uint8_t> cdb;
    kplatform::DataDir dir = kplatform::DataDir::None;
    uint32_t dataLen = 0;
    uintptr_t dataAddr = 0;
    std::vector<uint8_t> dataAtSend;  // the transfer buffer when the request was sent
    uint8_t senseMax = 0;
    uint32_t timeoutMs = 0;
};

class FakeMachine final : public kplatform::Machine {
public:
    // The answer to every sgIo: an errno, or a result with sense bytes; data bytes are
    // written into a from-device buffer whatever the outcome (as a device may).
    int sgErrno = 0;
    kplatform::SgIoResult answer;
    std::vector<uint8_t> senseToWrite;
    std::vector<uint8_t> dataToWrite;
    std::vector<SentRequest> sent;

    int openErrno = 0;
    int nextHandle = 7;
    std::vector<std::string> opened;
    std::map<int, std::string> handlePaths;  // what each handle was opened on
    int closeErrno = 0;
    std::vector<int> closed;

    uint64_t size = 0;
    int sizeErrno = 0;
    std::vector<std::string> names;
    std::map<std::string, kplatform::BlockDeviceInfo> infos;  // by name and by path
    std::vector<std::string> systemDeviceList;  // the root's first
    int systemErrno = 0;
    std::map<std::string, std::vector<std::string>> volumes;
    int volumeErrno = 0;
    std::string release = "6.1.0-59-amd64";
    bool admin = true;

    // Adds a disk known by name and by "/dev/<name>".
    void addDisk(const std::string& name, const std::string& subsystem, const std::string& vendor,
                 const std::string& model = "MODEL", int transport = 1);

    int openDevice(const char* path, int* handle) override;
    int closeDevice(int handle) override;
    int sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) override;
    int blockDeviceSize(int handle, uint64_t* bytes) override;
    std::vector<std::string> blockDeviceNames() override { return names; }
    bool blockDeviceInfo(const std::string& nameOrPath, kplatform::BlockDeviceInfo* info) override;
    int blockDeviceInfoOf(int handle, kplatform::BlockDeviceInfo* info) override;
    int systemDevices(std::vector<std::string>* devicePaths) override;
    int disksOfVolume(const std::string& volumePath, std::vector<std::string>* diskPaths) override;
    // Volumes and TRIM are the simulator's to answer in tests; here they are absent.
    int volumesOfDisk(const std::string&, std::vector<std::string>*) override { return ENOSYS; }
    int mountPointsOf(const std::string&, std::vector<std::string>*) override { return ENOSYS; }
    int unmount(const std::string&) override { return ENOSYS; }
    int rereadPartitions(int) override { return ENOSYS; }
    int statFileSystem(const std::string&, kplatform::VolumeStat*) override { return ENOSYS; }
    int fitrim(const std::string&, uint64_t, uint64_t, uint64_t, uint64_t*) override { return ENOSYS; }
    int queueLimitsOf(int, kplatform::QueueLimits*) override { return ENOSYS; }
    int volumePlace(const std::string&, kplatform::VolumePlace*) override { return ENOSYS; }
    int createSpaceFile(const std::string&, const std::string&, int*) override { return ENOSYS; }
    int allocateFile(int, uint64_t) override { return ENOSYS; }
    int fileExtents(int, std::vector<kplatform::FileExtent>*) override { return ENOSYS; }
    int fileIsOnDevice(int, const std::string&, bool*) override { return ENOSYS; }
    int closeFile(int) override { return ENOSYS; }
    std::string kernelRelease() override { return release; }
    bool isUserAdmin() override { return admin; }
    std::string deviceKey(const std::string&) override { return {}; }
};

// Installs a fresh FakeMachine as the platform's machine and clears the log.
FakeMachine& installFakeMachine();
// Restores the default machine choice.
void uninstallMachine();

// A request/answer pair recorded from the real kernel (tests/fixtures/sata-vm/NAME.txt).
struct RecordedExchange {
    bool loaded = false;
    std::string kernel;
    std::vector<uint8_t> cdb;
    int errnoValue = 0;
    kplatform::SgIoResult result;
    std::vector<uint8_t> sense;  // as written (sb_len_wr bytes)

    // The sense padded with zeros to the pass-through's 32-byte area.
    std::vector<uint8_t> senseArea() const;
};
RecordedExchange loadRecorded(const std::string& name);

std::vector<uint8_t> bytes(const std::string& hex);  // "72 01 00 1d" -> bytes

}  // namespace ptest
