// Package cipher, package reader and one-image writer.
#include "libnet/LibPkg.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/aes128.h"
#include "common/settings.h"
#include "libnet/LibPkgStream.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- helpers

using ktest::captureLog;
using ktest::captureProgress;

// The level-0 lines alone.
std::string errorsLogged() {
    std::string s;
    for (const ktest::LogLine& l : ktest::loggedLines())
        if (l.level == 0) s += l.text;
    return s;
}

// Built byte by byte, so the result does not depend on the host's byte order. Each byte is widened
// before the shift, which keeps a high top byte out of a signed int's sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The lowest byte goes first: 0x11200 is stored as 00 12 01 00.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The same seed gives the same bytes in each run, so a failure can be repeated.
Bytes randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Opening this way truncates, so a path used again in a loop holds the new bytes only.
void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct Key {
    uint8_t key[16];
    uint8_t iv[16];
};
Key packageKey() {
    Key k{};
    // The EXPECT form is needed because the ASSERT macros return without a value and cannot be
    // used in a function that returns a Key.
    EXPECT_TRUE(ksettings::bytes("libpkg.key", k.key, 16));
    // The IV is a text setting whose 16 characters serve directly as its bytes, unlike the key,
    // which is read through the bytes call.
    const std::string iv = ksettings::text("libpkg.iv");
    EXPECT_EQ(iv.size(), 16u);
    std::memcpy(k.iv, iv.data(), 16);
    return k;
}

// The cipher as defined block by block, written out literally, to hold the fast
// segment-wise implementation against.
bool restartsAt(std::size_t p, uint32_t interval) { return interval == 0 ? p == 0 : p % interval == 0; }

void referenceEncrypt(const Key& k, uint32_t interval, uint8_t* buf, std::size_t len) {
    kaes::Schedule s;
    kaes::expandEncryptKey(k.key, &s);
    // Stops before a trailing partial block, which stays in clear.
    for (std::size_t p = 0; p + 16 <= len; p += 16) {
        // The block before p has already been encrypted in place, so it is the ciphertext that
        // chaining needs; this is why the loop runs forwards. With an interval of 100 the chain
        // restarts only where a block start is also a multiple of 100, at 0, 400, 800 and so on.
        const uint8_t* x = restartsAt(p, interval) ? k.iv : buf + p - 16;
        for (int i = 0; i < 16; ++i) buf[p + i] ^= x[i];
        kaes::encryptBlock(s, buf + p, buf + p);
    }
}

void referenceDecrypt(const Key& k, uint32_t interval, uint8_t* buf, std::size_t len) {
    kaes::Schedule s;
    kaes::expandDecryptKey(k.key, &s);
    // Runs from the last whole block back to the first, because each block needs the ciphertext
    // before it, and a forward pass in place would already have overwritten that. For 1000 bytes
    // it starts from 992, so the first block handled is at 976.
    for (std::size_t p = len / 16 * 16; p >= 16;) {
        p -= 16;
        kaes::decryptBlock(s, buf + p, buf + p);
        const uint8_t* x = restartsAt(p, interval) ? k.iv : buf + p - 16;
        for (int i = 0; i < 16; ++i) buf[p + i] ^= x[i];
    }
}

// A clear entry record.
Bytes entryRecord(const std::string& name, uint32_t offset, uint32_t stored, uint32_t actual) {
    // Zero filled, so the bytes after the name and after the three sizes are known and a test can
    // compare the complete record.
    Bytes e(512, 0);
    // At most 256 bytes are copied; a name that long fills the field and leaves no terminator.
    std::memcpy(e.data(), name.data(), std::min<std::size_t>(name.size(), 256));
    // The offset counts from the end of the table, not from the start of the file.
    putLe32(&e[256], offset);
    putLe32(&e[260], stored);
    putLe32(&e[264], actual);
    return e;
}

