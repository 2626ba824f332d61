// platform_dev_open/close and the ATA and SCSI pass-through over a scripted machine:
// what is sent, which status comes back, what reaches the caller's buffers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform_test_fixture.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform.h"

namespace {

using kplatform::DataDir;

class PassThrough : public ::testing::Test {
protected:
    void SetUp() override {
        m = &ptest::installFakeMachine();
        ASSERT_EQ(platform_dev_open("/dev/sda", &dev, ptest::captureLog), STATUS_SUCCESS);
        ptest::clearLog();
    }
    void TearDown() override {
        delete dev;  // the cell only: the fake has no descriptors to leak
        ptest::uninstallMachine();
    }

    // The machine answers like libata does (tests/fixtures/sata-vm).
    void answerRecorded(const char* name) {
        const ptest::RecordedExchange ex = ptest::loadRecorded(name);
        ASSERT_TRUE(ex.loaded) << name;
        m->answer = ex.result;
        m->senseToWrite = ex.sense;
    }

    int ata(int direction, atf tf, uint8_t* buf, uint32_t len, int dma = 0) {
        return platform_do_ata_cmd(dev, direction, dma, 0, &tf, buf, len, 10, ptest::captureLog);
    }
    int ataDirect(int direction, atf tf, uint8_t* buf, uint32_t len, int dma = 0) {
        return platform_do_ata_cmd_direct(dev, direction, dma, 0, &tf, buf, len, 10, ptest::captureLog);
    }

    static atf cmd(uint8_t command, uint8_t count = 1) {
        atf tf{};
        tf.command = command;
        tf.lob.count = count;
        return tf;
    }

    ptest::FakeMachine* m = nullptr;
    PlatformDevice* dev = nullptr;
};

TEST_F(PassThrough, AtaReadCopiesDataOnSuccess) {
    answerRecorded("identify");
    m->dataToWrite.assign(512, 0x5A);
    std::vector<uint8_t> buf(512, 0xA5);
    EXPECT_EQ(ata(PLATFORM_DIR_READ, cmd(0xEC), buf.data(), 512), STATUS_SUCCESS) << ptest::allLogged();
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0x5A));

    ASSERT_EQ(m->sent.size(), 1u);
    const ptest::SentRequest& s = m->sent[0];
    EXPECT_EQ(s.handle, dev->handle);
    EXPECT_EQ(s.cdb, ptest::bytes("85 08 2e 00 00 00 01 00 00 00 00 00 00 00 ec 00"));
    EXPECT_EQ(s.dir, DataDir::FromDevice);
    EXPECT_EQ(s.dataLen, 512u);
    EXPECT_NE(s.dataAddr, reinterpret_cast<uintptr_t>(buf.data()));  // staged in a block of our own
    EXPECT_EQ(s.senseMax, 32u);
    EXPECT_EQ(s.timeoutMs, 10000u);
    EXPECT_TRUE(ptest::hasLine(3, "platform_do_ata_cmd: Issuing IOCTL command\n"));
    EXPECT_TRUE(ptest::hasLine(3, "platform_do_ata_cmd: IOCTL returned ok.\n"));
    EXPECT_TRUE(ptest::hasLineStartingWith("Entering platform_do_ata_cmd("));
}

TEST_F(PassThrough, FailedReadsLeaveTheBufferZero) {
    struct Failure {
        const char* what;
        int sgErrno;
        const char* recorded;
        int result;
    };
    const Failure failures[] = {
        {"aborted by the disk", 0, "vendor_fe_abort", STATUS_ATA_ERROR},
        {"refused by libata", 0, "set_features_xfer_refused", STATUS_ATA_INVALID_REQUEST},
        {"ioctl refused", EIO, "vendor_fe_abort", STATUS_ATA_IOCTL_FAILED},
    };
    for (const Failure& f : failures) {
        answerRecorded(f.recorded);
        m->sgErrno = f.sgErrno;
        m->dataToWrite.assign(512, 0x5A);  // what a device may have moved before failing
        for (bool direct : {false, true}) {
            std::vector<uint8_t> buf(512, 0xA5);
            const int rc = direct ? ataDirect(PLATFORM_DIR_READ, cmd(0xFE), buf.data(), 512)
                                  : ata(PLATFORM_DIR_READ, cmd(0xFE), buf.data(), 512);
            EXPECT_EQ(rc, f.result) << f.what << (direct ? " (direct)" : "");
            EXPECT_EQ(buf, std::vector<uint8_t>(512, 0)) << f.what << (direct ? " (direct)" : "");
        }
    }
}

