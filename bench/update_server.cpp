// kestrum-update-server under load beside nginx serving the same files on 127.0.0.1,
// both as whole processes started afresh for each round, loaded by ApacheBench:
//
//   images   64 clients at once, each fetching a 64 MiB firmware image once
//            (ab -n 64 -c 64): throughput, latency percentiles; ab is one thread,
//            so the same 64 connections fetch the image again and again for 10 s
//            from wrk's 8 threads as well (wrk -t8 -c64 -d10s)
//   info     1,000 firmware-information requests from 32 clients (ab -n 1000 -c 32);
//            nginx answers from the static file the content tool would write
//   slow     200 connections that sent half a request, then one normal request
//            (curl): its time
//
//   bench_update_server [rounds] [imageMiB]     (defaults: 5 rounds, 64 MiB)
//
// Rounds alternate the servers. Each server's peak memory is the sum of VmHWM over its
// processes (nginx: master and workers) read just before it is stopped, and its CPU
// time comes from its rusage (nginx's master reaps its workers). Every ab run is
// bounded by a request count and by `timeout`; a run with a failed request counts as
// failed. Needs nginx, ab, wrk and curl (scripts/packages-bench.txt).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kInfoTarget = "/firmware/fum.php?d=latest&f=BENCHCFG01";

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

bool connectable(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Sum of VmHWM (KiB) over pid and its direct children.
long peakKiB(pid_t pid) {
    auto hwm = [](const std::string& status) {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0L;
    };
    long sum = hwm("/proc/" + std::to_string(pid) + "/status");
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t c; children >> c;) sum += hwm("/proc/" + std::to_string(c) + "/status");
    return sum;
}

// One server process: started, asked, then stopped with SIGTERM (nginx: SIGQUIT, its
// graceful stop) and waited for.
struct Server {
    pid_t pid = -1;
    int port = -1;
    bool isNginx = false;

    bool start(const std::vector<std::string>& args, int p, bool nginx) {
        port = p;
        isNginx = nginx;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return false;
        for (int i = 0; i < 500; ++i) {
            if (connectable(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Stops it; its peak memory (KiB) and CPU seconds.
    void stop(long* peak, double* cpu) {
        *peak = peakKiB(pid);
        kill(pid, isNginx ? SIGQUIT : SIGTERM);
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        *cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        pid = -1;
    }
};

struct AbFigures {
    bool ok = false;
    double requestsPerSecond = 0, megabytesPerSecond = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;  // ms
};

double after(const std::string& out, const std::string& key) {
    const std::size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + key.size(), nullptr);
}

AbFigures ab(int port, const std::string& target, int requests, int clients, int limitSeconds) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    const bench::RunResult r =
        bench::runTool({"timeout", std::to_string(limitSeconds), "ab", "-q", "-n", std::to_string(requests), "-c",
                        std::to_string(clients), "-s", std::to_string(limitSeconds), url},
                       true);
    AbFigures f;
    f.ok = r.exitCode == 0 && after(r.out, "Complete requests:") == requests && after(r.out, "Failed requests:") == 0 &&
           r.out.find("Non-2xx responses:") == std::string::npos;
    f.requestsPerSecond = after(r.out, "Requests per second:");
    f.megabytesPerSecond = after(r.out, "Transfer rate:") * 1024 / 1e6;
    f.p50 = after(r.out, "\n  50% ");
    f.p90 = after(r.out, "\n  90% ");
    f.p99 = after(r.out, "\n  99% ");
    f.max = after(r.out, "\n 100% ");
    return f;
}

// A wrk figure such as "6.16GB" or "123.45ms" in MB (10^6 bytes) or ms.
double wrkValue(const std::string& out, const std::string& key, bool bytes) {
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const double v = std::strtod(out.c_str() + at + key.size(), &end);
    const std::string unit(end, std::min<std::size_t>(2, std::strlen(end)));
    if (bytes) {
        const double scale = unit[0] == 'G' ? 1073741824.0 : unit[0] == 'M' ? 1048576.0 : unit[0] == 'K' ? 1024.0 : 1.0;
        return v * scale / 1e6;
    }
    return unit == "us" ? v / 1000 : unit == "ms" ? v : v * 1000;
}

AbFigures wrk(int port, const std::string& target, int seconds) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    const bench::RunResult r =
        bench::runTool({"timeout", std::to_string(seconds + 60), "wrk", "-t8", "-c64", "-d" + std::to_string(seconds) + "s",
                        "--timeout", "30s", "--latency", url},
                       true);
    AbFigures f;
    f.ok = r.exitCode == 0 && r.out.find("Non-2xx") == std::string::npos && r.out.find("Socket errors") == std::string::npos;
    f.megabytesPerSecond = wrkValue(r.out, "Transfer/sec:", true);
    f.p50 = wrkValue(r.out, "\n     50%", false);
    f.p90 = wrkValue(r.out, "\n     90%", false);
    f.p99 = wrkValue(r.out, "\n     99%", false);
    f.max = wrkValue(r.out, "Max   Stdev\n    Latency", false);
    return f;
}

// Seconds until one normal request is answered while 200 connections hold half a request.
double starvedRequest(int port, const std::string& target) {
    std::vector<int> stalled;
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string half = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            send(fd, half.data(), half.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(half.size()))
            stalled.push_back(fd);
        else if (fd >= 0)
            close(fd);
    }
    const bench::RunResult r = bench::runTool(
        {"curl", "-s", "-f", "-m", "60", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(port) + target},
        false);
    for (int fd : stalled) close(fd);
    return r.exitCode == 0 && stalled.size() == 200 ? r.seconds : -1;
}

