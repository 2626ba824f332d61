// Host overhead of a firmware download: SSDInterface::dlNANDControllerFW flashing a
// 4 MiB and a 32 MiB QX3 image onto a simulated drive with the latency model (a fixed
// time per command plus the data at 550 MB/s, the SATA link), beside the same segments
// sent straight to SG_IO from the image in place (hand-built ATA PASS-THROUGH(16), no
// drive core), and beside the modelled ideal: the sum of the modelled command times
// the drive waited out. The ratio wall / modelled is the host's share.
//
// The drive's own time (5 ms a segment, 500 ms to check and start the image) is scaled
// by timeScale, 0.02 by default: at that scale the simulator's own work on the image
// (copying each segment in, the checksum over the whole image at the end) fits inside
// the times it models, so what remains above the model is the host's.
//
// Memory: each size runs in a child of its own; the figure is the growth of ru_maxrss
// over the child's size once its images are built. The simulated drive assembles the
// image it receives (one copy, grown as a vector), so the direct path shows what any
// host path costs at least; a host path that copied the image would show one image
// size more than that.
//
//   bench_fw_download [RUNS] [COMMAND_US] [MB_PER_S] [TIME_SCALE]   defaults 9, 100, 550, 0.02
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/lib/FirmwareImages.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPath = "/dev/sda";
constexpr uint32_t kSegmentBlocks = 64;  // IDENTIFY words 234/235 left at 0: 64 sectors

// What one child measured: per run the path taken, its wall and modelled time.
struct Figures {
    std::vector<double> oursMs, directMs, modelledOursMs, modelledDirectMs;
    long growthKiB = 0;
    bool flashed = true;  // every run left the drive at the image's revision
};

enum class Paths { Ours, Direct, Both };

