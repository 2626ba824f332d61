// The boot media builder against hostile and damaged live images and targets: a failed
// member leaves no output, links are resolved as whole paths, nodes are refused, the
// ISO target must be a regular file or nothing, every failure says why, and the
// private folder of a killed run is cleaned up by the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaFiles.h"
#include "app/bootmedia/core/BootMediaStream.h"
#include "live_image_fixture.h"

using bmtest::Member;

namespace {

class BootMediaHostile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = bmtest::tempDir();
        ASSERT_FALSE(dir.empty());
        updater = dir + "/flarn";
        package = dir + "/FW.pkg";
        ASSERT_TRUE(bmtest::writeFile(updater, "#!/bin/sh\necho updater\n"));
        ASSERT_TRUE(bmtest::writeFile(package, "package"));
        bmtest::clearLog();
    }
    void TearDown() override { bmtest::removeTree(dir); }

    // Every failure line the build logged names its reason after the routine's name.
    void expectReasons() const {
        ASSERT_FALSE(bmtest::logged().empty());
        for (const std::string& line : bmtest::logged()) {
            EXPECT_EQ(line.find("unknown error"), std::string::npos) << line;
            EXPECT_EQ(line.find("no reason given"), std::string::npos) << line;
            const std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            EXPECT_NE(line.find(": ", colon + 2), std::string::npos) << "no reason in: " << line;
        }
    }
    std::vector<std::string> folder(const std::string& path) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool unpack(const std::string& iso, const std::string& stick) {
        const std::string fresh = "fresh";
        return bootmedia::unpackLiveImage(iso.c_str(), stick.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()),
                                          fresh.size(), bmtest::log);
    }

    std::string dir, updater, package;
};

// A source that ends early, or whose member declares far more than the image holds: the
// copy fails at once with the reader's reason, and an earlier medium at the target
// stays as it was with no temporary file beside it.
TEST_F(BootMediaHostile, DamagedSourceLeavesTheTargetAsItWasAndSaysWhy) {
    const std::string src = dir + "/live.iso", out = dir + "/out/medium.iso";
    ASSERT_EQ(::mkdir((dir + "/out").c_str(), 0755), 0);
    constexpr uint32_t kKernel = 3000001;  // an odd size found nowhere else in the image
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                    {{"zz-kernel", std::string(kKernel, 'k')}}));
    const std::string whole = bmtest::readFile(src);
    struct Case {
        const char* what;
        std::string image;
    };
    const Case cases[] = {{"cut short", whole.substr(0, whole.size() - 2000000)},
                          {"declares 1 GiB", bmtest::withDeclaredSize(whole, kKernel, 1u << 30)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.image, whole);
        ASSERT_TRUE(bmtest::writeFile(src, c.image));
        ASSERT_TRUE(bmtest::writeFile(out, "earlier medium"));
        bmtest::clearLog();
        const std::string fresh = "x";
        EXPECT_FALSE(writeBootIso(src.c_str(), out.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), 1,
                                  bmtest::log));
        EXPECT_EQ(bmtest::readFile(out), "earlier medium");
        EXPECT_EQ(folder(dir + "/out"), std::vector<std::string>{"medium.iso"});
        expectReasons();
    }
}

// A member of the initramfs that declares almost 4 GiB but holds a few bytes: the
// rebuild stops without compressing the missing rest as zeros into its output.
TEST_F(BootMediaHostile, InitramfsMemberDeclaringMoreThanItHoldsWritesNoPadding) {
    std::string cpio = bmtest::makeCpio({{"home/tc/.profile", "x\n"}, {"big", std::string(100, 'b')}});
    const std::size_t big = cpio.find("big");
    ASSERT_NE(big, std::string::npos);
    // newc: the size is the seventh of the 8-digit hex fields after the 6-byte magic.
    const std::size_t header = cpio.rfind("070701", big);
    ASSERT_NE(header, std::string::npos);
    cpio.replace(header + 6 + 6 * 8, 8, "F100000A");
    const std::string src = dir + "/live.iso";
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::gzip(cpio.substr(0, big + 200))));
    const int fd = bootmedia::anonymousFile();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(bootmedia::rebuildCoreImageFromIso(src.c_str(), updater.c_str(), "-x", package.c_str(), fd,
                                                    bmtest::log));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_LT(st.st_size, 64 * 1024) << "the declared rest was written as zeros";
    ::close(fd);
    expectReasons();
}

