// The boot media builder on small live images: the initramfs rebuild, the exact member
// names, the ISO copy, the unpacking below a folder and the whole build.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/MemberPath.h"
#include "live_image_fixture.h"

using bmtest::Member;

namespace {

// Drives the builder end to end against live images made on the spot and judges it by reading its
// output back. The fixture gives each of its tests a new temporary folder with an updater script
// and a package in it. Tests of the initramfs go through rebuild(), which works in memory; the
// later ones copy an ISO, unpack one into a folder or run the whole build, then look up members by
// name in the result. The last test ties the two ways together by comparing the whole build's
// initramfs with the one from rebuild(). Quoting and path rules need no files from the fixture and
// are tested as plain functions.
class BootMediaBuild : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on both input
    // files being there.
    void SetUp() override {
        dir = bmtest::tempDir();
        ASSERT_FALSE(dir.empty());
        updater = dir + "/flarn";
        package = dir + "/FW.pkg";
        ASSERT_TRUE(bmtest::writeFile(updater, "#!/bin/sh\necho updater\n"));
        // 70000 bytes is more than 64 KiB, so a copy that stops after one buffer of that size
        // would show in the package's content.
        ASSERT_TRUE(bmtest::writeFile(package, std::string(70000, 'P')));
    }
    void TearDown() override { bmtest::removeTree(dir); }

    // Rebuilds `initramfs`; the members of the result, or a failure.
    bool rebuild(const std::string& initramfs, std::vector<Member>* members, std::vector<long>* uids = nullptr,
                 const char* args = "-fwupd") {
        // Starts as null so that the check after a failed rebuild means something: the builder
        // must not hand out a buffer when it returns false.
        uint8_t* out = nullptr;
        std::size_t len = 0;
        const bool ok = rebuildCoreImage(reinterpret_cast<const uint8_t*>(initramfs.data()), initramfs.size(),
                                         updater.c_str(), args, package.c_str(), &out, &len, bmtest::log);
        if (ok) {
            // An unreadable result fails the test here but does not change the return value, which
            // reports only what the builder said.
            EXPECT_TRUE(bmtest::readInitramfs(std::string(reinterpret_cast<char*>(out), len), members, uids));
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // The buffer belongs to the caller and is released with free(); on the failure path this
        // is free(nullptr), which does nothing.
        std::free(out);
        return ok;
    }

    std::string dir, updater, package;
};

std::string profileOf(const std::vector<Member>& m) {
    const Member* p = bmtest::find(m, "home/tc/.profile");
    // A marker instead of a null pointer lets a comparison fail with a readable text when the
    // profile is not there.
    return p ? p->data : "<missing>";
}

// The words a POSIX shell makes of the start line's arguments.
std::vector<std::string> shellWords(const std::string& args) {
    // "set --" makes the words positional parameters even though the first begins with a dash.
    // Each is printed with a NUL after it, the one byte a word can't hold, so blanks and newlines
    // inside a word survive.
    const std::string script = "set -- " + args + "; for a in \"$@\"; do printf '%s\\0' \"$a\"; done";
    // popen() already runs its command through a shell. Quoting the script hands it unchanged to
    // the inner sh, so the arguments are parsed exactly once, as they would be in the profile.
    std::string cmd = "/bin/sh -c " + bootmedia::shellQuote(script);
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) ::pclose(p);
    std::vector<std::string> words;
    std::size_t start = 0;
    // Each NUL ends a word: "a\0b c\0" gives "a" and "b c", and an empty argument gives an empty
    // word. If popen() failed, the output is empty and so is the list.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\0') {
            words.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

TEST(BootMediaArguments, SerialReachesTheUpdaterAsOneWordWhateverItHolds) {
    // Each serial would break differently if left bare: "WD-1 2 3" would split and make seven
    // words instead of five, "*" would expand to file names, and a lone quote would leave the
    // command unfinished.
    for (const char* serial : {"S1234567", "WD-1 2 3", "a'b\"c", "$(touch /tmp/kestrum-pwned)", "x; reboot",
                                     "`id`", "'", "back\\slash", "*"}) {
        const std::vector<std::string> w = shellWords(bootmedia::startArguments(serial));
        // Has to stop the test on a mismatch, since the lines below index up to w[4].
        ASSERT_EQ(w.size(), 5u) << serial;
        EXPECT_EQ(w[0], "-fwupd");
        EXPECT_EQ(w[2], "/etc/FW.pkg");
        EXPECT_EQ(w[3], "-serial");
        EXPECT_EQ(w[4], serial);
    }
    // The $(touch ...) serial would have created this file if the shell had run it, even where the
    // word count still came out right.
    EXPECT_NE(::access("/tmp/kestrum-pwned", F_OK), 0);
}

TEST_F(BootMediaBuild, ProfileGetsTheStartLineAndTheUpdaterAndPackageAreAdded) {
    const std::string big(3 * 1024 * 1024 + 17, 'b');  // many libarchive blocks
    const std::string initramfs = bmtest::makeInitramfs({{"bin", "", Member::Dir},
                                                         {"bin/busybox", big, Member::File, 0755},
                                                         {"bin/sh", "", Member::Symlink, 0777, "busybox"},
                                                         {"home/tc/.profile", "echo hi\n"},
                                                         {"init", "#!/bin/sh\n", Member::File, 0755}});
    std::vector<Member> m;
    std::vector<long> uids;
    ASSERT_TRUE(rebuild(initramfs, &m, &uids, "-fwupd -pkg /etc/FW.pkg -serial 'S1'"));
    // The five members put in, in their old order, then the updater and the package at the end.
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0].name, "bin");
    EXPECT_EQ(m[1].data, big);
    EXPECT_EQ(m[1].perm, 0755);
    EXPECT_EQ(m[2].link, "busybox");
    // The existing text stays and the start line follows it. The two blanks before the arguments
    // are part of the expected bytes.
    EXPECT_EQ(m[3].data, "echo hi\nsudo /usr/bin/flarn  -fwupd -pkg /etc/FW.pkg -serial 'S1'\n");
    EXPECT_EQ(m[4].name, "init");
    EXPECT_EQ(m[5].name, "usr/bin/flarn");
    EXPECT_EQ(m[5].perm, 0755);
    EXPECT_EQ(m[5].data, bmtest::readFile(updater));
    // The member is owned by root in the archive, whichever user owns the file on the host.
    EXPECT_EQ(uids[5], 0);
    EXPECT_EQ(m[6].name, "etc/FW.pkg");
    EXPECT_EQ(m[6].perm, 0644);
    EXPECT_EQ(m[6].data, std::string(70000, 'P'));
}

