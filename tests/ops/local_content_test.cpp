// Packages and raw images chosen by the user: the detached signature beside them is
// checked on the bytes that are then read, and the package is read out of that one
// copy the way the file reader reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../libnet/content_fixture.h"
#include "libnet/ContentCrypto.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibPkg.h"
#include "ops/local_content.h"
#include "server/lib/ContentManifest.h"

namespace {

using contenttest::Scratch;
using contenttest::ScopedSettings;

// Loads files from a scratch folder with a good signature, a spoiled one or none, and checks the
// verdict and the bytes. The fixture makes a key per test and trusts it before the test body runs;
// the body writes a file, may sign it, reads it into a LocalContent and lets readPackageEntry turn
// that buffer into the image. Contents come from the generator below: byte i is (i * 131 + seed) &
// 0xff, so seed 3 starts 3, 134, 9, and another seed gives another file.
std::string image(std::size_t n, uint8_t seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed) & 0xff);
    return s;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LocalContentTest : public ::testing::Test {
public:  // the case table reaches in through plain functions
    void SetUp() override { settings_.trust("maker.pub", kcontent::publicKeyText(key_.publicKey())); }

    // Returns the path even when writing failed: a fatal gtest check needs a void function, so the
    // failure is only recorded and the test goes on.
    std::string package(const std::string& name, const std::string& img, const std::string& entry = "CFG_A") {
        const std::string path = dir_.path() + "/" + name;
        EXPECT_EQ(writeFirmwarePackage(reinterpret_cast<const uint8_t*>(img.data()), int(img.size()), entry.c_str(),
                                       path.c_str()),
                  0);
        return path;
    }
    void signFile(const std::string& path, const kcontent::PrivateKey& key) {
        std::string error;
        ASSERT_TRUE(kserver::signFile(path, key, &error)) << error;
    }

    Scratch dir_;
    // settings_ is built from dir_, and members are built in order of declaration, so dir_ has to
    // stay above it. It is also destroyed after settings_.
    ScopedSettings settings_{dir_};
    kcontent::PrivateKey key_ = kcontent::PrivateKey::generate();
};

TEST_F(LocalContentTest, ASignedPackageIsReadOutOfTheCheckedBytes) {
    const std::string img = image(70000, 3);
    const std::string path = package("FW.pkg", img);
    signFile(path, key_);
    kops::LocalContent file;
    ASSERT_EQ(kops::readLocalContent(path, &file, nullptr), 0) << file.refusal;
    EXPECT_TRUE(file.isSigned);
    uint8_t* out = nullptr;
    int size = 0;
    // This consumes the LocalContent: on success the image takes over its buffer, so a second
    // entry needs a fresh readLocalContent.
    EXPECT_EQ(kops::readPackageEntry(file, path, "CFG_A", &out, &size, nullptr), 0);
    ASSERT_EQ(size, int(img.size()));
    EXPECT_EQ(std::memcmp(out, img.data(), img.size()), 0);
    // The image now belongs to the caller, who releases it with free.
    std::free(out);
    EXPECT_EQ(file.data, nullptr);  // the buffer became the image
}

TEST_F(LocalContentTest, ASignatureThatDoesNotVouchForTheBytesRefusesTheFile) {
    const kcontent::PrivateKey stranger = kcontent::PrivateKey::generate();
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the fixture, the path
        // and the other key are passed as arguments.
        void (*spoil)(LocalContentTest&, const std::string& path, const kcontent::PrivateKey& stranger);
        int rc;
        const char* reason;
    };
    const Case cases[] = {
        {"a flipped byte after signing",
         [](LocalContentTest&, const std::string& p, const kcontent::PrivateKey&) {
             std::string b = readFile(p);
             // XOR with 1 changes the byte whatever its value, while the signature beside the file
             // stays as it was.
             b[1000] ^= 0x01;
             std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
         },
         LIBNET_CONTENT_MISMATCH, "its SHA-256 differs"},
        {"signed by another key",
         [](LocalContentTest& t, const std::string& p, const kcontent::PrivateKey& k) { t.signFile(p, k); },
         LIBNET_BAD_SIGNATURE, "not made by a trusted key"},
        {"the signature of another file",
         [](LocalContentTest& t, const std::string& p, const kcontent::PrivateKey&) {
             // This signature is genuine and made with the trusted key, but for the image with
             // seed 9. Only the comparison of hashes can catch it, hence a mismatch and not a bad
             // signature.
             const std::string other = t.package("other.pkg", image(70000, 9));
             t.signFile(other, t.key_);
             std::ofstream(p + ".sig", std::ios::binary | std::ios::trunc) << readFile(other + ".sig");
         },
         LIBNET_CONTENT_MISMATCH, "its SHA-256 differs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = package("FW.pkg", image(70000, 3));
        // Each case starts from a newly written and properly signed package, so the refusal is due
        // to spoil alone.
        signFile(path, key_);
        c.spoil(*this, path, stranger);
        kops::LocalContent file;
        EXPECT_EQ(kops::readLocalContent(path, &file, nullptr), c.rc);
        // A refused file must leave no bytes that a caller could go on to use.
        EXPECT_EQ(file.data, nullptr);
        EXPECT_EQ(file.refusal.rfind(path + ": ", 0), 0u) << file.refusal;
        EXPECT_NE(file.refusal.find(c.reason), std::string::npos) << file.refusal;
    }
}