long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One DOWNLOAD MICROCODE 03h segment as ATA PASS-THROUGH(16) (SAT-3 12.2.2; ACS-2
// 7.10: Count = blocks 7:0, LBA 7:0 = blocks 15:8, LBA 23:8 = offset), PIO Data-Out,
// T_LENGTH in Count, CK_COND set, the data taken from the image in place.
int directSegment(int handle, const uint8_t* data, uint32_t blocks, uint32_t offset) {
    uint8_t cdb[16] = {};
    cdb[0] = 0x85;
    cdb[1] = 5 << 1;  // PIO Data-Out
    cdb[2] = 0x20 | 0x04 | 0x02;
    cdb[4] = 0x03;
    cdb[6] = static_cast<uint8_t>(blocks);
    cdb[8] = static_cast<uint8_t>(blocks >> 8);
    cdb[10] = static_cast<uint8_t>(offset);
    cdb[12] = static_cast<uint8_t>(offset >> 8);
    cdb[13] = 0x40;
    cdb[14] = 0x92;
    uint8_t sense[32] = {};
    kplatform::SgIoRequest req;
    req.cdb = cdb;
    req.cdbLen = sizeof cdb;
    req.dir = kplatform::DataDir::ToDevice;
    req.data = const_cast<uint8_t*>(data);  // the kernel only reads a write buffer
    req.dataLen = blocks * 512;
    req.sense = sense;
    req.senseMax = sizeof sense;
    req.timeoutMs = 60000;
    kplatform::SgIoResult res;
    const int err = kplatform::machine().sgIo(handle, req, &res);
    // A success comes back as CHECK CONDITION with RECOVERED ERROR (CK_COND); an
    // aborted segment as ABORTED COMMAND.
    const uint8_t key = sense[0] >= 0x72 ? sense[1] & 0x0F : sense[2] & 0x0F;
    return err ? err : key == 0x0B ? -1 : 0;
}

bool directFlash(const std::vector<uint8_t>& image) {
    int handle = -1;
    if (kplatform::machine().openDevice(kPath, &handle) != 0) return false;
    const uint32_t total = static_cast<uint32_t>(image.size() / 512);
    bool ok = true;
    for (uint32_t off = 0; off < total && ok; off += kSegmentBlocks)
        ok = directSegment(handle, image.data() + 512 * off, std::min(kSegmentBlocks, total - off), off) == 0;
    kplatform::machine().closeDevice(handle);
    return ok;
}

struct Model {
    double commandUs, mbPerSecond, timeScale;
};

// Runs in a child: builds the two images (alternating revisions, so that every run
// really changes the firmware), then the runs; with both paths they take turns, so
// that both see the same load on the machine.
Figures measure(size_t size, int runs, const Model& model, Paths paths) {
    Figures f;
    const std::string fleet = R"({"timeScale": )" + std::to_string(model.timeScale) +
                              R"(, "latency": {"commandUs": )" + std::to_string(model.commandUs) +
                              R"(, "mbPerSecond": )" + std::to_string(model.mbPerSecond) +
                              R"(}, "drives": [{"path": "/dev/sda", "family": "qx3", "vendorData": "auto",
                              "firmware": "Q3.0.4"}]})";
    std::string error;
    auto owned = ksim::loadSimFleetString(fleet, &error);
    if (!owned) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        std::exit(1);
    }
    ksim::SimMachine* sim = owned.get();
    kplatform::setMachine(std::move(owned));
    std::vector<uint8_t> images[2];
    const char* revisions[2] = {"Q3.1.0", "Q3.1.1"};
    for (int i = 0; i < 2; ++i) {
        kfwimage::ImageSpec s;
        s.kind = kfwimage::ImageKind::QX3;
        s.revision = revisions[i];
        s.size = size;
        if (!kfwimage::writeImage(s, &images[i], &error)) {
            std::fprintf(stderr, "image: %s\n", error.c_str());
            std::exit(1);
        }
    }
    VendorData vd{};
    int synthesized = 0;
    if (SSDInterface::getVendorData(kPath, &vd, &synthesized, nullptr) != 0) std::exit(1);
    const long base = peakKiB();
    const int total = paths == Paths::Both ? 2 * runs : runs;
    for (int r = 0; r < total; ++r) {
        const bool direct = paths == Paths::Direct || (paths == Paths::Both && r % 2 == 1);
        const auto& image = images[r % 2];
        sim->clearTrace(kPath);
        const auto m0 = sim->modelledTime(kPath);
        const auto t0 = Clock::now();
        const bool ok = direct ? directFlash(image)
                               : SSDInterface::dlNANDControllerFW(kPath, image.data(), image.size(), &vd, nullptr,
                                                                  nullptr) == 0;
        const auto wall = Clock::now() - t0;
        const auto modelled = sim->modelledTime(kPath) - m0;
        // The drive activates the image when the last segment is in.
        f.flashed = f.flashed && ok && sim->driveState(kPath).firmware == revisions[r % 2];
        (direct ? f.directMs : f.oursMs).push_back(ms(wall));
        (direct ? f.modelledDirectMs : f.modelledOursMs).push_back(ms(modelled));
    }
    sim->clearTrace(kPath);
    f.growthKiB = peakKiB() - base;
    kplatform::setMachine(nullptr);
    return f;
}

void putList(std::string* text, const std::vector<double>& v) {
    *text += " " + std::to_string(v.size());
    for (double x : v) *text += " " + std::to_string(x);
}

std::vector<double> getList(char** p) {
    std::vector<double> v(static_cast<size_t>(std::strtol(*p, p, 10)));
    for (double& x : v) x = std::strtod(*p, p);
    return v;
}

