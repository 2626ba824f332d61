// UTF-8 checks on drive strings and the JSON members that carry them: ill-formed input
// becomes valid text with U+FFFD per maximal subpart, and the bytes come back exactly.
#include <gtest/gtest.h>

#include <string>

#include "common/json_bytes.h"
#include "common/utf8.h"

namespace {

const std::string R = "\xef\xbf\xbd";  // U+FFFD

TEST(Utf8, IllFormedSequencesAreReplacedPerMaximalSubpart) {
    struct Case {
        std::string in;
        bool valid;
        std::string replaced;
    };
    const Case cases[] = {
        {"", true, ""},
        {"KRV-0123", true, "KRV-0123"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
        {"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},          // U+10FFFF, the last code point
        {"A\xff" "B", false, "A" + R + "B"},
        {"\x80\xbf", false, R + R},                              // lone continuation bytes
        {"\xc0\xaf", false, R + R},                              // overlong '/'
        {"\xe0\x80\xaf", false, R + R + R},                      // overlong, three bytes
        {"\xed\xa0\x80", false, R + R + R},                      // a surrogate
        {"\xf4\x90\x80\x80", false, R + R + R + R},              // past U+10FFFF
        {"\xe2\x82" "A", false, R + "A"},                        // cut short: one U+FFFD
        {"\xf0\x9f\x92", false, R},                              // cut short at the end
        {"\xc3", false, R},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kutf8::hex(c.in));
        EXPECT_EQ(kutf8::valid(c.in), c.valid);
        EXPECT_EQ(kutf8::replaced(c.in), c.replaced);
        EXPECT_TRUE(kutf8::valid(kutf8::replaced(c.in)));
        std::string back;
        ASSERT_TRUE(kutf8::fromHex(kutf8::hex(c.in), &back));
        EXPECT_EQ(back, c.in);
    }
    std::string out = "kept";
    for (const char* bad : {"abc", "0g", "zz"}) {
        EXPECT_FALSE(kutf8::fromHex(bad, &out)) << bad;
        EXPECT_EQ(out, "kept");
    }
}

TEST(JsonBytes, MembersRoundTripThroughAStrictDump) {
    for (const std::string& bytes : {std::string("3R13"), std::string("3R\xc0\xaf" "13"), std::string("\xff\xfe")}) {
        SCOPED_TRACE(kutf8::hex(bytes));
        nlohmann::json j = {{"firmwareHex", "stale"}};
        kjson::putBytes(j, "firmware", bytes);
        EXPECT_EQ(j.contains("firmwareHex"), !kutf8::valid(bytes));
        const nlohmann::json back = nlohmann::json::parse(j.dump());  // a strict dump throws on bad UTF-8
        std::string got;
        ASSERT_TRUE(kjson::getBytes(back, "firmware", &got));
        EXPECT_EQ(got, bytes);
    }
    std::string got = "kept";
    EXPECT_FALSE(kjson::getBytes(nlohmann::json::object(), "firmware", &got));
    EXPECT_FALSE(kjson::getBytes(nlohmann::json{{"firmware", 7}}, "firmware", &got));
    EXPECT_EQ(got, "kept");
    // A malformed hex member falls back to the text.
    EXPECT_TRUE(kjson::getBytes(nlohmann::json{{"firmware", "1.0"}, {"firmwareHex", "xyz"}}, "firmware", &got));
    EXPECT_EQ(got, "1.0");
}

}  // namespace
