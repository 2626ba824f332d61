// AES-128 against FIPS-197 and SP 800-38A, on the portable and the AES-NI path, plus
// the CBC edge cases of the 8/4/1-block decryption split.
#include "common/aes128.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/aes_internal.h"

namespace {

// Runs the AES-128 code against published vectors, against CBC chains put together from single
// blocks, and against itself in round trips. The parameterized fixture runs each of its tests once
// per implementation: SetUp picks the path through a global switch, enc() and dec() expand keys
// under it and check that the schedule reports that path, and TearDown lifts the switch. Keys must
// therefore be expanded after the switch is set. A separate test at the end runs both paths on the
// same input and compares them byte for byte.
std::vector<uint8_t> hex(const std::string& s) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The same n and seed give the same bytes on each run, since the output of mt19937 is fixed by the
// C++ standard. A failure can therefore be repeated from the numbers in its message.
std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// SP 800-38A F.1 / F.2: key, IV and the four plaintext and ciphertext blocks.
const std::vector<uint8_t> kSpKey = hex("2b7e151628aed2a6abf7158809cf4f3c");
const std::vector<uint8_t> kSpIv = hex("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> kSpPlain = hex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const std::vector<uint8_t> kSpEcb = hex(
    "3ad77bb40d7a3660a89ecaf32466ef97"
    "f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed030688"
    "7b0c785e27e8ad3f8223207104725dd4");
const std::vector<uint8_t> kSpCbc = hex(
    "7649abac8119b246cee98e9b12e9197d"
    "5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516"
    "3ff1caa1681fac09120eca307586e1a7");

enum class Path { Portable, Hardware };

// GoogleTest finds this overload through the namespace of Path and uses it to print the parameter
// in failure messages.
void PrintTo(Path p, std::ostream* os) { *os << (p == Path::Portable ? "portable" : "AES-NI"); }

class Aes128 : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        // Leaves before the switch is touched when the CPU lacks the instructions. TearDown still
        // runs after a skip, which does no harm because it only sets the switch back to false.
        if (GetParam() == Path::Hardware && !kaes::hardwareAvailable()) GTEST_SKIP() << "no AES-NI on this CPU";
        kaes::forcePortable(GetParam() == Path::Portable);
    }
    void TearDown() override { kaes::forcePortable(false); }

    // The check on hw shows that the requested path was really taken. Without it the hardware run
    // could fall back to the portable code and pass without testing anything new.
    kaes::Schedule enc(const std::vector<uint8_t>& key) {
        kaes::Schedule s;
        kaes::expandEncryptKey(key.data(), &s);
        EXPECT_EQ(s.hw, GetParam() == Path::Hardware);
        return s;
    }
    kaes::Schedule dec(const std::vector<uint8_t>& key) {
        kaes::Schedule s;
        kaes::expandDecryptKey(key.data(), &s);
        EXPECT_EQ(s.hw, GetParam() == Path::Hardware);
        return s;
    }
};

TEST_P(Aes128, Fips197AppendixC1) {
    const auto key = hex("000102030405060708090a0b0c0d0e0f");
    const auto plain = hex("00112233445566778899aabbccddeeff");
    const auto cipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    uint8_t out[16];
    kaes::encryptBlock(enc(key), plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), cipher);
    kaes::decryptBlock(dec(key), cipher.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain);
}