TEST_F(PassThrough, AtaErrorLogsStatusAndError) {
    answerRecorded("vendor_fe_abort");
    uint8_t buf[512];
    EXPECT_EQ(ata(PLATFORM_DIR_READ, cmd(0xFE), buf, sizeof buf), STATUS_ATA_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "ATA status: 0x41 error: 0x04\n")) << ptest::allLogged();
}

TEST_F(PassThrough, RefusedIoctlStatuses) {
    struct Case {
        int err;
        uint8_t command;
        int result;
        const char* line;  // nullptr: no IOCTL-ATA line
        const char* directLine;
    };
    const Case cases[] = {
        {EINVAL, 0xEC, STATUS_ATA_INVALID_REQUEST, "IOCTL-ATA Error: 22\n", "IOCTL-ATA direct Error: 22\n"},
        {EIO, 0xEC, STATUS_ATA_IOCTL_FAILED, "IOCTL-ATA Error: 5\n", "IOCTL-ATA direct Error: 5\n"},
        {ENOTTY, 0xEC, STATUS_ATA_IOCTL_FAILED, "IOCTL-ATA Error: 25\n", "IOCTL-ATA direct Error: 25\n"},
        // SECURITY SET PASSWORD: silent in the buffered form on the newer systems.
        {EINVAL, 0xF1, STATUS_ATA_INVALID_REQUEST, nullptr, "IOCTL-ATA direct Error: 22\n"},
        {EPERM, 0xF1, STATUS_ATA_IOCTL_FAILED, nullptr, "IOCTL-ATA direct Error: 1\n"},
    };
    for (const Case& c : cases) {
        m->sgErrno = c.err;
        uint8_t buf[512] = {};
        ptest::clearLog();
        EXPECT_EQ(ata(PLATFORM_DIR_WRITE, cmd(c.command), buf, sizeof buf), c.result);
        if (c.line) {
            EXPECT_TRUE(ptest::hasLine(0, c.line)) << ptest::allLogged();
        } else {
            EXPECT_FALSE(ptest::hasLineStartingWith("IOCTL-ATA Error")) << ptest::allLogged();
            EXPECT_TRUE(ptest::hasLine(3, "_isWin8orHigher: OS Version: 6.1.0\n")) << ptest::allLogged();
        }
        EXPECT_FALSE(ptest::hasLineStartingWith("platform_do_ata_cmd: IOCTL returned ok"));
        ptest::clearLog();
        EXPECT_EQ(ataDirect(PLATFORM_DIR_WRITE, cmd(c.command), buf, sizeof buf), c.result);
        EXPECT_TRUE(ptest::hasLine(0, c.directLine)) << ptest::allLogged();
    }
}