// A package built by hand: H, then the given clear entries (encrypted here), then data
// (encrypted here in 256-byte segments as far as it is whole).
Bytes handPackage(uint32_t h, const std::vector<Bytes>& entries, Bytes data) {
    const Key k = packageKey();
    Bytes file(4);
    // Written as given and not worked out from the entries, so a test can state a table length
    // that does not fit the file.
    putLe32(file.data(), h);
    // Each entry is taken by value, so encrypting it leaves the caller's clear record intact.
    for (Bytes e : entries) {
        LibPkg_encryptBuffer(k.key, k.iv, 128, 256, e.data(), e.size());
        file.insert(file.end(), e.begin(), e.end());
    }
    // Rounds down to whole segments: 70144 bytes are encrypted in full, while a shorter remainder
    // would be appended in clear.
    LibPkg_encryptBuffer(k.key, k.iv, 128, 256, data.data(), data.size() / 256 * 256);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

class LibPkgFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        ktest::clearLog();
        ktest::clearProgress();
    }
    void TearDown() override {
        std::free(out_);
        unsetenv("KESTRUM_SETTINGS");
        ksettings::reload();
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    // The request carries the path of the package in its dir field and the wanted entry in its
    // name field.
    int read(const std::string& pkg, const char* name) {
        FirmwareInfo req{};
        std::snprintf(req.name, sizeof req.name, "%s", name);
        std::snprintf(req.dir, sizeof req.dir, "%s", pkg.c_str());
        // No image has this length, so a stale size from an earlier read cannot pass for a new
        // result.
        size_ = -1;
        return LibPkg_getFirmwareFile(&req, &out_, &size_, &captureProgress, &captureLog);
    }
    // Needs a read that handed back a buffer: with the size still at -1 the range would be
    // invalid.
    Bytes image() const { return Bytes(out_, out_ + size_); }

    ktest::TempDir tmp_{"libpkg_test"};
    fs::path dir_ = tmp_.path();
    uint8_t* out_ = nullptr;
    int size_ = -1;
};

// ---------------------------------------------------------------- cipher

TEST(LibPkgCipher, MatchesTheBlockByBlockDefinition) {
    const Key k = packageKey();
    struct Case {
        uint32_t interval;
        std::size_t length;
    };
    // The cases cover restarts on segment borders, intervals that are not multiples of 16, no
    // restart at all (0 or a huge value) and an empty buffer. An interval of 48 restarts the chain
    // every third block.
    const Case cases[] = {
        {256, 0},      {256, 16},     {256, 512},        {256, 70144},     {256, 4096 + 16},
        {16, 160},     {100, 1600},   {0, 1024},         {0xFFFFFFFFu, 16000}, {48, 1008},
        {256, 1000},  // trailing partial block stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval) + " length " + std::to_string(c.length));
        const Bytes plain = randomBytes(c.length, uint32_t(c.length + c.interval));
        Bytes ours = plain, ref = plain;
        ASSERT_EQ(LibPkg_encryptBuffer(k.key, k.iv, 128, c.interval, ours.data(), ours.size()), 0);
        referenceEncrypt(k, c.interval, ref.data(), ref.size());
        EXPECT_EQ(ours, ref);
        // Checks the tail against the clear bytes and not against the reference. For 1000 bytes
        // these are the last 8, from 992 on; for whole blocks the range is empty.
        EXPECT_TRUE(std::equal(ours.begin() + long(c.length / 16 * 16), ours.end(),
                               plain.begin() + long(c.length / 16 * 16)));

        // Decrypt unrelated bytes both ways, so the decrypter is checked on its own.
        Bytes cipher = randomBytes(c.length, 7), refPlain = cipher;
        ASSERT_EQ(LibPkg_decryptBuffer(k.key, k.iv, 128, c.interval, cipher.data(), cipher.size()), 0);
        referenceDecrypt(k, c.interval, refPlain.data(), refPlain.size());
        EXPECT_EQ(cipher, refPlain);

        ASSERT_EQ(LibPkg_decryptBuffer(k.key, k.iv, 128, c.interval, ours.data(), ours.size()), 0);
        EXPECT_EQ(ours, plain);
    }
}

