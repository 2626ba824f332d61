// Catalog queries against the update server: tools document, firmware information,
// firmware files and the encrypted folder listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libnet/LibNet.h"
#include "server/lib/Catalog.h"
#include "server_fixture.h"

namespace {

using LibNetToolsTest = ServerTest;

TEST_F(LibNetToolsTest, MinVersionIsReadFromTheToolElement) {
    // The other tool's minver comes first in the document, so a search that ignored the enclosing
    // element would return 9.9.
    dir_.write("firmware/tools.xml",
               "<?xml version=\"1.0\"?>\n<tools>\n <other><minver>9.9</minver></other>\n"
               " <pirok>\n  <name>x</name>\n  <minver>4.7.0</minver>\n </pirok>\n</tools>\n");
    char out[32] = "unchanged";
    EXPECT_EQ(LibNet_getToolMinVersion("pirok", out, sizeof out, nullptr, nullptr, testlog::capture), 0);
    EXPECT_STREQ(out, "4.7.0");
    EXPECT_EQ(lastRequest().target, "/firmware/tools.xml");
    EXPECT_TRUE(testlog::has(3, "LibNet_getToolInfo: generated url = " + url("/firmware/tools.xml") + "\n"));

    char small[4];
    EXPECT_EQ(LibNet_getToolInfo("pirok", "minver", small, sizeof small, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(small, "4.7");  // cut to outSize - 1
}

TEST_F(LibNetToolsTest, MissingElementsOrBrokenDocumentsGive90) {
    struct Case {
        const char* doc;
        const char* what;
    };
    // These documents arrive but hold no usable answer, which is 90; the file removed below gives
    // 78 and a null argument 43, so callers can tell the three apart.
    for (const Case& c : {Case{"<tools><pirok><maxver>1</maxver></pirok></tools>", "no minver"},
                          Case{"<tools><other><minver>1</minver></other></tools>", "no tool"},
                          Case{"<tools><pirok><minver></minver></pirok></tools>", "empty minver"},
                          Case{"<tools><x><pirok><minver>1</minver></pirok></x></tools>", "tool not a direct child"},
                          Case{"<tools><pirok><minver>1</minver></pirok>", "not well-formed"},
                          Case{"", "empty body"}}) {
        SCOPED_TRACE(c.what);
        dir_.write("firmware/tools.xml", c.doc);
        char out[32] = "unchanged";
        EXPECT_EQ(LibNet_getToolMinVersion("pirok", out, sizeof out, nullptr, nullptr, nullptr), 90);
    }
    std::remove((dir_.path() + "/firmware/tools.xml").c_str());
    char out[32];
    EXPECT_EQ(LibNet_getToolMinVersion("pirok", out, sizeof out, nullptr, nullptr, nullptr), 78);
    EXPECT_EQ(LibNet_getToolMinVersion(nullptr, out, sizeof out, nullptr, nullptr, nullptr), 43);
    EXPECT_EQ(LibNet_getToolInfo("pirok", nullptr, out, sizeof out, nullptr, nullptr, nullptr), 43);
}

class LibNetFirmwareInfoTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The four values are version, folder and the texts of is_d and is_i, where nullopt leaves
        // the element out of the answer. The targets differ in their flags: one sets only bit 1,
        // one carries "1" with a trailing space, one has neither and one sets both.
        kserver::Catalog c;
        c.add("CFG_SV300", {"SAFM02.3", "sv300_v23", std::string("0"), std::string("1")});
        c.add("CFG_FLAGS_ONE_SPACE", {"R2", "flags_a", std::string("1 "), std::nullopt});
        c.add("CFG_NO_FLAGS", {"R3", "flags_b", std::nullopt, std::nullopt});
        c.add("CFG_DESTRUCTIVE", {"R4", "flags_c", std::string("1"), std::string("1")});
        std::string error;
        ASSERT_TRUE(kserver::saveCatalog(dir_.path() + "/catalog.json", c, &error)) << error;
    }

    // The zeroed struct leaves info.dir and the flags empty; a test that needs them fills them in
    // afterwards.
    static FirmwareQuery query(const char* name, const char* ver, const char* model = "", const char* serial = "") {
        FirmwareQuery q{};
        std::snprintf(q.info.name, sizeof q.info.name, "%s", name);
        std::snprintf(q.info.ver, sizeof q.info.ver, "%s", ver);
        std::snprintf(q.model, sizeof q.model, "%s", model);
        std::snprintf(q.serial, sizeof q.serial, "%s", serial);
        return q;
    }
};

TEST_F(LibNetFirmwareInfoTest, LatestAnswerFillsVersionFolderAndFlags) {
    FirmwareQuery q = query("CFG_SV300", "SAFM01.1");
    q.info.flags = kFirmwareFlagDestructive;
    ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, testlog::capture), 0);
    EXPECT_STREQ(q.info.ver, "SAFM02.3");
    EXPECT_STREQ(q.info.dir, "sv300_v23");
    EXPECT_EQ(q.info.flags, kFirmwareFlagIntermediate);  // is_d "0" cleared bit 0, is_i "1" set bit 1
    // The request carries the version the caller had, SAFM01.1; ver is overwritten only by the
    // answer.
    EXPECT_EQ(lastRequest().query, "d=latest&f=CFG_SV300&v=SAFM01.1");
}