TEST_F(BootMediaBuild, ProfileWithoutFinalNewlineGetsTheLineRightAfterItsLastCharacter) {
    std::vector<Member> m;
    ASSERT_TRUE(rebuild(bmtest::makeInitramfs({{"home/tc/.profile", "echo hi"}}), &m, nullptr, ""));
    // The line is appended byte for byte, so "echo hi" and "sudo" meet without a break. Empty
    // arguments also leave no blank after the updater's name.
    EXPECT_EQ(profileOf(m), "echo hisudo /usr/bin/flarn\n");
}

TEST_F(BootMediaBuild, RebuildFailsWithoutProfileOnBrokenArchivesAndUnreadableFiles) {
    std::vector<Member> m;
    // One name lacks the dot and the other differs in case, so a loose comparison would accept
    // this archive.
    EXPECT_FALSE(rebuild(bmtest::makeInitramfs({{"home/tc/profile", "x"}, {"home/tc/.Profile", "x"}}), &m));
    const std::string good = bmtest::makeInitramfs({{"home/tc/.profile", "echo\n"}, {"a", std::string(200000, 'x')}});
    EXPECT_FALSE(rebuild(good.substr(0, good.size() / 2), &m)) << "truncated gzip";
    EXPECT_FALSE(rebuild("not an archive at all", &m));
    // rebuild() reads the path from this field. The archive is the intact one, so only the missing
    // updater can cause the failure; this comes last because it spoils the fixture for further
    // rebuilds.
    updater = dir + "/missing";
    EXPECT_FALSE(rebuild(good, &m));
}

TEST_F(BootMediaBuild, CoreImageIsFoundOnlyUnderItsExactName) {
    const std::string core = bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}});
    // Only the first name is right; the others differ in case, carry a suffix or sit in the wrong
    // folder.
    for (const char* name : {"boot/core.gz", "boot/CORE.GZ", "boot/Core.gz", "boot/core.gz.1", "core.gz"}) {
        const std::string iso = dir + "/live.iso";
        ASSERT_TRUE(bmtest::makeLiveIso(iso, core, {}, name)) << name;
        // Reset in each round, so that the free() below gets null when nothing was extracted.
        uint8_t* data = nullptr;
        std::size_t len = 0;
        const bool found = extractCoreImage(iso.c_str(), &data, &len, bmtest::log);
        EXPECT_EQ(found, std::string(name) == "boot/core.gz") << name;
        if (found) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), core);
        }
        std::free(data);
        ::unlink(iso.c_str());
    }
    uint8_t* data = nullptr;
    std::size_t len = 0;
    EXPECT_FALSE(extractCoreImage((dir + "/none.iso").c_str(), &data, &len, bmtest::log));
}

