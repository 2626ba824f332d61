// Drive strings are bytes: a drive whose serial number, model or revision is not UTF-8
// is listed, shown and updated with valid JSON that keeps the exact bytes beside the
// text, and its state file brings the same bytes back in the next run.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

std::string hexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
}

const std::string kSerial = "KRV3SV\xff\xfe" "0008009";            // two bytes that begin no UTF-8 sequence
const std::string kModel = "KRV SSD Sarvenal \xe9" " 800GB";        // Latin-1, cut short as UTF-8
const std::string kRevision = "3R\xc0\xaf" "13";                    // an overlong form

// A second-generation Torrand image (table at 0x80, header at 0x200) carrying kRevision.
std::string torrand2Image() {
    std::string img(200 * 512, '\x11');
    const uint32_t magic = 0x926E543C, table = 0x80, stamp = 0x641FDA28, header = 0x200;
    std::memcpy(&img[0], &magic, 4);
    std::memcpy(&img[28], &table, 4);
    std::memcpy(&img[table], &stamp, 4);
    std::memcpy(&img[table + 4], &header, 4);
    std::memcpy(&img[header + 32], (kRevision + "  ").data(), 8);
    return img;
}

class DriveStrings : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(json::parse(R"([{"path": "/dev/sdc", "family": "Torrand2", "variant": 862079,
            "model": "KRV SSD Sarvenal E3 800GB", "serial": "KRV3SV0008009", "firmware": "3R12",
            "capacity": "800GB", "torrandConfig": "C3R10"}])"));
        // The drive's identity as a state file keeps bytes that are not text.
        const json state = {{"version", 1},
                            {"drives", {{"/dev/sdc", {{"serial", "?"}, {"serialHex", hexOf(kSerial)},
                                                      {"model", "?"}, {"modelHex", hexOf(kModel)}}}}}};
        std::ofstream(fleet_ + ".state.json") << state.dump();
    }

    json stateFile() const {
        std::ifstream in(fleet_ + ".state.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const json j = json::parse(text, nullptr, false);  // strict: the file must be UTF-8
        EXPECT_FALSE(j.is_discarded()) << text;
        return j.is_discarded() ? json::object() : j["drives"]["/dev/sdc"];
    }
};

TEST_F(DriveStrings, ListInfoIdentifyUpdateAndTheStateKeepTheBytes) {
    // list and info: the text with U+FFFD, and the bytes beside it.
    for (const auto& args : {std::vector<std::string>{"list", "--json"}, {"info", "/dev/sdc", "--json"}}) {
        SCOPED_TRACE(args[0]);
        const CliRun r = run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        const json doc = r.json();
        const json& d = args[0] == "list" ? doc["drives"][0] : doc["drive"];
        EXPECT_EQ(d["serial"], "KRV3SV\xef\xbf\xbd\xef\xbf\xbd" "0008009");
        EXPECT_EQ(d["serialHex"], hexOf(kSerial));
        EXPECT_EQ(d["model"], "KRV SSD Sarvenal \xef\xbf\xbd 800GB");
        EXPECT_EQ(d["modelHex"], hexOf(kModel));
        EXPECT_EQ(d["firmware"], "3R12");
        EXPECT_FALSE(d.contains("firmwareHex"));  // UTF-8 comes alone
    }
    const CliRun id = run({"identify", "/dev/sdc", "--json"});
    EXPECT_EQ(id.exit, 0) << id.err;
    EXPECT_FALSE(id.json()["lines"].empty());

    // An image whose revision is not UTF-8: the drive takes it, the state is written.
    const std::string image = dir_ + "/t2.bin";
    std::ofstream(image, std::ios::binary) << torrand2Image();
    CliRun r = run({"update", "/dev/sdc", "--raw", image, "--yes", "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json doc = r.json();
    EXPECT_EQ(doc["updated"], true);
    EXPECT_EQ(doc["imageRevisionHex"], hexOf(kRevision));
    EXPECT_EQ(doc["firmwareAfter"], "3R\xef\xbf\xbd\xef\xbf\xbd" "13");
    EXPECT_EQ(doc["firmwareAfterHex"], hexOf(kRevision));

    const json st = stateFile();
    EXPECT_EQ(st["firmwareHex"], hexOf(kRevision));
    EXPECT_EQ(st["serialHex"], hexOf(kSerial));

    // The next run reads the same bytes back.
    r = run({"info", "/dev/sdc", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    doc = r.json();
    EXPECT_EQ(doc["drive"]["firmwareHex"], hexOf(kRevision));
    EXPECT_EQ(doc["drive"]["serialHex"], hexOf(kSerial));
}

}  // namespace