TEST_F(LibNetFirmwareInfoTest, FlagsFollowTheExactTextOne) {
    struct Case {
        const char* target;
        uint8_t before;
        uint8_t after;
    };
    // The starting values are picked so that a wrong rule would show: bit 7 of 0x83 must survive
    // although no element speaks of it, and from 0x00 both bits have to be set by the answer.
    for (const Case& c : {Case{"CFG_FLAGS_ONE_SPACE", 0x03, 0x02},  // "1 " clears bit 0, no is_i keeps bit 1
                          Case{"CFG_NO_FLAGS", 0x83, 0x83},         // absent elements leave the bits
                          Case{"CFG_DESTRUCTIVE", 0x00, 0x03}}) {
        SCOPED_TRACE(c.target);
        FirmwareQuery q = query(c.target, "R1");
        q.info.flags = c.before;
        ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(q.info.flags, c.after);
    }
}

TEST_F(LibNetFirmwareInfoTest, ModelAndSerialParametersAsTheQueryHasThem) {
    struct Case {
        const char* model;
        const char* serial;
        const char* tail;  // query after d, f and v
    };
    // An empty field adds no parameter, but a model brings c and n along, empty when the table has
    // no match. In the model a space becomes an underscore and a + becomes %2B, while a space in
    // the serial becomes %20. A table key at the front of a longer model is no match.
    for (const Case& c : {
             Case{"", "", ""},
             Case{"", "50026B72 0A3F", "&s=50026B72%200A3F"},
             Case{"KRV SSD Vireo II 240GB", "", "&c=consumer&n=vireo2&m=KRV_SSD_Vireo_II_240GB"},
             Case{"KRV VERIN SAS 800GB", "AB/1", "&c=enterprise&n=verin&m=KRV_VERIN_SAS_800GB&s=AB%2F1"},
             Case{"KRV SSD Quill 256GB X", "", "&c=&n=&m=KRV_SSD_Quill_256GB_X"},  // a key leads it
             Case{"OTHER DISK+1", "", "&c=&n=&m=OTHER_DISK%2B1"},             // no table match
         }) {
        SCOPED_TRACE(c.model);
        FirmwareQuery q = query("CFG_SV300", "SAFM01.1", c.model, c.serial);
        ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(lastRequest().query, std::string("d=latest&f=CFG_SV300&v=SAFM01.1") + c.tail);
    }
}