// Headers libarchive's cpio reader would act on before reading the member: a declared
// name of 4 GiB made it ask for 4 GiB at once (the fuzzer found it). Each is refused
// with the reason, compressed or not, straight from memory and from the image.
TEST_F(BootMediaHostile, InitramfsHeadersWithHugeNamesOrOfAnotherFormAreRefused) {
    const std::string good = bmtest::makeCpio({{"home/tc/.profile", "x\n"}, {"bin", std::string(10, 'b')}});
    const std::size_t second = good.find("070701", 6);
    ASSERT_NE(second, std::string::npos);
    struct Case {
        const char* what;
        std::string cpio;
        const char* reason;
    } cases[] = {
        // newc: the name's size is the twelfth of the 8-digit hex fields after the magic.
        {"a name of 4 GiB", good.substr(0, second + 94) + "FFFFFFFF" + good.substr(second + 102),
         "a member name of 4294967295 bytes"},
        {"a name of no bytes", good.substr(0, second + 94) + "00000000" + good.substr(second + 102),
         "a member name of 0 bytes"},
        {"an old-style header", good.substr(0, second) + "070707" + good.substr(second + 6),
         "a member header that is not cpio newc"},
        {"a size that is not hex", good.substr(0, second + 54) + "0000zz10" + good.substr(second + 62),
         "a member header that is not cpio newc"},
    };
    for (const Case& c : cases) {
        for (const bool compressed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (compressed ? ", gzip" : ", plain"));
            const std::string initramfs = compressed ? bmtest::gzip(c.cpio) : c.cpio;
            bmtest::clearLog();
            uint8_t* out = nullptr;
            std::size_t len = 0;
            EXPECT_FALSE(rebuildCoreImage(reinterpret_cast<const uint8_t*>(initramfs.data()), initramfs.size(),
                                          updater.c_str(), "-x", package.c_str(), &out, &len, bmtest::log));
            EXPECT_EQ(out, nullptr);
            const std::string src = dir + "/live.iso";
            ASSERT_TRUE(bmtest::makeLiveIso(src, initramfs));
            const int fd = bootmedia::anonymousFile();
            ASSERT_GE(fd, 0);
            EXPECT_FALSE(bootmedia::rebuildCoreImageFromIso(src.c_str(), updater.c_str(), "-x", package.c_str(), fd,
                                                            bmtest::log));
            ::close(fd);
            std::size_t said = 0;
            for (const std::string& line : bmtest::logged()) said += line.find(c.reason) != std::string::npos;
            EXPECT_EQ(said, 2u);
            expectReasons();
        }
    }
    // The untouched archive is taken both ways.
    uint8_t* out = nullptr;
    std::size_t len = 0;
    for (const std::string& initramfs : {bmtest::gzip(good), good}) {
        EXPECT_TRUE(rebuildCoreImage(reinterpret_cast<const uint8_t*>(initramfs.data()), initramfs.size(),
                                     updater.c_str(), "-x", package.c_str(), &out, &len, bmtest::log));
        std::free(out);
    }
}

// The files added to the initramfs carry nothing of the host's inode: a number past
// 32 bits (XFS) would not fit the cpio header and fail the build by chance.
TEST_F(BootMediaHostile, AddedFilesDoNotCarryTheHostsInodeNumbers) {
    const std::string initramfs = bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}});
    uint8_t* out = nullptr;
    std::size_t len = 0;
    ASSERT_TRUE(rebuildCoreImage(reinterpret_cast<const uint8_t*>(initramfs.data()), initramfs.size(), updater.c_str(),
                                 "-x", package.c_str(), &out, &len, bmtest::log));
    std::vector<Member> m;
    ASSERT_TRUE(bmtest::readInitramfs(std::string(reinterpret_cast<char*>(out), len), &m));
    std::free(out);
    for (const auto& [name, host] : {std::pair{"usr/bin/flarn", updater}, std::pair{"etc/FW.pkg", package}}) {
        struct stat st {};
        ASSERT_EQ(::stat(host.c_str(), &st), 0);
        const Member* added = bmtest::find(m, name);
        ASSERT_NE(added, nullptr) << name;
        EXPECT_NE(added->ino, static_cast<unsigned long long>(st.st_ino) & 0xffffffffu) << name;
    }
}

