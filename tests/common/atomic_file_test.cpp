// Atomic replacement: the new contents and mode land, a link planted at the old fixed
// temporary name or at the target itself is replaced rather than followed, and a
// failed write leaves the target and no temporary file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrum-atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        ::chmod(dir_.c_str(), 0700);
        fs::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(AtomicFileTest, ReplacesContentsAndModeAndFollowsNoPlantedLink) {
    const std::string target = dir_ + "/catalog.json", victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);  // the old fixed name
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    const std::string data("new\0bytes\xff", 10);
    std::string error;
    ASSERT_TRUE(kfile::writeFileAtomically(target, data, 0640, &error)) << error;
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(slurp(target), data);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the target, the victim and the planted link: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(AtomicFileTest, AFailedWriteKeepsTheTargetAndSaysWhy) {
    const std::string target = dir_ + "/sub/state.json";
    std::string error;
    EXPECT_FALSE(kfile::writeFileAtomically(target, "x", 0600, &error));  // no such folder
    EXPECT_NE(error.find(target), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    // A target that is a folder cannot be replaced by a file: the rename fails and the
    // temporary file goes.
    fs::create_directories(target);
    EXPECT_FALSE(kfile::writeFileAtomically(target, "x", 0600, &error));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/sub"), fs::directory_iterator()), 1);
}

}  // namespace
