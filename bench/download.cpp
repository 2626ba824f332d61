// Download throughput and peak memory of LibNet_getFile from the local update server,
// beside the curl command-line tool fetching the same file, and beside plain libcurl
// with a buffer grown by each chunk (what geometric growth replaces).
//
//   bench_download [MiB] [runs]     (defaults: 32 MiB, 5 runs)
//
// Each contender runs as a fresh process (this program in contender mode, or curl)
// whose peak resident size comes from wait4; the kernel counts a spawned process
// from its parent's peak, so the parent stays small and prints its own. The server
// runs in this process on a loopback port.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double bestMiBs = 0;
    double medianMiBs = 0;
    long peakKiB = 0;
    bool ok = false;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Starts argv as a fresh process and waits for it. A contender of ours prints its own
// transfer time (seconds) on stdout; the curl tool's is its run time. Its peak resident
// size comes from wait4.
double spawnRun(const std::vector<std::string>& args, long* peakKiB) {
    const bench::RunResult r = bench::runTool(args, true);
    if (r.exitCode != 0) return -1;
    *peakKiB = r.peakKiB;
    return r.out.empty() ? r.seconds : std::strtod(r.out.c_str(), nullptr);
}

Figures measure(int runs, std::size_t bytes, const std::vector<std::string>& args) {
    Figures f;
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        long rss = 0;
        double t = spawnRun(args, &rss);
        if (t <= 0) return f;
        rates.push_back(static_cast<double>(bytes) / (1024.0 * 1024.0) / t);
        f.peakKiB = std::max(f.peakKiB, rss);
    }
    std::sort(rates.begin(), rates.end());
    f.bestMiBs = rates.back();
    f.medianMiBs = rates[rates.size() / 2];
    f.ok = true;
    return f;
}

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

void print(const char* what, const Figures& f, const char* note) {
    if (!f.ok) {
        std::printf("%-34s failed\n", what);
        return;
    }
    std::printf("%-34s %8.1f MiB/s median %8.1f MiB/s best %8.1f MiB peak RSS  %s\n", what, f.medianMiBs,
                f.bestMiBs, static_cast<double>(f.peakKiB) / 1024.0, note);
}

long selfPeakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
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
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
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
    std::printf("download of %zu MiB from %s, %d runs each\n", mib, url.c_str(), runs);

    const std::string self = "/proc/self/exe";
    const std::string size = std::to_string(bytes);
    Figures ours = measure(runs, bytes, {self, "--run", "libnet", url, size});
    Figures chunk = measure(runs, bytes, {self, "--run", "chunk", url, size});
    Figures tool = measure(runs, bytes, {"curl", "-s", "-f", "-o", "/dev/null", url});

    print("LibNet_getFile (into memory)", ours, "");
    print("libcurl, buffer grown per chunk", chunk, "(the replaced growth)");
    print("curl tool -o /dev/null", tool, "(process start included, body not kept)");
    std::printf("(each process starts from this one's %.1f MiB: it forks from it)\n",
                static_cast<double>(selfPeakKiB()) / 1024.0);

    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return ours.ok && tool.ok ? 0 : 1;
}
