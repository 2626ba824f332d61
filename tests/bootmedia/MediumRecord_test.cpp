// The boot medium's record of its package: written beside the package from the
// content the client checked, carried into the initramfs, and checked by the updater
// before anything reaches a drive. The keys the updater trusts are read, as on the
// live system, from the keys file the medium carries.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaFiles.h"
#include "app/bootmedia/core/MediumRecord.h"
#include "common/settings.h"
#include "libnet/ContentCrypto.h"
#include "libnet/LibPkg.h"
#include "libnet/Manifest.h"
#include "live_image_fixture.h"

using bmtest::Member;

namespace {

// The package names its image by the short form, while the manifest and the record use the full
// path below. A check is asked for the short one.
const std::string kEntry = "CFG_A";
const std::string kImageEntry = "firmware/rel2/CFG_A";

// Each test gets a private directory, two fresh key pairs and a patterned image. writeFiles()
// builds the medium's files and points the settings at their keys, and check() then runs the
// updater's test on the same files. A test can spoil a file between the two calls.
class MediumRecord : public ::testing::Test {
public:  // the case table reaches in through plain functions
    void SetUp() override {
        root_ = bmtest::tempDir();
        ASSERT_FALSE(root_.empty());
        // The optional tells a variable that was unset from one that was set but empty, so
        // TearDown can restore either state.
        if (const char* old = std::getenv("KESTRUM_SETTINGS")) saved_ = old;
        // i * 7 alone repeats every 256 bytes; the second term shifts the pattern as it goes. Byte
        // 0 is 0, while byte 256 is 1792 + 1 = 1793, whose low byte is 1.
        for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>(i * 7 + i / 251);
        key_ = kcontent::PrivateKey::generate();
        // Never put among the keys of a build, so a signature made with it comes from a key the
        // medium does not carry.
        other_ = kcontent::PrivateKey::generate();
        ASSERT_TRUE(key_.valid() && other_.valid());
    }
    // The environment is restored before the reload, so that the settings are not read again from
    // the file in the directory about to be removed.
    void TearDown() override {
        bootmedia::removeBootMediaFiles(&files_);
        if (saved_) setenv("KESTRUM_SETTINGS", saved_->c_str(), 1);
        else unsetenv("KESTRUM_SETTINGS");
        ksettings::reload();
        bmtest::removeTree(root_);
    }

    // The update server's manifest listing the image and the updater (and more).
    std::string serverManifest(const std::string& image) const {
        // Taking the image as a parameter lets a test sign a manifest for bytes other than those
        // it packages. The tools.xml entry is there to show that entries foreign to the medium
        // stay out of its record.
        kcontent::Manifest m;
        m.sequence = 41;
        m.created = 1700000000;
        m.entries.push_back({"firmware/tools.xml", 3, kcontent::sha256("xml", 3)});
        m.entries.push_back({kImageEntry, image.size(), kcontent::sha256(image.data(), image.size())});
        m.entries.push_back({"bootmedia/flarn", updater_.size(), kcontent::sha256(updater_.data(), updater_.size())});
        return kcontent::formatManifest(m);
    }
    static kcontent::Signature signWith(const kcontent::PrivateKey& key, const std::string& text) {
        kcontent::Signature sig{};
        // A failed signature marks the test as failed but does not stop it; the caller then goes
        // on with whatever sig holds.
        EXPECT_TRUE(key.sign(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sig));
        return sig;
    }
    // The private files of a build, signed by key_ unless unsigned; false when refused.
    bool writeFiles(bool isSigned, const std::string& manifest = "") {
        // Clears the previous build, so one test can call this repeatedly without losing track of
        // an earlier directory in files_.
        bootmedia::removeBootMediaFiles(&files_);
        bootmedia::BootMediaInputs in;
        // The inputs only point at the fixture's buffers, and signedContent points at the local
        // below. All of them outlive the call to writeBootMediaFiles.
        in.image = reinterpret_cast<const uint8_t*>(image_.data());
        in.imageLength = static_cast<int>(image_.size());
        in.coreIso = reinterpret_cast<const uint8_t*>(iso_.data());
        in.coreIsoLength = static_cast<int>(iso_.size());
        in.updater = reinterpret_cast<const uint8_t*>(updater_.data());
        in.updaterLength = static_cast<int>(updater_.size());
        in.entryName = kEntry.c_str();
        in.imageEntryName = kImageEntry;
        bootmedia::SignedContent content;
        // A manifest passed in is still signed with key_, so its signature is good and only its
        // content can be at fault.
        content.manifest = manifest.empty() ? serverManifest(image_) : manifest;
        content.signature = signWith(key_, content.manifest);
        content.keys = {key_.publicKey()};
        if (isSigned) in.signedContent = &content;
        if (!bootmedia::writeBootMediaFiles(root_, in, &files_, bmtest::log)) return false;
        // The updater reads its keys where the live system has them: the medium's keys file.
        const std::string settings = root_ + "/settings.conf";
        // Can be written only after the build, because files_.directory is not known earlier. Each
        // successful build rewrites the file and reloads it, so check() does not use the keys
        // directory of the build before.
        bmtest::writeFile(settings, "update.trusted_keys =\nupdate.keys_dir = " + files_.directory + "\n");
        setenv("KESTRUM_SETTINGS", settings.c_str(), 1);
        ksettings::reload();
        return true;
    }
    // Checks the files where the build left them, without going through an initramfs. The entry
    // stands for the configuration of the drive to be updated.
    bootmedia::MediumCheck check(const std::string& entry = kEntry) const {
        return bootmedia::checkMediumPackage(files_.package, entry, bmtest::log);
    }
    std::string record() const { return bmtest::readFile(files_.package + bootmedia::kRecordSuffix); }

