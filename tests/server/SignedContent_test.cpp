// Signed content end to end on 127.0.0.1: the content tool's manifest served by the
// update server over HTTP and HTTPS, and the network client that checks every body
// before handing it out. Hostile servers: flipped bytes, another key, an edited
// manifest, a replayed older one, missing signatures, and TLS peers that must fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../libnet/content_fixture.h"
#include "libnet/ContentCrypto.h"
#include "libnet/LibNet.h"
#include "libnet/LibNetContent.h"
#include "server/lib/Catalog.h"
#include "server/lib/ContentManifest.h"
#include "server/lib/UpdateServer.h"
#include "server_fixture.h"

namespace {

using contenttest::Scratch;
using contenttest::ScopedSettings;

// The length is part of an expected log message below, so the two must change together.
const std::string kImage(300000, '\x5a');
const std::string kUpdater = "#!/bin/sh\necho flarn\n";

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SetUp builds a small content tree and signs it as sequence 5, but starts no server. A test first
// spoils what it wants, then calls serve() and one of the fetch helpers. Files changed while the
// server runs are served in their new form, so the order may also be reversed.
class SignedContent : public ::testing::Test {
public:  // the case tables below reach in through plain functions
    void SetUp() override {
        // The settings and the trusted public key are in place before LibNet_init runs.
        // extraSettings() is virtual and called from here, not from a constructor, so a derived
        // fixture's version takes effect.
        settings_ = std::make_unique<ScopedSettings>(scratch_, extraSettings());
        settings_->trust("maker.pub", kcontent::publicKeyText(key_.publicKey()));
        root_ = scratch_.path() + "/www";
        scratch_.write("www/firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>\n");
        scratch_.write("www/firmware/rel2/CFG_A", kImage);
        scratch_.write("www/firmware/rel2/CFG_A.pkg", std::string(70000, 'p'));
        scratch_.write("www/bootmedia/flarn", kUpdater);
        scratch_.write("www/bootmedia/Core.iso", std::string(4096, 'c'));
        // CFG_A is published as version 2.0 in rel2, newer than the 1.0 that info() reports as its
        // own. The catalog is saved before sign(5), so the tree is complete when it is signed.
        kserver::Catalog catalog;
        catalog.add("CFG_A", {"2.0", "rel2", "0", "0"});
        std::string error;
        ASSERT_TRUE(kserver::saveCatalog(root_ + "/catalog.json", catalog, &error)) << error;
        sign(5);
        ASSERT_EQ(LibNet_init(testlog::capture), 0);
        // The loaded manifest and the rollback permission live in the process, not in this object,
        // so both are reset to keep tests apart.
        LibNet_forgetManifest();
        LibNet_setAllowRollback(false);
        testlog::clear();
    }
    void TearDown() override {
        LibNet_cleanup(nullptr);
        // No server exists when the test was skipped or ended before serve().
        if (server_) server_->stop();
        settings_.reset();
    }
    virtual std::string extraSettings() const { return ""; }

    // Writes a new manifest and signature into root_, with the fixture's own key unless another is
    // passed. It can be called while the server runs, but a client that already holds a manifest
    // keeps it until it is told to forget it.
    void sign(uint64_t sequence, const kcontent::PrivateKey* with = nullptr) {
        kserver::SignOptions o;
        o.sequence = sequence;
        std::string error;
        ASSERT_TRUE(kserver::signContent(root_, with ? *with : key_, o, nullptr, &error)) << error;
    }
    void serve(const std::string& cert = "", const std::string& certKey = "", const std::string& host = "") {
        kserver::ServerConfig cfg;
        cfg.root = root_;
        cfg.certFile = cert;
        cfg.keyFile = certKey;
        server_ = std::make_unique<kserver::UpdateServer>(cfg);
        std::string error;
        ASSERT_TRUE(server_->start(&error)) << error;
        const std::string where = host.empty() ? server_->hostPort() : host + ":" + std::to_string(server_->port());
        ASSERT_EQ(LibNet_setOption(nullptr, ServerHost, where.c_str()), 0);
    }