TEST_F(LocalContentTest, AFileWithoutSignatureIsReadAndSaidToBeUnsigned) {
    const std::string raw = image(300000, 5);
    const std::string path = dir_.write("image.bin", raw);
    kops::LocalContent file;
    ASSERT_EQ(kops::readLocalContent(path, &file, nullptr), 0);
    // A missing signature is not an error: the call returns 0, and the caller has to look at
    // isSigned.
    EXPECT_FALSE(file.isSigned);
    ASSERT_EQ(file.length, int(raw.size()));
    EXPECT_EQ(std::memcmp(file.data, raw.data(), raw.size()), 0);
    // The same raw image signed reads the same, signed.
    signFile(path, key_);
    // The same object is used again, so the earlier false must be overwritten.
    ASSERT_EQ(kops::readLocalContent(path, &file, nullptr), 0);
    EXPECT_TRUE(file.isSigned);
    EXPECT_EQ(kops::readLocalContent(dir_.path() + "/missing", &file, nullptr), -1);
    EXPECT_EQ(kops::readLocalContent(dir_.path(), &file, nullptr), -1);  // a folder
}

// The in-memory reader gives what the file reader gives, package by package; a large
// signed one is read, hashed and decrypted by several threads in parts.
TEST_F(LocalContentTest, TheInPlaceReaderAgreesWithTheFileReader) {
    // 40 MiB plus 1000 bytes is not a whole number of MiB, so the size does not divide evenly into
    // large blocks.
    const std::string big = package("big.pkg", image((40u << 20) + 1000, 4));
    signFile(big, key_);
    const std::string good = package("good.pkg", image(70000, 1));
    const std::string small = package("small.pkg", image(1000, 2));
    std::string cut = readFile(good);
    cut.resize(cut.size() - 300);
    const std::string truncated = dir_.write("cut.pkg", cut);
    const std::string tiny = dir_.write("tiny.pkg", "abc");
    struct Case {
        std::string path;
        const char* entry;
    };
    // Failures are compared as well as successes: good.pkg was written with CFG_A and is also
    // asked for CFG_B, cut.pkg lacks its last 300 bytes, and tiny.pkg is three bytes long.
    for (const Case& c : {Case{big, "CFG_A"}, Case{good, "CFG_A"}, Case{good, "CFG_B"}, Case{small, "CFG_A"}, Case{truncated, "CFG_A"},
                          Case{tiny, "CFG_A"}}) {
        SCOPED_TRACE(c.path + " " + c.entry);
        FirmwareInfo req{};
        std::snprintf(req.name, sizeof req.name, "%s", c.entry);
        // The dir field carries the full path of the package file here.
        std::snprintf(req.dir, sizeof req.dir, "%s", c.path.c_str());
        uint8_t* fromFile = nullptr;
        int fileSize = 0;
        const int fileRc = LibPkg_getFirmwareFile(&req, &fromFile, &fileSize, nullptr, nullptr);
        kops::LocalContent file;
        ASSERT_EQ(kops::readLocalContent(c.path, &file, nullptr), 0);
        EXPECT_EQ(file.isSigned, c.path == big);
        uint8_t* inPlace = nullptr;
        int size = 0;
        // The expected code is whatever the file reader returned, so a change to the codes of one
        // reader has to be made in the other.
        EXPECT_EQ(kops::readPackageEntry(file, c.path, c.entry, &inPlace, &size, nullptr), fileRc);
        if (fileRc == 0) {
            ASSERT_EQ(size, fileSize);
            EXPECT_EQ(std::memcmp(inPlace, fromFile, std::size_t(size)), 0);
        }
        // free accepts null, so cases in which no image was produced can pass through here too.
        std::free(fromFile);
        std::free(inPlace);
    }
}

}  // namespace
