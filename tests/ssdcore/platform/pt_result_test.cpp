// The verdicts of completed pass-through requests: the SCSI rules (status, fixed and
// descriptor sense, the DOWNLOAD MICROCODE and FEh cases, BUSY, the ATA Status Return
// check) and the ATA rules, over synthetic and recorded sense.
#include "ssdcore/platform/pt_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_test_fixture.h"
#include "ssdcore/SSDStatus.h"

namespace {

using kplatform::ataCommandResult;
using kplatform::scsiCommandResult;
using kplatform::SgIoResult;

std::vector<uint8_t> area(const std::string& hex) {
    std::vector<uint8_t> s = ptest::bytes(hex);
    s.resize(32, 0);
    return s;
}

// ATA PASS-THROUGH(16) CDB with the given command and Features (7:0).
std::vector<uint8_t> pt16(uint8_t command, uint8_t feat = 0) {
    std::vector<uint8_t> c(16, 0);
    c[0] = 0x85;
    c[1] = 0x08;
    c[2] = 0x2E;
    c[4] = feat;
    c[9] = 0x99;  // LBA 39:32, not the command
    c[14] = command;
    return c;
}

const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 0x60, 0};

struct ScsiCase {
    const char* what;
    uint8_t status;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> cdb;
    int result;
    const char* line;  // a line that must be logged at level 0 ("" for none to check)
};