    // Each kind of resource the client fetches; rc of the fetch.
    int tools() {
        char out[64] = "";
        return LibNet_getToolMinVersion("pirok", out, sizeof out, nullptr, nullptr, testlog::capture);
    }
    int info() {
        FirmwareQuery q{};
        std::snprintf(q.info.name, sizeof q.info.name, "CFG_A");
        std::snprintf(q.info.ver, sizeof q.info.ver, "1.0");
        return LibNet_getLatestFirmwareInfoX(&q, nullptr, nullptr, testlog::capture);
    }
    int image(const char* name = "CFG_A", std::string* got = nullptr) {
        FirmwareInfo fi{};
        std::snprintf(fi.name, sizeof fi.name, "%s", name);
        std::snprintf(fi.dir, sizeof fi.dir, "rel2");
        uint8_t* data = nullptr;
        int length = 0;
        const int rc = LibNet_getFirmwareFile(&fi, nullptr, &data, &length, nullptr, testlog::capture);
        // A null buffer becomes an empty string, whatever the length says.
        if (got) got->assign(reinterpret_cast<char*>(data), data ? static_cast<std::size_t>(length) : 0);
        // Noted before the buffer is freed, so a test can check that a refusal left the caller
        // without bytes. Of the helpers only image() and bootFile() update it.
        handedOut_ = data != nullptr && length > 0;
        std::free(data);
        return rc;
    }
    int bootFile(const char* path) {
        uint8_t* data = nullptr;
        int length = 0;
        const int rc = LibNet_getFileOnServerByPath(path, nullptr, &data, &length, nullptr, testlog::capture);
        handedOut_ = data != nullptr && length > 0;
        std::free(data);
        return rc;
    }
    int listing() {
        FirmwareInfo fi{};
        std::snprintf(fi.name, sizeof fi.name, "*");
        std::snprintf(fi.dir, sizeof fi.dir, "rel2");
        FirmwareInfo* list = nullptr;
        int count = 0;
        const int rc = LibNet_getFirmwareFileListByFolder(&fi, &list, &count, nullptr, nullptr, testlog::capture);
        std::free(list);
        return rc;
    }
    bool requested(const std::string& path) const {
        // The path is compared without the query: a fetch of /firmware/fum.php?d=latest&f=CFG_A
        // counts as /firmware/fum.php.
        for (const auto& r : server_->requests())
            if (r.path == path) return true;
        return false;
    }

    Scratch scratch_;
    std::unique_ptr<ScopedSettings> settings_;
    // Each test has a fresh key, so only the public half that SetUp trusts can make a manifest
    // acceptable.
    kcontent::PrivateKey key_ = kcontent::PrivateKey::generate();
    std::string root_;
    std::unique_ptr<kserver::UpdateServer> server_;
    bool handedOut_ = false;
};

TEST_F(SignedContent, EveryKindOfResourcePassesWhenItMatchesTheSignedManifest) {
    serve();
    std::string got;
    EXPECT_EQ(tools(), 0);
    EXPECT_EQ(LibNet_contentStatus(), LibNetContentStatus::Signed);
    EXPECT_EQ(info(), 0);
    EXPECT_EQ(image("CFG_A", &got), 0);
    EXPECT_EQ(got, kImage);
    EXPECT_EQ(image("CFG_A.pkg"), 0);
    // The path is given once with a leading slash and once without; both must lead to the same
    // form of manifest entry.
    EXPECT_EQ(bootFile("/bootmedia/flarn"), 0);
    EXPECT_EQ(bootFile("bootmedia/Core.iso"), 0);
    EXPECT_EQ(listing(), 0);
    EXPECT_EQ(LibNet_lastRefusal(), "");
    // One manifest load for the whole run, before the first body.
    int loads = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : server_->requests()) loads += r.path == "/manifest";
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(server_->requests().front().path, "/manifest");
    // The boot medium takes the entries of its updater from the same manifest.
    kcontent::ManifestEntry e;
    ASSERT_EQ(LibNet_manifestEntry("bootmedia/flarn", &e, nullptr, nullptr), 0);
    EXPECT_EQ(e.size, kUpdater.size());
    std::string text;
    kcontent::Signature sig{};
    ASSERT_TRUE(LibNet_signedManifest(&text, &sig));
    // The client returns the manifest text byte for byte, since the signature holds only for
    // exactly those bytes.
    EXPECT_EQ(text, readFile(root_ + "/manifest"));
    // The sequence is recorded for the server.
    EXPECT_NE(readFile(settings_->statePath()).find(server_->hostPort() + " 5\n"), std::string::npos);
}