TEST_F(BootMediaBuild, IsoCopyReplacesTheInitramfsAndKeepsEveryOtherFileWhole) {
    const std::string src = dir + "/live.iso", out = dir + "/out.iso";
    const std::string kernel(12 * 1000 * 1000 + 5, 'k');  // longer than any fixed copy buffer
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                    {{"boot/vmlinuz", kernel}, {"readme.txt", "hello"}}));
    const std::string fresh = "new initramfs bytes";
    ASSERT_TRUE(writeBootIso(src.c_str(), out.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size(),
                             bmtest::log));
    std::vector<Member> m;
    ASSERT_TRUE(bmtest::readIso(out, &m));
    ASSERT_NE(bmtest::find(m, "boot/core.gz"), nullptr);
    EXPECT_EQ(bmtest::find(m, "boot/core.gz")->data, fresh);
    ASSERT_NE(bmtest::find(m, "boot/vmlinuz"), nullptr);
    EXPECT_EQ(bmtest::find(m, "boot/vmlinuz")->data, kernel);
    EXPECT_EQ(bmtest::find(m, "readme.txt")->data, "hello");
    EXPECT_EQ(bmtest::find(m, "boot/isolinux/isolinux.cfg")->data, bmtest::kIsolinuxCfg);
    // El Torito: the boot record volume descriptor in sector 17 and the catalog.
    const std::string image = bmtest::readFile(out);
    // Guards the fixed offsets below: they reach byte 30 of sector 17, and substr() throws if it
    // starts past the end.
    ASSERT_GT(image.size(), 17u * 2048 + 40);
    // A volume descriptor begins with a type byte, then the five letters "CD001" and a version
    // byte, which puts the 23-character boot system name at offset 7.
    EXPECT_EQ(image.substr(17 * 2048 + 1, 5), "CD001");
    EXPECT_EQ(image.substr(17 * 2048 + 7, 23), "EL TORITO SPECIFICATION");
    EXPECT_NE(bmtest::find(m, "boot/isolinux/boot.cat"), nullptr);
}

TEST_F(BootMediaBuild, IsoCopyOfADamagedImageFails) {
    const std::string src = dir + "/live.iso", cut = dir + "/cut.iso", out = dir + "/out.iso";
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                    {{"boot/vmlinuz", std::string(4 << 20, 'k')}}));
    const std::string whole = bmtest::readFile(src);
    // The 4 MiB kernel makes up nearly the whole image, so taking 2 MiB off the end removes file
    // data, not just padding.
    ASSERT_TRUE(bmtest::writeFile(cut, whole.substr(0, whole.size() - (2 << 20))));
    const std::string fresh = "x";
    EXPECT_FALSE(writeBootIso(cut.c_str(), out.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), 1, bmtest::log));
    EXPECT_FALSE(writeBootIso((dir + "/none.iso").c_str(), out.c_str(),
                              reinterpret_cast<const uint8_t*>(fresh.data()), 1, bmtest::log));
}

TEST(BootMediaMemberPath, NamesAndLinksThatLeaveTheRootAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    };
    // ".." is refused as a whole component, even in "a/..", which would only lead back to the
    // root. "..x" is an ordinary name, "." is harmless, and an empty name is refused.
    for (const Case& c : {Case{"boot/core.gz", true}, Case{"a/./b", true}, Case{"..", false}, Case{"../x", false},
                          Case{"/etc/x", false}, Case{"a/../../x", false}, Case{"a/..", false}, Case{"", false},
                          Case{"..x/y", true}})
        EXPECT_EQ(bootmedia::isSafeMemberPath(c.name), c.safe) << c.name;
    struct Link {
        const char* name;
        const char* target;
        bool inside;
    };
    // A target counts from the folder the link is in. "a/b/c" is two levels down, so "../../x"
    // ends at the root's own x and a third ".." leaves. "b/../../.." from "a/l" goes to a/b, a,
    // the root and then out. Absolute and empty targets are refused.
    for (const Link& l : {Link{"bin/sh", "busybox", true}, Link{"a/b/c", "../../x", true},
                          Link{"a/b/c", "../../../x", false}, Link{"x", "/etc/passwd", false},
                          Link{"a/l", "./../b", true}, Link{"a/l", "b/../../..", false}, Link{"l", "", false}})
        EXPECT_EQ(bootmedia::symlinkStaysInside(l.name, l.target), l.inside) << l.name << " -> " << l.target;
}

