// The test-support library itself: a child's exit code, streams and environment, a
// temporary directory that goes with everything in it, and the log capture across
// threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/fleet.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SupportChild, ExitCodeStreamsAndEnvironment) {
    setenv("KESTRUM_SUPPORT_KEPT", "kept", 1);
    setenv("KESTRUM_SUPPORT_GONE", "gone", 1);
    ktest::ChildOptions o;
    o.setEnv = {"KESTRUM_SUPPORT_SET=set", "KESTRUM_SUPPORT_KEPT=replaced"};
    o.unsetEnv = {"KESTRUM_SUPPORT_GONE"};
    const ktest::ChildRun r = ktest::runChild(
        "/bin/sh",
        {"-c", "echo \"$KESTRUM_SUPPORT_SET $KESTRUM_SUPPORT_KEPT ${KESTRUM_SUPPORT_GONE:-none}\"; echo oops >&2; "
               "read line || echo no-input; exit 3"},
        o);
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.out, "set replaced none\nno-input\n");
    EXPECT_EQ(r.err, "oops\n");
    unsetenv("KESTRUM_SUPPORT_KEPT");
    unsetenv("KESTRUM_SUPPORT_GONE");
}

TEST(SupportChild, SignalsArgv0AndPrograms) {
    EXPECT_EQ(ktest::runChild("/bin/sh", {"-c", "kill -TERM $$"}).exit, 128 + SIGTERM);
    ktest::ChildOptions o;
    o.argv0 = "flarn";
    EXPECT_EQ(ktest::runChild("/bin/sh", {"-c", "echo $0"}, o).out, "flarn\n");
    EXPECT_EQ(ktest::runChild("sh", {"-c", "exit 4"}).exit, 4);  // a bare name is looked up in PATH
    const ktest::ChildRun missing = ktest::runChild("/nonexistent/program", {});
    EXPECT_EQ(missing.exit, -1);
    EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos) << missing.err;
    // Started and finished apart, as for two programs at once.
    ktest::Child a, b;
    ASSERT_TRUE(a.start("/bin/sh", {"-c", "sleep 0.2; echo a"})) << a.error();
    ASSERT_TRUE(b.start("/bin/sh", {"-c", "echo b"})) << b.error();
    EXPECT_EQ(b.finish().out, "b\n");
    EXPECT_EQ(a.finish().out, "a\n");
    EXPECT_EQ(a.finish().exit, -1);  // nothing left to wait for
    // A child that ends by itself is seen to end, and keeps its exit code.
    ktest::Child c;
    ASSERT_TRUE(c.start("/bin/sh", {"-c", "exit 5"})) << c.error();
    for (int i = 0; i < 500 && c.running(); ++i) usleep(10000);
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.finish().exit, 5);
}

TEST(SupportTempDir, PrivateAndGoneWithEverythingInIt) {
    std::string path;
    {
        ktest::TempDir d("kestrum-support");
        path = d.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        const std::string bytes("a\0\xff", 3);
        ASSERT_TRUE(d.write("deep/er/file.bin", bytes));
        EXPECT_EQ(d.read("deep/er/file.bin"), bytes);
        EXPECT_EQ(d.read("missing"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SupportLog, KeepsEveryLineFromEveryThread) {
    ktest::clearLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) ktest::captureLog(t, "thread %d line %d\n", t, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ktest::loggedLines().size(), 400u);
    EXPECT_TRUE(ktest::logged(2, "thread 2 line 99\n"));
    EXPECT_FALSE(ktest::logged(1, "thread 2 line 99\n"));
    EXPECT_TRUE(ktest::loggedStartingWith("thread 3 "));
    ktest::clearLog();
    EXPECT_EQ(ktest::logText(), "");
}

TEST(SupportFleet, InstallsTheFleetOrSaysWhyNot) {
    std::string error;
    ksim::SimMachine* sim = ktest::installFleet(
        ktest::fleetJson(R"([{"path": "/dev/sim0", "family": "qx3"}])"), &error);
    ASSERT_NE(sim, nullptr) << error;
    EXPECT_EQ(&kplatform::machine(), static_cast<kplatform::Machine*>(sim));
    EXPECT_EQ(ktest::installFleet("{ not json", &error), nullptr);
    EXPECT_NE(error, "");
    ktest::installNoDrives();
    EXPECT_TRUE(kplatform::machine().blockDeviceNames().empty());
    ktest::uninstallMachine();
}

}  // namespace