// Links that each look inside but lead out together, resolved only as a whole path:
// nothing is written outside the folder, whichever order the image gives them in.
TEST_F(BootMediaHostile, LinkChainsLeadingOutAreRefusedAndWriteNothingOutside) {
    const std::string outside = dir + "/outside", stick = dir + "/stick", src = dir + "/chain.iso";
    // No link left on the stick leads out of it.
    const auto noLinkLeadsOut = [&] {
        const int root = ::open(stick.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root, 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(stick)) {
            if (!entry.is_symlink()) continue;
            open_how how{};
            how.flags = O_PATH | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH;
            const std::string rel = entry.path().string().substr(stick.size() + 1);
            const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
            EXPECT_TRUE(fd >= 0 || errno == ENOENT) << rel << " leads out: " << std::strerror(errno);
            if (fd >= 0) ::close(static_cast<int>(fd));
        }
        ::close(root);
    };
    const Member s{"s", "", Member::Symlink, 0777, "."};
    const Member x{"x", "", Member::Symlink, 0777, "s/.."};
    const Member boot{"boot", "", Member::Symlink, 0777, "x/outside"};
    const Member layout[] = {{"isolinux", "", Member::Dir}, {"isolinux/isolinux.cfg", "default live\n"}};
    for (const auto& order : {std::vector<Member>{s, x, boot}, std::vector<Member>{boot, x, s}}) {
        SCOPED_TRACE(order.front().name + " first");
        std::filesystem::remove_all(outside);
        std::filesystem::remove_all(stick);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
        std::vector<Member> members = order;
        members.insert(members.end(), std::begin(layout), std::end(layout));
        ASSERT_TRUE(bmtest::makeIso(src, members));
        bmtest::clearLog();
        EXPECT_FALSE(unpack(src, stick));
        EXPECT_TRUE(folder(outside).empty()) << "written outside: " << folder(outside).front();
        noLinkLeadsOut();
        expectReasons();
    }
    // The fuzzer's image (after its selector byte): the same chain made, then a FIFO
    // refused in a later folder. The links made before the refusal do not stay.
    std::filesystem::remove_all(stick);
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    ASSERT_TRUE(bmtest::writeFile(src, bmtest::readFile(KESTRUM_SOURCE_DIR "/fuzz/corpus/bootmedia/iso-link-chain-then-fifo").substr(1)));
    bmtest::clearLog();
    EXPECT_FALSE(unpack(src, stick));
    EXPECT_FALSE(folder(stick).empty()) << "the image unpacked nothing before its FIFO";
    noLinkLeadsOut();
    expectReasons();
}

// Device nodes, FIFOs and sockets in an image are never made on the medium.
TEST_F(BootMediaHostile, NodesFifosAndSocketsInTheImageAreRefused) {
    const std::string stick = dir + "/stick", src = dir + "/nodes.iso";
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    for (Member::Kind kind : {Member::CharDevice, Member::BlockDevice, Member::Fifo, Member::Socket}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                        {{"dev", "", Member::Dir}, {"dev/loop-control", "", kind}}));
        std::vector<Member> read;
        ASSERT_TRUE(bmtest::readIso(src, &read));
        ASSERT_NE(bmtest::find(read, "dev/loop-control"), nullptr) << "the image lost the node";
        bmtest::clearLog();
        EXPECT_FALSE(unpack(src, stick));
        struct stat st {};
        EXPECT_NE(::lstat((stick + "/dev/loop-control").c_str(), &st), 0);
        expectReasons();
    }
}

// The ISO target must be a regular file or nothing: a link, a folder, a FIFO, a device
// or a socket is refused as it is, before anything is written, and left untouched.
TEST_F(BootMediaHostile, IsoTargetThatIsNoRegularFileIsRefusedAndLeftAlone) {
    const std::string src = dir + "/live.iso", victim = dir + "/victim";
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}})));
    ASSERT_TRUE(bmtest::writeFile(victim, "keep"));
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    const Case cases[] = {
        {"link", [&](const std::string& p) { return ::symlink(victim.c_str(), p.c_str()) == 0; }},
        {"dangling link", [&](const std::string& p) { return ::symlink((dir + "/nowhere").c_str(), p.c_str()) == 0; }},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"socket",
         [](const std::string& p) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
             const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             ::close(s);
             return ok;
         }},
        {"block device",
         [](const std::string& p) { return ::mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0; }},
        {"character device",
         [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir + "/t-" + std::to_string(&c - cases);
        if (!c.make(target)) {
            EXPECT_TRUE(std::string(c.name).find("device") != std::string::npos) << std::strerror(errno);
            std::printf("skipped the %s: it cannot be made here (%s)\n", c.name, std::strerror(errno));
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        EXPECT_NE(bootmedia::isoTargetRefusal(target.c_str()), "");
        bmtest::clearLog();
        const std::string fresh = "x";
        EXPECT_FALSE(writeBootIso(src.c_str(), target.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), 1,
                                  bmtest::log));
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(bmtest::readFile(victim), "keep");
        expectReasons();
    }
    EXPECT_EQ(bootmedia::isoTargetRefusal((dir + "/new.iso").c_str()), "");
    EXPECT_EQ(bootmedia::isoTargetRefusal(victim.c_str()), "");
    EXPECT_NE(bootmedia::isoTargetRefusal((dir + "/no-folder/new.iso").c_str()), "");
    EXPECT_NE(bootmedia::isoTargetRefusal((victim + "/new.iso").c_str()), "");
}