    std::string root_;
    std::optional<std::string> saved_;
    std::string image_ = std::string(70000, '\0');
    const std::string iso_ = "ISO", updater_ = "#!/bin/sh\necho updater\n";
    kcontent::PrivateKey key_, other_;
    bootmedia::BootMediaFiles files_;
};

TEST_F(MediumRecord, TheUpdaterTakesThePackageTheMediumWasMadeWith) {
    ASSERT_TRUE(writeFiles(true));
    bootmedia::MediumCheck c = check();
    EXPECT_TRUE(c.ok) << c.refusal;
    EXPECT_TRUE(c.isSigned);
    kcontent::Manifest rec;
    std::string why;
    const std::string text = record();
    ASSERT_TRUE(kcontent::parseManifest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &rec, &why)) << why;
    // The package itself comes first, then the image and the updater; the server's tools.xml is
    // left out. The order matters to the tampering below, which rewrites entries 0 and 1 by
    // position.
    ASSERT_EQ(rec.entries.size(), 3u);
    EXPECT_EQ(rec.entries[0].name, "FW.pkg");
    EXPECT_EQ(rec.entries[1].name, kImageEntry);
    EXPECT_EQ(rec.entries[2].name, "bootmedia/flarn");
    EXPECT_EQ(rec.sequence, 41u);

    // Unsigned content: the record alone, and the updater says so.
    ASSERT_TRUE(writeFiles(false));
    // An unsigned build must leave no manifest at all beside the package.
    EXPECT_NE(::access((files_.package + bootmedia::kManifestSuffix).c_str(), F_OK), 0);
    c = check();
    EXPECT_TRUE(c.ok) << c.refusal;
    EXPECT_FALSE(c.isSigned);
}

// One way to tamper with a finished build: whether the content was signed, the change made to the
// files, and the text the refusal must contain. The text matters because it shows which check
// caught the change.
struct Spoil {
    const char* what;
    bool isSigned;
    std::function<void(MediumRecord&, const std::string& package)> spoil;
    const char* refusal;
};