// FIPS-197 A.1: w[0..43] for key 2b7e1516... The decryption schedule is the reversed
// list with InvMixColumns on rounds 1..9, so its ends are plain round keys 10 and 0.
TEST_P(Aes128, Fips197AppendixA1KeyExpansion) {
    const uint32_t words[44] = {
        0x2b7e1516, 0x28aed2a6, 0xabf71588, 0x09cf4f3c, 0xa0fafe17, 0x88542cb1, 0x23a33939, 0x2a6c7605,
        0xf2c295f2, 0x7a96b943, 0x5935807a, 0x7359f67f, 0x3d80477d, 0x4716fe3e, 0x1e237e44, 0x6d7a883b,
        0xef44a541, 0xa8525b7f, 0xb671253b, 0xdb0bad00, 0xd4d1c6f8, 0x7c839d87, 0xcaf2b8bc, 0x11f915bc,
        0x6d88a37a, 0x110b3efd, 0xdbf98641, 0xca0093fd, 0x4e54f70e, 0x5f5fc9f3, 0x84a64fb2, 0x4ea6dc4f,
        0xead27321, 0xb58dbad2, 0x312bf560, 0x7f8d292f, 0xac7766f3, 0x19fadc21, 0x28d12941, 0x575c006e,
        0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6};
    const kaes::Schedule e = enc(kSpKey);
    for (int i = 0; i < 44; ++i) {
        const uint8_t* p = e.roundKeys + 4 * i;
        // Puts the four bytes together with the first one highest, so 2b 7e 15 16 becomes
        // 0x2b7e1516 whatever the byte order of the machine.
        const uint32_t w = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        EXPECT_EQ(w, words[i]) << "w[" << i << "]";
    }
    const kaes::Schedule d = dec(kSpKey);
    // Eleven round keys of 16 bytes fill 176 bytes, so round key 10 starts at 10 * 16 = 160. The
    // middle keys can't be compared this way because InvMixColumns changes them.
    EXPECT_EQ(0, std::memcmp(d.roundKeys, e.roundKeys + 160, 16));
    EXPECT_EQ(0, std::memcmp(d.roundKeys + 160, e.roundKeys, 16));
}

TEST_P(Aes128, Sp800_38aEcb) {
    const kaes::Schedule e = enc(kSpKey), d = dec(kSpKey);
    for (std::size_t b = 0; b < 4; ++b) {
        uint8_t out[16];
        kaes::encryptBlock(e, kSpPlain.data() + 16 * b, out);
        EXPECT_EQ(0, std::memcmp(out, kSpEcb.data() + 16 * b, 16)) << "F.1.1 block " << b;
        kaes::decryptBlock(d, kSpEcb.data() + 16 * b, out);
        EXPECT_EQ(0, std::memcmp(out, kSpPlain.data() + 16 * b, 16)) << "F.1.2 block " << b;
    }
}

TEST_P(Aes128, Sp800_38aCbc) {
    // Works on a copy, since both CBC calls overwrite their buffer. Decryption then starts from
    // the ciphertext that encryption left there.
    auto buf = kSpPlain;
    kaes::cbcEncrypt(enc(kSpKey), kSpIv.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, kSpCbc) << "F.2.1";
    kaes::cbcDecrypt(dec(kSpKey), kSpIv.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, kSpPlain) << "F.2.2";
}

TEST_P(Aes128, BlockInPlaceEqualsOutOfPlace) {
    const auto key = randomBytes(16, 1);
    const kaes::Schedule e = enc(key), d = dec(key);
    const auto data = randomBytes(16, 2);
    uint8_t out[16], inplace[16];
    kaes::encryptBlock(e, data.data(), out);
    std::memcpy(inplace, data.data(), 16);
    kaes::encryptBlock(e, inplace, inplace);
    EXPECT_EQ(0, std::memcmp(out, inplace, 16));
    // Source and destination are the same array, so the block must be read completely before any
    // of it is overwritten.
    kaes::decryptBlock(d, out, out);
    EXPECT_EQ(0, std::memcmp(out, data.data(), 16));
}

