// The command-line tests' fleet and child runs.
#include "cli_fixture.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

// Runs kestrum-cli on the fleet file and hands back its exit code and output. A started child
// waits in children_ under its process id until finish collects and removes it, so each id can be
// finished once; run does both in a row. The update server lives in server_ until TearDown. JSON
// is parsed without exceptions, so bad output fails the test with both streams shown.
nlohmann::json CliRun::json() const {
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON on stdout:\n" << out << "\nstderr:\n" << err;
    return j;
}

void CliTest::SetUp() { ASSERT_FALSE(dir_.empty()); }

void CliTest::TearDown() {
    // Children go first, as one still running may be talking to the server.
    children_.clear();
    server_.reset();
}

void CliTest::writeFleet(const nlohmann::json& drives, const nlohmann::json& extra) {
    nlohmann::json fleet = {{"timeScale", 0.001}, {"drives", drives}};
    // Members of extra win: {"timeScale": 1} replaces the 0.001.
    fleet.update(extra);
    std::ofstream(fleet_) << fleet.dump(1);
}

CliRun CliTest::run(const std::vector<std::string>& args, const std::string& argv0) const {
    return finish(start(args, argv0));
}

pid_t CliTest::start(const std::vector<std::string>& args, const std::string& argv0) const {
    ktest::ChildOptions o;
    o.setEnv = {"KESTRUM_SIM_FLEET=" + fleet_};
    o.setEnv.insert(o.setEnv.end(), env_.begin(), env_.end());
    o.unsetEnv = unsetEnv_;
    o.argv0 = argv0;
    auto child = std::make_unique<ktest::Child>();
    if (!child->start(KESTRUM_CLI, args, o)) {
        ADD_FAILURE() << child->error();
        return -1;
    }
    const pid_t pid = child->pid();
    children_[pid] = std::move(child);
    return pid;
}

CliRun CliTest::finish(pid_t pid) const {
    CliRun r;
    auto it = children_.find(pid);
    // An unknown id, such as the -1 of a failed start, gives the default result with exit -1.
    if (it == children_.end()) return r;
    const ktest::ChildRun c = it->second->finish();
    children_.erase(it);
    r.exit = c.exit;
    r.out = c.out;
    r.err = c.err;
    return r;
}

nlohmann::json CliTest::driveState(const std::string& path) const {
    nlohmann::json j = nlohmann::json::parse(ktest::readFile(fleet_ + ".state.json"), nullptr, false);
    // A missing state file or drive gives an empty object, so callers can use value() with a
    // default.
    if (j.is_discarded() || !j["drives"].contains(path)) return nlohmann::json::object();
    return j["drives"][path];
}

int CliTest::runTool(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    const ktest::ChildRun r = ktest::runChild(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    if (r.exit != 0) std::fprintf(stderr, "%s exited with %d:\n%s", argv[0].c_str(), r.exit, r.err.c_str());
    return r.exit;
}

std::string CliTest::serveRoot(const std::string& root, const std::string& logFile) {
    const std::string portFile = dir_ + "/port";
    // A port file from an earlier server would otherwise be read as the new one's.
    std::remove(portFile.c_str());
    std::vector<std::string> args = {"--root", root, "--port", "0", "--port-file", portFile};
    if (!logFile.empty()) args.insert(args.end(), {"--log", logFile});
    server_ = std::make_unique<ktest::Child>();
    if (!server_->start(KESTRUM_BINARY_DIR "/server/kestrum-update-server", args)) {
        ADD_FAILURE() << server_->error();
        return "";
    }
    std::string port;
    // Polls 200 times at 25 ms, about five seconds.
    for (int i = 0; i < 200 && port.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream(portFile) >> port;
    }
    EXPECT_FALSE(port.empty()) << "the update server did not start";
    return port.empty() ? "" : "127.0.0.1:" + port;
}