// NIST SP 800-38A F.2.1/F.2.2 (CBC-AES128): with an interval beyond the buffer the
// cipher is plain CBC, as the encrypted folder listing uses it.
TEST(LibPkgCipher, LongIntervalIsPlainCbcSp80038a) {
    const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    uint8_t iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = uint8_t(i);
    const Bytes plain = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73,
                         0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7,
                         0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51, 0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4,
                         0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef, 0xf6, 0x9f, 0x24, 0x45,
                         0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};
    const Bytes cipher = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e, 0x9b, 0x12,
                          0xe9, 0x19, 0x7d, 0x50, 0x86, 0xcb, 0x9b, 0x50, 0x72, 0x19, 0xee, 0x95, 0xdb,
                          0x11, 0x3a, 0x91, 0x76, 0x78, 0xb2, 0x73, 0xbe, 0xd6, 0xb8, 0xe3, 0xc1, 0x74,
                          0x3b, 0x71, 0x16, 0xe6, 0x9e, 0x22, 0x22, 0x95, 0x16, 0x3f, 0xf1, 0xca, 0xa1,
                          0x68, 0x1f, 0xac, 0x09, 0x12, 0x0e, 0xca, 0x30, 0x75, 0x86, 0xe1, 0xa7};
    Bytes buf = plain;
    LibPkg_encryptBuffer(key, iv, 128, kLibPkgNoRestart, buf.data(), buf.size());
    EXPECT_EQ(buf, cipher);
    LibPkg_decryptBuffer(key, iv, 128, kLibPkgNoRestart, buf.data(), buf.size());
    EXPECT_EQ(buf, plain);

    // Interval 32: the chain restarts at byte 32, so blocks 3 and 4 encrypt like 1 and 2.
    Bytes twice(plain.begin(), plain.begin() + 32);
    // Both halves hold the same clear bytes, so equal ciphertext can only come from the restart;
    // unbroken chaining would make the second half differ.
    twice.insert(twice.end(), plain.begin(), plain.begin() + 32);
    LibPkg_encryptBuffer(key, iv, 128, 32, twice.data(), twice.size());
    EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 32, cipher.begin()));
    EXPECT_TRUE(std::equal(twice.begin() + 32, twice.end(), cipher.begin()));
}

TEST(LibPkgCipher, RefusesOtherKeySizesAndLeavesTheBufferAlone) {
    const Key k = packageKey();
    const Bytes plain = randomBytes(64, 3);
    Bytes buf = plain;
    // The three refused calls share one buffer that is compared once at the end, so a change made
    // by any of them shows. The arrays hold only 16 key bytes, so a larger size must be refused
    // before the key is read.
    EXPECT_EQ(LibPkg_encryptBuffer(k.key, k.iv, 192, 256, buf.data(), buf.size()), -1);
    EXPECT_EQ(LibPkg_decryptBuffer(k.key, k.iv, 256, 256, buf.data(), buf.size()), -1);
    EXPECT_EQ(LibPkg_encryptBuffer(nullptr, k.iv, 128, 256, buf.data(), buf.size()), -1);
    EXPECT_EQ(buf, plain);
}

// ---------------------------------------------------------------- writer and reader

TEST_F(LibPkgFiles, RoundTripOf70000Bytes) {
    const Bytes img = randomBytes(70000, 1);
    const std::string pkg = path("fw.pkg");
    ASSERT_EQ(writeFirmwarePackage(img.data(), int(img.size()), "CFG-7", pkg.c_str()), 0);

    const Bytes file = readFile(pkg);
    ASSERT_EQ(file.size(), 4u + 512 + 70144);
    EXPECT_EQ(le32(file.data()), 512u);
    const Key k = packageKey();
    Bytes entry(file.begin() + 4, file.begin() + 516);
    LibPkg_decryptBuffer(k.key, k.iv, 128, 256, entry.data(), entry.size());
    EXPECT_EQ(entry, entryRecord("CFG-7", 0, 70144, 70000));
    Bytes data(file.begin() + 516, file.end());
    LibPkg_decryptBuffer(k.key, k.iv, 128, 256, data.data(), data.size());
    EXPECT_TRUE(std::equal(img.begin(), img.end(), data.begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 70000, data.end(), [](uint8_t b) { return b == 0; }));

    ASSERT_EQ(read(pkg, "CFG-7"), 0);
    EXPECT_EQ(image(), img);
    EXPECT_EQ(ktest::progressValues(), (std::vector<float>{33.3f, 66.7f, 100.0f}));
    EXPECT_NE(ktest::logText().find("LibPkg_getFirmwareFile: package " + pkg + " contains 1 files\n"), std::string::npos);
    EXPECT_NE(ktest::logText().find("LibPkg_getFirmwareFile: found CFG-7 in " + pkg +
                         ":\n\toffset:\t\t0x0\n\tsize:\t\t0x11200\n\tactual size:\t0x11170\n"),
              std::string::npos);
    EXPECT_NE(ktest::logText().find("seeking to 0x204\n"), std::string::npos);
    // Neither the key nor the IV ever reaches the log.
    EXPECT_EQ(ktest::logText().find(ksettings::text("libpkg.iv")), std::string::npos);
    EXPECT_EQ(ktest::logText().find("e021f5"), std::string::npos);
}

