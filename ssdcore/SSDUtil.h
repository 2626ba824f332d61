// Drive-core utilities: pure functions over IDENTIFY, INQUIRY and vendor-data blocks
// and firmware images (status texts, identity strings, the maker test, ATA string
// handling, CRC-8, the 16-bit image checksum, byte search).
// No I/O and no state; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/log_callback.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/InquiryData.h"
#include "ssdcore/VendorData.h"

// Output sizes of the identity strings (text, then zero bytes).
constexpr size_t SERIAL_STR_SIZE = 24;  // 20 characters, 4 zero bytes
constexpr size_t MODEL_STR_SIZE = 41;   // 40 characters, 1 zero byte
constexpr size_t FWREV_STR_SIZE = 12;   // 8 characters, 4 zero bytes
constexpr size_t WWN_STR_SIZE = 17;     // 16 hexadecimal digits, 1 zero byte

class SSDUtil {
public:
    virtual ~SSDUtil();

    // Text of a status code, or null for codes without one and codes outside 0..39.
    static const char* getStatusString(int code);

    // True when the NAA-5 WWN of IDENTIFY words 108-109 carries the maker's OUI.
    static bool isKRVDevice(const IdentifyData* id, LogCallback log);

    // IDENTIFY strings copied high byte first, untrimmed (ACS-2 3.4.9), into outputs of
    // SERIAL_STR_SIZE, MODEL_STR_SIZE and FWREV_STR_SIZE bytes. 9 for a null argument.
    static int getSerialStr(const IdentifyData* id, char* out, LogCallback log);
    static int getModelStr(const IdentifyData* id, char* out, LogCallback log);
    static int getFWRevStr(const IdentifyData* id, char* out, LogCallback log);

    // Words 108-111 as 16 lower-case hexadecimal digits into WWN_STR_SIZE bytes.
    static int getWWNStr(const IdentifyData* id, char* out, LogCallback log);

    // The SAS bridge's three revision characters (INQUIRY bytes 45-47), no terminator.
    static int getRevisionFromInquiry(const InquiryData* inq, char* out, LogCallback log);

    // Copies an ATA string of wordCount words starting at firstWord (little-endian words,
    // first character in the high byte) into out, dropping leading blanks and zero bytes
    // and keeping trailing blanks. out must hold 2 * wordCount bytes and be zeroed by the
    // caller; no terminator is written. Returns the position past the last word read.
    static const uint8_t* copyAtaString(char* out, const uint8_t* firstWord, int wordCount);

    // Remove white space (C locale isspace) in place: trailing, leading, or both.
    // Return text.
    static char* rtrim(char* text);
    static char* ltrim(char* text);
    static char* trim(char* text);

    // CRC-8, polynomial x^8 + x^2 + x + 1 (0x07), initial 0, MSB first, no final XOR.
    static uint8_t crc8(const uint8_t* data, size_t len);

    // The signature matches and the CRC-8 over all 62 bytes is 0.
    static bool isVendorDataValid(const VendorData* vd);

    // RFC 1071 checksum of firmware images: the ones' complement of the ones' complement
    // sum of little-endian 16-bit words, a final odd byte added as a word with high byte
    // 0, every carry folded back (so any length sums correctly).
    static uint16_t checksum16(const uint8_t* data, uint64_t length);

    // Offset of the first occurrence of pattern in data; 0 for an empty pattern;
    // FINDBYTES_NONE (all ones in the low 32 bits) when data is empty or holds none.
    static uint64_t findBytes(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint64_t patternLength);
};

constexpr uint64_t FINDBYTES_NONE = 0xFFFFFFFFu;