struct Side {
    const char* name = "";
    std::vector<double> imgMBs, imgP50, imgP99, imgMax, wrkMBs, wrkP50, wrkP99, infoRps, infoP50, infoP99, slow, cpu;
    std::vector<double> peakMiB;
    int failed = 0;
};

void printSide(const Side& s) {
    auto row = [](const char* what, const std::vector<double>& v, const char* unit) {
        const bench::Spread sp = bench::spread(v);
        std::printf("    %-34s %10.1f %s (%.1f-%.1f)\n", what, sp.median, unit, sp.min, sp.max);
    };
    std::printf("  %s%s\n", s.name, s.failed ? " (some runs FAILED, left out)" : "");
    row("images: throughput", s.imgMBs, "MB/s");
    row("images: latency p50", s.imgP50, "ms");
    row("images: latency p99", s.imgP99, "ms");
    row("images: latency max", s.imgMax, "ms");
    row("images, wrk 10 s: throughput", s.wrkMBs, "MB/s");
    row("images, wrk 10 s: latency p50", s.wrkP50, "ms");
    row("images, wrk 10 s: latency p99", s.wrkP99, "ms");
    row("info: requests", s.infoRps, "req/s");
    row("info: latency p50", s.infoP50, "ms");
    row("info: latency p99", s.infoP99, "ms");
    row("slow clients: normal request", s.slow, "ms");
    row("server CPU over the round", s.cpu, "s");
    row("server peak memory", s.peakMiB, "MiB");
}