TEST(ScsiResult, Rules) {
    const std::string recoveredDesc = "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 00 00 00 40 ";
    const ScsiCase cases[] = {
        {"GOOD without sense", 0x00, area(""), kInquiry, STATUS_SUCCESS, ""},
        {"CONDITION MET counts as bad status", 0x04, area(""), kInquiry, STATUS_SCSI_BAD_STATUS, ""},
        {"RESERVATION CONFLICT", 0x18, area(""), kInquiry, STATUS_SCSI_BAD_STATUS, ""},
        {"fixed, sense key 0", 0x02, area("70 00 00 00 00 00 00 0a 00 00 00 00 00 00"), kInquiry, STATUS_SUCCESS,
         "Check condition! cmd 12(00), sense data:-\n"},
        {"fixed, sense key 0, DOWNLOAD MICROCODE", 0x02, area("70 00 00 00 00 00 00 0a 00 00 00 00 00 17"),
         pt16(0x92, 0x03), STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error(3). SK: 0, ASC: 0, ASCQ: 17\n"},
        {"fixed, sense key 0, FEh with Features 4", 0x02, area("70 00 00 00 00 00 00 0a 00 00 00 00 00 00"),
         pt16(0xFE, 0x04), STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error(2). SK: 0, ASC: 0, ASCQ: 0\n"},
        {"fixed, sense key 0, FEh with Features 5", 0x02, area("70 00 00 00 00 00 00 0a 00 00 00 00 00 00"),
         pt16(0xFE, 0x05), STATUS_SUCCESS, ""},
        {"fixed, 01/00/1Dh", 0x02, area("70 00 01 00 50 00 00 0a 00 00 00 00 00 1d"), pt16(0xEC), STATUS_SUCCESS,
         ""},
        {"fixed, 01/00/1Dh with Status ERR at the SAT offsets", 0x02,
         area("70 00 01 04 51 00 00 0a 00 00 00 00 00 1d"), pt16(0xEC), STATUS_ATA_ERROR,
         "ATA P/T I/O error, ata_op=0xec ata_status=0x51 ata_error=0x04\n"},
        {"fixed, 01/00/1Eh", 0x02, area("70 00 01 00 00 00 00 0a 00 00 00 00 00 1e"), kInquiry,
         STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error. SK: 1, ASC: 0, ASCQ: 1e\n"},
        {"fixed, MEDIUM ERROR", 0x02, area("70 00 03 00 00 00 00 0a 00 00 00 00 11 04"), pt16(0x25),
         STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error. SK: 3, ASC: 11, ASCQ: 4\n"},
        {"fixed, UNIT ATTENTION", 0x02, area("70 00 06 00 00 00 00 0a 00 00 00 00 29 00"), kInquiry,
         STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error. SK: 6, ASC: 29, ASCQ: 0\n"},
        {"descriptor, 01/00/1Dh, Status 50h", 0x02, area(recoveredDesc + "50"), pt16(0xEC), STATUS_SUCCESS, ""},
        {"descriptor, 01/00/1Dh, Status ERR", 0x02, area("72 01 00 1d 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 40 51"),
         pt16(0xB0, 0xD5), STATUS_ATA_ERROR, "ATA P/T I/O error, ata_op=0xb0 ata_status=0x51 ata_error=0x04\n"},
        {"descriptor, 01/00/1Dh, Status DRQ", 0x02, area(recoveredDesc + "58"), pt16(0xEC), STATUS_ATA_ERROR,
         "ATA P/T I/O error, ata_op=0xec ata_status=0x58 ata_error=0x00\n"},
        {"descriptor, sense key 0", 0x02, area("72 00 00 00 00 00 00 00"), kInquiry, STATUS_SUCCESS, ""},
        {"descriptor, sense key 0 with DOWNLOAD MICROCODE is not the fixed-format case", 0x02,
         area("72 00 00 00 00 00 00 00"), pt16(0x92, 0x03), STATUS_SUCCESS, ""},
        {"descriptor, ABORTED COMMAND", 0x02, area("72 0b 00 00 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 40 51"),
         pt16(0xFE), STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error. SK: b, ASC: 0, ASCQ: 0\n"},
        {"descriptor, ILLEGAL REQUEST", 0x02, area("72 05 24 00 00 00 00 00"), pt16(0xEF, 0x03),
         STATUS_SCSI_CHECK_CONDITION, "SCSI IO Error. SK: 5, ASC: 24, ASCQ: 0\n"},
        {"unexpected response code goes on to the ATA check", 0x02, area("7f 00 00 00"), kInquiry, STATUS_SUCCESS,
         "unexpected response code 7F\n"},
        {"CHECK CONDITION without sense", 0x02, area(""), kInquiry, STATUS_SUCCESS, "unexpected response code 00\n"},
        {"ATA PASS-THROUGH(12): the command is byte 9", 0x02, area(recoveredDesc + "51"),
         {0xA1, 0x08, 0x2E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, STATUS_ATA_ERROR,
         "ATA P/T I/O error, ata_op=0xec ata_status=0x51 ata_error=0x00\n"},
        // Fixed-format information bytes of another command are not an ATA Status.
        {"fixed, key 0, READ(10) with information", 0x02, area("f0 00 00 00 00 09 09 0a 00 00 00 00 00 00"),
         {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, STATUS_SUCCESS, ""},
    };
    for (const ScsiCase& c : cases) {
        ptest::clearLog();
        const int rc = scsiCommandResult(c.status, c.sense.data(), c.sense.size(), c.cdb.data(), c.cdb.size(),
                                         ptest::captureLog);
        EXPECT_EQ(rc, c.result) << c.what << "\n" << ptest::allLogged();
        if (*c.line) {
            EXPECT_TRUE(ptest::hasLine(0, c.line)) << c.what << "\n" << ptest::allLogged();
        }
    }
}

TEST(ScsiResult, BusyIsTracedOnly) {
    ptest::clearLog();
    const std::vector<uint8_t> s = area("");
    EXPECT_EQ(scsiCommandResult(0x08, s.data(), s.size(), kInquiry.data(), kInquiry.size(), ptest::captureLog),
              STATUS_SCSI_BAD_STATUS);
    ASSERT_EQ(ptest::logged().size(), 1u);
    EXPECT_EQ(ptest::logged()[0].level, 3);
    EXPECT_EQ(ptest::logged()[0].text, "SCSI: bad status: 0x8\n");
}

TEST(ScsiResult, CheckConditionDumpsTheSenseArea) {
    ptest::clearLog();
    const std::vector<uint8_t> s = ptest::loadRecorded("vendor_fe_abort").senseArea();
    const std::vector<uint8_t> cdb = pt16(0xFE, 0x04);
    EXPECT_EQ(scsiCommandResult(0x02, s.data(), s.size(), cdb.data(), cdb.size(), ptest::captureLog),
              STATUS_SCSI_CHECK_CONDITION);
    const std::vector<ptest::LoggedLine> want = {
        {0, "Check condition! cmd 85(FE), sense data:-\n"},
        {0, "70 00 0B 00 00 00 00 0A 04 41 00 01 00 00 00 00 \n"},
        {0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n"},
        {0, "\n"},
        {0, "SCSI IO Error. SK: b, ASC: 0, ASCQ: 0\n"},
    };
    ASSERT_EQ(ptest::logged().size(), want.size()) << ptest::allLogged();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(ptest::logged()[i].level, want[i].level);
        EXPECT_EQ(ptest::logged()[i].text, want[i].text);
    }
}

TEST(ScsiResult, RecordedKernelAnswers) {
    struct Rec {
        const char* name;
        int result;
    };
    // 6.1 answers a PIO Data-In success with ABORTED COMMAND: the SCSI rules reject it.
    const Rec cases[] = {{"scsi_identify", STATUS_SCSI_CHECK_CONDITION},
                         {"read_native_max_ext", STATUS_SUCCESS},
                         {"dsm_trim", STATUS_SUCCESS},
                         {"vendor_fe_abort", STATUS_SCSI_CHECK_CONDITION},
                         {"ata_pt_on_scsi_disk", STATUS_SCSI_CHECK_CONDITION},
                         {"inquiry", STATUS_SUCCESS}};
    for (const Rec& c : cases) {
        const ptest::RecordedExchange ex = ptest::loadRecorded(c.name);
        ASSERT_TRUE(ex.loaded) << c.name;
        const std::vector<uint8_t> s = ex.senseArea();
        EXPECT_EQ(scsiCommandResult(ex.result.status, s.data(), s.size(), ex.cdb.data(), ex.cdb.size(), nullptr),
                  c.result)
            << c.name;
    }
}

struct AtaCase {
    const char* what;
    SgIoResult res;
    std::vector<uint8_t> sense;
    int result;
    const char* line;
};

SgIoResult answer(uint8_t status, uint16_t host = 0, uint16_t driver = 0x08) {
    SgIoResult r;
    r.status = status;
    r.hostStatus = host;
    r.driverStatus = driver;
    return r;
}

TEST(AtaResult, Rules) {
    const AtaCase cases[] = {
        {"descriptor success", answer(0x02), area("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 00 00 00 00 00 40 50"),
         STATUS_SUCCESS, ""},
        {"descriptor ERR", answer(0x02), area("72 0b 00 00 00 00 00 0e 09 0c 00 04 00 01 00 00 00 00 00 00 40 51"),
         STATUS_ATA_ERROR, "ATA status: 0x51 error: 0x04\n"},
        {"descriptor DRQ without ERR is no ATA error", answer(0x02),
         area("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 00 00 00 00 00 40 58"), STATUS_SUCCESS, ""},
        {"fixed SAT success (6.6+, D_SENSE off)", answer(0x02), area("70 00 01 00 50 40 01 0a 00 00 00 00 00 1d"),
         STATUS_SUCCESS, ""},
        {"fixed SAT abort (6.11+)", answer(0x02), area("70 00 0b 04 41 40 01 0a 00 00 00 00 00 00"), STATUS_ATA_ERROR,
         "ATA status: 0x41 error: 0x04\n"},
        // PIO Data-In success with the PIO Setup status (DRQ): ABORTED COMMAND, no ERR.
        {"fixed SAT PIO Data-In, DRQ without ERR (6.11+)", answer(0x02),
         area("f0 00 0b 00 58 00 01 0a 00 00 00 00 00 00 00 00 00 00"), STATUS_SUCCESS, ""},
        {"fixed SAT PIO Data-In, DRQ without ERR, 47/00", answer(0x02),
         area("f0 00 0b 00 58 40 01 0a 00 00 00 00 47 00 00 00 00 00"), STATUS_SUCCESS, ""},
        // libata failed the command (time-out, HSM, bus error): error sense, no ERR.
        {"fixed 6.1 ABORTED with Status 50h", answer(0x02),
         area("70 00 0b 00 00 00 00 0a 00 50 00 01 00 00 00 00 00 00"), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: command failed without ATA error, status 0x50, SK: b, ASC: 0, ASCQ: 0\n"},
        {"fixed SAT ABORTED with Status 50h", answer(0x02),
         area("f0 00 0b 00 50 40 00 0a 00 00 00 00 00 00 00 00 00 00"), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: command failed without ATA error, status 0x50, SK: b, ASC: 0, ASCQ: 0\n"},
        {"fixed 6.1 BSY with DRQ: registers not valid", answer(0x02),
         area("70 00 0b 00 00 00 00 0a 00 d8 00 01 47 00 00 00 00 00"), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: command failed without ATA error, status 0xd8, SK: b, ASC: 47, ASCQ: 0\n"},
        {"descriptor HARDWARE ERROR, DF without ERR", answer(0x02),
         area("72 04 44 00 00 00 00 0e 09 0c 00 00 00 00 00 00 00 00 00 00 40 70"), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: command failed without ATA error, status 0x70, SK: 4, ASC: 44, ASCQ: 0\n"},
        {"fixed SAT RECOVERED 11/00 (CORR) is a success", answer(0x02),
         area("f0 00 01 00 54 40 01 0a 00 00 00 00 11 00 00 00 00 00"), STATUS_SUCCESS, ""},
        {"fixed 6.1 abort with IDNF", answer(0x02),
         area("70 00 05 00 00 00 00 0a 10 51 00 01 21 00 00 00 00 07"), STATUS_ATA_ERROR,
         "ATA status: 0x51 error: 0x10\n"},
        {"GOOD without sense: CK_COND ignored", answer(0x00, 0, 0), area(""), STATUS_SUCCESS, ""},
        {"BUSY", answer(0x08, 0, 0), area(""), STATUS_ATA_IOCTL_FAILED, "platform_do_ata_cmd: SCSI status 0x8\n"},
        {"host status DID_TIME_OUT", answer(0x00, 0x03, 0), area(""), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: transport error, host status 0x3, driver status 0x0\n"},
        {"driver status DRIVER_TIMEOUT", answer(0x02, 0, 0x06), area("72 01 00 1d"), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: transport error, host status 0x0, driver status 0x6\n"},
        {"DRIVER_SENSE with a suggestion bit is fine", answer(0x02, 0, 0x28),
         area("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 00 00 00 00 00 40 50"), STATUS_SUCCESS, ""},
        {"CHECK CONDITION without sense", answer(0x02), area(""), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: check condition without sense data (response code 00)\n"},
        {"fixed ABORTED, registers cannot be told", answer(0x02),
         area("70 00 0b 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00"), STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: ATA registers cannot be told from fixed-format sense, SK: b, ASC: 0, ASCQ: 0\n"},
        {"fixed 00/1Dh, registers cannot be told", answer(0x02),
         area("70 00 01 00 00 00 00 0a 00 00 00 00 00 1d 00 00 00 00"), STATUS_SUCCESS,
         "platform_do_ata_cmd: ATA registers cannot be told from fixed-format sense, SK: 1, ASC: 0, ASCQ: 1d\n"},
        {"descriptor ILLEGAL REQUEST 24/00", answer(0x02), area("72 05 24 00 00 00 00 00"), STATUS_ATA_INVALID_REQUEST,
         "platform_do_ata_cmd: command refused, SK: 5, ASC: 24, ASCQ: 0\n"},
    };
    for (const AtaCase& c : cases) {
        ptest::clearLog();
        const int rc =
            ataCommandResult(c.res, c.sense.data(), c.sense.size(), true, "platform_do_ata_cmd", ptest::captureLog);
        EXPECT_EQ(rc, c.result) << c.what << "\n" << ptest::allLogged();
        if (*c.line) {
            EXPECT_TRUE(ptest::hasLine(0, c.line)) << c.what << "\n" << ptest::allLogged();
        }
        if (rc == STATUS_SUCCESS) {
            EXPECT_FALSE(ptest::hasLineStartingWith("ATA status:")) << c.what;
        }
    }
}

// libata's DRQ answer stands for a success only after PIO Data-In; a DRQ left after a
// non-data or DMA command is a protocol failure.
TEST(AtaResult, DrqAnswerIsASuccessOnlyForPioDataIn) {
    const std::vector<uint8_t> sixOne = ptest::loadRecorded("identify").senseArea();
    const std::vector<uint8_t> sat = area("f0 00 0b 00 58 00 01 0a 00 00 00 00 00 00 00 00 00 00");
    for (const std::vector<uint8_t>& s : {sixOne, sat}) {
        ptest::clearLog();
        EXPECT_EQ(ataCommandResult(answer(0x02), s.data(), s.size(), true, "platform_do_ata_cmd", ptest::captureLog),
                  STATUS_SUCCESS);
        EXPECT_EQ(ataCommandResult(answer(0x02), s.data(), s.size(), false, "platform_do_ata_cmd", ptest::captureLog),
                  STATUS_ATA_IOCTL_FAILED);
        EXPECT_TRUE(ptest::hasLine(
            0, "platform_do_ata_cmd: command failed without ATA error, status 0x58, SK: b, ASC: 0, ASCQ: 0\n"))
            << ptest::allLogged();
    }
}

TEST(AtaResult, RecordedKernelAnswers) {
    struct Rec {
        const char* name;
        int result;
        const char* line;
    };
    const Rec cases[] = {
        {"identify", STATUS_SUCCESS, ""},
        {"smart_read_data", STATUS_SUCCESS, ""},
        {"smart_read_thresholds", STATUS_SUCCESS, ""},
        {"write_sectors", STATUS_SUCCESS, ""},
        {"dsm_trim", STATUS_SUCCESS, ""},
        {"read_native_max_ext", STATUS_SUCCESS, ""},
        {"vendor_fe_abort", STATUS_ATA_ERROR, "ATA status: 0x41 error: 0x04\n"},
        {"set_features_xfer_refused", STATUS_ATA_INVALID_REQUEST,
         "platform_do_ata_cmd: command refused, SK: 5, ASC: 24, ASCQ: 0\n"},
        {"ata_pt_on_scsi_disk", STATUS_ATA_IOCTL_FAILED,
         "platform_do_ata_cmd: command refused, SK: 5, ASC: 20, ASCQ: 0\n"},
    };
    for (const Rec& c : cases) {
        ptest::clearLog();
        const ptest::RecordedExchange ex = ptest::loadRecorded(c.name);
        ASSERT_TRUE(ex.loaded) << c.name;
        const std::vector<uint8_t> s = ex.senseArea();
        const bool pioIn = ex.cdb.size() > 1 && (ex.cdb[1] >> 1 & 0x0F) == 4;
        EXPECT_EQ(ataCommandResult(ex.result, s.data(), s.size(), pioIn, "platform_do_ata_cmd", ptest::captureLog),
                  c.result)
            << c.name << "\n" << ptest::allLogged();
        if (*c.line) {
            EXPECT_TRUE(ptest::hasLine(0, c.line)) << c.name << "\n" << ptest::allLogged();
        }
        // A refusal is not a layout question.
        EXPECT_FALSE(ptest::hasLineStartingWith("platform_do_ata_cmd: ATA registers cannot be told")) << c.name;
    }
}

}  // namespace