TEST_F(MediumRecord, AChangedPackageOrRecordIsRefused) {
    const auto flipPackageByte = [](MediumRecord&, const std::string& pkg) {
        std::string p = bmtest::readFile(pkg);
        // Flipping one bit keeps the length, so a comparison of sizes alone would not notice it.
        p[p.size() - 100] ^= 0x01;
        bmtest::writeFile(pkg, p);
    };
    // Another image packaged in its place, with the record's lines made to fit it.
    const auto otherImage = [](MediumRecord& t, const std::string& pkg, bool imageLineToo) {
        // Unlike a flipped byte, this yields a well-formed package around a different image. With
        // imageLineToo false, the stale image line gives it away; with true, the record agrees
        // with the package and only the signed manifest still disagrees.
        std::string other = t.image_;
        other[5000] ^= 0x40;
        ::unlink(pkg.c_str());
        ASSERT_EQ(writeFirmwarePackage(reinterpret_cast<const uint8_t*>(other.data()), static_cast<int>(other.size()),
                                       kEntry.c_str(), pkg.c_str()),
                  LIBPKG_WRITE_OK);
        const std::string text = t.record();
        kcontent::Manifest rec;
        std::string why;
        ASSERT_TRUE(kcontent::parseManifest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &rec, &why));
        const std::string bytes = bmtest::readFile(pkg);
        // Hashes the package as it now lies on disk, so the package line matches and the check has
        // to go on to the image inside.
        rec.entries[0] = {"FW.pkg", bytes.size(), kcontent::sha256(bytes.data(), bytes.size())};
        if (imageLineToo) rec.entries[1] = {kImageEntry, other.size(), kcontent::sha256(other.data(), other.size())};
        bmtest::writeFile(pkg + bootmedia::kRecordSuffix, kcontent::formatManifest(rec));
    };
    const Spoil cases[] = {
        {"a flipped package byte", true, flipPackageByte, "it was changed after the medium was made"},
        {"a flipped package byte, unsigned", false, flipPackageByte, "it was changed after the medium was made"},
        {"another image, the package line fitted", true,
         [&](MediumRecord& t, const std::string& p) { otherImage(t, p, false); },
         "its image firmware/rel2/CFG_A is not the one recorded"},
        {"another image, package and image lines fitted", true,
         [&](MediumRecord& t, const std::string& p) { otherImage(t, p, true); },
         "firmware/rel2/CFG_A differs from the update server's signed manifest"},
        {"the manifest signed by a key the medium does not carry", true,
         [](MediumRecord& t, const std::string& p) {
             // Signs the same manifest text that writeFiles used, so the signing key is the only
             // difference.
             const kcontent::Signature sig = signWith(t.other_, t.serverManifest(t.image_));
             ::unlink((p + bootmedia::kSignatureSuffix).c_str());
             bmtest::writeFile(p + bootmedia::kSignatureSuffix, std::string(sig.begin(), sig.end()));
         },
         "FW.pkg.manifest: "},
        {"no record", true, [](MediumRecord&, const std::string& p) { ::unlink((p + bootmedia::kRecordSuffix).c_str()); },
         "the medium carries no record of its package"},
        {"the record a link to a good one", true,
         [](MediumRecord&, const std::string& p) {
             const std::string r = p + bootmedia::kRecordSuffix;
             // The good record is kept under another name and reached through a link, so its
             // content would pass if the link were followed. The expected text is the system's
             // message for ELOOP.
             ASSERT_EQ(::rename(r.c_str(), (r + ".kept").c_str()), 0);
             ASSERT_EQ(::symlink((r + ".kept").c_str(), r.c_str()), 0);
         },
         "FW.pkg.entries: Too many levels of symbolic links"},
    };
    for (const Spoil& s : cases) {
        SCOPED_TRACE(s.what);
        // Rebuilds everything for each case, so no damage carries over from the one before.
        ASSERT_TRUE(writeFiles(s.isSigned));
        s.spoil(*this, files_.package);
        const bootmedia::MediumCheck c = check();
        EXPECT_FALSE(c.ok);
        EXPECT_NE(c.refusal.find(s.refusal), std::string::npos) << c.refusal;
        EXPECT_EQ(c.refusal.find(files_.directory), 0u) << "the refusal names the file: " << c.refusal;
        ::unlink((files_.package + bootmedia::kRecordSuffix + ".kept").c_str());
    }

    // A medium made for another configuration is not used for this drive's.
    ASSERT_TRUE(writeFiles(true));
    // Nothing is spoiled here: the files are good, and only the configuration asked for differs.
    const bootmedia::MediumCheck c = check("CFG_B");
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.refusal.find("made for the configuration CFG_A, not CFG_B"), std::string::npos) << c.refusal;
}

