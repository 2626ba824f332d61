// Child processes for tests.
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ktest {
namespace {

std::string nameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Child::start(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    error_.clear();
    if (pid_ > 0) {
        error_ = "a child is already running";
        return false;
    }
    dir_ = std::make_unique<TempDir>("kestrum-child");
    if (dir_->path().empty()) {
        error_ = "cannot make a directory for the child's streams";
        return false;
    }
    std::vector<std::string> env;
    std::vector<std::string> replaced = options.unsetEnv;
    for (const std::string& s : options.setEnv) replaced.push_back(nameOf(s));
    for (char** e = environ; *e; ++e)
        if (!listed(replaced, nameOf(*e))) env.emplace_back(*e);
    for (const std::string& s : options.setEnv) env.push_back(s);
    std::vector<std::string> argvText;
    argvText.push_back(options.argv0.empty() ? program : options.argv0);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = dir_->file("stdout"), errPath = dir_->file("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, options.stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    pid_t pid = -1;
    // A bare name is looked up in PATH, as a shell would.
    const bool bare = program.find('/') == std::string::npos;
    const int rc = (bare ? posix_spawnp : posix_spawn)(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    return true;
}

bool Child::running() {
    if (pid_ <= 0 || reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    reaped_ = true;
    return false;
}

ChildRun Child::finish() {
    ChildRun r;
    if (pid_ <= 0) return r;
    int status = status_;
    if (!reaped_)
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    pid_ = -1;
    reaped_ = false;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    r.out = dir_->read("stdout");
    r.err = dir_->read("stderr");
    return r;
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    Child c;
    if (!c.start(program, args, options)) {
        ChildRun r;
        r.err = c.error();
        return r;
    }
    return c.finish();
}

}  // namespace ktest
