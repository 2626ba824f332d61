// The simulator's default SATA transport against what a real kernel answered: every
// request recorded in tests/fixtures/sata-vm (Linux 6.1 with QEMU's AHCI and
// virtio-scsi disks) is sent to a simulated drive of the same kind, and the status
// fields and sense bytes must match byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

struct Recording {
    std::string name;
    std::vector<uint8_t> cdb;
    int err = -1;
    unsigned status = 0, host = 0, driver = 0, senseLen = 0;
    int resid = 0;
    std::vector<uint8_t> sense;
};

std::vector<uint8_t> hexBytes(std::istringstream& in) {
    std::vector<uint8_t> v;
    std::string b;
    while (in >> b) v.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return v;
}

Recording load(const std::filesystem::path& p) {
    Recording r;
    r.name = p.filename().string();
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "cdb") r.cdb = hexBytes(ls);
        if (key == "sense") r.sense = hexBytes(ls);
        if (key == "result") {
            std::sscanf(line.c_str(), "result errno=%d status=%x host=%x driver=%x sb_len_wr=%u resid=%d", &r.err,
                        &r.status, &r.host, &r.driver, &r.senseLen, &r.resid);
        }
    }
    return r;
}

// The data phase the recorded request had, from its CDB (SAT-3 T_DIR, T_LENGTH,
// BYT_BLOK and Count; INQUIRY's allocation length).
void dataPhase(const std::vector<uint8_t>& cdb, DataDir* dir, uint32_t* len) {
    *dir = DataDir::None;
    *len = 0;
    if (cdb[0] == 0x12) {
        *dir = DataDir::FromDevice;
        *len = static_cast<uint32_t>(cdb[3] << 8 | cdb[4]);
    } else if (cdb[0] == 0x85 && (cdb[2] & 0x03) == 2) {
        *dir = (cdb[2] & 0x08) ? DataDir::FromDevice : DataDir::ToDevice;
        const uint32_t count = cdb[6] | ((cdb[1] & 1) ? cdb[5] << 8 : 0);
        *len = count * 512;
    }
}

TEST(SimFixtures, DefaultSataTransportMatchesTheRecordedKernelSense) {
    const std::filesystem::path dir = std::filesystem::path(KESTRUM_SOURCE_DIR) / "tests/fixtures/sata-vm";
    // QEMU's disks as simulated drives: a 32 MiB SATA disk of another maker (no vendor
    // commands) and a virtio-scsi disk.
    auto m = fleet(R"({"drives": [
      {"path": "/dev/sda", "family": "other", "capacity": "32MiB", "microcode": false},
      {"path": "/dev/sdb", "bus": "scsi", "capacity": "32MiB", "bridge": {"vendor": "QEMU"}}]})");
    size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".txt") continue;
        const Recording rec = load(entry.path());
        SCOPED_TRACE(rec.name);
        ASSERT_FALSE(rec.cdb.empty());
        const bool scsiDisk = rec.name == "inquiry.txt" || rec.name == "ata_pt_on_scsi_disk.txt";
        DataDir d;
        uint32_t len;
        dataPhase(rec.cdb, &d, &len);
        const Reply r = send(*m, scsiDisk ? "/dev/sdb" : "/dev/sda", rec.cdb.data(), rec.cdb.size(), d, len,
                             std::vector<uint8_t>(d == DataDir::ToDevice ? len : 0));
        EXPECT_EQ(r.err, rec.err);
        EXPECT_EQ(r.res.status, rec.status);
        EXPECT_EQ(r.res.hostStatus, rec.host);
        EXPECT_EQ(r.res.driverStatus, rec.driver);
        EXPECT_EQ(r.res.senseLen, rec.senseLen);
        EXPECT_EQ(r.res.resid, rec.resid);
        EXPECT_EQ(r.sense, rec.sense);
        ++compared;
    }
    EXPECT_GE(compared, 10u);
}

}  // namespace
