// Identity strings, the maker test, ATA string copy, trimming, CRC-8 and the vendor-data
// record checks, on IDENTIFY blocks built here.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/SSDUtil_detect.h"
#include "ssdcore/maker_data.h"
#include "tests/support/log_capture.h"

namespace {

// Writes the low byte at offset 2 * word and the high byte after it, so the block has the same
// layout whatever the host's byte order. Word 108 set to 0x5C2E puts 0x2E in byte 216 and 0x5C in
// byte 217.
void setWord(IdentifyData* id, int word, uint16_t v) {
    id->bytes[2 * word] = static_cast<uint8_t>(v & 0xFF);
    id->bytes[2 * word + 1] = static_cast<uint8_t>(v >> 8);
}

// An ATA string: two characters per word, the first in the high byte, blank-padded.
void setAtaString(IdentifyData* id, int word, int words, const std::string& text) {
    std::string s = text;
    // The resize both pads and cuts: "1.2.3" in 4 words becomes 8 characters with three trailing
    // blanks, while longer text would lose its end. The loop can then index 2 * words characters
    // without a bounds check.
    s.resize(2 * static_cast<size_t>(words), ' ');
    for (int i = 0; i < words; ++i)
        setWord(id, word + i,
                static_cast<uint16_t>(static_cast<uint8_t>(s[2 * i]) << 8 | static_cast<uint8_t>(s[2 * i + 1])));
}

// NAA 5 with the given OUI in words 108-109 and a vendor serial in 110-111.
void setWwn(IdentifyData* id, uint8_t naa, uint32_t oui, uint64_t vendorPart) {
    // The OUI's 24 bits are split across two words: the upper 12 sit below the NAA nibble here,
    // the lower 12 fill bits 15 to 4 of word 109. The vendor part's bits 35 to 32 take the nibble
    // left there, so 0x123456789 is stored as 1, 0x2345 and 0x6789.
    setWord(id, 108, static_cast<uint16_t>(naa << 12 | (oui >> 12)));
    setWord(id, 109, static_cast<uint16_t>((oui & 0xFFF) << 4 | ((vendorPart >> 32) & 0xF)));
    setWord(id, 110, static_cast<uint16_t>(vendorPart >> 16));
    setWord(id, 111, static_cast<uint16_t>(vendorPart));
}

IdentifyData blank() {
    IdentifyData id;
    std::memset(&id, 0, sizeof id);
    return id;
}

using ktest::captureLog;

}  // namespace

