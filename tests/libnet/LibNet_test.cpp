// Network client without a server: life cycle, options, error texts, and the
// model-to-product table with its lookup and the wildcard match.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "libnet/LibNet.h"
#include "libnet/LibNetInternal.h"
#include "libnet/LibNetProducts.h"
#include "tests/support/log_capture.h"

namespace {

using ktest::captureLog;
using ktest::logged;

class LibNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::clearLog();
        ASSERT_EQ(LibNet_init(captureLog), 0);
    }
    void TearDown() override { LibNet_cleanup(nullptr); }
    static const LibNetSettings& settings() { return *libnet_detail::settings(); }
};

TEST_F(LibNetTest, StartsWithTheDefaultsAndASecondInitChangesNothing) {
    EXPECT_TRUE(logged(3, "LibNet_init: curl_global_init return = 0 (Success)\n"));
    const LibNetSettings& s = settings();
    EXPECT_EQ(s.maxRedirects, 3);
    EXPECT_EQ(s.timeout, 300);
    EXPECT_EQ(s.connectTimeout, 15);
    EXPECT_STREQ(s.serverHost, LibNet_publicServerHost());
    EXPECT_EQ(s.userAgentPrefix, nullptr);
    // The OR of the three values is 0 only when each of them is 0.
    EXPECT_EQ(s.recurseFolders | s.listFolders | s.listHidden, 0);

    // Timeout is moved off its default of 300 first; if the second init reset the settings, the
    // last check would see 300 instead of 42.
    ASSERT_EQ(LibNet_setOption(nullptr, Timeout, 42), 0);
    EXPECT_EQ(LibNet_init(nullptr), 92);
    EXPECT_EQ(settings().timeout, 42);
}

TEST_F(LibNetTest, IntOptionsAreStored) {
    struct Case {
        int option;
        // A pointer to member lets one loop pair each option number with the field it has to land
        // in.
        int LibNetSettings::*field;
    };
    for (const Case& c : {Case{MaxRedirects, &LibNetSettings::maxRedirects}, Case{Timeout, &LibNetSettings::timeout},
                          Case{ConnectTimeout, &LibNetSettings::connectTimeout},
                          Case{RecurseFolders, &LibNetSettings::recurseFolders},
                          Case{ListFolders, &LibNetSettings::listFolders},
                          Case{ListHidden, &LibNetSettings::listHidden}}) {
        SCOPED_TRACE(c.option);
        // The value depends on the option number, so an option stored in another option's field
        // leaves its own field without the expected number.
        EXPECT_EQ(LibNet_setOption(nullptr, c.option, 1234 + c.option), 0);
        EXPECT_EQ(settings().*c.field, 1234 + c.option);
    }
}

TEST_F(LibNetTest, UnknownOptionsGive43AndAreLogged) {
    for (int option : {0, 8, 12, -1}) {
        SCOPED_TRACE(option);
        ktest::clearLog();
        EXPECT_EQ(LibNet_setOption(captureLog, option, 1), 43);
        EXPECT_TRUE(logged(0, "error 43: failed setting option\n"));
    }
}