// A served file changed after signing is refused with its name and the reason, and
// its bytes are not handed out.
TEST_F(SignedContent, ABodyThatDiffersFromItsEntryIsRefusedWithItsNameAndTheReason) {
    struct Case {
        const char* what;
        const char* file;   // under www/
        std::string bytes;  // its new content
        // Null means that the helper is chosen from the file's path.
        int (SignedContent::*fetch)();
        const char* logged;
    };
    std::string flippedImage = kImage;
    // One flipped bit leaves the size at 300000, so only the hash can show the change.
    flippedImage[123456] ^= 0x04;
    std::string flippedUpdater = kUpdater;
    flippedUpdater[3] ^= 0x01;
    // The flipped and replaced contents are as long as the signed ones: 69999 bytes and a q make
    // 70000 again, and 1.0.0 is as long as 4.7.0. They get as far as the hash. The image cut to
    // 262144 bytes arrives complete by HTTP's count, and is refused for its size.
    const Case cases[] = {
        {"flipped byte in an image", "firmware/rel2/CFG_A", flippedImage, nullptr,
         "LibNet_verify: firmware/rel2/CFG_A refused: its SHA-256 differs from the signed manifest\n"},
        {"flipped byte in a package", "firmware/rel2/CFG_A.pkg", std::string(69999, 'p') + "q", nullptr,
         "LibNet_verify: firmware/rel2/CFG_A.pkg refused: its SHA-256 differs from the signed manifest\n"},
        {"cut short but well framed", "firmware/rel2/CFG_A", kImage.substr(0, 262144), nullptr,
         "LibNet_verify: firmware/rel2/CFG_A refused: its size is 262144 bytes, the signed manifest says 300000\n"},
        {"flipped byte in the updater", "bootmedia/flarn", flippedUpdater, nullptr,
         "LibNet_verify: bootmedia/flarn refused: its SHA-256 differs from the signed manifest\n"},
        {"tools document", "firmware/tools.xml", "<tools><pirok><minver>1.0.0</minver></pirok></tools>\n",
         &SignedContent::tools, "LibNet_verify: firmware/tools.xml refused: its SHA-256 differs from the signed manifest\n"},
    };
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = root_ + "/" + c.file;
        // Kept so that the end of the round can restore it and the next case spoils only its own
        // file.
        const std::string original = readFile(path);
        scratch_.write(std::string("www/") + c.file, c.bytes);
        LibNet_forgetManifest();
        testlog::clear();
        int rc;
        // A path under bootmedia/ goes to bootFile() as it is. For the others the folder is cut
        // off, so firmware/rel2/CFG_A.pkg becomes CFG_A.pkg, and image() adds rel2 again.
        if (c.fetch) rc = (this->*c.fetch)();
        else if (std::string(c.file).rfind("bootmedia/", 0) == 0) rc = bootFile(c.file);
        else rc = image(std::string(c.file).substr(std::string("firmware/rel2/").size()).c_str());
        EXPECT_EQ(rc, LIBNET_CONTENT_MISMATCH);
        // tools() does not set the flag, so for that case it would still hold the value of an
        // earlier fetch.
        EXPECT_FALSE(handedOut_ && !c.fetch);
        EXPECT_TRUE(testlog::has(0, c.logged)) << testlog::joined();
        EXPECT_EQ(LibNet_lastRefusal().rfind(c.file, 0), 0u) << LibNet_lastRefusal();
        scratch_.write(std::string("www/") + c.file, original);
    }
    EXPECT_STREQ(LibNet_errorString(LIBNET_CONTENT_MISMATCH), "The file does not match the update server's signed manifest");
}

