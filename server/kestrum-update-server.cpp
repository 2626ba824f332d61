// kestrum-update-server: serves an update-server directory over HTTP or HTTPS on loopback.
//
//   kestrum-update-server --root DIR [--port N] [--port-file FILE] [--log FILE]
//                         [--bind ADDR] [--catalog FILE] [--cert PEM --key PEM]
//                         [--fault PATH=SPEC]...
//
// --cert and --key serve HTTPS with that certificate (chain) and its private key.
// --port 0 takes a free port; --port-file receives the port once the socket is bound.
// --fault makes PATH misbehave: status:CODE, delay:MS, truncate:BYTES, chunked,
// redirect:TARGET, listing:TEXT, body:TEXT (items joined with ','). Runs until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "server/lib/UpdateServer.h"

namespace {

int usage(const char* msg) {
    std::fprintf(stderr, "kestrum-update-server: %s\n", msg);
    std::fprintf(stderr,
                 "usage: kestrum-update-server --root DIR [--port N] [--port-file FILE] [--log FILE]\n"
                 "       [--bind ADDR] [--catalog FILE] [--cert PEM --key PEM] [--fault PATH=SPEC]...\n");
    return 2;
}

bool writePortFile(const std::string& path, int port) {
    return kfile::writeFileAtomically(path, std::to_string(port) + "\n", 0644);
}

}  // namespace

int main(int argc, char** argv) {
    kserver::ServerConfig cfg;
    cfg.keptRequests = 0;  // nothing in this program reads them; the log file has each request
    std::string portFile;
    std::vector<std::pair<std::string, kserver::Fault>> faults;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--root" && value(&cfg.root)) continue;
        if (a == "--log" && value(&cfg.logFile)) continue;
        if (a == "--bind" && value(&cfg.bind)) continue;
        if (a == "--catalog" && value(&cfg.catalog)) continue;
        if (a == "--cert" && value(&cfg.certFile)) continue;
        if (a == "--key" && value(&cfg.keyFile)) continue;
        if (a == "--port-file" && value(&portFile)) continue;
        if (a == "--port" && value(&v)) {
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (*end || p < 0 || p > 65535) return usage("bad --port");
            cfg.port = static_cast<int>(p);
            continue;
        }
        if (a == "--fault" && value(&v)) {
            std::string path;
            kserver::Fault f;
            if (!kserver::parseFaultOption(v, &path, &f)) return usage(("bad --fault " + v).c_str());
            faults.emplace_back(path, f);
            continue;
        }
        return usage(("unknown or incomplete option " + a).c_str());
    }
    if (cfg.root.empty()) return usage("--root is required");

    // Block the stop signals in every thread; main waits for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    kserver::UpdateServer server(cfg);
    for (const auto& [path, f] : faults) server.setFault(path, f);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "kestrum-update-server: %s\n", error.c_str());
        return 1;
    }
    if (!portFile.empty() && !writePortFile(portFile, server.port())) {
        std::fprintf(stderr, "kestrum-update-server: cannot write %s\n", portFile.c_str());
        return 1;
    }
    std::fprintf(stderr, "kestrum-update-server: serving %s on %s\n", cfg.root.c_str(),
                 server.hostPort().c_str());
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
}