TEST(SSDUtilIdentity, MakerTestLooksAtNaaAndOuiOnly) {
    struct Case {
        uint8_t naa;
        uint32_t oui;
        uint64_t vendorPart;
        bool maker;
    } cases[] = {
        {5, kmaker::kOui, 0x123456789, true},
        {5, kmaker::kOui, 0, true},
        {6, kmaker::kOui, 0x1, false},
        {5, kmaker::kOui ^ 0x000001, 0x1, false},  // low OUI bits live in word 109
        {5, kmaker::kOui ^ 0x800000, 0x1, false},  // high OUI bits live in word 108
        {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        IdentifyData id = blank();
        setWwn(&id, c.naa, c.oui, c.vendorPart);
        ktest::clearLog();
        EXPECT_EQ(SSDUtil::isKRVDevice(&id, captureLog), c.maker) << std::hex << c.naa << " " << c.oui;
        EXPECT_EQ(ktest::logText(), c.maker ? "SSDUtil::isKRVDevice: KRV Device detected\n" : "");
    }
    EXPECT_FALSE(SSDUtil::isKRVDevice(nullptr, nullptr));
}

TEST(SSDUtilIdentity, WwnTextIsFourWordsHighByteFirst) {
    IdentifyData id = blank();
    char wwn[WWN_STR_SIZE];
    std::memset(wwn, 'x', sizeof wwn);
    EXPECT_EQ(SSDUtil::getWWNStr(&id, wwn, nullptr), STATUS_SUCCESS);
    EXPECT_STREQ(wwn, "0000000000000000");

    setWord(&id, 108, 0x5C2E);
    setWord(&id, 109, 0x81A0);
    setWord(&id, 110, 0x0B0C);
    setWord(&id, 111, 0xFEDF);
    EXPECT_EQ(SSDUtil::getWWNStr(&id, wwn, nullptr), STATUS_SUCCESS);
    EXPECT_STREQ(wwn, "5c2e81a00b0cfedf");

    ktest::clearLog();
    EXPECT_EQ(SSDUtil::getWWNStr(nullptr, wwn, captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SSDUtil::getWWNStr(&id, nullptr, captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ktest::logText(), "SSDUtil::getWWNStr: Incorrect args.\nSSDUtil::getWWNStr: Incorrect args.\n");
}

TEST(SSDUtilIdentity, IdentityStringsAreUntrimmedAndZeroPadded) {
    IdentifyData id = blank();
    setAtaString(&id, 10, 10, "  SER123");
    setAtaString(&id, 23, 4, "1.2.3");
    setAtaString(&id, 27, 20, "KRV SSD Model");

    char serial[SERIAL_STR_SIZE], model[MODEL_STR_SIZE], fw[FWREV_STR_SIZE];
    std::memset(serial, 'x', sizeof serial);
    std::memset(model, 'x', sizeof model);
    std::memset(fw, 'x', sizeof fw);
    ASSERT_EQ(SSDUtil::getSerialStr(&id, serial, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(SSDUtil::getModelStr(&id, model, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(SSDUtil::getFWRevStr(&id, fw, nullptr), STATUS_SUCCESS);

    EXPECT_EQ(std::string(serial, 20), "  SER123            ");
    EXPECT_EQ(std::string(serial + 20, 4), std::string(4, '\0'));
    EXPECT_EQ(std::string(model), "KRV SSD Model" + std::string(27, ' '));
    EXPECT_EQ(std::string(fw, 8), "1.2.3   ");
    EXPECT_EQ(std::string(fw + 8, 4), std::string(4, '\0'));

    SSDUtil::trim(model);
    EXPECT_STREQ(model, "KRV SSD Model");

    ktest::clearLog();
    EXPECT_EQ(SSDUtil::getModelStr(nullptr, model, captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SSDUtil::getSerialStr(&id, nullptr, captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ktest::logText(), "getIdentifyStr: Incorrect args.getIdentifyStr: Incorrect args.");
}

TEST(SSDUtilIdentity, RevisionFromInquiryBytes45To47) {
    InquiryData inq;
    std::memset(&inq, 0, sizeof inq);
    inq.bytes[44] = 'X';
    inq.bytes[45] = '1';
    inq.bytes[46] = '0';
    inq.bytes[47] = '7';
    inq.bytes[48] = 'Y';
    char rev[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(SSDUtil::getRevisionFromInquiry(&inq, rev, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(rev, 4), "107d");  // no terminator written

    ktest::clearLog();
    EXPECT_EQ(SSDUtil::getRevisionFromInquiry(nullptr, rev, captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ktest::logText(), "SSDUtil::getRevisionFromInquiry - required parameters are missing!\n");
}

TEST(SSDUtilIdentity, CopyAtaStringDropsLeadingBlanksAndZeroBytes) {
    // Words as (high, low) character pairs.
    struct Case {
        std::vector<std::pair<uint8_t, uint8_t>> words;
        std::string expect;
    } cases[] = {
        {{{' ', ' '}, {' ', ' '}, {'A', 'B'}, {'C', ' '}}, "ABC "},  // leading blank words, trailing kept
        {{{' ', 'X'}, {'Y', 'Z'}}, "XYZ"},                          // blank high byte, character low
        {{{' ', 0}, {'Y', 'Z'}}, "YZ"},                             // blank then zero low byte
        {{{'A', 0}, {0, 'B'}, {'C', 'D'}}, "ABCD"},                 // embedded zeros skipped
        {{{' ', ' '}, {' ', ' '}}, ""},                             // all blank
        {{{'Q', 'X'}, {' ', ' '}, {'3', ' '}}, "QX  3 "},           // inner blanks kept
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> raw;
        for (auto [hi, lo] : c.words) {
            // The low byte comes first in memory although it holds the second character, so the
            // pair {'A', 'B'} is stored as 'B', 'A'.
            raw.push_back(lo);
            raw.push_back(hi);
        }
        // Zeroed so that the result reads as a string whether or not the copy adds a terminator.
        char out[32] = {};
        const int n = static_cast<int>(c.words.size());
        const uint8_t* end = SSDUtil::copyAtaString(out, raw.data(), n);
        EXPECT_EQ(std::string(out), c.expect);
        // The returned pointer counts source words consumed, not characters written: {' ', 0},
        // {'Y', 'Z'} yields two characters but still advances four bytes.
        EXPECT_EQ(end, raw.data() + 2 * n);
    }
    // A word count of 0 reads and writes nothing.
    const uint8_t word[2] = {'a', 'b'};
    char out[4] = {};
    EXPECT_EQ(SSDUtil::copyAtaString(out, word, 0), word);
    EXPECT_STREQ(out, "");
}

TEST(SSDUtilIdentity, TrimVariants) {
    struct Case {
        const char* in;
        const char* l;
        const char* r;
        const char* both;
    } cases[] = {
        {"  a b \t\n", "a b \t\n", "  a b", "a b"},
        {"\v\f\rx", "x", "\v\f\rx", "x"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
    };
    for (const auto& c : cases) {
        // Each variant gets its own copy because trimming may alter its buffer. The longest input
        // is 8 characters plus the terminator, which fits in 16.
        char l[16], r[16], b[16];
        std::strcpy(l, c.in);
        std::strcpy(r, c.in);
        std::strcpy(b, c.in);
        // The comparison uses the returned pointer, so these checks do not say where in the buffer
        // the text ends up.
        EXPECT_STREQ(SSDUtil::ltrim(l), c.l);
        EXPECT_STREQ(SSDUtil::rtrim(r), c.r);
        EXPECT_STREQ(SSDUtil::trim(b), c.both);
    }
}

TEST(SSDUtilVendor, Crc8MatchesPolynomial07) {
    // CRC-8/SMBUS check value (poly 0x07, init 0, no reflection, no XOR out).
    const char* check = "123456789";
    EXPECT_EQ(SSDUtil::crc8(reinterpret_cast<const uint8_t*>(check), 9), 0xF4);
    // Length 0 returns the initial value, and the null pointer is not read.
    EXPECT_EQ(SSDUtil::crc8(nullptr, 0), 0);
    const uint8_t one = 0x01;
    // Seven shifts bring 0x01 to 0x80. The eighth pushes the top bit out and XORs in the
    // polynomial, leaving 0x07.
    EXPECT_EQ(SSDUtil::crc8(&one, 1), 0x07);
    // Appending the CRC gives 0, which is how a record is checked.
    uint8_t msg[10];
    std::memcpy(msg, check, 9);
    msg[9] = 0xF4;
    EXPECT_EQ(SSDUtil::crc8(msg, 10), 0);
}

TEST(SSDUtilVendor, RecordNeedsSignatureAndCrc) {
    VendorData vd;
    // An assertion rather than an expectation, since everything below copies or reads the record
    // built here.
    ASSERT_TRUE(kdetect::buildLegacyVendorData(NC_QX3_PRODUCT_4, "KRV SSD                                 ", &vd));
    EXPECT_TRUE(SSDUtil::isVendorDataValid(&vd));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&vd);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0x24, 0x4F, 0x89, 0x4E}));

    VendorData bad = vd;
    bad.components[5].data[5] ^= 0x10;  // payload changed, CRC not
    EXPECT_FALSE(SSDUtil::isVendorDataValid(&bad));

    // A correct CRC over another signature is still not a record.
    bad = vd;
    bad.signature[3] = 0x4F;
    // The CRC is the record's last byte and covers all those before it, hence the size less one.
    bad.crc = SSDUtil::crc8(reinterpret_cast<const uint8_t*>(&bad), VENDOR_DATA_SIZE - 1);
    // Shows that the CRC now holds, so the rejection on the next line can only be due to the
    // signature.
    EXPECT_EQ(SSDUtil::crc8(reinterpret_cast<const uint8_t*>(&bad), VENDOR_DATA_SIZE), 0);
    EXPECT_FALSE(SSDUtil::isVendorDataValid(&bad));

    VendorData zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_FALSE(SSDUtil::isVendorDataValid(&zero));  // CRC of zeros is 0, signature missing
    EXPECT_FALSE(SSDUtil::isVendorDataValid(nullptr));
}