// A run that was killed leaves its private folder; the next run removes it, and leaves
// those of running builds and anything not made by a build alone.
TEST_F(BootMediaHostile, StalePrivateFoldersOfKilledRunsAreRemovedByTheNext) {
    const std::string root = dir + "/tmp";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its pid now names no process
    const std::string stale = root + "/kestrum-bootmedia-" + std::to_string(child) + "-AbC123";
    const std::string running = root + "/kestrum-bootmedia-" + std::to_string(::getppid()) + "-XyZ789";
    const std::string other = root + "/kestrum-bootmedia-notapid";
    for (const std::string& d : {stale, running, other}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        for (const char* f : {"/Core.iso", "/flarn", "/FW.pkg"}) ASSERT_TRUE(bmtest::writeFile(d + f, "old"));
    }
    const std::string image(512, 'F');
    bootmedia::BootMediaInputs in;
    in.image = reinterpret_cast<const uint8_t*>(image.data());
    in.imageLength = static_cast<int>(image.size());
    in.coreIso = in.updater = reinterpret_cast<const uint8_t*>("data");
    in.coreIsoLength = in.updaterLength = 4;
    in.entryName = "1A0103KRV";
    bootmedia::BootMediaFiles files;
    ASSERT_TRUE(bootmedia::writeBootMediaFiles(root, in, &files, bmtest::log));
    EXPECT_NE(::access(stale.c_str(), F_OK), 0) << "the killed run's folder is still there";
    EXPECT_EQ(::access((running + "/flarn").c_str(), F_OK), 0);
    EXPECT_EQ(::access((other + "/flarn").c_str(), F_OK), 0);
    EXPECT_EQ(::access(files.updater.c_str(), F_OK), 0);
    bootmedia::removeBootMediaFiles(&files);
}

// Records of an ISO image's folder trees, for a fixture that aliases folders.
struct IsoRecord {
    std::size_t at;  // offset of the record in the image
    std::string name;
    bool folder;
    uint32_t lba, size;
};

uint32_t le32At(const std::string& img, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(img[at + static_cast<std::size_t>(i)]);
    return v;
}

