// The boot media request: when boot media are offered, which target may be a stick,
// the files written for a build (package named after the target, private directory,
// serial for the start line) and their removal, and the status lines after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "libnet/LibPkg.h"
#include "ops/boot_media.h"
#include "ops_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(BootMediaOffer, OnlyForTheSystemDriveOfAFamilyThatCannotUpdateWhileItRuns) {
    struct Case {
        int systemDrive, family, kind;
        kops::BootMediaOffer offer;
    };
    using O = kops::BootMediaOffer;
    const Case cases[] = {
        {1, FAMILY_SF1, kops::KIND_FIRMWARE, O::Offered},
        {1, FAMILY_QX2, kops::KIND_FIRMWARE, O::Offered},
        {1, FAMILY_TORRAND2, kops::KIND_FIRMWARE, O::UpdatesInPlace},
        {1, FAMILY_QX3, kops::KIND_FIRMWARE, O::UpdatesInPlace},
        {1, FAMILY_QX3, kops::KIND_BIOS_REQUESTED, O::Offered},
        {0, FAMILY_SF1, kops::KIND_FIRMWARE, O::NotSystemDrive},
        {-1, FAMILY_SF1, kops::KIND_FIRMWARE, O::NotSystemDrive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.systemDrive << " " << c.family << " " << c.kind);
        kops::DriveRecord d;
        d.systemDrive = c.systemDrive;
        d.controllerFamily = c.family;
        EXPECT_EQ(kops::bootMediaOffer(d, c.kind), c.offer);
    }
    // The root file system is no stick, whatever it is mounted from.
    EXPECT_FALSE(kops::isBootStick("/"));
    EXPECT_FALSE(kops::isBootStick("/nonexistent/stick"));
}

uint8_t* copyOf(const std::string& s) {
    auto* p = static_cast<uint8_t*>(std::malloc(s.size()));
    std::memcpy(p, s.data(), s.size());
    return p;
}

class BootMediaRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.empty());
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }
    // An operation with the image and the two boot files downloaded.
    void fill(kops::UpdateState& s) {
        s.image = copyOf(image_);
        s.imageLength = static_cast<int>(image_.size());
        s.bootMedia.kind = 1;
        s.bootMedia.target = "/media/stick";
        s.bootMedia.coreIso = copyOf("ISO");
        s.bootMedia.coreIsoLength = 3;
        s.bootMedia.updater = copyOf("#!/bin/sh\n");
        s.bootMedia.updaterLength = 10;
        s.target.bootMediaRequested = 1;
        std::snprintf(s.target.name, sizeof s.target.name, "1A0103KRV");
    }
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp_), {}));
    }
    ktest::TempDir dir_{"ops_bootmedia"};
    std::string tmp_ = dir_.path();
    const std::string image_ = std::string(250 * 512, 'F');
};

TEST_F(BootMediaRequestTest, WritesThePackageAndBootFilesPrivatelyAndRemovesThemAfter) {
    kops::UpdateState state;
    fill(state);
    kops::BootMediaJob job;
    kops::DriveRecord drive;
    drive.serialNumber = "KRV1'$(reboot)07";
    ASSERT_TRUE(kops::prepareBootMedia(state, drive, &job, opstest::log::capture));
    // The operation forgot the request and its image.
    EXPECT_EQ(state.image, nullptr);
    EXPECT_EQ(state.bootMedia.coreIso, nullptr);
    EXPECT_EQ(state.target.bootMediaRequested, 0);

    const BootMediaRequest& r = job.request;
    EXPECT_EQ(r.kind, 1);
    EXPECT_STREQ(r.target, "/media/stick");
    EXPECT_STREQ(r.serial, "KRV1'$(reboot)07");
    struct stat st{};
    ASSERT_EQ(lstat(job.files.directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::filesystem::path(job.files.directory).parent_path(), tmp_);
    for (const char* p : {r.coreIsoPath, r.updaterPath, r.packagePath})
        EXPECT_EQ(std::filesystem::path(p).parent_path(), job.files.directory) << p;
    EXPECT_EQ(std::filesystem::path(r.packagePath).filename(), "FW.pkg");
    FirmwareInfo entry{};
    std::snprintf(entry.name, sizeof entry.name, "1A0103KRV");
    std::snprintf(entry.dir, sizeof entry.dir, "%.256s", r.packagePath);
    uint8_t* data = nullptr;
    int size = 0;
    EXPECT_EQ(LibPkg_getFirmwareFile(&entry, &data, &size, nullptr, nullptr), 0);
    if (data) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(size)), image_);
    }
    std::free(data);

    EXPECT_EQ(kops::finishBootMedia(job, true, drive, opstest::log::capture), "Boot media created successfully.");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(BootMediaRequestTest, AJobLeftWithoutFinishingRemovesItsFilesWhenItEnds) {
    kops::DriveRecord drive;
    {
        kops::UpdateState state;
        fill(state);
        kops::BootMediaJob job;
        ASSERT_TRUE(kops::prepareBootMedia(state, drive, &job, opstest::log::capture));
        ASSERT_EQ(entries(), 1u);
    }  // the caller returned early: no finishBootMedia
    EXPECT_EQ(entries(), 0u);
}

TEST_F(BootMediaRequestTest, MissingFilesOrAFailedBuildLeaveNothingAndSaySo) {
    kops::UpdateState state;
    fill(state);
    std::free(state.bootMedia.updater);
    state.bootMedia.updater = nullptr;  // the updater did not come
    kops::BootMediaJob job;
    kops::DriveRecord drive;
    drive.modelName = "KRV SSD Vireo 120GB";
    drive.configId = "1A0103KRV";
    EXPECT_FALSE(kops::prepareBootMedia(state, drive, &job, opstest::log::capture));
    EXPECT_EQ(state.image, nullptr);
    EXPECT_EQ(state.bootMedia.coreIso, nullptr);
    EXPECT_EQ(entries(), 0u);

    // A live image that is none: the build fails, the files go, the lines are logged.
    kops::UpdateState again;
    fill(again);
    ASSERT_TRUE(kops::prepareBootMedia(again, drive, &job, opstest::log::capture));
    struct Quiet : kops::BootMediaUi {
        void progress(float) override {}
    } ui;
    opstest::log::clear();
    const bool built = kops::runBootMedia(job, ui, opstest::log::capture);
    EXPECT_FALSE(built);
    EXPECT_EQ(kops::finishBootMedia(job, built, drive, opstest::log::capture),
              "Boot media creation failed");
    EXPECT_TRUE(opstest::log::has(0, "Boot media creation failure. Error: 0\n"));
    EXPECT_TRUE(opstest::log::has(0, "Device info: KRV SSD Vireo 120GB 1A0103KR         \n")) << opstest::log::joined();
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
