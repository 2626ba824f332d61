// The question and notice table: every identifier has its row, the version questions
// show both versions trimmed, and the names front ends print are distinct.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ops/questions.h"

namespace {

TEST(Questions, EveryIdentifierHasItsTextsAndADistinctName) {
    std::set<std::string> names;
    for (int i = 0; i <= static_cast<int>(kops::Question::OlderContent); ++i) {
        const auto q = static_cast<kops::Question>(i);
        const kops::MessageText m = kops::questionText(q);
        SCOPED_TRACE(kops::questionName(q));
        EXPECT_FALSE(m.title.empty());
        EXPECT_FALSE(m.text.empty());
        EXPECT_FALSE(m.informative.empty());
        EXPECT_TRUE(names.insert(kops::questionName(q)).second);
    }
    for (int i = 0; i <= static_cast<int>(kops::Notice::ErasePrimaryDrive); ++i) {
        const auto n = static_cast<kops::Notice>(i);
        SCOPED_TRACE(kops::noticeName(n));
        EXPECT_FALSE(kops::noticeText(n).text.empty());
        EXPECT_TRUE(names.insert(kops::noticeName(n)).second);
    }
}

TEST(Questions, TextsAreTheBoxesOfTheFlows) {
    struct Case {
        kops::Asked asked;
        const char* title;
        const char* text;
        const char* informative;
    };
    for (const Case& c : {
             Case{{kops::Question::Downgrade, " 1.3.2", "1.3.1 "}, "Downgrade firmware",
                  "The firmware will be downgraded from current version 1.3.2 to version 1.3.1",
                  "Do you still want to update?"},
             Case{{kops::Question::Change, "2.0", "2.0.1"}, "Change firmware",
                  "The firmware will be changed from current version 2.0 to version 2.0.1", "Do you still want to change?"},
             // A version that reads like a mark is shown as it is.
             Case{{kops::Question::Change, "{offered}", "9"}, "Change firmware",
                  "The firmware will be changed from current version {offered} to version 9", "Do you still want to change?"},
             Case{{kops::Question::UpdateNotNeeded, "1.2", "1.2"}, "Update Not Needed",
                  "Your drive appears to have the latest version.", "Do you still want to update?"},
             Case{{kops::Question::BiosUpdateWarning, "", ""}, "BIOS Update",
                  "WARNING: BIOS updates may result in loss of user data and we recommend you back up your data before "
                  "updating the BIOS.",
                  "Are you sure you want to do this?"},
             Case{{kops::Question::EraseDestroyData, "", ""}, "Secure Erase",
                  "WARNING: This will destroy all data on the drive.", "Are you sure you want to do this?"},
         }) {
        SCOPED_TRACE(c.text);
        const kops::MessageText m = kops::questionText(c.asked);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.informative, c.informative);
    }
    EXPECT_EQ(kops::noticeText(kops::Notice::ErasePrimaryDrive).title, "Secure Erase");
    EXPECT_EQ(kops::noticeText(kops::Notice::PrimaryDrive).text, "ERROR: Cannot perform this operation on primary drive.");
}

}  // namespace