TEST_F(LibNetTest, StringOptionsAreCopiedAndNullRestoresOrClears) {
    char host[] = "mirror.example:8080";
    ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, host), 0);
    host[0] = 'X';  // our copy is unaffected
    EXPECT_STREQ(settings().serverHost, "mirror.example:8080");
    ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, static_cast<const char*>(nullptr)), 0);
    EXPECT_STREQ(settings().serverHost, LibNet_publicServerHost());

    ASSERT_EQ(LibNet_setOption(nullptr, UserAgentPrefix, "abc"), 0);
    EXPECT_STREQ(settings().userAgentPrefix, "abc ");
    ASSERT_EQ(LibNet_setOption(nullptr, UserAgentPrefix, static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(settings().userAgentPrefix, nullptr);

    ktest::clearLog();
    ASSERT_EQ(LibNet_setOption(captureLog, Reserved4, "four"), 0);
    ASSERT_EQ(LibNet_setOption(captureLog, Reserved5, "five"), 0);
    EXPECT_STREQ(settings().reserved4, "four");
    EXPECT_STREQ(settings().reserved5, "five");
    EXPECT_TRUE(logged(3, "LibNet_setOption: unused option set: 4\n"));
    EXPECT_TRUE(logged(3, "LibNet_setOption: unused option set: 5\n"));
}

TEST_F(LibNetTest, MissingArgumentsGive43BeforeAnyTransfer) {
    uint8_t* data = nullptr;
    int length = 0;
    // The client is initialised here, so 43 stands for the argument alone. The three calls leave
    // out the address, the data pointer and the length pointer in turn.
    EXPECT_EQ(LibNet_getFile(nullptr, nullptr, &data, &length, nullptr, nullptr), 43);
    EXPECT_EQ(LibNet_getFile("http://127.0.0.1:9/", nullptr, nullptr, &length, nullptr, nullptr), 43);
    EXPECT_EQ(LibNet_getFile("http://127.0.0.1:9/", nullptr, &data, nullptr, nullptr, nullptr), 43);
    EXPECT_EQ(LibNet_getFileOnServerByPath(nullptr, nullptr, &data, &length, nullptr, nullptr), 43);
    FirmwareInfo info{};
    int count = 0;
    EXPECT_EQ(LibNet_getFirmwareFileListByFolder(&info, nullptr, &count, nullptr, nullptr, nullptr), 43);
}

// A plain TEST without the fixture, so no init has run when these calls are made.
TEST(LibNetUninitialisedTest, EverythingButInitGives91) {
    uint8_t* data = nullptr;
    int length = 0;
    char out[8];
    FirmwareQuery q{};
    // Name, folder and version are filled in and the output pointers are valid, so 91 cannot be
    // confused with the 43 given for missing arguments.
    std::strcpy(q.info.name, "n");
    std::strcpy(q.info.dir, "d");
    std::strcpy(q.info.ver, "v");
    FirmwareInfo* list = nullptr;
    int count = 0;
    EXPECT_EQ(LibNet_setOption(nullptr, Timeout, 1), 91);
    EXPECT_EQ(LibNet_getFile("http://127.0.0.1:9/", nullptr, &data, &length, nullptr, nullptr), 91);
    EXPECT_EQ(LibNet_getFileOnServerByPath("/x", nullptr, &data, &length, nullptr, nullptr), 91);
    EXPECT_EQ(LibNet_getToolMinVersion("pirok", out, sizeof out, nullptr, nullptr, nullptr), 91);
    EXPECT_EQ(LibNet_getFirmwareInfoX(&q, nullptr, nullptr, nullptr), 91);
    EXPECT_EQ(LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, nullptr), 91);
    EXPECT_EQ(LibNet_getFirmwareFile(&q.info, nullptr, &data, &length, nullptr, nullptr), 91);
    EXPECT_EQ(LibNet_getFirmwareFileListByFolder(&q.info, &list, &count, nullptr, nullptr, nullptr), 91);
    LibNet_cleanup(nullptr);  // nothing to release: no effect
    // The refused calls must leave both the outputs and the caller's query as they were.
    EXPECT_EQ(data, nullptr);
    EXPECT_STREQ(q.info.dir, "d");
}

TEST(LibNetErrorStringTest, UserMessages) {
    struct Case {
        int code;
        const char* text;
    };
    // Several codes share one text on purpose, such as 6 and 7. A null text marks a code that has
    // no user message, for which the function returns null and not an empty string.
    for (const Case& c : {Case{0, "Success"}, Case{5, "Could not resolve proxy server"},
                          Case{6, "Network connection error"}, Case{7, "Network connection error"},
                          Case{28, "Connection timed out"}, Case{37, "No additional updates available"},
                          Case{56, "No additional updates available"}, Case{78, "No additional updates available"},
                          Case{90, "No additional updates available"}, Case{67, "Access Denied"},
                          Case{18, nullptr}, Case{91, nullptr}, Case{-1, nullptr}}) {
        SCOPED_TRACE(c.code);
        if (c.text) {
            EXPECT_STREQ(LibNet_errorString(c.code), c.text);
        } else {
            EXPECT_EQ(LibNet_errorString(c.code), nullptr);
        }
    }
}

TEST(LibNetHostsTest, BuiltInHostsAreDistinctNames) {
    EXPECT_GT(std::strlen(LibNet_publicServerHost()), 0u);
    EXPECT_GT(std::strlen(LibNet_internalServerHost()), 0u);
    EXPECT_STRNE(LibNet_publicServerHost(), LibNet_internalServerHost());
}