TEST_F(PassThrough, InvalidArguments) {
    atf tf = cmd(0xEC);
    uint8_t buf[512];
    EXPECT_EQ(platform_do_ata_cmd(nullptr, 0, 0, 0, &tf, buf, 512, 10, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(ptest::hasLine(0, "platform_do_ata_cmd: null device pointer or no taskfile\n"));
    EXPECT_EQ(platform_do_ata_cmd(dev, 0, 0, 0, nullptr, buf, 512, 10, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(platform_do_ata_cmd_direct(dev, 0, 0, 0, nullptr, buf, 512, 10, ptest::captureLog),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(ptest::hasLine(0, "platform_do_ata_cmd_direct: null device pointer or no taskfile\n"));
    PlatformDevice closed{-1, {}};
    ptest::clearLog();
    EXPECT_EQ(platform_do_ata_cmd(&closed, 0, 0, 0, &tf, buf, 512, 10, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(platform_do_ata_cmd_direct(&closed, 0, 0, 0, &tf, buf, 512, 10, ptest::captureLog),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ptest::logged().size(), 4u);  // two entry lines, two "Open device failed"
    EXPECT_TRUE(ptest::hasLine(0, "Open device failed\n"));
    EXPECT_EQ(ata(PLATFORM_DIR_READ, cmd(0xEC), nullptr, 0xFFFFFFFFu), STATUS_ATA_INVALID_REQUEST);
    EXPECT_TRUE(m->sent.empty());
}

TEST_F(PassThrough, ZeroLengthSendsNoData) {
    answerRecorded("read_native_max_ext");
    uint8_t buf[16];
    std::memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(ata(PLATFORM_DIR_READ, cmd(0x27, 0), buf, 0), STATUS_SUCCESS);
    EXPECT_EQ(ataDirect(PLATFORM_DIR_WRITE, cmd(0xE7, 0), buf, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(m->sent.size(), 2u);
    for (const ptest::SentRequest& s : m->sent) {
        EXPECT_EQ(s.dir, DataDir::None);
        EXPECT_EQ(s.dataLen, 0u);
        EXPECT_EQ(s.cdb[1] >> 1, 3);      // non-data, even with the dma flag
        EXPECT_EQ(s.cdb[2] & 0x07, 0);  // no BYT_BLOK, no T_LENGTH
    }
    EXPECT_EQ(buf[0], 0xA5);
}

TEST_F(PassThrough, OddLengthsArePaddedToWholeBlocks) {
    answerRecorded("write_sectors");
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    for (bool direct : {false, true}) {
        m->sent.clear();
        EXPECT_EQ(direct ? ataDirect(PLATFORM_DIR_WRITE, cmd(0x30), data.data(), 100)
                         : ata(PLATFORM_DIR_WRITE, cmd(0x30), data.data(), 100),
                  STATUS_SUCCESS);
        ASSERT_EQ(m->sent.size(), 1u);
        const ptest::SentRequest& s = m->sent[0];
        EXPECT_EQ(s.dir, DataDir::ToDevice);
        EXPECT_EQ(s.dataLen, 512u);
        ASSERT_EQ(s.dataAtSend.size(), 512u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), s.dataAtSend.begin()));
        EXPECT_TRUE(std::all_of(s.dataAtSend.begin() + 100, s.dataAtSend.end(), [](uint8_t b) { return b == 0; }));
    }

    // A read hands back only the bytes asked for.
    answerRecorded("identify");
    m->dataToWrite.assign(512, 0x77);
    std::vector<uint8_t> buf(200, 0xA5);
    for (bool direct : {false, true}) {
        std::fill(buf.begin(), buf.end(), 0xA5);
        EXPECT_EQ(direct ? ataDirect(PLATFORM_DIR_READ, cmd(0xEC), buf.data(), 100)
                         : ata(PLATFORM_DIR_READ, cmd(0xEC), buf.data(), 100),
                  STATUS_SUCCESS);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 100, [](uint8_t b) { return b == 0x77; }));
        EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](uint8_t b) { return b == 0xA5; }));
    }
}

TEST_F(PassThrough, WholeBlockWritesGoInPlaceDirectReadsAreStagedAligned) {
    answerRecorded("dsm_trim");
    std::vector<uint8_t> ranges(1024, 0);
    ranges[6] = 8;
    atf tf = cmd(0x06, 2);
    tf.lob.feat = 1;
    tf.is48bit = 1;
    tf.device = 0x40;
    EXPECT_EQ(ataDirect(PLATFORM_DIR_WRITE, tf, ranges.data(), 1024, 1), STATUS_SUCCESS);
    ASSERT_EQ(m->sent.size(), 1u);
    const ptest::SentRequest& s = m->sent[0];
    // No copy of the caller's data: a firmware image goes down as it lies.
    EXPECT_EQ(s.dataAddr, reinterpret_cast<uintptr_t>(ranges.data()));
    EXPECT_EQ(s.dataAtSend, ranges);
    m->sent.clear();
    EXPECT_EQ(ata(PLATFORM_DIR_WRITE, tf, ranges.data(), 1024, 1), STATUS_SUCCESS);
    ASSERT_EQ(m->sent.size(), 1u);
    EXPECT_EQ(m->sent[0].dataAddr, reinterpret_cast<uintptr_t>(ranges.data()));
    m->sent.clear();
    m->answer = kplatform::SgIoResult{};  // GOOD
    m->senseToWrite.clear();
    const uint8_t writeBuffer[10] = {0x3B, 0x07, 0x0A, 0, 0, 0, 0, 0x04, 0, 0};
    EXPECT_EQ(platform_do_scsi_cmd(dev, writeBuffer, 10, PLATFORM_DIR_WRITE, ranges.data(), 1024, nullptr, 20,
                                   ptest::captureLog),
              STATUS_SUCCESS);
    ASSERT_EQ(m->sent.size(), 1u);
    EXPECT_EQ(m->sent[0].dataAddr, reinterpret_cast<uintptr_t>(ranges.data()));
    EXPECT_EQ(m->sent[0].dataAtSend, ranges);
    ptest::clearLog();
    m->sent.clear();
    answerRecorded("dsm_trim");
    EXPECT_EQ(ataDirect(PLATFORM_DIR_WRITE, tf, ranges.data(), 1024, 1), STATUS_SUCCESS);
    EXPECT_EQ(s.cdb, ptest::bytes("85 0d 26 00 01 00 02 00 00 00 00 00 00 40 06 00"));
    EXPECT_FALSE(ptest::hasLineStartingWith("platform_do_ata_cmd: IOCTL returned ok"));
    EXPECT_TRUE(ptest::hasLineStartingWith("Entering platform_do_ata_cmd_direct("));

    // A read is staged zeroed: the caller's old bytes never reach the device.
    answerRecorded("identify");
    std::vector<uint8_t> buf(512, 0xA5);
    m->sent.clear();
    EXPECT_EQ(ataDirect(PLATFORM_DIR_READ, cmd(0xEC), buf.data(), 512), STATUS_SUCCESS);
    ASSERT_EQ(m->sent.size(), 1u);
    EXPECT_EQ(m->sent[0].dataAddr % (16 * 1024), 0u);
    EXPECT_EQ(m->sent[0].dataAtSend, std::vector<uint8_t>(512, 0));
}

TEST_F(PassThrough, TransportErrorsGive7) {
    m->answer.status = 0x00;
    m->answer.hostStatus = 0x01;  // DID_NO_CONNECT
    uint8_t buf[512];
    EXPECT_EQ(ata(PLATFORM_DIR_READ, cmd(0xEC), buf, sizeof buf), STATUS_ATA_IOCTL_FAILED);
    EXPECT_EQ(ataDirect(PLATFORM_DIR_READ, cmd(0xEC), buf, sizeof buf), STATUS_ATA_IOCTL_FAILED);
    EXPECT_TRUE(ptest::hasLine(0, "platform_do_ata_cmd_direct: transport error, host status 0x1, driver status 0x0\n"));
}

TEST_F(PassThrough, ScsiDataDirections) {
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 96, 0};
    uint8_t buf[96];
    struct Case {
        int direction;
        uint8_t* buf;
        uint32_t len;
        DataDir dir;
        uint32_t dataLen;
    };
    const Case cases[] = {
        {PLATFORM_DIR_READ, buf, 96, DataDir::FromDevice, 96},
        {PLATFORM_DIR_WRITE, buf, 96, DataDir::ToDevice, 96},
        {PLATFORM_DIR_READ, nullptr, 96, DataDir::None, 0},  // a length without a buffer moves nothing
        {PLATFORM_DIR_WRITE, buf, 0, DataDir::None, 0},
    };
    for (const Case& c : cases) {
        m->sent.clear();
        std::memset(buf, 0x3C, sizeof buf);
        EXPECT_EQ(platform_do_scsi_cmd(dev, inquiry, 6, c.direction, c.buf, c.len, nullptr, 30, ptest::captureLog),
                  STATUS_SUCCESS);
        ASSERT_EQ(m->sent.size(), 1u);
        EXPECT_EQ(m->sent[0].cdb, std::vector<uint8_t>(inquiry, inquiry + 6));
        EXPECT_EQ(m->sent[0].dir, c.dir);
        EXPECT_EQ(m->sent[0].dataLen, c.dataLen);
        EXPECT_EQ(m->sent[0].timeoutMs, 30000u);
        if (c.dir == DataDir::ToDevice) {
            EXPECT_EQ(m->sent[0].dataAtSend, std::vector<uint8_t>(96, 0x3C));
        }
    }
}

TEST_F(PassThrough, ScsiSenseAndDataReachTheCallerOnlyOnSuccess) {
    const uint8_t cdb[16] = {0x85, 0x07, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x27, 0};
    uint8_t sense[32];
    std::memset(sense, 0xA5, sizeof sense);
    answerRecorded("read_native_max_ext");
    EXPECT_EQ(platform_do_scsi_cmd(dev, cdb, 16, PLATFORM_DIR_READ, nullptr, 0, sense, 10, ptest::captureLog),
              STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(sense, sense + 32), ptest::loadRecorded("read_native_max_ext").senseArea());
    EXPECT_TRUE(ptest::hasLine(3, "Copy sense buffer\n"));
    EXPECT_TRUE(ptest::hasLine(3, "Free & exit\n"));

    std::memset(sense, 0xA5, sizeof sense);
    std::vector<uint8_t> buf(512, 0xA5);
    m->dataToWrite.assign(512, 0x5A);
    answerRecorded("scsi_identify");  // 6.1's ABORTED COMMAND for PIO Data-In
    EXPECT_EQ(platform_do_scsi_cmd(dev, cdb, 16, PLATFORM_DIR_READ, buf.data(), 512, sense, 10, ptest::captureLog),
              STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(std::vector<uint8_t>(sense, sense + 32), std::vector<uint8_t>(32, 0xA5));
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
}

TEST_F(PassThrough, ScsiRefusalsAndTransportErrorsGive1) {
    const uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
    m->sgErrno = EIO;
    EXPECT_EQ(platform_do_scsi_cmd(dev, tur, 6, PLATFORM_DIR_READ, nullptr, 0, nullptr, 10, ptest::captureLog),
              STATUS_IOCTL_FAILED);
    EXPECT_TRUE(ptest::hasLine(0, "Ioctl error code: 5, bytes returned: 0\n"));
    m->sgErrno = 0;
    m->answer.driverStatus = 0x06;  // DRIVER_TIMEOUT
    EXPECT_EQ(platform_do_scsi_cmd(dev, tur, 6, PLATFORM_DIR_READ, nullptr, 0, nullptr, 10, ptest::captureLog),
              STATUS_IOCTL_FAILED);
    m->answer.driverStatus = 0x08;  // DRIVER_SENSE alone is no error
    m->answer.status = 0x08;        // BUSY
    EXPECT_EQ(platform_do_scsi_cmd(dev, tur, 6, PLATFORM_DIR_READ, nullptr, 0, nullptr, 10, ptest::captureLog),
              STATUS_SCSI_BAD_STATUS);
}

TEST_F(PassThrough, ScsiInvalidArguments) {
    const uint8_t cdb[32] = {0x12};
    struct Case {
        PlatformDevice* d;
        const uint8_t* cdb;
        uint32_t len;
    };
    const Case cases[] = {{nullptr, cdb, 6}, {dev, nullptr, 6}, {dev, cdb, 0}, {dev, cdb, 256}, {dev, cdb, 17}};
    for (const Case& c : cases) {
        ptest::clearLog();
        EXPECT_EQ(platform_do_scsi_cmd(c.d, c.cdb, c.len, 0, nullptr, 0, nullptr, 10, ptest::captureLog),
                  STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(ptest::hasLineStartingWith("You called platform_do_scsi_cmd(")) << ptest::allLogged();
    }
    PlatformDevice closed{-1, {}};
    EXPECT_EQ(platform_do_scsi_cmd(&closed, cdb, 6, 0, nullptr, 0, nullptr, 10, ptest::captureLog),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(ptest::hasLine(0, "Get device handle failed\n"));
    EXPECT_TRUE(m->sent.empty());
}

TEST(DeviceOpen, OpenAndCloseStatuses) {
    ptest::FakeMachine& m = ptest::installFakeMachine();
    PlatformDevice* dev = nullptr;
    m.openErrno = ENOENT;
    EXPECT_EQ(platform_dev_open("/dev/sdz", &dev, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(dev, nullptr);
    EXPECT_TRUE(ptest::hasLine(2, "Opening device /dev/sdz\n"));
    EXPECT_TRUE(ptest::hasLine(0, "Error opening /dev/sdz.\n"));
    EXPECT_TRUE(ptest::hasLine(0, "Error code: 2\n"));
    EXPECT_EQ(platform_dev_open(nullptr, &dev, ptest::captureLog), STATUS_IO_ERROR);

    m.openErrno = 0;
    ASSERT_EQ(platform_dev_open("/dev/sda", &dev, ptest::captureLog), STATUS_SUCCESS);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->handle, 7);
    EXPECT_STREQ(dev->path, "/dev/sda");
    EXPECT_EQ(platform_dev_close(dev, ptest::captureLog), STATUS_SUCCESS);
    EXPECT_EQ(m.closed, std::vector<int>{7});

    // A failed close keeps the cell but it no longer names the descriptor.
    ASSERT_EQ(platform_dev_open("/dev/sda", &dev, ptest::captureLog), STATUS_SUCCESS);
    m.closeErrno = EIO;
    ptest::clearLog();
    EXPECT_EQ(platform_dev_close(dev, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "Close failed\n"));
    EXPECT_EQ(dev->handle, -1);
    uint8_t buf[512];
    atf tf{};
    EXPECT_EQ(platform_do_ata_cmd(dev, 0, 0, 0, &tf, buf, 512, 10, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(platform_dev_close(dev, ptest::captureLog), STATUS_SUCCESS);  // releases the cell
    EXPECT_EQ(m.closed.size(), 2u);
    EXPECT_EQ(platform_dev_close(nullptr, ptest::captureLog), STATUS_IO_ERROR);
    ptest::uninstallMachine();
}

TEST(DeviceOpen, Win8OrHigherLogsTheKernelVersion) {
    ptest::FakeMachine& m = ptest::installFakeMachine();
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-59-amd64", "_isWin8orHigher: OS Version: 6.1.0\n"},
        {"6.11.2-arch1-1", "_isWin8orHigher: OS Version: 6.11.2\n"},
        {"5.4", "_isWin8orHigher: OS Version: 5.4.0\n"},
        {"simulated", "_isWin8orHigher: OS Version: 0.0.0\n"},
    };
    for (const auto& [release, line] : cases) {
        m.release = release;
        ptest::clearLog();
        EXPECT_EQ(_isWin8orHigher(ptest::captureLog), 1);
        EXPECT_TRUE(ptest::hasLine(3, line)) << ptest::allLogged();
    }
    EXPECT_EQ(_isWin8orHigher(nullptr), 1);
    ptest::uninstallMachine();
}

}  // namespace