TEST_F(SignedContent, AValidImageOfAnotherRevisionInThePublishedOnesPlaceIsRefused) {
    // The same length as the published image, so the size check passes and the refusal must come
    // from the hash.
    scratch_.write("www/firmware/rel1/CFG_A", std::string(300000, '\x11'));
    sign(6);  // both revisions published and signed
    // These bytes are validly signed, but under the rel1 path. An entry vouches for one path only,
    // which stops an old revision from being served as the current one.
    scratch_.write("www/firmware/rel2/CFG_A", readFile(root_ + "/firmware/rel1/CFG_A"));
    serve();
    EXPECT_EQ(image(), LIBNET_CONTENT_MISMATCH);
    EXPECT_FALSE(handedOut_);
}

TEST_F(SignedContent, AFileTheManifestDoesNotListIsRefused) {
    scratch_.write("www/firmware/rel2/CFG_B", kImage);  // added after signing
    serve();
    // The content equals the signed CFG_A, yet the name has no entry. The lookup goes by path, not
    // by hash.
    EXPECT_EQ(image("CFG_B"), LIBNET_NOT_IN_MANIFEST);
    EXPECT_TRUE(testlog::has(0, "LibNet_verify: firmware/rel2/CFG_B refused: it is not in the update server's signed "
                                "manifest\n"))
        << testlog::joined();
}

TEST_F(SignedContent, AManifestNotSignedByATrustedKeyOrEditedAfterSigningIsRefusedBeforeAnyBody) {
    const kcontent::PrivateKey stranger = kcontent::PrivateKey::generate();
    struct Case {
        const char* what;
        // A plain function pointer, to which lambdas convert only if they capture nothing. The
        // fixture and the foreign key are therefore passed as arguments.
        void (*spoil)(SignedContent&, const kcontent::PrivateKey&);
    };
    const Case cases[] = {
        {"signed by another key", [](SignedContent& t, const kcontent::PrivateKey& k) { t.sign(7, &k); }},
        {"entry changed, signature kept",
         [](SignedContent& t, const kcontent::PrivateKey&) {
             std::string text = readFile(t.root_ + "/manifest");
             // The space before and the newline after the path keep the search from stopping at
             // CFG_A.pkg.
             const std::size_t at = text.find(" firmware/rel2/CFG_A\n");
             ASSERT_NE(at, std::string::npos);
             // A 0 becomes 1 and any other digit becomes 0, so the digit changes whatever it was.
             text[at - 1] = text[at - 1] == '0' ? '1' : '0';  // last hex digit of its SHA-256
             t.scratch_.write("www/manifest", text);
         }},
        {"signature cut", [](SignedContent& t, const kcontent::PrivateKey&) {
             t.scratch_.write("www/manifest.sig", readFile(t.root_ + "/manifest.sig").substr(0, 63));
         }},
    };
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores a valid manifest and signature, so each case has exactly one defect.
        sign(5);
        c.spoil(*this, stranger);
        LibNet_forgetManifest();
        // Drops the requests of the previous case, so the check below sees only this fetch.
        server_->clearRequests();
        testlog::clear();
        EXPECT_EQ(image(), LIBNET_BAD_SIGNATURE);
        EXPECT_FALSE(handedOut_);
        // The manifest is checked before the body is asked for, so a bad one costs no download.
        EXPECT_FALSE(requested("/firmware/rel2/CFG_A"));
        EXPECT_NE(testlog::joined().find("firmware/rel2/CFG_A refused: the manifest"), std::string::npos)
            << testlog::joined();
    }
}