TEST_F(MediumRecord, SignedContentThatDoesNotListTheseBytesMakesNoMedium) {
    // One changed bit at the same length: the manifest is validly signed but lists the hash of
    // other bytes, so the build has to compare content and not just the signature.
    std::string otherImage = image_;
    otherImage[10] ^= 0x01;
    // The kept lines are shared by the whole process, so an earlier test's message could otherwise
    // satisfy the search below.
    bmtest::clearLog();
    EXPECT_FALSE(writeFiles(true, serverManifest(otherImage)));
    EXPECT_TRUE(files_.directory.empty());
    bool said = false;
    for (const std::string& line : bmtest::logged())
        said = said || line.find("firmware/rel2/CFG_A: differs from the update server's signed manifest") !=
                           std::string::npos;
    EXPECT_TRUE(said);
    // A refused build must also clean up its working directory; rfind with position 0 matches only
    // names that begin with the prefix.
    DIR* d = ::opendir(root_.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) EXPECT_EQ(std::string(e->d_name).rfind("kestrum-bootmedia-", 0), std::string::npos) << e->d_name;
    ::closedir(d);
}

TEST_F(MediumRecord, TheInitramfsCarriesTheRecordTheManifestAndTheKeys) {
    ASSERT_TRUE(writeFiles(true));
    // With and without the folders the record's keys file goes into.
    for (const bool hasKestrumFolder : {false, true}) {
        SCOPED_TRACE(hasKestrumFolder);
        // The folder list comes in the order of the archive, so etc/kestrum, when wanted, is
        // inserted right after etc and before the profile.
        std::vector<Member> source = {{"etc", "", Member::Dir, 0755}, {bootmedia::kProfileMember, "echo hi\n"}};
        if (hasKestrumFolder) source.insert(source.begin() + 1, Member{"etc/kestrum", "", Member::Dir, 0755});
        const std::string initramfs = bmtest::makeInitramfs(source);
        uint8_t* out = nullptr;
        std::size_t outLength = 0;
        ASSERT_TRUE(rebuildCoreImage(reinterpret_cast<const uint8_t*>(initramfs.data()), initramfs.size(),
                                     files_.updater.c_str(), "-fwupd", files_.package.c_str(), &out, &outLength,
                                     bmtest::log));
        std::vector<Member> members;
        // The rebuilt image is copied into a string here, and the buffer from rebuildCoreImage is
        // then released with free, as it belongs to the caller.
        ASSERT_TRUE(bmtest::readInitramfs(std::string(reinterpret_cast<char*>(out), outLength), &members));
        std::free(out);
        // The first, empty suffix stands for the package itself; the other names are spelled out,
        // so a changed suffix constant would show up here.
        for (const char* suffix : {"", ".entries", ".manifest", ".manifest.sig"}) {
            const Member* m = bmtest::find(members, std::string("etc/FW.pkg") + suffix);
            ASSERT_NE(m, nullptr) << suffix;
            EXPECT_EQ(m->data, bmtest::readFile(files_.package + suffix)) << suffix;
        }
        const Member* keys = bmtest::find(members, bootmedia::kMediumKeysMember);
        ASSERT_NE(keys, nullptr);
        // writeFiles gives exactly one key, so the file is that key's text and a newline.
        EXPECT_EQ(keys->data, kcontent::publicKeyText(key_.publicKey()) + "\n");
        // Each folder once, before the key file, so the kernel can unpack it.
        std::size_t keyAt = 0, kestrumDirs = 0, keysDirAt = SIZE_MAX;
        // keysDirAt starts at SIZE_MAX, so a missing keys.d folder fails the order check below
        // instead of passing as index 0. keyAt is sure to be set, since the key file was found
        // above.
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].name == bootmedia::kMediumKeysMember) keyAt = i;
            if (members[i].name == "etc/kestrum" && members[i].kind == Member::Dir) ++kestrumDirs;
            if (members[i].name == "etc/kestrum/keys.d" && members[i].kind == Member::Dir) keysDirAt = i;
        }
        // Without the folder in the source, this shows that it was added; with it, that it was not
        // added a second time.
        EXPECT_EQ(kestrumDirs, 1u);
        EXPECT_LT(keysDirAt, keyAt);
    }
}

}  // namespace
