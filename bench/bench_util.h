// Helpers the benchmark programs share: running a standard tool without a shell and
// timing it, and hex text for its command line.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    double cpuSeconds = 0;  // the child's user + system time
    long peakKiB = 0;     // the child's ru_maxrss
    long minorFaults = 0; // the child's ru_minflt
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
    r.minorFaults = ru.ru_minflt;
    r.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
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

// Median and spread of repeated measurements.
struct Spread {
    double median = 0, min = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

// Whole-process figures of one contender over paired runs.
struct ProcessFigures {
    std::vector<double> wall, cpu;
    long peakKiB = 0;
    long minorFaults = 0;  // the most of any run
    bool ok = true;

    void add(const RunResult& r) {
        if (r.exitCode != 0) ok = false;
        wall.push_back(r.seconds);
        cpu.push_back(r.cpuSeconds);
        peakKiB = std::max(peakKiB, r.peakKiB);
        minorFaults = std::max(minorFaults, r.minorFaults);
    }
};

// "label  median s (min-max)  cpu median s  peak MiB  faults"
inline void printProcessRow(const char* label, const ProcessFigures& f) {
    if (!f.ok) {
        std::printf("  %-44s failed\n", label);
        return;
    }
    const Spread w = spread(f.wall), c = spread(f.cpu);
    std::printf("  %-44s %8.3f s (%.3f-%.3f)  cpu %7.3f s (%.3f-%.3f)  peak %7.1f MiB  %7ld faults\n", label,
                w.median, w.min, w.max, c.median, c.min, c.max, double(f.peakKiB) / 1024.0, f.minorFaults);
}

// Ratio of two medians, printed as "ours / peer".
inline void printRatio(const char* label, const ProcessFigures& ours, const ProcessFigures& peer) {
    if (!ours.ok || !peer.ok) return;
    std::printf("  %-44s wall %.2fx  cpu %.2fx\n", label, spread(ours.wall).median / spread(peer.wall).median,
                spread(ours.cpu).median / spread(peer.cpu).median);
}

}  // namespace bench
