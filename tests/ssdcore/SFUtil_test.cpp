// Unlock challenge cipher: AES-128-CBC under key 1 of the settings' key table, checked
// with the SP 800-38A F.2.1 vectors placed in a settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "ssdcore/SFUtil.h"
#include "ssdcore/SSDStatus.h"
#include "cmdsets_fixture.h"
#include "ssdinterface_fixture.h"

namespace {

// Checks that SFUtil::encryptChallenge encrypts a buffer in place with a key picked by index, and
// that it refuses bad input without touching the buffer. Keys and IV come from a settings file
// when one is given and are built in otherwise.
std::vector<uint8_t> hex(const char* s) { return cmdtest::hexBytes(s); }

const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

using sitest::SettingsFile;

}  // namespace

TEST(SFUtil, KeyOneOfTheTableEncryptsCbc) {
    // The table holds four keys counted from 0, and the vector's key stands second, at index 1.
    // The 64 bytes of plain text are four whole AES blocks, so the result has the same length and
    // needs no padding.
    SettingsFile file(
        "sfdiag.unlock.keys = 000102030405060708090a0b0c0d0e0f 2b7e151628aed2a6abf7158809cf4f3c "
        "ffeeddccbbaa99887766554433221100 0f0e0d0c0b0a09080706050403020100\n"
        "sfdiag.unlock.iv = 000102030405060708090a0b0c0d0e0f\n");
    std::vector<uint8_t> buf = hex(kPlain);
    ASSERT_EQ(SFUtil::encryptChallenge(buf.data(), buf.size(), SF_UNLOCK_KEY_INDEX), STATUS_SUCCESS);
    EXPECT_EQ(buf, hex(kCipher));

    // Another index is another key.
    buf = hex(kPlain);
    ASSERT_EQ(SFUtil::encryptChallenge(buf.data(), buf.size(), 0), STATUS_SUCCESS);
    EXPECT_NE(buf, hex(kCipher));
}

TEST(SFUtil, BuiltInKeysWorkAndBadArgumentsLeaveTheBufferAlone) {
    std::vector<uint8_t> challenge(256);
    for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> a = challenge, b = challenge;
    ASSERT_EQ(SFUtil::encryptChallenge(a.data(), a.size(), SF_UNLOCK_KEY_INDEX), STATUS_SUCCESS);
    ASSERT_EQ(SFUtil::encryptChallenge(b.data(), b.size(), SF_UNLOCK_KEY_INDEX), STATUS_SUCCESS);
    // Equal results show that each call starts again from the same IV and carries no chaining
    // state over from the previous one.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, challenge);

    std::vector<uint8_t> c = challenge;
    // 255 is not a multiple of the 16-byte block. Of the indexes, -1 lies below the table and
    // SF_UNLOCK_KEY_COUNT is the first one past its end.
    EXPECT_EQ(SFUtil::encryptChallenge(c.data(), 255, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SFUtil::encryptChallenge(c.data(), 256, -1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SFUtil::encryptChallenge(c.data(), 256, SF_UNLOCK_KEY_COUNT), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SFUtil::encryptChallenge(nullptr, 256, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c, challenge);
}

TEST(SFUtil, MalformedKeySettingRefusesToEncrypt) {
    SettingsFile file("sfdiag.unlock.keys = 00112233\n");  // a table too short
    std::vector<uint8_t> buf = hex(kPlain), orig = buf;
    // A setting that is present but malformed is an error; the call must not fall back to the
    // built-in keys.
    EXPECT_EQ(SFUtil::encryptChallenge(buf.data(), buf.size(), 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(buf, orig);
}