TEST_F(LibPkgFiles, ImageSizesAroundTheMinimum) {
    struct Case {
        int length;
        std::size_t fileSize;
        int result;
    };
    // The minimum of 65536 applies to the actual length. An image of 65535 bytes is padded to
    // 65536 in the file and still counts as too small; 1000 bytes are padded to 1024.
    const Case cases[] = {{65536, 4 + 512 + 65536, 0}, {65535, 4 + 512 + 65536, 3}, {1000, 4 + 512 + 1024, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes img = randomBytes(std::size_t(c.length), 2);
        const std::string pkg = path("sized.pkg");
        ASSERT_EQ(writeFirmwarePackage(img.data(), c.length, "fw", pkg.c_str()), 0);
        EXPECT_EQ(fs::file_size(pkg), c.fileSize);
        EXPECT_EQ(read(pkg, "fw"), c.result);
        // Too small counts as not found, but the image is still handed back.
        ASSERT_NE(out_, nullptr);
        EXPECT_EQ(image(), img);
    }
}

TEST_F(LibPkgFiles, NameIsExactAndCutAt255) {
    const Bytes img = randomBytes(70000, 4);
    const std::string pkg = path("n.pkg");
    const std::string longName(300, 'N');
    ASSERT_EQ(writeFirmwarePackage(img.data(), int(img.size()), longName.c_str(), pkg.c_str()), 0);
    // The writer stored 255 characters. Neither the longer request nor the one of 254 may match,
    // so the reader compares whole names and does not accept a common beginning.
    EXPECT_EQ(read(pkg, longName.c_str()), 3);
    EXPECT_EQ(read(pkg, longName.substr(0, 254).c_str()), 3);
    EXPECT_EQ(read(pkg, longName.substr(0, 255).c_str()), 0);

    // Written over the same path, so this also shows that an existing package is replaced. Upper
    // and lower case are different names.
    ASSERT_EQ(writeFirmwarePackage(img.data(), int(img.size()), "Fw", pkg.c_str()), 0);
    EXPECT_EQ(read(pkg, "fw"), 3);
    EXPECT_EQ(read(pkg, "Fw"), 0);
}

// Hand-built packages, valid and hostile. An image 0x11170 bytes long fits all.
TEST_F(LibPkgFiles, HandBuiltAndHostileTables) {
    constexpr uint32_t kImg = 70000, kStored = 70144;
    const Bytes img = randomBytes(kStored, 5);
    const Bytes okEntry = entryRecord("fw", 0, kStored, kImg);
    struct Case {
        const char* what;
        Bytes file;
        int result;
        bool allocates;  // whether the reader may touch the output buffer
        const char* logged;
    };
    const Case cases[] = {
        {"three-byte file", {1, 2, 3}, 2, false, "LibPkg_getFirmwareFile: Bad package file length\n"},
        {"H of 0", handPackage(0, {}, img), 3, false, "contains 0 files"},
        {"H of 1000: one entry, data at 1004",
         [&] {
             Bytes f = handPackage(1000, {okEntry}, {});
             f.resize(1004, 0xAA);  // the 488 bytes after the entry belong to the table
             Bytes d = handPackage(0, {}, img);
             f.insert(f.end(), d.begin() + 4, d.end());
             return f;
         }(),
         0, true, "seeking to 0x3ec\n"},
        {"second entry wanted", handPackage(1024, {entryRecord("bios", 0, 256, 256), entryRecord("fw", 256, kStored, kImg)},
                                            [&] { Bytes d(256, 0); d.insert(d.end(), img.begin(), img.end()); return d; }()),
         0, true, "found bios"},
        {"table longer than the file", handPackage(0xFFFFFE00u, {entryRecord("x", 0, 256, 256)}, Bytes(256)), 2, false,
         "Unexpected end of package file\n"},
        {"entry cut short", [&] { Bytes f = handPackage(512, {okEntry}, {}); f.resize(300); return f; }(), 2, false,
         "Unexpected end of package file\n"},
        {"stored size beyond the file", handPackage(512, {entryRecord("fw", 0, 0xFFFFFF00u, 0xFFFFFF00u)}, img), 2,
         false, "beyond the end"},
        {"offset beyond the file", handPackage(512, {entryRecord("fw", 0xFFFFFFF0u, 256, 256)}, img), 2, false,
         "beyond the end"},
        {"data one byte short", [&] { Bytes f = handPackage(512, {okEntry}, img); f.pop_back(); return f; }(), 2,
         false, "seeking to 0x204\nLibPkg_getFirmwareFile: Image lies beyond the end"},
        {"actual size beyond the stored size", handPackage(512, {entryRecord("fw", 0, 65536, 70000)}, img), 2, false,
         "Bad image size"},
        {"stored size not whole blocks", handPackage(512, {entryRecord("fw", 0, 70001, 70000)}, img), 2, false,
         "Bad image size"},
        {"unterminated entry name", handPackage(512, {Bytes(512, 'A')}, img), 3, false, "found AAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pkg = path("hand.pkg");
        writeFile(pkg, c.file);
        ktest::clearLog();
        std::free(out_);
        out_ = nullptr;
        EXPECT_EQ(read(pkg, "fw"), c.result);
        EXPECT_NE(ktest::logText().find(c.logged), std::string::npos) << ktest::logText();
        if (!c.allocates) {
            EXPECT_EQ(out_, nullptr);
        }
        if (c.result == 0) {
            ASSERT_EQ(size_, int(kImg));
            EXPECT_TRUE(std::equal(out_, out_ + kImg, img.begin()));
        }
    }
}

TEST_F(LibPkgFiles, GrowsTheCallersBufferAndReportsBadArguments) {
    const Bytes img = randomBytes(66000, 6);
    const std::string pkg = path("g.pkg");
    ASSERT_EQ(writeFirmwarePackage(img.data(), int(img.size()), "fw", pkg.c_str()), 0);
    out_ = static_cast<uint8_t*>(std::malloc(8));  // the reader grows this one (leaks show under ASan)
    ASSERT_EQ(read(pkg, "fw"), 0);
    EXPECT_EQ(image(), img);

    // Result 4 covers a package that cannot be opened as well as missing arguments, unlike 2,
    // which means that the contents are bad.
    EXPECT_EQ(read(path("missing.pkg"), "fw"), 4);
    FirmwareInfo req{};
    EXPECT_EQ(LibPkg_getFirmwareFile(nullptr, &out_, &size_, nullptr, nullptr), 4);
    EXPECT_EQ(LibPkg_getFirmwareFile(&req, nullptr, &size_, nullptr, nullptr), 4);
    EXPECT_EQ(LibPkg_getFirmwareFile(&req, &out_, nullptr, nullptr, nullptr), 4);

    // Unterminated text fields are read up to their last byte only.
    std::memset(req.name, 'f', sizeof req.name);
    // Both fields are filled to the last byte without a terminator. The path made of them names no
    // file, so the expected answer is again 4.
    std::memset(req.dir, 'd', sizeof req.dir);
    EXPECT_EQ(LibPkg_getFirmwareFile(&req, &out_, &size_, nullptr, nullptr), 4);
    EXPECT_EQ(LibPkg_init(nullptr), 0);
    LibPkg_cleanup(nullptr);
}

TEST_F(LibPkgFiles, APackageThatCannotBeReadToItsEndSaysWhyAtLevel0) {
    ASSERT_EQ(mkfifo(path("fifo.pkg").c_str(), 0600), 0);
    struct Case {
        std::string pkg;
        std::string reason;
    };
    for (const Case& c : {Case{path("missing.pkg"), "Cannot open " + path("missing.pkg") + ": No such file or directory"},
                          Case{path("fifo.pkg"), "Cannot read " + path("fifo.pkg") + " to its end: not a regular file"},
                          Case{dir_.string(), "Cannot read " + dir_.string() + " to its end: not a regular file"}}) {
        SCOPED_TRACE(c.pkg);
        ktest::clearLog();
        EXPECT_EQ(read(c.pkg, "fw"), 4);  // a FIFO without a writer is refused, not waited on
        EXPECT_EQ(errorsLogged(), "LibPkg_getFirmwareFile: " + c.reason + "\n");
    }

    // A stream that cannot be measured (a pipe) is refused with its reason too.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE* in = fdopen(fds[0], "rb");
    ASSERT_NE(in, nullptr);
    close(fds[1]);
    ktest::clearLog();
    EXPECT_EQ(LibPkg_readFirmwareStream(in, "pipe", "fw", &out_, &size_, nullptr, captureLog), 4);
    std::fclose(in);
    EXPECT_EQ(errorsLogged(), "LibPkg_getFirmwareFile: Cannot read pipe to its end: Illegal seek\n");
}

TEST_F(LibPkgFiles, FailedWritesLeaveNoFile) {
    const Bytes img = randomBytes(70000, 8);
    EXPECT_EQ(writeFirmwarePackage(img.data(), 70000, "fw", path("no/such/dir.pkg").c_str()), -1);
    EXPECT_EQ(writeFirmwarePackage(img.data(), -1, "fw", path("neg.pkg").c_str()), -1);
    EXPECT_EQ(writeFirmwarePackage(img.data(), 70000, nullptr, path("noname.pkg").c_str()), -1);
    EXPECT_FALSE(fs::exists(path("neg.pkg")));

    // A file-size limit makes the entry or the data write fall short.
    struct Case {
        rlim_t limit;
        int result;
    };
    // A limit of 300 bytes falls inside the 516 bytes of header and entry, giving -2. With 4096
    // those fit and the data write is the one cut short, giving -3.
    const Case cases[] = {{300, -2}, {4096, -3}};
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    for (const Case& c : cases) {
        // Starts from the old limits so that only the soft one changes; lowering the hard limit as
        // well could not be undone without privileges.
        rlimit lim = old;
        lim.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        const std::string pkg = path("limited.pkg");
        const int rc = writeFirmwarePackage(img.data(), 70000, "fw", pkg.c_str());
        // Restored before anything is checked, so that the limit cannot cut short other files,
        // such as redirected test output.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(rc, c.result);
        // The part already written must be removed again, so a failed write never leaves half a
        // package behind.
        EXPECT_FALSE(fs::exists(pkg));
    }
    std::signal(SIGXFSZ, oldHandler);

    // An empty image is written (and reads as too small).
    ASSERT_EQ(writeFirmwarePackage(nullptr, 0, "empty", path("e.pkg").c_str()), 0);
    EXPECT_EQ(fs::file_size(path("e.pkg")), 516u);
    EXPECT_EQ(read(path("e.pkg"), "empty"), 3);
    // The size is set to 0 and does not stay at -1: a too small image is still handed back, even
    // an empty one.
    EXPECT_EQ(size_, 0);
}

// The key and IV come from the settings place; a package written under one key is
// not readable under another, and an unusable setting is refused, not guessed.
TEST_F(LibPkgFiles, KeyAndIvComeFromTheSettings) {
    const Bytes img = randomBytes(70000, 9);
    const std::string pkg = path("k.pkg");
    ASSERT_EQ(writeFirmwarePackage(img.data(), 70000, "fw", pkg.c_str()), 0);

    const std::string conf = path("settings.conf");
    auto useSettings = [&](const std::string& text) {
        std::ofstream(conf) << text;
        chmod(conf.c_str(), 0600);
        setenv("KESTRUM_SETTINGS", conf.c_str(), 1);
        ksettings::reload();
    };
    useSettings("libpkg.key = 00112233445566778899aabbccddeeff\n");
    EXPECT_EQ(read(pkg, "fw"), 3);
    ASSERT_EQ(writeFirmwarePackage(img.data(), 70000, "fw", path("k2.pkg").c_str()), 0);
    EXPECT_EQ(read(path("k2.pkg"), "fw"), 0);
    EXPECT_EQ(image(), img);

    for (const char* bad : {"libpkg.iv = fifteen-chars-i\n", "libpkg.key = 0011\n"}) {
        SCOPED_TRACE(bad);
        useSettings(bad);
        ktest::clearLog();
        EXPECT_EQ(read(pkg, "fw"), 4);
        EXPECT_NE(ktest::logText().find("package key setting is not usable"), std::string::npos);
        EXPECT_EQ(writeFirmwarePackage(img.data(), 70000, "fw", path("k3.pkg").c_str()), -1);
        EXPECT_FALSE(fs::exists(path("k3.pkg")));
    }
}

TEST(LibPkgErrorString, Texts) {
    EXPECT_STREQ(LibPkg_errorString(0), "Success");
    EXPECT_STREQ(LibPkg_errorString(2), "Bad package file");
    EXPECT_STREQ(LibPkg_errorString(3), "Firmware/BIOS update not found in package");
    EXPECT_STREQ(LibPkg_errorString(4), "Could not read package file");
    // Codes without a text give null, so a caller has to check before printing. Here 1 is among
    // them, although it lies between codes that have a text.
    for (int code : {-1, 1, 5, 78}) EXPECT_EQ(LibPkg_errorString(code), nullptr);
}

}  // namespace
