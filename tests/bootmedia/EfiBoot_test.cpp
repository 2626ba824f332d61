// UEFI boot of the media: the grub.cfg made from isolinux.cfg, and the ISO's second El
// Torito entry and hybrid MBR as xorriso and the partition table show them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/EfiBoot.h"
#include "live_image_fixture.h"

namespace {

// Collects only what the command prints on standard output; a caller that also wants the error
// text adds 2>&1 itself. The exit status is dropped and a failed popen yields an empty string, so
// the tests judge a tool by its text alone.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) ::pclose(p);
    return out;
}

// Starts at the highest byte and shifts down, so the bytes 00 08 00 00 give 0x800, that is 2048.
// The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the higher bits.
// The caller must know that four bytes exist at that offset.
uint32_t le32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(EfiBootConfig, GrubStartsTheDefaultLabelsKernelInitrdAndArguments) {
    struct Case {
        const char* isolinux;
        const char* grub;  // "" when there is nothing to start
    };
    // The second case has the default label in second place, upper-case keywords and an initrd= in
    // the middle of the arguments. That part must leave the kernel line, and its comma list must
    // become a space-separated initrd line.
    for (const Case& c : {
             Case{bmtest::kIsolinuxCfg, "linux /boot/vmlinuz console=ttyS0\ninitrd /boot/core.gz\nboot\n"},
             Case{"DEFAULT b\nLABEL a\n KERNEL /a\nLABEL b\n LINUX /boot/k\n APPEND quiet initrd=/i1,/i2 x=1\n",
                  "linux /boot/k quiet x=1\ninitrd /i1 /i2\nboot\n"},
             Case{"label live\n  kernel /boot/vmlinuz\n", ""},    // no default
             Case{"default live\nlabel other\n kernel /k\n", ""},  // default names no label
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.isolinux);
        const std::string cfg = bootmedia::grubConfigFromIsolinux(c.isolinux);
        // With nothing to start, the result must be wholly empty, without even the comment line,
        // so there is no first line to cut off below.
        if (!*c.grub) {
            EXPECT_EQ(cfg, "");
            continue;
        }
        // Without a newline, npos + 1 would wrap to 0 and the next check would compare the whole
        // text.
        ASSERT_NE(cfg.find('\n'), std::string::npos);
        EXPECT_EQ(cfg.substr(cfg.find('\n') + 1), c.grub);  // after the comment line
    }
}

class EfiBootIso : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {bootmedia::kGrubMkstandalone, bootmedia::kMkfsVfat, bootmedia::kMcopy,
                                 bootmedia::kIsoHybridMbr, "/usr/bin/xorriso", "/usr/bin/mdir"})
            if (::access(tool, X_OK | R_OK) != 0 && ::access(tool, R_OK) != 0)
                GTEST_SKIP() << tool << " missing (grub-efi-amd64-bin, grub-common, dosfstools, mtools, isolinux, xorriso)";
        dir = bmtest::tempDir();
        ASSERT_FALSE(dir.empty());
    }
    // This also runs after a skip in SetUp, when dir is still empty; removeTree returns at once
    // for an empty path.
    void TearDown() override { bmtest::removeTree(dir); }
    std::string dir;
};

TEST_F(EfiBootIso, IsoCarriesBiosAndUefiEntriesAndAHybridMbrOverTheEspImage) {
    const std::string src = dir + "/live.iso", out = dir + "/medium.iso";
    ASSERT_TRUE(bmtest::makeLiveIso(src, bmtest::makeInitramfs({{"home/tc/.profile", "x\n"}}),
                                    {{"boot/vmlinuz", "kernel"}}));
    // Not a real archive: the test looks at the boot structures around the initramfs and never
    // unpacks it.
    const std::string fresh = "new initramfs";
    ASSERT_TRUE(writeBootIso(src.c_str(), out.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size(),
                             bmtest::log));
    const std::string report = run("xorriso -indev '" + out + "' -report_el_torito plain 2>&1");
    EXPECT_NE(report.find("El Torito boot img :   1  BIOS  y   none"), std::string::npos) << report;
    EXPECT_NE(report.find("El Torito boot img :   2  UEFI  y   none"), std::string::npos) << report;

    std::vector<bmtest::Member> m;
    ASSERT_TRUE(bmtest::readIso(out, &m));
    ASSERT_NE(bmtest::find(m, "boot/grub/grub.cfg"), nullptr);
    EXPECT_NE(bmtest::find(m, "boot/grub/grub.cfg")->data.find("linux /boot/vmlinuz console=ttyS0\ninitrd /boot/core.gz\n"),
              std::string::npos);
    const bmtest::Member* esp = bmtest::find(m, "boot/efi.img");
    ASSERT_NE(esp, nullptr);
    // mdir reads a FAT image from a file of its own, so the member is copied out of the ISO first.
    ASSERT_TRUE(bmtest::writeFile(dir + "/esp.img", esp->data));
    EXPECT_NE(run("mdir -b -i '" + dir + "/esp.img' ::/EFI/BOOT 2>&1").find("BOOTX64.EFI"), std::string::npos);

    // dd-able: the MBR's second partition (type 0xEF) holds exactly the ESP image, the
    // first (bootable) spans the image, and the syslinux code points at isolinux.bin.
    const std::string image = bmtest::readFile(out);
    // Covers the fixed MBR offsets read below, which all lie in the first 512 bytes.
    ASSERT_GT(image.size(), 32768u);
    EXPECT_EQ(static_cast<uint8_t>(image[510]), 0x55);
    EXPECT_EQ(static_cast<uint8_t>(image[511]), 0xAA);
    EXPECT_EQ(static_cast<uint8_t>(image[446]), 0x80);
    // Partition entries are 16 bytes long and start at 446, so the second is at 462. Within an
    // entry, byte 4 is the type, bytes 8 to 11 the first sector and bytes 12 to 15 the sector
    // count.
    EXPECT_EQ(le32(image, 446 + 12), image.size() / 512);
    EXPECT_EQ(static_cast<uint8_t>(image[462 + 4]), 0xEF);
    const uint32_t start = le32(image, 462 + 8), count = le32(image, 462 + 12);
    // Widened before the sum and the product so that neither wraps at 32 bits. The bound also
    // keeps the compare below inside the image, since a start position past the end would throw.
    ASSERT_LE((static_cast<std::size_t>(start) + count) * 512, image.size());
    EXPECT_TRUE(image.compare(std::size_t(start) * 512, esp->data.size(), esp->data) == 0);
    // The comparison stops at 432, which is 0x1B0, because the loader's sector number is stored
    // there and differs from the template.
    EXPECT_EQ(image.compare(0, 432, bmtest::readFile(bootmedia::kIsoHybridMbr, 432)), 0);
    // Taken from the finished ISO and not from the fixture's pattern, since the boot-info-table
    // option changes bytes near the start of the loader.
    const std::string loader = bmtest::find(m, "boot/isolinux/isolinux.bin")->data;
    EXPECT_EQ(image.compare(std::size_t(le32(image, 0x1B0)) * 512, 64, loader, 0, 64), 0)
        << "0x1B0 does not point at isolinux.bin";
}

}  // namespace
