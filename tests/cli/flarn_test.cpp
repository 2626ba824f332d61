// The boot medium's updater (kestrum-cli started as flarn) on drives it must not place:
// each is the only drive with its serial number and the package's only entry would do
// for any drive, so an updater that fell back on a plain DOWNLOAD MICROCODE would send
// it (and another maker's drive here would take it).
#include <unistd.h>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";

class Flarn : public CliTest {};

TEST_F(Flarn, RefusesADriveItCannotPlaceBeforeSendingAnything) {
    if (access(kCatalog.c_str(), X_OK) != 0) GTEST_SKIP() << "the content tool is not built";
    writeFleet(json::array({
        {{"path", "/dev/sda"}, {"family", "other"}, {"serial", "OM5000A771"}, {"microcode", true}},
        // KRV drives: vendor data this tool cannot read, and a controller family it does
        // not know.
        {{"path", "/dev/sdb"}, {"family", "QX3"}, {"serial", "KRVQ40010241"},
         {"vendorData", {{"version", 5}, {"components", json::array({{{"type", 1}, {"family", 6}, {"data", {2}}}})}}}},
        {{"path", "/dev/sdc"}, {"family", "QX3"}, {"serial", "KRVQ40010242"},
         {"vendorData", {{"version", 1}, {"components", json::array({{{"type", 1}, {"family", 9}}})}}}},
    }));
    const std::string image = dir_ + "/fw.bin", pkg = dir_ + "/FW.pkg";
    ASSERT_EQ(runTool({kCatalog, "image", "qx2", "Q2.11", "262144", image}), 0);
    ASSERT_EQ(runTool({kCatalog, "package", image, "ANY", pkg}), 0);

    struct Case {
        const char* device;
        const char* serial;
        const char* line;
    } cases[] = {
        {"/dev/sda", "OM5000A771", "/dev/sda (serial number OM5000A771) is not a KRV drive: its firmware is not updated."},
        {"/dev/sdb", "KRVQ40010241",
         "/dev/sdb (serial number KRVQ40010241) is a KRV drive of a controller family this updater does not know"},
        {"/dev/sdc", "KRVQ40010242",
         "/dev/sdc (serial number KRVQ40010242) is a KRV drive of a controller family this updater does not know"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const CliRun r = run({"-fwupd", "-pkg", pkg, "-serial", c.serial, "-v", "-v", "-v"}, "flarn");
        EXPECT_EQ(r.exit, 4) << r.out << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // Nothing went towards the drive: the trace-level log shows no download, and not
        // even the package was read.
        EXPECT_NE(r.err.find("Entering "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Microcode"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Reading the update"), std::string::npos) << r.out;
    }
}

}  // namespace