// The maker's drives of the demo fleet, as their IDENTIFY model reads (trimmed),
// with the category and short name the server must be told.
TEST_F(LibNetFirmwareInfoTest, EachMakerModelOfTheDemoFleetSendsItsCategoryAndShortName) {
    struct Expect {
        const char* category;
        const char* shortName;
    };
    const std::map<std::string, Expect> expected = {
        {"KRV SSD Vireo II 240GB", {"consumer", "vireo2"}},
        {"KRV SSD Vireo 120GB", {"consumer", "vireo"}},
        {"KRV SSD Ostrel S1 64GB", {"consumer", "ostrels1"}},
        {"KRV SSD Ostrel S1 128GB", {"consumer", "ostrels1"}},
        {"KRV SSD Ostrel II A", {"consumer", "ostrel2a"}},  // the simulator's model for a drive without one
        {"KRV SSD Sarvenal E3 800GB", {"enterprise", "sarvenale3"}},
        {"KRV SSD Quill 256GB", {"consumer", "quill"}},
        {"KRV SSD Quill III 512GB", {"consumer", "quill3"}},
        {"KRV PCIe Quessa 480GB", {"consumer", "quessa"}},
        {"KRV VERIN SAS 800GB", {"enterprise", "verin"}},
        {"KRV SSD Quill IV 1TB", {"consumer", "quill4"}},
    };
    std::ifstream in(std::string(KESTRUM_SOURCE_DIR) + "/demo/fleet.json");
    const nlohmann::json fleet = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(fleet.is_discarded());
    std::set<std::string> models = {"KRV SSD Ostrel II A"};
    // rfind with position 0 is a prefix test; drives of other makers, and those without a model,
    // are left out.
    for (const auto& d : fleet["drives"])
        if (d.contains("model") && d["model"].get<std::string>().rfind("KRV", 0) == 0)
            models.insert(d["model"].get<std::string>());
    // Together with the lookup in the loop this makes the two sets equal: the lookup finds fleet
    // models missing from the table, the count finds table entries that left the fleet. Drives
    // sharing a model count once in the set.
    ASSERT_EQ(models.size(), expected.size());
    for (const std::string& model : models) {
        SCOPED_TRACE(model);
        auto e = expected.find(model);
        ASSERT_NE(e, expected.end()) << "a fleet model this test does not know";
        FirmwareQuery q = query("CFG_SV300", "SAFM01.1", model.c_str());
        ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
        std::string m = model;
        std::replace(m.begin(), m.end(), ' ', '_');
        EXPECT_EQ(lastRequest().query, std::string("d=latest&f=CFG_SV300&v=SAFM01.1&c=") + e->second.category +
                                           "&n=" + e->second.shortName + "&m=" + m);
    }
}

TEST_F(LibNetFirmwareInfoTest, NameFolderAndVersionAreSentUnescaped) {
    // The service reads these as they are; a '+' stays a '+'.
    FirmwareQuery q = query("CFG+X", "1.0+b");
    // With a folder given, LibNet_getFirmwareInfoX() sends it as d, where the other call sends
    // latest. In the model parameter a + becomes %2B; in f and v it must not.
    std::snprintf(q.info.dir, sizeof q.info.dir, "%s", "sv300_v23");
    EXPECT_EQ(LibNet_getFirmwareInfoX(&q, nullptr, nullptr, testlog::capture), 78);  // unknown target: 404
    EXPECT_EQ(lastRequest().query, "d=sv300_v23&f=CFG+X&v=1.0+b");
    EXPECT_TRUE(testlog::has(3, "LibNet_getFirmwareInfoX: generated url = " +
                                    url("/firmware/fum.php?d=sv300_v23&f=CFG+X&v=1.0+b") + "\n"));
}

TEST_F(LibNetFirmwareInfoTest, AnswersWithoutVersionOrFolderGive90) {
    FirmwareQuery q = query("CFG_SV300", "OLD");
    server_->setFault("/firmware/fum.php", fault("body:<fwinfo><ver>NEW</ver></fwinfo>"));
    EXPECT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 90);
    EXPECT_STREQ(q.info.ver, "NEW");  // ver is taken before dir is looked for

    // In turn: no version, an empty one, a root element that is never closed, and text that is no
    // XML at all.
    for (const char* body : {"<fwinfo><dir>d</dir></fwinfo>", "<fwinfo><ver></ver><dir>d</dir></fwinfo>",
                             "<fwinfo><ver>1</ver><dir>d</dir>", "not xml"}) {
        SCOPED_TRACE(body);
        server_->setFault("/firmware/fum.php", fault(std::string("body:") + body));
        FirmwareQuery r = query("CFG_SV300", "OLD");
        EXPECT_EQ(LibNet_getLatestFirmwareInfoX(&r, nullptr, nullptr, nullptr), 90);
    }
}