TEST_F(BootMediaBuild, UnpackPutsTheLiveSystemBelowTheFolderWithTheSyslinuxLayoutAndCanBeRepeated) {
    const std::string src = dir + "/live.iso", stick = dir + "/stick";
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                    {{"boot/vmlinuz", "kernel"}}));
    const std::string fresh = "fresh initramfs";
    // The second run meets the files and the renamed folder of the first and must end with the
    // same layout.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(bootmedia::unpackLiveImage(src.c_str(), stick.c_str(),
                                               reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size(), bmtest::log))
            << "run " << run;
        EXPECT_EQ(bmtest::readFile(stick + "/boot/core.gz"), fresh);
        EXPECT_EQ(bmtest::readFile(stick + "/boot/vmlinuz"), "kernel");
        EXPECT_EQ(bmtest::readFile(stick + "/boot/syslinux/syslinux.cfg"), bmtest::kIsolinuxCfg);
        EXPECT_EQ(bmtest::readFile(stick + "/boot/syslinux/isolinux.bin").size(), 4096u);
        // The isolinux folder and its configuration must be renamed, not copied: neither old name
        // may remain beside the new one.
        EXPECT_NE(::access((stick + "/boot/isolinux").c_str(), F_OK), 0);
        EXPECT_NE(::access((stick + "/boot/syslinux/isolinux.cfg").c_str(), F_OK), 0);
    }
}

TEST_F(BootMediaBuild, UnpackRefusesLinksLeadingOutAndWritesNothingOutside) {
    const std::string outside = dir + "/outside", stick = dir + "/stick", src = dir + "/live.iso";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    ASSERT_TRUE(bmtest::writeFile(outside + "/victim", "keep"));
    ::chmod((outside + "/victim").c_str(), 0600);
    // One absolute target and one relative: from boot a single ".." already reaches the top of the
    // stick, so three lead out of it.
    for (const std::string& target : {outside + "/victim", std::string("../../../outside/victim")}) {
        ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                        {{"boot/evil", "", Member::Symlink, 0777, target}}));
        const std::string fresh = "x";
        EXPECT_FALSE(bootmedia::unpackLiveImage(src.c_str(), stick.c_str(),
                                                reinterpret_cast<const uint8_t*>(fresh.data()), 1, bmtest::log))
            << target;
        struct stat st {};
        ASSERT_EQ(::stat((outside + "/victim").c_str(), &st), 0);
        // The link member carries mode 0777, so setting permissions through the link would show
        // here even if the content were untouched. The mask drops the file type bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(bmtest::readFile(outside + "/victim"), "keep");
        EXPECT_NE(::access((stick + "/boot/evil").c_str(), F_OK), 0);
        ::unlink(src.c_str());
    }
}

TEST_F(BootMediaBuild, WholeIsoBuildReportsProgressAndStartsTheUpdaterWithTheQuotedSerial) {
    const std::string src = dir + "/live.iso", out = dir + "/medium.iso";
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "echo live\n"}})));
    // Zeroed first, so fields not set below hold zeros; the text fields are fixed arrays that
    // snprintf() fills and always terminates.
    BootMediaRequest req{};
    req.kind = 0;
    std::snprintf(req.target, sizeof req.target, "%s", out.c_str());
    std::snprintf(req.coreIsoPath, sizeof req.coreIsoPath, "%s", src.c_str());
    std::snprintf(req.updaterPath, sizeof req.updaterPath, "%s", updater.c_str());
    std::snprintf(req.packagePath, sizeof req.packagePath, "%s", package.c_str());
    std::snprintf(req.serial, sizeof req.serial, "%s", "  KRV 0'1      ");  // padded as IDENTIFY gives it
    std::vector<float> seen;
    // Captures nothing, so that it converts to a plain function pointer; the vector reaches it
    // through the context argument instead.
    auto cb = [](float p, void* ctx) {
        static_cast<std::vector<float>*>(ctx)->push_back(p);
        return 1;
    };
    ASSERT_TRUE(buildBootMedia(req, cb, &seen, bmtest::log));
    // Exactly three reports, in this order. Whole numbers this small are exact as floats, so
    // comparing with == is sound.
    EXPECT_EQ(seen, (std::vector<float>{30, 60, 100}));
    std::vector<Member> iso, initramfs;
    ASSERT_TRUE(bmtest::readIso(out, &iso));
    ASSERT_NE(bmtest::find(iso, "boot/core.gz"), nullptr);
    ASSERT_TRUE(bmtest::readInitramfs(bmtest::find(iso, "boot/core.gz")->data, &initramfs));
    // The padding around the serial is gone while its inner blank stays. The quote inside is
    // written as '\'': close the quoted part, add an escaped quote, open it again.
    EXPECT_EQ(profileOf(initramfs),
              "echo live\nsudo /usr/bin/flarn  -fwupd -pkg /etc/FW.pkg -serial 'KRV 0'\\''1'\n");
    EXPECT_NE(bmtest::find(initramfs, "etc/FW.pkg"), nullptr);

    // A live image without the initramfs writes nothing and reports no progress.
    seen.clear();
    ASSERT_TRUE(bmtest::makeLiveIso(src, "x", {}, "boot/initrd.gz"));
    ::unlink(out.c_str());
    EXPECT_FALSE(buildBootMedia(req, cb, &seen, bmtest::log));
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

