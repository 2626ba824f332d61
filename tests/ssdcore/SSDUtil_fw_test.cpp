// The image checksum (RFC 1071 over little-endian words), byte search and the 16-bit
// swap of second-generation SandForce revisions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ssdcore/SFUtil.h"
#include "ssdcore/SSDUtil.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(Checksum16, KnownValues) {
    // RFC 1071 4.1's example, read as little-endian words: the sum 0xF2DD, its complement 0x0D22.
    const uint8_t rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(SSDUtil::checksum16(rfc, sizeof rfc), 0x0D22);
    // A final odd byte is a word with high byte 0: 0x0201 + 0x0003.
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(SSDUtil::checksum16(odd, sizeof odd), 0xFDFB);
    // 0x80 as the odd byte is 0x0080, not sign-extended.
    const uint8_t high[] = {0x80};
    EXPECT_EQ(SSDUtil::checksum16(high, 1), 0xFF7F);
    EXPECT_EQ(SSDUtil::checksum16(rfc, 0), 0xFFFF);
}

TEST(Checksum16, EveryCarryIsFoldedOverMegabytes) {
    // 2 MiB of 0xFF sum to far more than 32 bits hold; folded, the sum is 0xFFFF.
    const std::vector<uint8_t> ones(2u << 20, 0xFF);
    EXPECT_EQ(SSDUtil::checksum16(ones.data(), ones.size()), 0x0000);
    // Appending the checksum of any data makes the checksum of the whole 0 (RFC 1071's
    // check of a received block).
    std::mt19937 rng(7);
    for (size_t n : {size_t{2}, size_t{4096}, size_t{(3u << 20) + 10}}) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const uint16_t c = SSDUtil::checksum16(data.data(), data.size());
        data.push_back(static_cast<uint8_t>(c));
        data.push_back(static_cast<uint8_t>(c >> 8));
        EXPECT_EQ(SSDUtil::checksum16(data.data(), data.size()), 0) << n;
    }
}

TEST(FindBytes, OffsetsAndMisses) {
    const auto data = bytesOf("xxVELLORAN QUESSELyyVELLORAN QUESSEL");
    const auto mark = bytesOf("VELLORAN QUESSEL");
    struct Case {
        std::string data, pattern;
        uint64_t want;
    } cases[] = {
        {"abcabd", "abd", 3},     {"abcabd", "abc", 0},     {"abcabd", "d", 5},
        {"abcabd", "abe", FINDBYTES_NONE},                  {"ab", "abc", FINDBYTES_NONE},
        {"aab", "ab", 1},         {"", "a", FINDBYTES_NONE}, {"abc", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data + "/" + c.pattern);
        const auto d = bytesOf(c.data), p = bytesOf(c.pattern);
        EXPECT_EQ(SSDUtil::findBytes(d.data(), static_cast<uint32_t>(d.size()), p.data(), p.size()), c.want);
    }
    EXPECT_EQ(SSDUtil::findBytes(data.data(), static_cast<uint32_t>(data.size()), mark.data(), mark.size()), 2u);
    // Only the given length is searched.
    EXPECT_EQ(SSDUtil::findBytes(data.data() + 3, static_cast<uint32_t>(data.size() - 3), mark.data(), mark.size()),
              17u);
    EXPECT_EQ(SSDUtil::findBytes(data.data(), 17, mark.data(), mark.size()), FINDBYTES_NONE);
}

TEST(Swap16, SwapsOneValueInPlace) {
    uint8_t b[4] = {'.', '2', '6', '0'};
    SFUtil::swap16(b + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), ".620");
}