TEST_F(LibNetFirmwareInfoTest, ArgumentChecks) {
    FirmwareQuery noVer = query("CFG_SV300", "");
    EXPECT_EQ(LibNet_getLatestFirmwareInfoX(&noVer, nullptr, nullptr, nullptr), 43);
    // The same query suits the latest call, which asks for no folder; only
    // LibNet_getFirmwareInfoX() needs info.dir filled.
    FirmwareQuery noDir = query("CFG_SV300", "v");
    EXPECT_EQ(LibNet_getFirmwareInfoX(&noDir, nullptr, nullptr, nullptr), 43);
    FirmwareQuery noName = query("", "v");
    EXPECT_EQ(LibNet_getLatestFirmwareInfoX(&noName, nullptr, nullptr, nullptr), 43);
    EXPECT_EQ(LibNet_getLatestFirmwareInfoX(nullptr, nullptr, nullptr, nullptr), 43);
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibNetFirmwareInfoTest, FirmwareFileComesFromTheAnsweredFolder) {
    const std::string image(70000, '\x5a');
    dir_.write("firmware/sv300_v23/CFG_SV300", image);
    FirmwareQuery q = query("CFG_SV300", "SAFM01.1");
    // This call fills q.info.dir, and the file call builds its path from that folder and the name,
    // so the order cannot be swapped.
    ASSERT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 0);
    uint8_t* data = nullptr;
    int length = 0;
    ASSERT_EQ(LibNet_getFirmwareFile(&q.info, nullptr, &data, &length, nullptr, testlog::capture), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length)), image);
    // The buffer passes to the caller, who releases it with free(), here before data is handed to
    // the next call.
    std::free(data);
    EXPECT_EQ(lastRequest().target, "/firmware/sv300_v23/CFG_SV300");
    EXPECT_EQ(LibNet_getFirmwareFile(nullptr, nullptr, &data, &length, nullptr, nullptr), 43);
}

class LibNetListingTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Each file is here for a rule: two match fw_*.bin, one has another suffix, one is hidden,
        // and two lie one and two folders down.
        dir_.write("firmware/rel/fw_a.bin", "a");
        dir_.write("firmware/rel/fw_b.bin", "b");
        dir_.write("firmware/rel/notes.txt", "n");
        dir_.write("firmware/rel/.fw_hidden.bin", "h");
        dir_.write("firmware/rel/sub/fw_c.bin", "c");
        dir_.write("firmware/rel/sub/deeper/fw_d.bin", "d");
    }

    // Names of the listing of rel with pattern, sorted; rc receives the result.
    std::vector<std::string> list(const char* folder, const char* pattern, int* rc,
                                  std::vector<FirmwareInfo>* infos = nullptr) {
        FirmwareInfo info{};
        std::snprintf(info.dir, sizeof info.dir, "%s", folder);
        std::snprintf(info.name, sizeof info.name, "%s", pattern);
        std::snprintf(info.ver, sizeof info.ver, "%s", "V1");
        // Null and 0 let a failed call pass through the rest: no names, and free() of a null
        // pointer does nothing.
        FirmwareInfo* items = nullptr;
        int count = 0;
        *rc = LibNet_getFirmwareFileListByFolder(&info, &items, &count, nullptr, nullptr, testlog::capture);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            // The text packs name, kind and folder into one comparable value: a folder reads
            // sub/@rel, a file below it fw_c.bin@rel/sub. The flags are compared as a whole, so an
            // entry with further flags would not get the slash.
            names.push_back(std::string(items[i].name) + (items[i].flags == kFirmwareFlagFolder ? "/" : "") + "@" +
                            items[i].dir);
            if (infos) infos->push_back(items[i]);
        }
        // One free() releases the whole array; the entries put in infos are copies and outlast it.
        std::free(items);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LibNetListingTest, FilesMatchingThePatternAreListedAndDotFilesOnlyOnRequest) {
    int rc = -1;
    EXPECT_EQ(list("rel", "fw_*.bin", &rc), (std::vector<std::string>{"fw_a.bin@rel", "fw_b.bin@rel"}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lastRequest().query, "d=rel");
    // The listing transfer sends no User-Agent of ours.
    EXPECT_EQ(lastRequest().header("User-Agent"), "");

    ASSERT_EQ(LibNet_setOption(nullptr, ListHidden, 1), 0);
    // The pattern * now matches the dot file, yet the folder sub stays out: folders have an option
    // of their own.
    EXPECT_EQ(list("rel", "*", &rc),
              (std::vector<std::string>{".fw_hidden.bin@rel", "fw_a.bin@rel", "fw_b.bin@rel", "notes.txt@rel"}));

    std::vector<FirmwareInfo> infos;
    list("rel", "fw_a.bin", &rc, &infos);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_STREQ(infos[0].ver, "V1");  // a copy of the request with the entry's name
    EXPECT_EQ(infos[0].flags, 0);
}

TEST_F(LibNetListingTest, FoldersAreListedAndDescendedIntoOnRequest) {
    int rc = -1;
    ASSERT_EQ(LibNet_setOption(nullptr, ListFolders, 1), 0);
    // sub is listed although it does not match fw_?.bin: the pattern applies to files, not to
    // folders.
    EXPECT_EQ(list("rel", "fw_?.bin", &rc),
              (std::vector<std::string>{"fw_a.bin@rel", "fw_b.bin@rel", "sub/@rel"}));
    // Switched off again so that the folders are followed but not listed.
    ASSERT_EQ(LibNet_setOption(nullptr, ListFolders, 0), 0);
    ASSERT_EQ(LibNet_setOption(nullptr, RecurseFolders, 1), 0);
    server_->clearRequests();
    EXPECT_EQ(list("rel", "fw_?.bin", &rc), (std::vector<std::string>{"fw_a.bin@rel", "fw_b.bin@rel",
                                                                       "fw_c.bin@rel/sub", "fw_d.bin@rel/sub/deeper"}));
    EXPECT_EQ(rc, 0);
    std::vector<std::string> queries;
    for (const auto& r : requests()) queries.push_back(r.query);
    // A folder is asked for before the ones below it, and the path grows with each step from the
    // folder first given.
    EXPECT_EQ(queries, (std::vector<std::string>{"d=rel", "d=rel/sub", "d=rel/sub/deeper"}));
}

TEST_F(LibNetListingTest, AFolderListedInsideItselfIsFollowedOnlyToTheDepthBound) {
    // The link makes sub/again the same folder as sub, so every level shows again/ and deeper/
    // once more.
    ASSERT_EQ(symlink(".", (dir_.path() + "/firmware/rel/sub/again").c_str()), 0);
    ASSERT_EQ(LibNet_setOption(nullptr, RecurseFolders, 1), 0);
    server_->clearRequests();
    int rc = -1;
    std::vector<std::string> names = list("rel/sub", "fw_c.bin", &rc);
    EXPECT_EQ(rc, 0);
    // With the bound at 16, fw_c.bin turns up in the first folder and in each of the 16 again/
    // levels below it: 17 names.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kLibNetMaxFolderDepth + 1));
    // One request for the first folder and two for each of the 16 levels below: 33.
    EXPECT_EQ(requests().size(), static_cast<std::size_t>(2 * kLibNetMaxFolderDepth + 1));  // again/ and deeper/
    EXPECT_NE(testlog::joined().find("nested deeper than 16 folders, not listed"), std::string::npos);
}

TEST_F(LibNetListingTest, AServerWhoseFoldersNameFoldersAgainMakesABoundedNumberOfRequests) {
    ASSERT_EQ(LibNet_setOption(nullptr, RecurseFolders, 1), 0);
    struct Case {
        const char* listing;  // every folder's answer
        std::size_t requests;
        bool bound;  // the level-1 line of the request bound
    };
    // The same folder named twice is asked for once: one request per depth. Two or
    // three distinct folders per level would be 2^17 or 3^17 requests without the bound.
    for (const Case& c : {Case{"listing:-fw.bin\\nda\\nda\\n", kLibNetMaxFolderDepth + 1, false},
                          Case{"listing:-fw.bin\\nda\\ndb\\n", kLibNetMaxListingRequests, true},
                          Case{"listing:-fw.bin\\nda\\ndb\\ndc\\n", kLibNetMaxListingRequests, true}}) {
        SCOPED_TRACE(c.listing);
        server_->setFault("/firmware/flood.php", fault(c.listing));
        server_->clearRequests();
        // Log lines gather across the cases, so they are cleared or an earlier bound line would be
        // counted again.
        testlog::clear();
        int rc = -1;
        // Every answer holds one fw.bin, so the names counted equal the folders listed: 17 in the
        // first case, 4096 where the bound stops it. The result stays 0 in both, so a cut listing
        // is told only by the log.
        EXPECT_EQ(list("rel", "fw.bin", &rc).size(), c.requests);  // one file per folder listed
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(requests().size(), c.requests);
        const std::string boundLine = "LibNet_getFirmwareFileListByFolder: 4096 listing requests made, further "
                                      "folders not listed\n";
        int boundLines = 0;
        // Counts only level-1 lines with exactly this text; the bound is to be logged once, not
        // once for each folder passed over.
        for (const auto& l : testlog::lines()) boundLines += l.level == 1 && l.text == boundLine;
        EXPECT_EQ(boundLines, c.bound ? 1 : 0);
    }
}

TEST_F(LibNetListingTest, LinesAreCutAtNewlinesWithCarriageReturnsDroppedAndOddLinesSkipped) {
    // Of these lines only two count. A lone -, a lone x, the type letter q and the empty line are
    // skipped, and fw_4.bin is missing from the result because no newline ends its line.
    server_->setFault("/firmware/flood.php",
                      fault("listing:-fw_1.bin\\r\\n-\\nx\\nqfw_2.bin\\n\\n-fw_3.bin\\n-fw_4.bin"));
    int rc = -1;
    EXPECT_EQ(list("rel", "fw_*", &rc), (std::vector<std::string>{"fw_1.bin@rel", "fw_3.bin@rel"}));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(testlog::has(3, "-fw_1.bin\n"));
}

TEST_F(LibNetListingTest, ShortBodiesHttpErrorsAndUnknownFoldersGive78) {
    int rc = -1;
    server_->setFault("/firmware/flood.php", fault("body:0123456789abcdef"));  // IV only
    EXPECT_TRUE(list("rel", "*", &rc).empty());
    EXPECT_EQ(rc, 78);
    EXPECT_TRUE(testlog::has(0, "network error: 78\n"));
    // Without this the faulted answer would also serve the requests below, and they would give 78
    // for the wrong reason.
    server_->clearFaults();
    EXPECT_TRUE(list("missing", "*", &rc).empty());
    EXPECT_EQ(rc, 78);
    // A parent folder, a path that climbs out by way of an existing folder, and an absolute path;
    // the client cannot tell them from an unknown folder.
    for (const char* escape : {"..", "rel/../..", "/etc"}) {
        SCOPED_TRACE(escape);
        EXPECT_TRUE(list(escape, "*", &rc).empty());
        EXPECT_EQ(rc, 78);
    }
}

TEST_F(LibNetListingTest, AnEmptyFolderIsAnEmptyListNotAnError) {
    dir_.mkdirs("firmware/empty");
    int rc = -1;
    EXPECT_TRUE(list("empty", "*", &rc).empty());
    // The names alone cannot tell this case from a missing folder, which also gives none; rc does,
    // 0 here against 78 there.
    EXPECT_EQ(rc, 0);
}

}  // namespace
