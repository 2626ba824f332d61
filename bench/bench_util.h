// Helpers the benchmark programs share: running a standard tool without a shell and
// timing it, and hex text for its command line.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::string toHex(const uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

struct RunResult {
    int exitCode = -1;    // -1: it could not be run or did not exit normally
    double seconds = 0;   // wall time from start to exit
    long peakKiB = 0;     // the child's ru_maxrss
    std::string out;      // its stdout, when captured
};

// Runs argv without a shell and waits for it. stdout is captured when captureOut is
// set, else it goes to /dev/null; stderr goes to /dev/null.
inline RunResult runTool(const std::vector<std::string>& args, bool captureOut) {
    RunResult r;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (captureOut && pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (captureOut) {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (captureOut) {
        close(fds[1]);
        char chunk[4096];
        ssize_t n;
        while (rc == 0 && (n = read(fds[0], chunk, sizeof chunk)) > 0) r.out.append(chunk, static_cast<std::size_t>(n));
        close(fds[0]);
    }
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKiB = ru.ru_maxrss;
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

// True when the tool runs at all (found on PATH and executable).
inline bool toolAvailable(const char* tool) {
    std::string dirs = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace bench
