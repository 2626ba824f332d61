// Identity strings of IDENTIFY and INQUIRY data, the maker test and ATA string handling.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/maker_data.h"

// Extracts the identity strings from IDENTIFY and INQUIRY data and tidies text. The serial, model
// and firmware getters hand a word range to one shared copier that keeps the blanks, so trimming
// is a separate step. The World Wide Name is printed as hexadecimal digits, and its first two
// words also decide whether a drive is the maker's. The string getters answer a null argument with
// STATUS_INVALID_PARAMETER.
SSDUtil::~SSDUtil() = default;

namespace {

// ACS-2 IDENTIFY words of the identity strings.
constexpr int kSerialWord = 10, kSerialWords = 10;
constexpr int kFwRevWord = 23, kFwRevWords = 4;
constexpr int kModelWord = 27, kModelWords = 20;
constexpr int kWwnWord = 108;

// Copies wordCount words high byte first, untrimmed, and zero-fills the rest of out.
int getIdentifyStr(const IdentifyData* id, char* out, int firstWord, int wordCount, size_t outSize,
                   LogCallback log) {
    if (!id || !out) {
        klog::orSilent(log)(0, "getIdentifyStr: Incorrect args.");
        return STATUS_INVALID_PARAMETER;
    }
    // outSize must be at least 2 * wordCount; the bytes beyond the copied text stay zero and so
    // end the string.
    std::memset(out, 0, outSize);
    for (int i = 0; i < wordCount; ++i) {
        const uint16_t w = id->word(static_cast<size_t>(firstWord + i));
        // A word of 0x4B52 gives 'K' (0x4B) and then 'R' (0x52).
        out[2 * i] = static_cast<char>(w >> 8);
        out[2 * i + 1] = static_cast<char>(w & 0xFF);
    }
    return STATUS_SUCCESS;
}

// The cast is needed because std::isspace is undefined for negative char values other than EOF.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool SSDUtil::isKRVDevice(const IdentifyData* id, LogCallback log) {
    if (!id) return false;
    const uint16_t w108 = id->word(kWwnWord), w109 = id->word(kWwnWord + 1);
    const unsigned naa = w108 >> 12;
    // Words 0x55C2 and 0xE817 give NAA 5 and 0x5C2 << 12 | 0xE81 = 0x5C2E81; the low digit of word
    // 109 is not part of the OUI and is shifted out.
    const uint32_t oui = static_cast<uint32_t>(w108 & 0x0FFF) << 12 | static_cast<uint32_t>(w109 >> 4);
    if (naa != 5 || oui != kmaker::kOui) return false;
    klog::orSilent(log)(3, "SSDUtil::isKRVDevice: KRV Device detected\n");
    return true;
}

int SSDUtil::getSerialStr(const IdentifyData* id, char* out, LogCallback log) {
    return getIdentifyStr(id, out, kSerialWord, kSerialWords, SERIAL_STR_SIZE, log);
}

int SSDUtil::getModelStr(const IdentifyData* id, char* out, LogCallback log) {
    return getIdentifyStr(id, out, kModelWord, kModelWords, MODEL_STR_SIZE, log);
}

int SSDUtil::getFWRevStr(const IdentifyData* id, char* out, LogCallback log) {
    return getIdentifyStr(id, out, kFwRevWord, kFwRevWords, FWREV_STR_SIZE, log);
}

int SSDUtil::getWWNStr(const IdentifyData* id, char* out, LogCallback log) {
    log = klog::orSilent(log);
    if (!id || !out) {
        log(0, "SSDUtil::getWWNStr: Incorrect args.\n");
        return STATUS_INVALID_PARAMETER;
    }
    unsigned n[16];
    for (int w = 0; w < 4; ++w) {
        const uint16_t v = id->word(static_cast<size_t>(kWwnWord + w));
        // The top digit of each word comes first, so 0x55C2 becomes 5, 5, c, 2.
        for (int k = 0; k < 4; ++k) n[4 * w + k] = (v >> (12 - 4 * k)) & 0xF;
    }
    const int len = std::snprintf(out, WWN_STR_SIZE,
                                  "%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x%01x", n[0],
                                  n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11], n[12],
                                  n[13], n[14], n[15]);
    if (len != 16)
        log(0, "SSDUtil::getWWNStr error: requested length: %d, but copied %d characters.",
            static_cast<int>(WWN_STR_SIZE), len + 1);
    return STATUS_SUCCESS;
}

int SSDUtil::getRevisionFromInquiry(const InquiryData* inq, char* out, LogCallback log) {
    if (!inq || !out) {
        klog::orSilent(log)(0, "SSDUtil::getRevisionFromInquiry - required parameters are missing!\n");
        return STATUS_INVALID_PARAMETER;
    }
    // Exactly three bytes are written, with no terminating zero.
    std::memcpy(out, inq->bytes + 45, 3);
    return STATUS_SUCCESS;
}

// Drops leading blanks and all zero bytes, keeps trailing blanks and writes no terminator, so the
// caller must end the string. The result can be shorter than 2 * wordCount. The words "  ", " A",
// "BC" come out as "ABC". Returns the position after the last word, or firstWord when wordCount is
// zero or negative.
const uint8_t* SSDUtil::copyAtaString(char* out, const uint8_t* firstWord, int wordCount) {
    const uint8_t* p = firstWord;
    const uint8_t* const end = firstWord + 2 * (wordCount > 0 ? wordCount : 0);
    // Word bytes in memory: low byte, then high byte (the first character).
    while (p < end && p[1] == ' ') {
        if (p[0] == ' ') {
            p += 2;
            continue;
        }
        // The high byte was a blank, so the text starts at the low byte; from here on blanks
        // belong to the text.
        if (p[0] != 0) *out++ = static_cast<char>(p[0]);
        p += 2;
        break;
    }
    for (; p < end; p += 2) {
        if (p[1] != 0) *out++ = static_cast<char>(p[1]);
        if (p[0] != 0) *out++ = static_cast<char>(p[0]);
    }
    return p;
}

char* SSDUtil::rtrim(char* text) {
    if (!text) return text;
    size_t n = std::strlen(text);
    while (n > 0 && isSpace(text[n - 1])) --n;
    text[n] = '\0';
    return text;
}

char* SSDUtil::ltrim(char* text) {
    if (!text) return text;
    size_t skip = 0;
    while (text[skip] != '\0' && isSpace(text[skip])) ++skip;
    // The + 1 moves the terminating zero along with the text.
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

// With the right side trimmed first, an all-blank text is already empty when ltrim sees it.
char* SSDUtil::trim(char* text) { return ltrim(rtrim(text)); }
