// A child process for tests: a program started with an argument vector (never a shell),
// stdin from a file (/dev/null by default, so it is never on a terminal), stdout and
// stderr kept in a private directory, and its exit code.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ktest {

struct ChildRun {
    int exit = -1;  // the exit status, 128 + the signal that ended it, -1 when it never ran
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> setEnv;    // "NAME=value", replacing any NAME the test has
    std::vector<std::string> unsetEnv;  // names left out of the child's environment
    std::string argv0;                  // argv[0]; the program's path when empty
    std::string stdinFile = "/dev/null";
    std::string cwd;                    // the test's when empty
};

class Child {
public:
    Child() = default;
    ~Child();  // a child still running is killed and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False, with error(), when it cannot be started. A program without a slash is
    // looked up in PATH.
    bool start(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});
    // Whether it is still running (it is reaped, not waited for, when it has ended).
    bool running();
    // Waits for it and collects its streams; {-1} when it was not started.
    ChildRun finish();
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;  // ended and waited for by running(); status_ holds how
    int status_ = 0;
    std::string error_;
};

// start and finish in one; a program that cannot start gives exit -1 and the reason in err.
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const ChildOptions& options = {});

}  // namespace ktest