// Runs measure() in a child, so that the peak resident size is that child's alone.
bool inChild(size_t size, int runs, const Model& model, Paths paths, Figures* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        const Figures f = measure(size, runs, model, paths);
        std::string text = std::to_string(f.flashed) + " " + std::to_string(f.growthKiB);
        for (const auto* v : {&f.oursMs, &f.modelledOursMs, &f.directMs, &f.modelledDirectMs}) putList(&text, *v);
        text += "\n";
        const ssize_t n = write(fds[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    char* p = text.data();
    out->flashed = std::strtol(p, &p, 10) != 0;
    out->growthKiB = std::strtol(p, &p, 10);
    for (auto* v : {&out->oursMs, &out->modelledOursMs, &out->directMs, &out->modelledDirectMs}) *v = getList(&p);
    return true;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

std::vector<double> ratios(const std::vector<double>& wall, const std::vector<double>& modelled) {
    std::vector<double> r;
    for (size_t i = 0; i < wall.size(); ++i) r.push_back(wall[i] / modelled[i]);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    Model model;
    model.commandUs = argc > 2 ? std::atof(argv[2]) : 100;
    model.mbPerSecond = argc > 3 ? std::atof(argv[3]) : 550;
    model.timeScale = argc > 4 ? std::atof(argv[4]) : 0.02;
    std::printf("Firmware download, QX3 drive, %u-sector segments, latency model %.0f us per command + %.0f MB/s, "
                "drive time x %g, %d runs (min / median / max)\n\n",
                kSegmentBlocks, model.commandUs, model.mbPerSecond, model.timeScale, runs);
    std::printf("%-7s %-28s %-10s %-22s %-28s %-10s %s\n", "image", "dlNANDControllerFW wall ms", "modelled",
                "ratio wall/modelled", "direct SG_IO wall ms", "modelled", "ratio");
    int rc = 0;
    std::vector<std::string> memory;
    for (size_t mib : {size_t{4}, size_t{32}}) {
        const size_t size = mib << 20;
        Figures f, memOurs, memDirect;
        if (!inChild(size, runs, model, Paths::Both, &f) || !inChild(size, 2, model, Paths::Ours, &memOurs) ||
            !inChild(size, 2, model, Paths::Direct, &memDirect)) {
            std::fprintf(stderr, "a measuring child failed\n");
            return 1;
        }
        if (!f.flashed || !memOurs.flashed || !memDirect.flashed) {
            std::fprintf(stderr, "%zu MiB: a run did not leave the drive at the image's revision\n", mib);
            rc = 1;
        }
        const Spread ow = spread(f.oursMs), om = spread(f.modelledOursMs), orr = spread(ratios(f.oursMs, f.modelledOursMs));
        const Spread dw = spread(f.directMs), dm = spread(f.modelledDirectMs),
                     dr = spread(ratios(f.directMs, f.modelledDirectMs));
        char a[64], b[32], c[64], d[64], e[32], g[64];
        std::snprintf(a, sizeof a, "%.1f / %.1f / %.1f", ow.min, ow.median, ow.max);
        std::snprintf(b, sizeof b, "%.1f", om.median);
        std::snprintf(c, sizeof c, "%.3f / %.3f / %.3f", orr.min, orr.median, orr.max);
        std::snprintf(d, sizeof d, "%.1f / %.1f / %.1f", dw.min, dw.median, dw.max);
        std::snprintf(e, sizeof e, "%.1f", dm.median);
        std::snprintf(g, sizeof g, "%.3f / %.3f / %.3f", dr.min, dr.median, dr.max);
        std::printf("%-7s %-28s %-10s %-22s %-28s %-10s %s\n", (std::to_string(mib) + " MiB").c_str(), a, b, c, d, e, g);
        char line[160];
        std::snprintf(line, sizeof line, "%-7s %-24.1f %-24.1f %.1f", (std::to_string(mib) + " MiB").c_str(),
                      memOurs.growthKiB / 1024.0, memDirect.growthKiB / 1024.0, static_cast<double>(mib));
        memory.push_back(line);
    }
    std::printf("\nPeak memory growth over the built images (ru_maxrss, MiB); the simulated drive's own copy\n"
                "of the image it assembles is in both figures\n");
    std::printf("%-7s %-24s %-24s %s\n", "image", "dlNANDControllerFW", "direct SG_IO", "image size");
    for (const auto& l : memory) std::printf("%s\n", l.c_str());
    return rc;
}