// Lengths around the 8- and 4-block groups of the parallel decryption, at an odd
// address. Each result is checked against CBC built by hand from single blocks.
TEST_P(Aes128, CbcMatchesBlockChainForAnyLength) {
    const auto key = randomBytes(16, 3);
    const auto iv = randomBytes(16, 4);
    const kaes::Schedule e = enc(key), d = dec(key);
    // With groups of 8, then 4, then single blocks, 13 splits into 8 + 4 + 1 and 31 into 8 + 8 + 8
    // + 4 + 1 + 1 + 1. The counts 7, 8 and 9 lie on both sides of a group border, where a wrong
    // chaining block would show.
    for (std::size_t blocks : {1, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 31}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        const std::size_t len = blocks * 16;
        const auto plain = randomBytes(len, static_cast<uint32_t>(blocks));

        std::vector<uint8_t> expect(len);
        // Points to the block that is XORed into the next plaintext: first the IV, then the
        // ciphertext block just written. The pointer into expect stays valid because the vector
        // already has its full length and doesn't grow.
        const uint8_t* chain = iv.data();
        for (std::size_t b = 0; b < blocks; ++b) {
            uint8_t x[16];
            for (int i = 0; i < 16; ++i) x[i] = plain[16 * b + i] ^ chain[i];
            kaes::encryptBlock(e, x, expect.data() + 16 * b);
            chain = expect.data() + 16 * b;
        }

        std::vector<uint8_t> storage(len + 1);
        // Starting one byte into the storage makes the address odd, so a load or store that needs
        // 16-byte alignment would fault here.
        uint8_t* buf = storage.data() + 1;
        std::memcpy(buf, plain.data(), len);
        kaes::cbcEncrypt(e, iv.data(), buf, len);
        // Stops this test on a mismatch, because decrypting wrong ciphertext would say nothing
        // about cbcDecrypt.
        ASSERT_EQ(0, std::memcmp(buf, expect.data(), len));
        kaes::cbcDecrypt(d, iv.data(), buf, len);
        EXPECT_EQ(0, std::memcmp(buf, plain.data(), len));
    }
}

// Side-by-side chains must equal one cbcEncrypt per segment: counts of segments that
// use the 8-, 4- and 1-wide paths, and a last segment shorter than the others.
TEST_P(Aes128, SegmentedCbcEqualsOneChainPerSegment) {
    const auto key = randomBytes(16, 5);
    const auto iv = randomBytes(16, 6);
    const kaes::Schedule e = enc(key);
    for (std::size_t segBytes : {16, 256}) {
        // For 256-byte segments, 13 * 256 + 16 = 3344 bytes end in a 16-byte segment, and 21 * 256
        // - 16 = 5360 bytes make 20 full segments and one of 240. For 16-byte segments the same
        // formulas give 14 and 20 full segments, with no short one.
        for (std::size_t len : {std::size_t{0}, segBytes, 3 * segBytes, 8 * segBytes, 13 * segBytes + 16,
                                21 * segBytes - 16}) {
            SCOPED_TRACE("segment " + std::to_string(segBytes) + " length " + std::to_string(len));
            const auto plain = randomBytes(len, static_cast<uint32_t>(len + segBytes));
            std::vector<uint8_t> expect = plain, got = plain;
            // Each segment starts again from the same IV instead of continuing the previous chain.
            // The min() cuts the last call down to the bytes that are left.
            for (std::size_t p = 0; p < len; p += segBytes)
                kaes::cbcEncrypt(e, iv.data(), expect.data() + p, std::min(segBytes, len - p));
            kaes::cbcEncryptSegments(e, iv.data(), got.data(), len, segBytes);
            EXPECT_EQ(expect, got);
        }
    }
}

TEST_P(Aes128, CbcLeavesEmptyAndPartialTailAlone) {
    const auto key = randomBytes(16, 5);
    const auto iv = randomBytes(16, 6);
    const kaes::Schedule e = enc(key), d = dec(key);
    // 3 * 16 + 7 = 55 bytes: three whole blocks, which CBC processes, and a tail of 7 bytes, which
    // it must leave as it is.
    const auto plain = randomBytes(16 * 3 + 7, 7);
    auto buf = plain;
    kaes::cbcEncrypt(e, iv.data(), buf.data(), 0);
    kaes::cbcDecrypt(d, iv.data(), buf.data(), 0);
    EXPECT_EQ(buf, plain);
    kaes::cbcEncrypt(e, iv.data(), buf.data(), buf.size());
    // The first 48 bytes must differ, or a call that rejected the odd length and did nothing would
    // pass as well.
    EXPECT_NE(0, std::memcmp(buf.data(), plain.data(), 48));
    EXPECT_EQ(0, std::memcmp(buf.data() + 48, plain.data() + 48, 7));
    kaes::cbcDecrypt(d, iv.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, plain);
}

