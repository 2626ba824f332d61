// Drive-service tests run against simulated drives: the fleet is installed as the
// platform's machine behind a thin counter of opens and closes, and the tests read
// each drive's trace (what it received) and the log lines the services wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/log_callback.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/support/log_capture.h"

namespace sitest {

// One command a drive received, decoded from its trace.
struct Cmd {
    std::string name;        // the simulator's name ("IDENTIFY DEVICE", "SMART READ LOG", ...)
    uint8_t cdb0 = 0;        // SCSI operation code
    bool ata = false;        // ATA PASS-THROUGH
    uint8_t command = 0;     // ATA command
    uint16_t feature = 0;
    uint8_t lbaLow = 0;      // SMART log address
    std::vector<uint8_t> cdb, dataOut;
    bool failed = false;     // CHECK CONDITION with an error, or an ATA error
};

// The data buffer of one SG_IO request as the machine received it.
struct SentBuffer {
    const uint8_t* data;
    uint32_t length;
};

class SimServices : public ::testing::Test {
protected:
    // Loads the fleet (JSON drives array inside {"drives": [...]}) and installs it.
    void load(const std::string& drivesJson);
    void TearDown() override;

    ksim::SimMachine& sim() { return *sim_; }
    std::vector<Cmd> commands(const std::string& path) const;
    std::vector<std::string> names(const std::string& path) const;
    void clear(const std::string& path) { sim_->clearTrace(path); }
    int opens() const;
    int closes() const;
    // The drive's firmware revision as IDENTIFY now reports it, trimmed.
    static std::string firmwareOf(const char* path);
    // Every SG_IO request's buffer, in order, since load() or clearSentBuffers().
    std::vector<SentBuffer> sentBuffers() const;
    static void clearSentBuffers();

    // The support's log capture: everything logged since the last clearLog(), formatted.
    static std::string logText() { return ktest::logText(); }
    static void clearLog() { ktest::clearLog(); }
    static constexpr auto& capture = ktest::captureLog;

private:
    ksim::SimMachine* sim_ = nullptr;  // owned by the installed machine
};

// A private settings file for the lifetime of the object (KESTRUM_SETTINGS).
class SettingsFile {
public:
    explicit SettingsFile(const std::string& content);
    ~SettingsFile();

private:
    std::string path_;
};

// ATA IDENTIFY helpers for expected values.
uint16_t word(const uint8_t* id, int w);

}  // namespace sitest
