// The content tool's keys and signatures as a publisher uses them: keygen, sign of a
// served tree, sign-file of a package handed out as a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "libnet/ContentCrypto.h"
#include "libnet/ContentTrust.h"
#include "libnet/Manifest.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the content tool as a child process and checks the files it leaves with libnet's own
// parsing and verification. Each test makes a key pair with keygen, passes the private key's path
// to sign or sign-file, and verifies the result against the .pub file beside it. Keys, trees and
// packages live in the fixture's temporary directory, so the tests can run in any order.
const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";

struct ToolRun {
    int exit;
    std::string out;  // stdout and stderr
};

// The content tool with args split at blanks (the tests' paths hold none), run with an
// argument vector.
ToolRun tool(const std::string& args) {
    std::vector<std::string> argv;
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    const ktest::ChildRun c = ktest::runChild(kCatalog, argv);
    return {c.exit, c.out + c.err};
}

using ktest::readFile;

class ContentSigning : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a build without
        // the tool reports a skip and not a failure.
        if (access(kCatalog.c_str(), X_OK) != 0) GTEST_SKIP() << "the content tool is not built";
        ASSERT_FALSE(dir_.empty());
    }
    // Must stay above dir_: members are initialised in declaration order, and dir_ reads
    // tmp_.path().
    ktest::TempDir tmp_{"kestrum-signing"};
    std::string dir_ = tmp_.path();
};

TEST_F(ContentSigning, KeygenWritesAPrivateKeyOnceAndItsPublicHalf) {
    const ToolRun r = tool("keygen " + dir_ + "/maker.key");
    ASSERT_EQ(r.exit, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/maker.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pub = readFile(dir_ + "/maker.key.pub");
    // out holds stderr as well, so equality means keygen printed the public key and nothing else
    // on either stream.
    EXPECT_EQ(r.out, pub);
    kcontent::PublicKey key{};
    ASSERT_TRUE(kcontent::parsePublicKey(pub, &key));
    // Derives the public half from the private PEM, which proves that the two files belong
    // together.
    EXPECT_EQ(kcontent::PrivateKey::fromPem(readFile(dir_ + "/maker.key")).publicKey(), key);

    // A second keygen never replaces a key, nor writes through a planted link.
    const ToolRun again = tool("keygen " + dir_ + "/maker.key");
    EXPECT_NE(again.exit, 0);
    EXPECT_EQ(readFile(dir_ + "/maker.key.pub"), pub);
    // The link dangles, since victim does not exist: an open that creates files and follows links
    // would make victim and put the key there.
    ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/linked.key").c_str()), 0);
    EXPECT_NE(tool("keygen " + dir_ + "/linked.key").exit, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/victim"));
}

TEST_F(ContentSigning, SignListsTheTreeWithARisingSequenceAndKeepsKeysOutOfIt) {
    ASSERT_EQ(tool("keygen " + dir_ + "/maker.key").exit, 0);
    const std::string root = dir_ + "/www";
    ASSERT_EQ(tool("tools " + root + " pirok 4.7.0").exit, 0);
    // The unnamed stream is closed at the end of the statement, so all 70000 bytes are on disk
    // before add reads them.
    std::ofstream(dir_ + "/img") << std::string(70000, 'i');
    ASSERT_EQ(tool("add " + root + " CFG_A 2.0 rel2 " + dir_ + "/img").exit, 0);

    ToolRun r = tool("sign " + root + " " + dir_ + "/maker.key --sequence 41");
    ASSERT_EQ(r.exit, 0) << r.out;
    kcontent::Manifest m;
    std::string text = readFile(root + "/manifest"), error;
    const std::string sig = readFile(root + "/manifest.sig");
    // Asserted before the copy, because std::copy does not check the room in s.
    ASSERT_EQ(sig.size(), 64u);
    kcontent::Signature s{};
    std::copy(sig.begin(), sig.end(), s.begin());
    kcontent::PublicKey key{};
    ASSERT_TRUE(kcontent::parsePublicKey(readFile(dir_ + "/maker.key.pub"), &key));
    ASSERT_EQ(kcontent::verifyManifest(text, s, {key}, &m, &error), kcontent::Verdict::Good) << error;
    EXPECT_EQ(m.sequence, 41u);
    for (const char* name : {"firmware/tools.xml", "firmware/rel2/CFG_A", "firmware/flood.php?d=rel2",
                             "firmware/fum.php?d=rel2&f=CFG_A", "firmware/fum.php?d=latest&f=CFG_A"})
        EXPECT_NE(m.find(name), nullptr) << name;
    EXPECT_EQ(m.find("catalog.json"), nullptr);  // not served
    EXPECT_EQ(m.find("firmware/rel2/CFG_A")->size, 70000u);

    // Without --sequence the next one is higher (at least the time now).
    ASSERT_EQ(tool("sign " + root + " " + dir_ + "/maker.key").exit, 0);
    text = readFile(root + "/manifest");
    kcontent::Manifest next;
    ASSERT_TRUE(kcontent::parseManifest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &next, &error));
    // m still holds 41 from the first signing; next is a separate object, so a stale value cannot
    // pass.
    EXPECT_GT(next.sequence, 41u);

    // A private key inside the served tree is refused, and nothing is signed with it.
    ASSERT_EQ(tool("keygen " + root + "/firmware/leak.key").exit, 0);
    r = tool("sign " + root + " " + root + "/firmware/leak.key");
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.out.find("lies inside the served tree"), std::string::npos) << r.out;
    // text is the second manifest, so equality shows that the refused run left it as it was.
    EXPECT_EQ(readFile(root + "/manifest"), text);
}

TEST_F(ContentSigning, SignFileWritesADetachedSignatureTheClientAccepts) {
    ASSERT_EQ(tool("keygen " + dir_ + "/maker.key").exit, 0);
    std::ofstream(dir_ + "/FW.pkg") << std::string(70000, 'p');
    // Here the key comes before the file, whereas sign takes the tree first and the key second.
    ASSERT_EQ(tool("sign-file " + dir_ + "/maker.key " + dir_ + "/FW.pkg").exit, 0);
    kcontent::PublicKey key{};
    ASSERT_TRUE(kcontent::parsePublicKey(readFile(dir_ + "/maker.key.pub"), &key));
    kcontent::ManifestEntry e;
    std::string why;
    // Only the .sig content goes in: name and size come out of the signed entry, and the package's
    // bytes are compared separately by entryMismatch, which gives an empty string on a match.
    ASSERT_EQ(kcontent::verifySignedFile(readFile(dir_ + "/FW.pkg.sig"), {key}, &e, &why), kcontent::Verdict::Good)
        << why;
    EXPECT_EQ(e.name, "FW.pkg");
    EXPECT_EQ(e.size, 70000u);
    // The temporary string from readFile lives until the full expression ends, so its data pointer
    // is valid during the call.
    EXPECT_EQ(kcontent::entryMismatch(e, reinterpret_cast<const uint8_t*>(readFile(dir_ + "/FW.pkg").data()), 70000),
              "");
}

}  // namespace