TEST_F(BootMediaBuild, BuildStreamsALargeInitramfsToTheSameMembersAndLeavesNoTemporaryFile) {
    // Random bytes do not compress: the initramfs spans many blocks of the image reader.
    std::string noise(5 * 1024 * 1024 + 3, '\0');
    // A fixed seed gives the same bytes in every run. The unsigned arithmetic wraps at 32 bits by
    // definition, and the top byte is used because the low bits of such a generator repeat after
    // short periods.
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string initramfs =
        bmtest::makeInitramfs({{"bin/busybox", noise, Member::File, 0755}, {"home/tc/.profile", "echo live\n"}});
    std::vector<Member> buffered;
    // The reference result from the in-memory way. The arguments must match what the whole build
    // makes of serial "S9", or the profiles would differ.
    ASSERT_TRUE(rebuild(initramfs, &buffered, nullptr, "-fwupd -pkg /etc/FW.pkg -serial 'S9'"));

    const std::string src = dir + "/live.iso", out = dir + "/medium.iso", tmp = dir + "/tmp";
    ASSERT_TRUE(bmtest::makeLiveIso(src, initramfs));
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because the pointer from getenv() may no longer be valid once setenv() changes the
    // variable.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    BootMediaRequest req{};
    req.kind = 0;
    std::snprintf(req.target, sizeof req.target, "%s", out.c_str());
    std::snprintf(req.coreIsoPath, sizeof req.coreIsoPath, "%s", src.c_str());
    std::snprintf(req.updaterPath, sizeof req.updaterPath, "%s", updater.c_str());
    std::snprintf(req.packagePath, sizeof req.packagePath, "%s", package.c_str());
    std::snprintf(req.serial, sizeof req.serial, "%s", "S9");
    // Runs without a progress callback, which the build must accept.
    const bool built = buildBootMedia(req, nullptr, nullptr, bmtest::log);
    // Put back before the result is asserted: a failed ASSERT returns at once and would leave
    // later tests with a TMPDIR that TearDown has removed.
    if (oldTmp) ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(built);

    std::vector<Member> iso, streamed;
    ASSERT_TRUE(bmtest::readIso(out, &iso));
    ASSERT_NE(bmtest::find(iso, "boot/core.gz"), nullptr);
    ASSERT_TRUE(bmtest::readInitramfs(bmtest::find(iso, "boot/core.gz")->data, &streamed));
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(streamed.size(), buffered.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        SCOPED_TRACE(streamed[i].name);
        EXPECT_EQ(streamed[i].name, buffered[i].name);
        // EXPECT_TRUE on the comparison, because EXPECT_EQ would print megabytes of noise on a
        // mismatch.
        EXPECT_TRUE(streamed[i].data == buffered[i].data);
        EXPECT_EQ(streamed[i].perm, buffered[i].perm);
    }
    // Checks against the source bytes as well, since damage common to both ways would pass the
    // comparison above.
    EXPECT_TRUE(bmtest::find(streamed, "bin/busybox")->data == noise);
    // The new initramfs lived in a file without a name: nothing is left behind.
    EXPECT_EQ(::rmdir(tmp.c_str()), 0) << "files left in " << tmp;
}

}  // namespace
