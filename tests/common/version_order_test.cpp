// Version part order: integers keep their order by value, and the whole order over
// mixed parts is consistent, so that sorting versions and comparing two of them agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/version_order.h"

namespace {

const std::vector<std::string> kNumbers = {"0", "-0", "+0", "007", "7", "+7", "-7", "-12", "12", "123456789012", ""};
const std::vector<std::string> kMixed = {"3R12", "3r12", "3R13", "3R9", "E00001F3", "E00001F4", "e00001f4", "E1F",
                                         "SAFM01", "SAFM010", "x", "X1", "1x", "-1x", "-", "+", "a-5", "\xff",
                                         "\x80\x01", "1.2", "01a", "1a", "2", "-3"};

int sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(VersionOrder, IntegersCompareByValue) {
    for (const auto& a : kNumbers)
        for (const auto& b : kNumbers) {
            SCOPED_TRACE("'" + a + "' / '" + b + "'");
            EXPECT_EQ(kver::comparePart(a, b), sign(std::strtoll(a.c_str(), nullptr, 10) - std::strtoll(b.c_str(), nullptr, 10)));
        }
}

TEST(VersionOrder, OrderIsConsistentOverAllParts) {
    std::vector<std::string> all = kMixed;
    all.insert(all.end(), kNumbers.begin(), kNumbers.end());
    for (const auto& a : all)
        for (const auto& b : all) {
            SCOPED_TRACE("'" + a + "' / '" + b + "'");
            const int ab = kver::comparePart(a, b);
            EXPECT_EQ(ab, -kver::comparePart(b, a));
            for (const auto& c : all) {
                const int bc = kver::comparePart(b, c), ac = kver::comparePart(a, c);
                if (ab <= 0 && bc <= 0) {
                    EXPECT_LE(ac, 0) << "'" << c << "'";
                }
                if (ab == 0 && bc == 0) {
                    EXPECT_EQ(ac, 0) << "'" << c << "'";
                }
            }
        }
}

}  // namespace