double median(const std::vector<double>& v) { return bench::spread(v).median; }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
    if (rounds <= 0 || mib == 0) {
        std::fprintf(stderr, "usage: bench_update_server [rounds] [imageMiB]\n");
        return 2;
    }
    for (const char* tool : {"ab", "wrk", "curl", "timeout"})
        if (!bench::toolAvailable(tool)) {
            std::fprintf(stderr, "bench_update_server: %s is missing (scripts/packages-bench.txt)\n", tool);
            return 1;
        }
    const std::string nginx = access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";

    char tmpl[] = "/dev/shm/kestrum-bench-server-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, root = dir + "/root";
    chmod(dir.c_str(), 0755);  // nginx's workers run as an unprivileged user
    std::filesystem::create_directories(root + "/firmware/img");
    std::filesystem::create_directories(dir + "/nginx");
    {
        std::ofstream out(root + "/firmware/img/big.bin", std::ios::binary);
        std::vector<char> piece(1 << 20);
        std::mt19937_64 gen(3);
        for (std::size_t done = 0; done < mib; ++done) {
            for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
                const uint64_t v = gen();
                std::memcpy(&piece[i], &v, 8);
            }
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        std::ofstream(root + "/catalog.json")
            << R"({"targets": {"BENCHCFG01": [{"ver": "E00001F4", "dir": "img", "is_d": "1", "is_i": "0"}]}})";
    }

    char exe[4096] = {};
    const ssize_t el = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string self = el > 0 ? exe : "/proc/self/exe";
    const std::string ours = self.substr(0, self.rfind('/')) + "/../server/kestrum-update-server";

    // nginx answers the information request from the file our server gives for it.
    {
        Server s;
        const int port = freePort();
        if (!s.start({ours, "--root", root, "--port", std::to_string(port)}, port, false)) {
            std::fprintf(stderr, "bench_update_server: %s does not start\n", ours.c_str());
            return 1;
        }
        bench::RunResult r = bench::runTool({"curl", "-s", "-f", "http://127.0.0.1:" + std::to_string(port) + kInfoTarget}, true);
        long peak;
        double cpu;
        s.stop(&peak, &cpu);
        if (r.exitCode != 0 || r.out.empty()) return 1;
        std::ofstream(root + "/fum-answer.xml") << r.out;
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);

    auto nginxConf = [&](int port) {
        const std::string conf = dir + "/nginx/nginx.conf";
        std::ofstream c(conf);
        c << "daemon off;\nmaster_process on;\nworker_processes auto;\npid " << dir << "/nginx/nginx.pid;\n"
          << "error_log " << dir << "/nginx/error.log;\n"
          << "events { worker_connections 1024; }\n"
          << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 5;\n"
          << "  default_type application/octet-stream;\n"
          << "  client_body_temp_path " << dir << "/nginx/body;\n  proxy_temp_path " << dir << "/nginx/proxy;\n"
          << "  fastcgi_temp_path " << dir << "/nginx/fastcgi;\n  uwsgi_temp_path " << dir << "/nginx/uwsgi;\n"
          << "  scgi_temp_path " << dir << "/nginx/scgi;\n"
          << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n"
          << "    location = /firmware/fum.php { default_type text/xml; try_files /fum-answer.xml =404; }\n"
          << "  }\n}\n";
        return conf;
    };

    const std::string image = "/firmware/img/big.bin";
    Side sides[2];
    sides[0].name = "kestrum-update-server";
    sides[1].name = "nginx (worker_processes auto, sendfile)";
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("update server under load: %d rounds, %zu MiB image, %u cores, load average at start %s", rounds,
                mib, cores, bench::runTool({"cut", "-d", " ", "-f", "1-3", "/proc/loadavg"}, true).out.c_str());
    for (int r = 0; r < rounds; ++r) {
        for (int which = 0; which < 2; ++which) {
            Side& side = sides[which];
            Server s;
            const int port = freePort();
            const bool started =
                which == 0 ? s.start({ours, "--root", root, "--port", std::to_string(port)}, port, false)
                           : s.start({nginx, "-p", dir + "/nginx", "-c", nginxConf(port)}, port, true);
            if (!started) {
                std::fprintf(stderr, "bench_update_server: %s does not start\n", side.name);
                return 1;
            }
            const AbFigures img = ab(port, image, 64, 64, 120);
            const AbFigures many = wrk(port, image, 10);
            const AbFigures info = ab(port, kInfoTarget, 1000, 32, 60);
            const double slow = starvedRequest(port, kInfoTarget);
            long peak = 0;
            double cpu = 0;
            s.stop(&peak, &cpu);
            if (!img.ok || !many.ok || !info.ok || slow < 0) {
                ++side.failed;
                std::printf("  round %d, %s: failed (images %s, wrk %s, info %s, slow %s)\n", r + 1, side.name,
                            img.ok ? "ok" : "failed", many.ok ? "ok" : "failed", info.ok ? "ok" : "failed",
                            slow >= 0 ? "ok" : "failed");
                continue;
            }
            side.imgMBs.push_back(img.megabytesPerSecond);
            side.imgP50.push_back(img.p50);
            side.imgP99.push_back(img.p99);
            side.imgMax.push_back(img.max);
            side.wrkMBs.push_back(many.megabytesPerSecond);
            side.wrkP50.push_back(many.p50);
            side.wrkP99.push_back(many.p99);
            side.infoRps.push_back(info.requestsPerSecond);
            side.infoP50.push_back(info.p50);
            side.infoP99.push_back(info.p99);
            side.slow.push_back(slow * 1000);
            side.cpu.push_back(cpu);
            side.peakMiB.push_back(double(peak) / 1024.0);
        }
    }
    std::printf("median (min-max) over the rounds; MB = 10^6 bytes:\n");
    for (const Side& s : sides) printSide(s);
    const Side &o = sides[0], &n = sides[1];
    if (!o.imgMBs.empty() && !n.imgMBs.empty())
        std::printf("  ours / nginx: image throughput %.2fx (ab), %.2fx (wrk), info requests %.2fx, peak memory %.2fx\n",
                    median(o.imgMBs) / median(n.imgMBs), median(o.wrkMBs) / median(n.wrkMBs),
                    median(o.infoRps) / median(n.infoRps), median(o.peakMiB) / median(n.peakMiB));
    if (!o.cpu.empty() && !n.cpu.empty())
        std::printf("  server CPU ours / nginx: %.2fx\n", median(o.cpu) / median(n.cpu));
    std::printf("  64 clients x %zu MiB = %zu MiB sent per round\n", mib, 64 * mib);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return o.failed || n.failed ? 1 : 0;
}