TEST(ModelProductTableTest, HoldsItsRowsSortedAndWellFormed) {
    libnet_products::sortOnce();
    // Both counts are exact, so adding or removing a table row means changing them here, and the
    // 31 further down as well.
    ASSERT_EQ(libnet_products::keyCount(), 75u);
    ASSERT_EQ(libnet_products::productCount(), 31u);
    const ModelKey* keys = libnet_products::keys();
    // Products are collected by address, so keys that share a product record count once.
    std::set<const ProductRecord*> used;
    for (std::size_t i = 0; i < libnet_products::keyCount(); ++i) {
        SCOPED_TRACE(keys[i].key);
        ASSERT_NE(keys[i].product, nullptr);
        EXPECT_EQ(std::strchr(keys[i].key, ' '), nullptr);
        if (i > 0) {
            // Strictly less in strcmp order proves the sorting and rules out equal neighbours in
            // one check.
            EXPECT_LT(std::strcmp(keys[i - 1].key, keys[i].key), 0);  // sorted, no duplicates
        }
        used.insert(keys[i].product);
    }
    EXPECT_EQ(used.size(), 31u);  // every product has a key
    std::set<std::string> shortNames;
    for (std::size_t i = 0; i < libnet_products::productCount(); ++i) {
        const ProductRecord* p = libnet_products::product(i);
        SCOPED_TRACE(p->displayName);
        EXPECT_TRUE(std::string(p->category) == "consumer" || std::string(p->category) == "enterprise");
        // The insert reports false for a name already in the set, so this fails on a repeated
        // short name.
        EXPECT_TRUE(shortNames.insert(p->shortName).second);
        EXPECT_GT(std::strlen(p->shortName), 0u);
        // The cast matters because isupper is undefined for negative values, which a plain char
        // may hold.
        for (const char* c = p->shortName; *c; ++c) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*c)));
    }
}

TEST(ModelProductTableTest, LookupRule) {
    libnet_products::sortOnce();
    struct Case {
        const char* model;
        const char* shortName;  // null: nothing selected
    };
    // A model is accepted when it equals a key or is the beginning of the key that sorts next
    // after it. "KRV_SSD_Quill" therefore finds its product, while a whole key with "_X" added
    // finds nothing. The very first key is the exception: a mere beginning of it is not accepted.
    for (const Case& c : {
             Case{"KRV_SSD_Vireo_II_240GB", "vireo2"},        // whole model name
             Case{"KRV_VERIN_SAS_800GB", "verin"},
             Case{"VR1S800G", "verinvr1"},                    // the last key
             Case{"KRV_SSD_Quill", "quill"},                  // text leading the next key
             Case{"KRV_SSD_Vireo_II_240GB_X", nullptr},       // a key leading the text is not taken
             Case{"KRV_SSD_Ostrel_S1_64GB_", nullptr},
             Case{"KRV_SSD_Zephyr", nullptr},                 // between keys, leading none
             Case{"KRV_DRELK", nullptr},                      // leads only the first key
             Case{"ZZZ_UNKNOWN", nullptr},                    // after every key
             Case{"AAA", nullptr},                            // before every key
             Case{"", nullptr},
         }) {
        SCOPED_TRACE(c.model);
        const ProductRecord* p = libnet_products::lookup(c.model);
        if (c.shortName) {
            ASSERT_NE(p, nullptr);
            EXPECT_STREQ(p->shortName, c.shortName);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST(WildcardTest, MatchesTheWholeName) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A "?" takes exactly one character, a "*" takes none or more, and case counts. The last name
    // holds no b, so a matcher that retried every split between the stars would do a great deal of
    // work before it could answer false.
    for (const Case& c : {Case{"*", "", true}, Case{"*", "abc", true}, Case{"", "", true}, Case{"", "a", false},
                          Case{"a?c", "abc", true}, Case{"a?c", "ac", false}, Case{"*.bin", "fw.bin", true},
                          Case{"*.bin", "fw.bin.old", false}, Case{"fw_*_*.bin", "fw_a_b.bin", true},
                          Case{"FW*", "fw1", false}, Case{"a*b*c", "aXbYbZc", true}, Case{"a*b*c", "aXbYbZ", false},
                          Case{"**a", "bba", true}, Case{"exact", "exact", true}, Case{"exact", "exac", false},
                          Case{"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}}) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(LibNet_wildcardMatch(c.pattern, c.name), c.match);
    }
}

}  // namespace