TEST_P(Aes128, RandomRoundTrips) {
    std::mt19937 rng(8);
    for (int round = 0; round < 20; ++round) {
        const auto key = randomBytes(16, rng());
        const auto iv = randomBytes(16, rng());
        // Gives 1 to 200 blocks, that is 16 to 3200 bytes, so the length is a whole number of
        // blocks.
        const std::size_t len = 16 * (1 + rng() % 200);
        const auto plain = randomBytes(len, rng());
        auto buf = plain;
        kaes::cbcEncrypt(enc(key), iv.data(), buf.data(), len);
        // A pair of functions that both did nothing would survive the round trip, so the
        // ciphertext must first differ from the plaintext.
        ASSERT_NE(buf, plain);
        kaes::cbcDecrypt(dec(key), iv.data(), buf.data(), len);
        ASSERT_EQ(buf, plain) << "round " << round << " len " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Aes128, ::testing::Values(Path::Portable, Path::Hardware),
                         [](const ::testing::TestParamInfo<Path>& p) {
                             // These names become part of the test names, where GoogleTest doesn't
                             // allow a hyphen, so the "AES-NI" of PrintTo can't be used here.
                             return p.param == Path::Portable ? "Portable" : "AesNi";
                         });

// The two paths must agree byte for byte: schedules (aeskeygenassist/aesimc against
// the table code) and CBC output of random data in both directions.
TEST(Aes128Paths, PortableAndAesNiAgree) {
    if (!kaes::hardwareAvailable()) GTEST_SKIP() << "no AES-NI on this CPU";
    std::mt19937 rng(9);
    for (int round = 0; round < 10; ++round) {
        const auto key = randomBytes(16, rng());
        const auto iv = randomBytes(16, rng());
        const auto data = randomBytes(16 * (1 + rng() % 100), rng());
        kaes::Schedule e[2], d[2];
        std::vector<uint8_t> encOut[2], decOut[2];
        // Index 0 holds the portable results and index 1 the hardware ones. The switch is set
        // before both key expansions, and each schedule is then used for its own CBC call.
        for (int hw = 0; hw < 2; ++hw) {
            kaes::forcePortable(hw == 0);
            kaes::expandEncryptKey(key.data(), &e[hw]);
            kaes::expandDecryptKey(key.data(), &d[hw]);
            ASSERT_EQ(e[hw].hw, hw == 1);
            // Decryption gets the random data itself and not the ciphertext, because any 16-byte
            // block is valid input for it. An error in one direction thus can't hide one in the
            // other.
            encOut[hw] = decOut[hw] = data;
            kaes::cbcEncrypt(e[hw], iv.data(), encOut[hw].data(), data.size());
            kaes::cbcDecrypt(d[hw], iv.data(), decOut[hw].data(), data.size());
        }
        kaes::forcePortable(false);
        // Only the round keys are compared, since the hw flags of the two schedules differ by
        // design.
        EXPECT_EQ(0, std::memcmp(e[0].roundKeys, e[1].roundKeys, sizeof e[0].roundKeys));
        EXPECT_EQ(0, std::memcmp(d[0].roundKeys, d[1].roundKeys, sizeof d[0].roundKeys));
        EXPECT_EQ(encOut[0], encOut[1]);
        EXPECT_EQ(decOut[0], decOut[1]);
    }
}

}  // namespace