TEST_F(SignedContent, AnOlderManifestIsRefusedUnlessADowngradeIsAsked) {
    serve();
    sign(9);
    ASSERT_EQ(tools(), 0);  // sequence 9 seen
    sign(8);                // a replay of an older publication
    // Without this the client would go on with the manifest of sequence 9 that it holds and not
    // notice the replay.
    LibNet_forgetManifest();
    testlog::clear();
    EXPECT_EQ(info(), LIBNET_ROLLBACK);
    EXPECT_TRUE(testlog::has(0, "LibNet_verify: firmware/fum.php?d=latest&f=CFG_A refused: the update server's manifest "
                                "(sequence 8) is older than one it sent before (sequence 9)\n"))
        << testlog::joined();
    EXPECT_FALSE(requested("/firmware/fum.php"));

    // Checked ahead of any fetch, the refusal names the manifest.
    EXPECT_EQ(LibNet_checkServerContent(nullptr, testlog::capture), LIBNET_ROLLBACK);
    EXPECT_EQ(LibNet_lastRefusal(), "manifest: the update server's manifest (sequence 8) is older than one it sent "
                                    "before (sequence 9)");

    LibNet_setAllowRollback(true);
    // With permission given, the same sequence 8 is accepted, first by the check alone and then by
    // a real fetch.
    EXPECT_EQ(LibNet_checkServerContent(nullptr, testlog::capture), 0);
    EXPECT_EQ(info(), 0);
    // The allowance ends with the operation, and so does the older manifest taken under it.
    LibNet_setAllowRollback(false);
    // No LibNet_forgetManifest() is needed here: withdrawing the permission is enough to bring the
    // refusal back.
    EXPECT_EQ(info(), LIBNET_ROLLBACK);
    // The older one did not lower what is recorded.
    EXPECT_NE(readFile(settings_->statePath()).find(server_->hostPort() + " 9\n"), std::string::npos);
    // The same publication again, or a newer one, passes.
    sign(12);
    // Makes the client load sequence 12, which lies above the recorded 9 and passes without
    // permission.
    LibNet_forgetManifest();
    EXPECT_EQ(info(), 0);
}

TEST_F(SignedContent, AServerWithoutSignatureIsRefusedWhileSignaturesAreRequired) {
    for (const char* missing : {"manifest.sig", "manifest"}) {
        SCOPED_TRACE(missing);
        // Puts back the file that the previous round removed, so one file is missing at a time.
        sign(5);
        unlink((root_ + "/" + missing).c_str());
        // One server serves both rounds. A missing signature and a missing manifest give the same
        // result code.
        if (!server_) serve();
        LibNet_forgetManifest();
        testlog::clear();
        EXPECT_EQ(image(), LIBNET_UNSIGNED);
        EXPECT_FALSE(handedOut_);
        EXPECT_NE(testlog::joined().find("firmware/rel2/CFG_A refused: the update server has no "), std::string::npos)
            << testlog::joined();
    }
}

