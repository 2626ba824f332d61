// Signed content without a server: SHA-256 and Ed25519 against published vectors and
// against the openssl tool, the manifest format, the trusted keys folder, the rollback
// state file, and detached signatures of local files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "libnet/ContentCrypto.h"
#include "libnet/ContentTrust.h"
#include "libnet/LibNetContent.h"
#include "libnet/Manifest.h"

namespace {

using contenttest::Scratch;
using contenttest::ScopedSettings;
using namespace kcontent;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string hexOf(const Digest& d) { return toHex(d.data(), d.size()); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

TEST(ContentCrypto, Sha256MatchesTheFipsVectorsInOnePieceAndInMany) {
    EXPECT_EQ(hexOf(sha256("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(sha256("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string million(1000000, 'a');
    Sha256 h;
    for (std::size_t i = 0; i < million.size(); i += 4093) h.update(million.data() + i, std::min<std::size_t>(4093, million.size() - i));
    EXPECT_EQ(hexOf(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    Scratch dir;
    const std::string p = dir.write("m", million);
    const int fd = open(p.c_str(), O_RDONLY);
    Digest d{};
    uint64_t size = 0;
    ASSERT_TRUE(sha256Fd(fd, &d, &size));
    close(fd);
    EXPECT_EQ(size, million.size());
    EXPECT_EQ(hexOf(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ContentCrypto, Ed25519VerifiesTheRfc8032VectorAndRefusesAnyChange) {
    // RFC 8032 7.1, TEST 2: a one-byte message.
    PublicKey key{};
    Signature sig{};
    ASSERT_TRUE(fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", key.data(), 32));
    ASSERT_TRUE(fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
                        sig.data(), 64));
    const uint8_t message[] = {0x72};
    EXPECT_TRUE(verifySignature(key, message, 1, sig));
    const uint8_t other[] = {0x73};
    EXPECT_FALSE(verifySignature(key, other, 1, sig));
    Signature flipped = sig;
    flipped[10] ^= 0x01;
    EXPECT_FALSE(verifySignature(key, message, 1, flipped));
    PublicKey otherKey = key;
    otherKey[0] ^= 0x80;
    EXPECT_FALSE(verifySignature(otherKey, message, 1, sig));
}

TEST(ContentCrypto, KeysRoundTripThroughPemAndTheOpensslToolAgreesBothWays) {
    const PrivateKey key = PrivateKey::generate();
    ASSERT_TRUE(key.valid());
    const PrivateKey again = PrivateKey::fromPem(key.pem());
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(again.publicKey(), key.publicKey());
    EXPECT_FALSE(PrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").valid());

    PublicKey parsed{};
    EXPECT_TRUE(parsePublicKey(publicKeyText(key.publicKey()), &parsed));
    EXPECT_EQ(parsed, key.publicKey());
    EXPECT_TRUE(parsePublicKey("  " + toHex(key.publicKey().data(), 32) + "\n", &parsed));
    EXPECT_FALSE(parsePublicKey("ed25519 " + toHex(key.publicKey().data(), 31), &parsed));
    EXPECT_FALSE(parsePublicKey("rsa " + toHex(key.publicKey().data(), 32), &parsed));

    if (shell("openssl version") != 0) GTEST_SKIP() << "the openssl tool is not installed";
    Scratch dir;
    const std::string msg = "kestrum-manifest 1\nsequence 1\ncreated 2\n";
    const std::string keyFile = dir.write("k.pem", key.pem(), 0600), msgFile = dir.write("msg", msg);
    Signature sig{};
    ASSERT_TRUE(key.sign(bytes(msg), msg.size(), &sig));
    dir.write("msg.sig", std::string(sig.begin(), sig.end()));
    const std::string d = dir.path();
    ASSERT_EQ(shell("openssl pkey -in " + keyFile + " -pubout -out " + d + "/pub.pem"), 0);
    EXPECT_EQ(shell("openssl pkeyutl -verify -pubin -inkey " + d + "/pub.pem -rawin -in " + msgFile + " -sigfile " +
                    d + "/msg.sig"),
              0);
    // openssl signs, we verify.
    ASSERT_EQ(shell("openssl pkeyutl -sign -inkey " + keyFile + " -rawin -in " + msgFile + " -out " + d + "/os.sig"), 0);
    const std::string os = readFile(d + "/os.sig");
    ASSERT_EQ(os.size(), 64u);
    Signature osSig{};
    std::copy(os.begin(), os.end(), osSig.begin());
    EXPECT_TRUE(verifySignature(key.publicKey(), bytes(msg), msg.size(), osSig));
}

std::string manifestText(const std::string& files, const std::string& sequence = "7") {
    return "kestrum-manifest 1\nsequence " + sequence + "\ncreated 1767225600\n" + files;
}

const std::string kHash = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";  // SHA-256 of "x"

TEST(Manifest, ReadsWhatItWritesAndFindsEntriesByName) {
    Manifest m;
    m.sequence = 42;
    m.created = 1767225600;
    m.entries.push_back({"firmware/fum.php?d=latest&f=CFG", 1, sha256("x", 1)});
    m.entries.push_back({"bootmedia/flarn", 0, sha256("", 0)});
    const std::string text = formatManifest(m);
    Manifest back;
    std::string error;
    ASSERT_TRUE(parseManifest(bytes(text), text.size(), &back, &error)) << error;
    EXPECT_EQ(back.sequence, 42u);
    EXPECT_EQ(back.created, 1767225600);
    ASSERT_EQ(back.entries.size(), 2u);
    ASSERT_NE(back.find("firmware/fum.php?d=latest&f=CFG"), nullptr);
    EXPECT_EQ(hexOf(back.find("firmware/fum.php?d=latest&f=CFG")->sha256), kHash);
    EXPECT_EQ(back.find("bootmedia/Core.iso"), nullptr);

    EXPECT_EQ(entryMismatch(back.entries[0], bytes("x"), 1), "");
    EXPECT_NE(entryMismatch(back.entries[0], bytes("y"), 1).find("SHA-256 differs"), std::string::npos);
    EXPECT_NE(entryMismatch(back.entries[0], bytes("xx"), 2).find("size is 2 bytes"), std::string::npos);
}

TEST(Manifest, RefusesEveryMalformedForm) {
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "newline"},
        {"no final newline", manifestText("file 1 " + kHash + " a"), "newline"},
        {"other version", "kestrum-manifest 2\nsequence 1\ncreated 1\n", "version"},
        {"CR LF lines", "kestrum-manifest 1\r\nsequence 1\r\ncreated 1\r\n", "version"},
        {"leading zero", manifestText("", "07"), "sequence"},
        {"sign", manifestText("", "-7"), "sequence"},
        {"20 digits", manifestText("", "99999999999999999999"), "sequence"},
        {"header only in part", "kestrum-manifest 1\nsequence 1\n", "header"},
        {"unknown record", manifestText("link a b\n"), "unknown"},
        {"short hash", manifestText("file 1 " + kHash.substr(2) + " a\n"), "SHA-256"},
        {"size beyond an int", manifestText("file 2147483648 " + kHash + " a\n"), "size"},
        {"blank in name", manifestText("file 1 " + kHash + " a b\n"), "name"},
        {"byte above ASCII", manifestText("file 1 " + kHash + " caf\xc3\xa9\n"), "name"},
        {"two blanks", manifestText("file 1  " + kHash + " a\n"), "SHA-256"},
        {"listed twice", manifestText("file 1 " + kHash + " a\nfile 1 " + kHash + " a\n"), "twice"},
        {"NUL byte", manifestText("file 1 " + kHash + std::string(" a\0b\n", 5)), "NUL"},
    };
    for (const auto& c : cases) {
        Manifest m;
        std::string error;
        EXPECT_FALSE(parseManifest(bytes(c.text), c.text.size(), &m, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    const std::string big(kMaxManifestSize + 1, '\n');
    Manifest m;
    std::string error;
    EXPECT_FALSE(parseManifest(bytes(big), big.size(), &m, &error));
    EXPECT_NE(error.find("larger"), std::string::npos);
}

TEST(Manifest, AcceptsTheLimitsAndNoMore) {
    std::string files;
    for (std::size_t i = 0; i < kMaxManifestEntries; ++i) files += "file 1 " + kHash + " f" + std::to_string(i) + "\n";
    Manifest m;
    std::string error;
    const std::string full = manifestText(files);
    ASSERT_TRUE(parseManifest(bytes(full), full.size(), &m, &error)) << error;
    EXPECT_EQ(m.entries.size(), kMaxManifestEntries);
    const std::string over = manifestText(files + "file 1 " + kHash + " one-more\n");
    EXPECT_FALSE(parseManifest(bytes(over), over.size(), &m, &error));
    const std::string longName = manifestText("file 2147483647 " + kHash + " " + std::string(kMaxEntryName, 'n') + "\n");
    EXPECT_TRUE(parseManifest(bytes(longName), longName.size(), &m, &error)) << error;
    const std::string tooLong = manifestText("file 1 " + kHash + " " + std::string(kMaxEntryName + 1, 'n') + "\n");
    EXPECT_FALSE(parseManifest(bytes(tooLong), tooLong.size(), &m, &error));
}

TEST(ContentTrust, SignedManifestsAreGoodOnlyUnderATrustedKeyAndUnchanged) {
    const PrivateKey key = PrivateKey::generate(), other = PrivateKey::generate();
    const std::string text = manifestText("file 1 " + kHash + " firmware/a\n");
    Signature sig{};
    ASSERT_TRUE(key.sign(bytes(text), text.size(), &sig));
    Manifest m;
    std::string why;
    EXPECT_EQ(verifyManifest(text, sig, {other.publicKey(), key.publicKey()}, &m, &why), Verdict::Good);
    EXPECT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(verifyManifest(text, sig, {other.publicKey()}, &m, &why), Verdict::BadSignature);
    EXPECT_NE(why.find("not made by a trusted key"), std::string::npos);
    std::string changed = text;
    changed[changed.size() - 2] = 'b';  // the entry now names firmware/b
    EXPECT_EQ(verifyManifest(changed, sig, {key.publicKey()}, &m, &why), Verdict::BadSignature);
    EXPECT_EQ(verifyManifest(text, sig, {}, &m, &why), Verdict::NoTrustedKey);
    // A trusted signature over text that is no manifest is still refused.
    const std::string junk = "not a manifest\n";
    ASSERT_TRUE(key.sign(bytes(junk), junk.size(), &sig));
    EXPECT_EQ(verifyManifest(junk, sig, {key.publicKey()}, &m, &why), Verdict::BadManifest);
}

TEST(ContentTrust, KeysComeFromTheSettingAndOnlyFromAProtectedFolder) {
    Scratch dir;
    const PrivateKey builtIn = PrivateKey::generate(), good = PrivateKey::generate(), loose = PrivateKey::generate(),
                     linked = PrivateKey::generate();
    ScopedSettings settings(dir, "update.trusted_keys = " + toHex(builtIn.publicKey().data(), 32) + "\n");
    settings.trust("good.pub", "# the mirror's key\n" + publicKeyText(good.publicKey()) + "\nnot a key\n");
    settings.trust("loose.pub", publicKeyText(loose.publicKey()));
    chmod((settings.keysDir() + "/loose.pub").c_str(), 0666);
    const std::string target = dir.write("elsewhere.pub", publicKeyText(linked.publicKey()));
    ASSERT_EQ(symlink(target.c_str(), (settings.keysDir() + "/linked.pub").c_str()), 0);
    settings.trust("ignored.txt", publicKeyText(PrivateKey::generate().publicKey()));

    std::vector<std::string> notes;
    const auto keys = trustedKeys(&notes);
    EXPECT_EQ(keys, (std::vector<PublicKey>{builtIn.publicKey(), good.publicKey()}));
    std::string all;
    for (const auto& n : notes) all += n + "\n";
    EXPECT_NE(all.find("loose.pub not used: writable by others"), std::string::npos) << all;
    EXPECT_NE(all.find("linked.pub not used"), std::string::npos) << all;
    EXPECT_NE(all.find("good.pub: a line that is not a key"), std::string::npos) << all;

    // A folder that others may write is not used at all.
    chmod(settings.keysDir().c_str(), 0777);
    notes.clear();
    EXPECT_EQ(trustedKeys(&notes), (std::vector<PublicKey>{builtIn.publicKey()}));
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("writable by others"), std::string::npos);
}

TEST(ContentTrust, TheSignatureRuleIsOffOnlyWhenPlainlySaid) {
    struct Case {
        const char* value;
        bool required;
    };
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"off", false}, Case{"FALSE", false},
                          Case{"no", false}, Case{"on", true}, Case{"O", true}, Case{"", true}}) {
        Scratch dir;
        ScopedSettings settings(dir, std::string("update.require_signature = ") + c.value + "\n");
        EXPECT_EQ(requireSignature(), c.required) << "\"" << c.value << "\"";
    }
}

TEST(ContentTrust, TheStateFileKeepsTheHighestSequencePerServerAndIsReplacedNotFollowed) {
    Scratch dir;
    ScopedSettings settings(dir);
    EXPECT_EQ(recordedSequence("127.0.0.1:8080"), 0u);
    std::string error;
    ASSERT_TRUE(recordSequence("127.0.0.1:8080", 10, &error)) << error;
    ASSERT_TRUE(recordSequence("https://mirror.example/", 3, &error)) << error;
    ASSERT_TRUE(recordSequence("127.0.0.1:8080", 4, &error)) << error;  // lower: kept at 10
    EXPECT_EQ(recordedSequence("127.0.0.1:8080"), 10u);
    EXPECT_EQ(recordedSequence("http://mirror.example"), 3u);  // the scheme is not part of the key
    EXPECT_EQ(readFile(settings.statePath()), "kestrum-sequence 1\n127.0.0.1:8080 10\nmirror.example 3\n");

    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private

    // A link planted in the file's place is replaced, and what it pointed to is untouched.
    const std::string victim = dir.write("victim", "precious\n");
    ASSERT_EQ(unlink(settings.statePath().c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), settings.statePath().c_str()), 0);
    EXPECT_EQ(recordedSequence("127.0.0.1:8080"), 0u);  // a link is not read
    ASSERT_TRUE(recordSequence("127.0.0.1:8080", 11, &error)) << error;
    EXPECT_EQ(readFile(victim), "precious\n");
    ASSERT_EQ(lstat(settings.statePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(recordedSequence("127.0.0.1:8080"), 11u);

    // In a folder others may write, nothing is read or written.
    chmod((dir.path() + "/state").c_str(), 0777);
    EXPECT_EQ(recordedSequence("127.0.0.1:8080"), 0u);
    EXPECT_FALSE(recordSequence("127.0.0.1:8080", 12, &error));
    EXPECT_NE(error.find("writable by others"), std::string::npos);
}

TEST(ContentTrust, ALocalFileIsCheckedAgainstItsDetachedSignature) {
    Scratch dir;
    ScopedSettings settings(dir);
    const PrivateKey key = PrivateKey::generate(), stranger = PrivateKey::generate();
    settings.trust("maker.pub", publicKeyText(key.publicKey()));
    const std::string image(70000, 'i');

    auto sigFileFor = [](const PrivateKey& k, const std::string& data, int entries) {
        Manifest m;
        for (int i = 0; i < entries; ++i)
            m.entries.push_back({"FW" + std::to_string(i) + ".pkg", data.size(), sha256(data.data(), data.size())});
        const std::string text = formatManifest(m);
        Signature sig{};
        k.sign(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sig);
        return text + std::string(sig.begin(), sig.end());
    };
    struct Case {
        const char* what;
        std::string sigFile;  // empty: none
        std::string data;
        int rc;
        const char* reason;
    };
    std::string flipped = image;
    flipped[1234] ^= 0x10;
    std::string badTail = sigFileFor(key, image, 1);
    badTail.back() ^= 0x01;
    const Case cases[] = {
        {"signed", sigFileFor(key, image, 1), image, 0, ""},
        {"flipped byte", sigFileFor(key, image, 1), flipped, LIBNET_CONTENT_MISMATCH, "SHA-256 differs"},
        {"cut short", sigFileFor(key, image, 1), image.substr(0, 65536), LIBNET_CONTENT_MISMATCH, "size is 65536"},
        {"another key", sigFileFor(stranger, image, 1), image, LIBNET_BAD_SIGNATURE, "not made by a trusted key"},
        {"signature changed", badTail, image, LIBNET_BAD_SIGNATURE, "not made by a trusted key"},
        {"two files", sigFileFor(key, image, 2), image, LIBNET_BAD_SIGNATURE, "lists 2 files"},
        {"no signature", "", image, LIBNET_UNSIGNED, "no signature file"},
        {"too short", "abc", image, LIBNET_BAD_SIGNATURE, "not a signed manifest"},
    };
    for (const auto& c : cases) {
        const std::string sigPath = dir.path() + "/FW.pkg.sig";
        unlink(sigPath.c_str());
        if (!c.sigFile.empty()) dir.write("FW.pkg.sig", c.sigFile);
        std::string why;
        EXPECT_EQ(LibNet_verifyLocalFile(bytes(c.data), c.data.size(), sigPath.c_str(), &why, nullptr), c.rc) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

}  // namespace