void put32Both(std::string& img, std::size_t at, uint32_t v) {  // both byte orders
    for (int i = 0; i < 4; ++i) {
        img[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        img[at + 7 - static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

// The records of the folder at (lba, size); names without version, Joliet's UCS-2 as ASCII.
std::vector<IsoRecord> folderRecords(const std::string& img, uint32_t lba, uint32_t size, bool joliet) {
    std::vector<IsoRecord> out;
    for (std::size_t at = std::size_t{lba} * 2048, end = at + size; at < end;) {
        const uint8_t len = static_cast<uint8_t>(img[at]);
        if (len == 0) {
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        const std::size_t nameLen = static_cast<uint8_t>(img[at + 32]);
        std::string name;
        for (std::size_t i = 0; i < nameLen; ++i)
            if (!joliet || i % 2 == 1) name += img[at + 33 + i];
        name = name.substr(0, name.find(';'));
        out.push_back({at, name, (img[at + 25] & 2) != 0, le32At(img, at + 2), le32At(img, at + 10)});
        at += len;
    }
    return out;
}

// In every tree: the folder records named <letter>1.. in a folder made to name the
// folder <letter>0 instead, so that one folder is named many times.
std::string withAliasedFolders(std::string img, const std::string& letters) {
    for (std::size_t vd = 16 * 2048; img.compare(vd + 1, 5, "CD001") == 0 && img[vd] != char(255); vd += 2048) {
        if (img[vd] != 1 && img[vd] != 2) continue;
        std::vector<std::pair<uint32_t, uint32_t>> todo{{le32At(img, vd + 156 + 2), le32At(img, vd + 156 + 10)}};
        while (!todo.empty()) {
            const auto [lba, size] = todo.back();
            todo.pop_back();
            const std::vector<IsoRecord> recs = folderRecords(img, lba, size, img[vd] == 2);
            for (const IsoRecord& r : recs) {
                if (!r.folder || r.name.size() < 2 || letters.find(std::toupper(r.name[0])) == std::string::npos)
                    continue;
                if (r.name.substr(1) == "0") {
                    todo.push_back({r.lba, r.size});
                    continue;
                }
                for (const IsoRecord& first : recs)
                    if (first.name.size() == 2 && std::toupper(first.name[0]) == std::toupper(r.name[0]) &&
                        first.name[1] == '0') {
                        put32Both(img, r.at + 2, first.lba);
                        put32Both(img, r.at + 10, first.size);
                    }
            }
            for (const IsoRecord& r : recs)
                if (r.folder && r.name.size() == 1 && std::isalpha(static_cast<unsigned char>(r.name[0])))
                    todo.push_back({r.lba, r.size});
        }
    }
    return img;
}

// Images that make libarchive's reader hold more and more: folder records naming one
// folder many times (each naming another many times) make it keep every combination,
// and a file whose data starts at sector 0 makes it start over for ever (the fuzzer's
// 90 KiB image took more than 4 GiB). Each is refused before libarchive reads it, by
// every reader of the builder, and nothing is written.
TEST_F(BootMediaHostile, ImagesThatMakeTheReaderHoldMoreAndMoreAreRefused) {
    std::vector<Member> extra = {{"a", "", Member::Dir, 0755}};
    for (int b = 0; b < 12; ++b) extra.push_back({"a/b" + std::to_string(b), "", Member::Dir, 0755});
    for (int c = 0; c < 12; ++c) extra.push_back({"a/b0/c" + std::to_string(c), "", Member::Dir, 0755});
    for (int f = 0; f < 12; ++f) extra.push_back({"a/b0/c0/f" + std::to_string(f), "data"});
    const std::string clean = dir + "/clean.iso", src = dir + "/hostile.iso", out = dir + "/medium.iso";
    ASSERT_TRUE(bmtest::makeLiveIso(clean, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}), extra));
    uint8_t* core = nullptr;
    std::size_t length = 0;
    ASSERT_TRUE(extractCoreImage(clean.c_str(), &core, &length, bmtest::log));  // the untouched image is taken
    std::free(core);

    const std::string stick = dir + "/stick";
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    const std::string fresh = "fresh";
    const struct Image {
        const char* what;
        std::string bytes;
        const char* reason;
    } images[] = {
        {"folders named many times", withAliasedFolders(bmtest::readFile(clean), "BC"),
         "its folder records name one folder more than once"},
        // The fuzzer's image (after its selector byte): boot/CORE.GZ at sector 0.
        {"a file at sector 0", bmtest::readFile(KESTRUM_SOURCE_DIR "/fuzz/corpus/bootmedia/iso-file-at-sector-0").substr(1),
         "a file's data starts at the image's first sector"},
    };
    const struct Reader {
        const char* what;
        std::function<bool()> read;
    } readers[] = {
        {"extractCoreImage",
         [&] {
             core = nullptr;
             const bool ok = extractCoreImage(src.c_str(), &core, &length, bmtest::log);
             std::free(core);
             return ok;
         }},
        {"writeBootIso",
         [&] {
             return writeBootIso(src.c_str(), out.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size(),
                                 bmtest::log);
         }},
        {"unpackLiveImage", [&] { return unpack(src, stick); }},
    };
    for (const Image& image : images) {
        SCOPED_TRACE(image.what);
        ASSERT_NE(image.bytes, bmtest::readFile(clean)) << "the fixture found nothing to change";
        ASSERT_TRUE(bmtest::writeFile(src, image.bytes));
        for (const Reader& r : readers) {
            SCOPED_TRACE(r.what);
            bmtest::clearLog();
            EXPECT_FALSE(r.read());
            bool said = false;
            for (const std::string& line : bmtest::logged()) said = said || line.find(image.reason) != std::string::npos;
            EXPECT_TRUE(said);
            expectReasons();
        }
        EXPECT_EQ(folder(dir), (std::vector<std::string>{"FW.pkg", "clean.iso", "flarn", "hostile.iso", "stick"}));
        EXPECT_TRUE(folder(stick).empty());
    }
}

}  // namespace
