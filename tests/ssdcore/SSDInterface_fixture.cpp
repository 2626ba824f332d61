// Simulated fleet behind a counting machine, trace decoding and log capture.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/settings.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdinterface_fixture.h"
#include "tests/support/fleet.h"

namespace sitest {
namespace {

std::atomic<int> g_opens{0}, g_closes{0};
std::vector<SentBuffer> g_buffers;

// Forwards to the simulated machine and counts the device handles that come and go.
class CountingMachine : public kplatform::ForwardingMachine {
public:
    // The base class takes ownership of the simulator and is constructed before sim_, so inner()
    // is already valid here. The cast holds because nothing but a SimMachine can be passed in.
    explicit CountingMachine(std::unique_ptr<ksim::SimMachine> sim)
        : ForwardingMachine(std::move(sim)), sim_(static_cast<ksim::SimMachine*>(&inner())) {}
    ksim::SimMachine* sim() { return sim_; }

    int openDevice(const char* path, int* handle) override {
        // The open is counted before it is forwarded, so an attempt that fails counts too.
        ++g_opens;
        return sim_->openDevice(path, handle);
    }
    int closeDevice(int handle) override {
        ++g_closes;
        return sim_->closeDevice(handle);
    }
    int sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) override {
        // Keeps the address and length only, not the bytes. Tests may compare the address with
        // their own image.
        g_buffers.push_back({req.data, req.dataLen});
        return sim_->sgIo(handle, req, res);
    }

private:
    ksim::SimMachine* sim_;
};

}  // namespace

void SimServices::load(const std::string& drivesJson) {
    std::string error;
    auto sim = ktest::loadFleet(ktest::fleetJson(drivesJson), &error);
    ASSERT_NE(sim, nullptr) << error;
    auto counting = std::make_unique<CountingMachine>(std::move(sim));
    sim_ = counting->sim();
    kplatform::setMachine(std::move(counting));
    g_opens = 0;
    g_closes = 0;
    g_buffers.clear();
    clearLog();
}

void SimServices::TearDown() {
    kplatform::setMachine(nullptr);
    sim_ = nullptr;
}

std::vector<Cmd> SimServices::commands(const std::string& path) const {
    std::vector<Cmd> out;
    for (const auto& t : sim_->trace(path)) {
        if (t.op != "SG_IO") continue;
        Cmd c;
        c.name = t.name;
        c.cdb = t.cdb;
        // A trace entry without a CDB gives opcode 0 instead of reading an empty vector.
        c.cdb0 = t.cdb.empty() ? 0 : t.cdb[0];
        c.ata = t.ata;
        c.command = t.tf.command;
        c.feature = t.tf.feature;
        c.lbaLow = static_cast<uint8_t>(t.tf.lba & 0xFF);
        c.dataOut = t.dataOut;
        // Failed means a host error, a CHECK CONDITION (status 2), or the ERR bit in the ATA
        // status. Sense keys 0 (no sense) and 1 (recovered error) are let through: status 2 with
        // key 1 passes, with key 5 it fails.
        c.failed = t.err != 0 || (t.status == 2 && t.senseKey != 0 && t.senseKey != 1) || (t.ataStatus & 0x01);
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> SimServices::names(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& c : commands(path)) out.push_back(c.name);
    return out;
}

std::vector<SentBuffer> SimServices::sentBuffers() const { return g_buffers; }
void SimServices::clearSentBuffers() { g_buffers.clear(); }

// Sends an IDENTIFY of its own, which shows up in the trace, so call it before clear() when the
// commands are compared afterwards.
std::string SimServices::firmwareOf(const char* path) {
    IdentifyData id;
    EXPECT_EQ(SSDInterface::getIdentifyData(path, &id, nullptr), STATUS_SUCCESS) << path;
    char rev[FWREV_STR_SIZE] = {};
    SSDUtil::getFWRevStr(&id, rev, nullptr);
    return SSDUtil::trim(rev);
}

int SimServices::opens() const { return g_opens; }
int SimServices::closes() const { return g_closes; }


SettingsFile::SettingsFile(const std::string& content) {
    char tmpl[] = "/tmp/kestrum-services-XXXXXX";
    const int fd = mkstemp(tmpl);
    // Copied only now, because mkstemp() writes the real name over the X characters.
    path_ = tmpl;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    chmod(path_.c_str(), 0600);
    // The variable has to be set before reload(). The destructor likewise unsets it and reloads
    // before it deletes the file.
    setenv("KESTRUM_SETTINGS", path_.c_str(), 1);
    ksettings::reload();
}

SettingsFile::~SettingsFile() {
    unsetenv("KESTRUM_SETTINGS");
    ksettings::reload();
    std::remove(path_.c_str());
}

uint16_t word(const uint8_t* id, int w) {
    // Little-endian: word 234 comes from bytes 468 and 469, and the bytes 34h 12h give 1234h.
    return static_cast<uint16_t>(id[2 * w] | id[2 * w + 1] << 8);
}

}  // namespace sitest
