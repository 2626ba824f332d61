// Download of one file from the local update server (loopback, served in this process):
//
//   process      bench_job get (LibNet_getFile into memory) beside curl keeping the
//                body in memory (`-o` a file in /dev/shm, tmpfs) and beside curl
//                throwing it away (`-o /dev/null`), each timed from spawn to exit
//   in-process   LibNet_getFile beside libcurl's plain easy interface into a buffer
//                grown by realloc per chunk, each timed around the call in a fresh
//                child process
//
//   bench_download [MiB] [runs]     (defaults: 256 MiB, 7 runs)
//
// Runs are paired; medians and the spread (min-max) are printed, with CPU time, peak
// memory and minor page faults from each child's rusage. A spawned child's peak
// memory starts from its parent's, so this process stays small.
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "libnet/LibNet.h"
#include "server/lib/UpdateServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double libnetRun(const std::string& url, std::size_t expect) {
    if (LibNet_init(nullptr) != 0) return -1;
    uint8_t* data = nullptr;
    int length = 0;
    auto t0 = Clock::now();
    int rc = LibNet_getFile(url.c_str(), nullptr, &data, &length, nullptr, nullptr);
    auto t1 = Clock::now();
    std::free(data);
    LibNet_cleanup(nullptr);
    return rc == 0 && static_cast<std::size_t>(length) == expect ? seconds(t0, t1) : -1;
}

struct ChunkBuffer {
    uint8_t* data = nullptr;
    std::size_t length = 0;
};

size_t growByChunk(char* ptr, size_t size, size_t count, void* userdata) {
    auto* b = static_cast<ChunkBuffer*>(userdata);
    const std::size_t n = size * count;
    void* grown = std::realloc(b->data, b->length + n);
    if (!grown) return 0;
    b->data = static_cast<uint8_t*>(grown);
    std::memcpy(b->data + b->length, ptr, n);
    b->length += n;
    return n;
}

double chunkRun(const std::string& url, std::size_t expect) {
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* h = curl_easy_init();
    ChunkBuffer b;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, growByChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &b);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);  // the chunk size LibNet asks for
    auto t0 = Clock::now();
    CURLcode rc = curl_easy_perform(h);
    auto t1 = Clock::now();
    curl_easy_cleanup(h);
    std::free(b.data);
    curl_global_cleanup();
    return rc == CURLE_OK && b.length == expect ? seconds(t0, t1) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Contender mode: bench_download --run libnet|chunk URL BYTES prints the seconds.
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
        const std::size_t expect = std::strtoull(argv[4], nullptr, 10);
        double s = std::strcmp(argv[2], "libnet") == 0 ? libnetRun(argv[3], expect) : chunkRun(argv[3], expect);
        if (s <= 0) return 1;
        std::printf("%.9f\n", s);
        return 0;
    }
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (mib == 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_download [MiB] [runs]\n");
        return 2;
    }
    const std::size_t bytes = mib * 1024 * 1024;

    char tmpl[] = "/tmp/kestrum-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    std::filesystem::create_directories(root + "/firmware/bench");
    {
        // Written in pieces: this process stays small, and the contenders it starts
        // begin from its size.
        std::ofstream out(root + "/firmware/bench/img", std::ios::binary);
        std::vector<char> piece(1024 * 1024);
        std::mt19937_64 gen(1);
        for (std::size_t done = 0; done < bytes; done += piece.size()) {
            for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
                uint64_t v = gen();
                std::memcpy(&piece[i], &v, 8);
            }
            out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), bytes - done)));
        }
    }
    kserver::ServerConfig cfg;
    cfg.root = root;
    kserver::UpdateServer server(cfg);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "bench_download: %s\n", error.c_str());
        return 1;
    }
    const std::string url = "http://" + server.hostPort() + "/firmware/bench/img";
    std::printf("download of %zu MiB from %s\n", mib, url.c_str());

    char exe[4096] = {};
    const ssize_t el = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string self = el > 0 ? exe : "/proc/self/exe";
    const std::string job = self.substr(0, self.rfind('/')) + "/bench_job";
    const std::string size = std::to_string(bytes);
    bench::ProcessFigures ours, tool, toolShm, inOurs, inChunk;
    const std::string shmOut = "/dev/shm/kestrum-bench-download-" + std::to_string(getpid());
    std::vector<double> tOurs, tChunk;
    for (int r = 0; r < runs; ++r) {
        ours.add(bench::runTool({job, "get", url, size}, false));
        tool.add(bench::runTool({"curl", "-s", "-f", "-o", "/dev/null", url}, false));
        toolShm.add(bench::runTool({"curl", "-s", "-f", "-o", shmOut, url}, false));
        std::remove(shmOut.c_str());
        bench::RunResult a = bench::runTool({self, "--run", "libnet", url, size}, true);
        bench::RunResult b = bench::runTool({self, "--run", "chunk", url, size}, true);
        inOurs.add(a);
        inChunk.add(b);
        tOurs.push_back(std::strtod(a.out.c_str(), nullptr));
        tChunk.push_back(std::strtod(b.out.c_str(), nullptr));
    }
    std::printf("whole processes, %d paired runs: median (min-max)\n", runs);
    bench::printProcessRow("bench_job get (LibNet_getFile)", ours);
    bench::printProcessRow("curl -s -f -o /dev/shm/FILE (in memory)", toolShm);
    bench::printProcessRow("curl -s -f -o /dev/null", tool);
    bench::printRatio("ours / curl keeping the body", ours, toolShm);
    bench::printRatio("ours / curl throwing it away", ours, tool);
    std::printf("  peak memory over the body: %.2fx\n", double(ours.peakKiB) * 1024 / double(bytes));
    std::printf("in-process, time of the call: median (min-max)\n");
    const bench::Spread so = bench::spread(tOurs), sc = bench::spread(tChunk);
    std::printf("  %-44s %8.3f s (%.3f-%.3f)  %7ld faults\n", "LibNet_getFile", so.median, so.min, so.max,
                inOurs.minorFaults);
    std::printf("  %-44s %8.3f s (%.3f-%.3f)  %7ld faults\n", "libcurl easy, buffer grown per chunk", sc.median,
                sc.min, sc.max, inChunk.minorFaults);
    const bool ok = ours.ok && tool.ok && toolShm.ok && inOurs.ok && inChunk.ok;

    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return ok ? 0 : 1;
}
