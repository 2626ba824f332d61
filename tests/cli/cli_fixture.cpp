// Child-process runner for the command-line tests.
#include "cli_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Starts the command-line program with its output sent to files in the test's directory, waits for
// it and hands back exit code and text. Fleet, output files and the simulator's state file all
// live in that directory, made by SetUp and deleted by TearDown. Since the output file names are
// fixed, a child started with start has to be collected with finish before the next one starts, or
// its output is overwritten.
extern char** environ;

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

nlohmann::json CliRun::json() const {
    // The false argument turns parse errors into a discarded value instead of an exception, so the
    // failure can be reported along with both output streams.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON on stdout:\n" << out << "\nstderr:\n" << err;
    return j;
}

void CliTest::SetUp() {
    char tmpl[] = "/tmp/kestrum-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fleet_ = dir_ + "/fleet.json";
}

void CliTest::TearDown() { std::filesystem::remove_all(dir_); }

void CliTest::writeFleet(const nlohmann::json& drives, const nlohmann::json& extra) {
    nlohmann::json fleet = {{"timeScale", 0.001}, {"drives", drives}};
    // update replaces members of the same name, so extra can override timeScale or drives as well
    // as add to them.
    fleet.update(extra);
    std::ofstream(fleet_) << fleet.dump(1);
}

CliRun CliTest::run(const std::vector<std::string>& args, const std::string& argv0) const {
    return finish(start(args, argv0));
}

pid_t CliTest::start(const std::vector<std::string>& args, const std::string& argv0) const {
    const std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    std::vector<std::string> env;
    // An inherited fleet variable is dropped first, so the child sees a single definition, this
    // test's own.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KESTRUM_SIM_FLEET=", 0) != 0) env.push_back(*e);
    env.push_back("KESTRUM_SIM_FLEET=" + fleet_);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = argv0;
    argv.push_back(name.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // The program started is KESTRUM_CLI whatever argv0 says; argv0 changes just the name the
    // child sees for itself.
    const int rc = posix_spawn(&pid, KESTRUM_CLI, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << KESTRUM_CLI;
        return -1;
    }
    return pid;
}

CliRun CliTest::finish(pid_t pid) const {
    const std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    CliRun r;
    if (pid <= 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal becomes 128 plus its number, as in a shell: SIGTERM, 15, gives 143.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

nlohmann::json CliTest::driveState(const std::string& path) const {
    nlohmann::json j = nlohmann::json::parse(slurp(fleet_ + ".state.json"), nullptr, false);
    // No state file, unreadable JSON and an unknown drive all give an empty object, so value()
    // with a default works before any command has changed a drive.
    if (j.is_discarded() || !j["drives"].contains(path)) return nlohmann::json::object();
    return j["drives"][path];
}