TEST_F(SignedContent, OnlyNotFoundMeansNoManifestAnyOtherHttpErrorIsTheTransfersFailure) {
    // A proxy's 502 or a server's 500 for the manifest says nothing about signing: the
    // refusal names the status, not "not signed"; nothing is handed out either way.
    serve();
    // 404 and 410 both say that the resource does not exist, which here means an unsigned server.
    // The other statuses leave that open and must not pass for it.
    const struct {
        int status;
        int expected;
    } cases[] = {{404, LIBNET_UNSIGNED}, {410, LIBNET_UNSIGNED}, {403, LIBNET_HTTP_ERROR},
                 {500, LIBNET_HTTP_ERROR}, {502, LIBNET_HTTP_ERROR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        kserver::Fault f;
        f.status = c.status;
        // Only the manifest is affected; the image itself would still be served, so its absence is
        // the client's decision.
        server_->setFault("/manifest", f);
        LibNet_forgetManifest();
        EXPECT_EQ(image(), c.expected);
        EXPECT_FALSE(handedOut_);
        if (c.expected == LIBNET_HTTP_ERROR) {
            EXPECT_EQ(LibNet_failureCause(LIBNET_HTTP_ERROR), "127.0.0.1: HTTP status " + std::to_string(c.status));
        }
    }
    server_->clearFaults();
    LibNet_forgetManifest();
    // Success after the faults are gone shows that the client does not hold on to an earlier
    // failure.
    EXPECT_EQ(image(), 0);
}

class UnsignedAllowed : public SignedContent {
public:
    // Read during SetUp, so the permission is in force from the first fetch.
    std::string extraSettings() const override { return "update.require_signature = 0\n"; }
};

TEST_F(UnsignedAllowed, AServerWithoutSignatureIsUsedWithAWarning) {
    // The manifest itself stays in place. Without its signature the client does not even ask for
    // it, and LibNet_manifestEntry gives no entry that nobody vouched for.
    unlink((root_ + "/manifest.sig").c_str());
    serve();
    std::string got;
    EXPECT_EQ(image("CFG_A", &got), 0);
    EXPECT_EQ(got, kImage);
    EXPECT_EQ(LibNet_contentStatus(), LibNetContentStatus::Unsigned);
    EXPECT_NE(testlog::joined().find("WARNING: content of update server " + server_->hostPort() +
                                     " is used without a signature check"),
              std::string::npos);
    kcontent::ManifestEntry e;
    EXPECT_EQ(LibNet_manifestEntry("firmware/rel2/CFG_A", &e, nullptr, nullptr), LIBNET_UNSIGNED);
    EXPECT_FALSE(requested("/manifest"));
}

// HTTPS with certificates made for the test by the openssl tool: a CA, a server
// certificate for localhost from it, one for another name, and a second CA.
class SignedContentTls : public SignedContent {
public:
    void SetUp() override {
        // This test comes before the base SetUp, so after a skip the TearDown meets a null server_
        // and null settings_, and handles both.
        if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl tool is not installed";
        const std::string d = scratch_.path();
        const std::string script =
            "cd " + d + " && set -e; "
            "for ca in ca other-ca; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $ca.key -out $ca.pem "
            "-days 2 -subj /CN=$ca; done; "
            "mk() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr -subj /CN=$2; "
            "printf 'subjectAltName=%s\\n' \"$3\" > $1.ext; "
            "openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out $1.pem -extfile $1.ext; }; "
            "mk localhost localhost DNS:localhost,IP:127.0.0.1; mk elsewhere other.example DNS:other.example";
        ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << "certificates not made";
        // Last, because the settings written there name ca.pem, which must exist by then.
        SignedContent::SetUp();
    }
    std::string extraSettings() const override { return "update.ca_file = " + scratch_.path() + "/ca.pem\n"; }
};

TEST_F(SignedContentTls, AnHttpsServerWithACertificateForItsNameFromTheTrustedCaIsUsed) {
    const std::string d = scratch_.path();
    serve(d + "/localhost.pem", d + "/localhost.key", "https://127.0.0.1");
    std::string got;
    EXPECT_EQ(image("CFG_A", &got), 0);
    EXPECT_EQ(got, kImage);
    EXPECT_EQ(tools(), 0);
    EXPECT_TRUE(server_->tls());
    // Signatures apply over HTTPS too.
    scratch_.write("www/firmware/rel2/CFG_A", kImage.substr(1) + "!");
    // Dropping the first byte and adding one at the end keeps the length at 300000, so the hash
    // decides.
    EXPECT_EQ(image(), LIBNET_CONTENT_MISMATCH);
}

TEST_F(SignedContentTls, APeerWithACertificateForAnotherNameOrFromAnUnknownCaIsRefused) {
    const std::string d = scratch_.path();
    // This certificate comes from the trusted CA, so the name is the only thing wrong with it.
    serve(d + "/elsewhere.pem", d + "/elsewhere.key", "https://127.0.0.1");
    EXPECT_EQ(image(), 60);  // CURLE_PEER_FAILED_VERIFICATION: the name does not match
    EXPECT_FALSE(handedOut_);
    // Verification fails during the TLS handshake, before an HTTP request is sent.
    EXPECT_FALSE(requested("/firmware/rel2/CFG_A"));
    server_->stop();

    // The right name, but the client trusts another CA only.
    scratch_.write("settings.conf", "update.keys_dir = " + settings_->keysDir() + "\nupdate.state_file = " +
                                        settings_->statePath() + "\nupdate.ca_file = " + d + "/other-ca.pem\n",
                   0600);
    // The file was rewritten behind the running program, so the new CA takes effect only after a
    // reload. Keys and state file stay the same.
    ksettings::reload();
    serve(d + "/localhost.pem", d + "/localhost.key", "https://localhost");
    EXPECT_EQ(image(), 60);
    EXPECT_FALSE(handedOut_);
    // This server was started after the change of CA, so its list covers the refused attempt
    // alone.
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
