/*
 * Pins two things that code outside the library relies on. The first test walks a table of codes
 * and compares the text SSDUtil::getStatusString returns for each, with a null row meaning that no
 * text may come back. The second compares a set of STATUS_ constants with literal numbers, so
 * renumbering one of them fails here even while everything still compiles.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"

TEST(StatusText, CodesWithTextAndWithout) {
    struct Row {
        int code;
        const char* text;  // null: no text
    } rows[] = {
        {0, "Success"},
        {10, "Device is not supported"},
        {27, "Device is not supported"},
        {11, "Device is not supported. Tool update required"},
        {14, "Firmware Invalid"},
        {17, "Drive firmware too old"},
        {28, "Could not connect to drive"},
        {32, "Drive is locked"},
        {33, "Drive is frozen"},
        {1, nullptr}, {12, nullptr}, {37, nullptr}, {39, nullptr},
        {40, nullptr}, {-1, nullptr}, {-1000, nullptr}, {1 << 30, nullptr},
    };
    for (const auto& r : rows) {
        const char* got = SSDUtil::getStatusString(r.code);
        if (!r.text) {
            EXPECT_EQ(got, nullptr) << "code " << r.code;
        } else {
            // A missing text ends the whole test, so the rows after it go unchecked; a wrong text
            // or an unexpected one only marks the row as failed.
            ASSERT_NE(got, nullptr) << "code " << r.code;
            EXPECT_STREQ(got, r.text) << "code " << r.code;
        }
    }
}

TEST(StatusText, NumbersAreFixed) {
    // Support logs and callers compare these numbers; they never move.
    EXPECT_EQ(STATUS_IOCTL_FAILED, 1);
    EXPECT_EQ(STATUS_SCSI_BAD_STATUS, 2);
    EXPECT_EQ(STATUS_SCSI_CHECK_CONDITION, 5);
    EXPECT_EQ(STATUS_SCT_ERROR, 6);
    EXPECT_EQ(STATUS_ATA_IOCTL_FAILED, 7);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, 9);
    EXPECT_EQ(STATUS_NO_MEMORY, 26);
    EXPECT_EQ(STATUS_NO_SAS_BRIDGE, 29);
    EXPECT_EQ(STATUS_UNLOCK_FAILED, 31);
    EXPECT_EQ(STATUS_SECURITY_NOT_SUPPORTED, 34);
    EXPECT_EQ(STATUS_RELOCK_FAILED, 35);
    EXPECT_EQ(STATUS_ATA_INVALID_REQUEST, 36);
    EXPECT_EQ(STATUS_ATA_ERROR, 37);
    EXPECT_EQ(STATUS_SUPERCAP_TEST_FAILED, 39);
}
