// SimDrive: the SG_IO entry (the kernel's checks, faults, timing, trace) and the
// drive's state accessors.
#include "ssdcore/platform/sim/sim_drive.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace ksim {
namespace {

// Goes into hostStatus with a zero SCSI status, since a command that timed out has no answer from
// the device to report.
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint8_t kDriverSense = 0x08;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusBusy = 0x08;
// Once the trace holds this many entries, sgIo drops the oldest one before it adds another, so a
// long run keeps its latest requests.
constexpr size_t kTraceLimit = 20000;
constexpr uint32_t kDefaultTimeoutMs = 60000;  // BLK_DEFAULT_SG_TIMEOUT

// A scaled wait below 0.05 ms is skipped: 2 ms at scale 0.01 is 0.02 ms and returns at once, 20 ms
// at the same scale sleeps 200 microseconds. A scale of 0 never sleeps.
void sleepDriveTime(double driveMs, double scale) {
    const double ms = driveMs * scale;
    if (ms >= 0.05) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

// Waits until the deadline: sleeps while more than the scheduler's usual overshoot is
// left, then spins, so a wait of tens of microseconds ends on time.
void waitUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // The sleep aims 1 ms short of the deadline: a 5 ms wait sleeps about 4 ms and spins for the
    // rest, an 80 microsecond wait only spins.
    constexpr auto kSpin = microseconds(1000);
    for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
        if (deadline - now > kSpin) std::this_thread::sleep_for(deadline - now - kSpin);
    }
}

std::chrono::nanoseconds nanosOf(double ms) {
    return std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6));
}

}  // namespace

// dev_ is given cfg_ and the address of st_, so both must stay declared before dev_ in the class:
// members are built in declaration order, not in the order of this list.
SimDrive::SimDrive(DriveConfig cfg, DriveState state, const MachineConfig& machine)
    : cfg_(std::move(cfg)),
      st_(std::move(state)),
      dev_(cfg_, &st_),
      timeScale_(machine.timeScale),
      latency_(cfg_.latency ? cfg_.latency : machine.latency) {
    // SATA drives answer as the kernel does; bridges answer as SAT-3 says.
    if (cfg_.sense) sense_ = *cfg_.sense;
    else if (cfg_.bus == Bus::Sata) sense_ = machine.sense;
    else sense_ = SenseConfig{SenseLayout::Sat, false, false};
    // Both counters use the index of the fault in cfg_.faults, and matchFault reads them
    // unchecked, so the three lists must keep the same length.
    faultSeen_.assign(cfg_.faults.size(), 0);
    faultFired_.assign(cfg_.faults.size(), 0);
}

// Works in three steps: the request is checked, answered and traced under mu_, then the listener
// is told of a change, and last the modelled time is waited out.
int SimDrive::sgIo(const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) {
    bool changed = false;
    int rc = 0;
    // The drive time is waited out after the state is saved, without mu_, so that a
    // program killed in a long command leaves the state the drive has taken.
    double sleepMs = 0;
    // Stays at its zero value unless the latency model sets a deadline; the last step picks
    // waitUntil or sleepDriveTime by that.
    std::chrono::steady_clock::time_point until{};
    // Taken before mu_ and held through the wait, so a second command queues here while state
    // readers, which need only mu_, get through. The listener runs with it held and must not send
    // a command to this drive.
    std::lock_guard<std::mutex> serial(busy_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Read after both locks are held, so time spent queueing behind an earlier command does
        // not shorten this one's modelled time.
        const auto arrived = std::chrono::steady_clock::now();
        const auto dir = req.dataLen ? req.dir : kplatform::DataDir::None;
        TraceEntry t;
        t.op = "SG_IO";
        if (req.cdb) t.cdb.assign(req.cdb, req.cdb + req.cdbLen);
        t.dir = dir;
        t.length = req.dataLen;
        t.timeoutMs = req.timeoutMs;

        // What the kernel refuses before a command is queued is recorded too, with its errno.
        int refused = 0;
        // The first test that fits decides the errno. Past this chain res is set, the CDB has 1 to
        // 16 bytes, and a request with a length has a buffer; the code below relies on that.
        if (gone_) refused = ENODEV;
        else if (cfg_.bus == Bus::Nvme || cfg_.bus == Bus::Virtio) refused = ENOTTY;
        else if (!res) refused = EFAULT;
        else if (!req.cdb || req.cdbLen == 0 || req.cdbLen > 16) refused = EINVAL;
        else if (req.dataLen > kMaxTransferBytes) refused = EIO;
        else if (req.dataLen && req.dir == kplatform::DataDir::None) refused = EINVAL;
        else if (req.dataLen && !req.data) refused = EFAULT;
        // A refused request returns before commands_ and matchFault, so it uses up neither
        // disappearAfter nor a fault's skip and times.
        if (refused) {
            t.err = refused;
            if (trace_.size() >= kTraceLimit) trace_.erase(trace_.begin());
            trace_.push_back(std::move(t));
            return refused;
        }
        // Commands that meet a fault count too. With disappearAfter at 3, the third command is
        // still answered and the fourth gets ENODEV.
        ++commands_;
        *res = kplatform::SgIoResult{};
        if (dir == kplatform::DataDir::ToDevice)
            t.dataOut.assign(req.data, req.data + std::min<uint32_t>(req.dataLen, 4096));
        // ATA PASS-THROUGH (16) and (12). They are decoded before matchFault because its command,
        // feature and lbaLow fields compare against t.tf.
        if (req.cdb[0] == 0x85 || req.cdb[0] == 0xA1) {
            const PassThrough p = decodeAtaPassThrough(req.cdb, req.cdbLen);
            t.ata = true;
            t.tf = p.tf;
            t.protocol = p.protocol;
            t.ckCond = p.ckCond;
            t.name = AtaDevice::commandName(p.tf.command, p.tf.feature);
        }
        // Cleared up front, so a failed or short read leaves zeros and not the caller's old bytes.
        if (dir == kplatform::DataDir::FromDevice) std::memset(req.data, 0, req.dataLen);

        Answer a;
        double extraMs = 0;
        // Matching also advances the fault counters, so it must run exactly once per request.
        const FaultSpec* f = matchFault(t);
        // With rc set, the block that fills the result is skipped: *res keeps its defaults and no
        // time is modelled.
        if (f && f->action == FaultSpec::Action::Errno) {
            t.err = f->errnoValue;
            t.fault = true;
            rc = f->errnoValue;
        } else if (f && f->action != FaultSpec::Action::Slow) {
            // These faults answer in the drive's place: scsiCommand is not called, so the state
            // stays as it was.
            t.fault = true;
            switch (f->action) {
                case FaultSpec::Action::Busy:
                    a.status = kStatusBusy;
                    break;
                case FaultSpec::Action::HostStatus:
                    a.hostStatus = f->hostStatus;
                    break;
                case FaultSpec::Action::Sense:
                    a = checkCondition(scsiSense(sense_.dSense, f->senseKey, f->asc, f->ascq));
                    break;
                default: {  // AtaError: the device failed the command
                    AtaReturn r;
                    r.status = f->ataStatus;
                    r.error = f->ataError;
                    r.device = t.tf.device;
                    r.count = t.tf.count;
                    r.lba = t.tf.lba;
                    r.ext = t.tf.ext;
                    a = checkCondition(passThroughSense(sense_, false, r));
                    t.ataStatus = r.status;
                    t.ataError = r.error;
                    break;
                }
            }
        } else {
            // Slow is the one fault that lets the command run; its delay adds to the drive time
            // and can push it past the time-out.
            if (f) {
                t.fault = true;
                extraMs = f->delayMs;
            }
            a = scsiCommand(req.cdb, req.cdbLen, dir, req.data, req.dataLen, &t);
        }

        if (rc == 0) {
            const double driveMs = a.driveMs + extraMs;
            // In milliseconds: mbPerSecond * 1e3 is bytes per millisecond. With 50 us per command
            // and 500 MB/s, 131072 bytes take 0.05 + 0.262 = 0.312 ms.
            const double linkMs =
                latency_ ? latency_->commandUs / 1e3 + static_cast<double>(a.transferred) / (latency_->mbPerSecond * 1e3)
                         : 0;
            // SG_IO without a time-out gets the block layer's default of 60 s.
            const uint32_t timeoutMs = req.timeoutMs ? req.timeoutMs : kDefaultTimeoutMs;
            // Compared before scaling, so a small timeScale hides no time-out: a 120000 ms command
            // under the 60000 ms default fails, and at scale 0.001 the caller waits 60 ms.
            if (driveMs + linkMs > timeoutMs) {
                // The command outlives its time-out: the host gives up (the drive still
                // finishes what it started).
                sleepMs = timeoutMs;
                modelled_ += nanosOf(timeoutMs * timeScale_);
                // Only the answer is replaced. a.changed stays, so what the drive did is still
                // reported and saved.
                a.status = 0;
                a.sense = Sense{};
                a.hostStatus = kDidTimeOut;
                a.transferred = 0;
            } else if (latency_) {
                // timeScale shrinks the drive time but not the link time: 100 ms at 0.01 plus 0.3
                // ms of link gives 1.3 ms.
                const auto took = nanosOf(driveMs * timeScale_ + linkMs);
                modelled_ += took;
                until = arrived + took;
            } else {
                modelled_ += nanosOf(driveMs * timeScale_);
                sleepMs = driveMs;
            }
            res->status = a.status;
            res->hostStatus = a.hostStatus;
            if (a.status == kStatusCheckCondition) {
                res->driverStatus = kDriverSense;
                // Cut to the caller's buffer, and 0 without one; senseLen tells how many bytes
                // were really copied.
                const uint8_t n = std::min<uint8_t>(a.sense.len, req.sense ? req.senseMax : 0);
                if (n) std::memcpy(req.sense, a.sense.bytes, n);
                res->senseLen = n;
                // Response codes from 0x72 are descriptor format, with key, ASC and ASCQ in bytes
                // 1 to 3; fixed format has them in bytes 2, 12 and 13. Read from the full sense,
                // so the trace has them even when the caller gave no buffer.
                t.senseKey = a.sense.bytes[0] >= 0x72 ? a.sense.bytes[1] & 0x0F : a.sense.bytes[2] & 0x0F;
                t.asc = a.sense.bytes[0] >= 0x72 ? a.sense.bytes[2] : a.sense.bytes[12];
                t.ascq = a.sense.bytes[0] >= 0x72 ? a.sense.bytes[3] : a.sense.bytes[13];
            }
            // libata never sets a residue for ATA devices; SCSI targets report one for
            // a completed command.
            if (cfg_.bus != Bus::Sata && a.status == 0)
                res->resid = static_cast<int32_t>(req.dataLen - std::min(a.transferred, req.dataLen));
            // Unscaled drive time in whole milliseconds, capped at the time-out.
            res->durationMs = static_cast<uint32_t>(driveMs < timeoutMs ? driveMs : timeoutMs);
            t.status = a.status;
            t.hostStatus = a.hostStatus;
        }
        // The drive leaves the bus once it has answered its last command.
        if (cfg_.disappearAfter && commands_ >= cfg_.disappearAfter) gone_ = true;
        if (trace_.size() >= kTraceLimit) trace_.erase(trace_.begin());
        trace_.push_back(std::move(t));
        changed = a.changed;
    }
    // mu_ is released by now because the listener reads stateJson, which takes it again.
    if (changed && onChange) onChange(cfg_.path);
    if (until != std::chrono::steady_clock::time_point{}) waitUntil(until);
    else sleepDriveTime(sleepMs, timeScale_);
    return rc;
}

// The other fields keep their defaults: nothing transferred, no drive time, no state change.
SimDrive::Answer SimDrive::checkCondition(const Sense& s) const {
    Answer a;
    a.status = kStatusCheckCondition;
    a.sense = s;
    return a;
}

std::chrono::nanoseconds SimDrive::modelledTime() const {
    std::lock_guard<std::mutex> lock(mu_);
    return modelled_;
}

bool SimDrive::gone() const {
    std::lock_guard<std::mutex> lock(mu_);
    return gone_;
}

// Returns a copy, so the caller can go through it while commands still run.
std::vector<TraceEntry> SimDrive::trace() const {
    std::lock_guard<std::mutex> lock(mu_);
    return trace_;
}

void SimDrive::clearTrace() {
    std::lock_guard<std::mutex> lock(mu_);
    trace_.clear();
}

void SimDrive::record(TraceEntry e) {
    std::lock_guard<std::mutex> lock(mu_);
    trace_.push_back(std::move(e));
}

DriveState SimDrive::state() const {
    std::lock_guard<std::mutex> lock(mu_);
    return st_;
}

nlohmann::json SimDrive::stateJson() const {
    std::lock_guard<std::mutex> lock(mu_);
    return toJson(st_);
}

void SimDrive::identify(uint8_t out[512]) const {
    std::lock_guard<std::mutex> lock(mu_);
    dev_.identify(out);
}

void SimDrive::readSector(uint64_t lba, uint8_t out[512]) const {
    std::lock_guard<std::mutex> lock(mu_);
    dev_.readSector(lba, out);
}

bool SimDrive::partitionsStale() const {
    std::lock_guard<std::mutex> lock(mu_);
    return st_.partitionsStale;
}

void SimDrive::clearPartitionsStale() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Nothing to clear means no report, which spares a rewrite of the state file.
        if (!st_.partitionsStale) return;
        st_.partitionsStale = false;
    }
    if (onChange) onChange(cfg_.path);
}

// Takes mu_ but not busy_, so it does not wait out the drive time of a running command, and it
// adds nothing to commands_ or modelled_.
void SimDrive::discard(const std::vector<LbaRange>& ranges, const std::string& mountPoint) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        TraceEntry t;
        t.op = "FITRIM";
        t.name = "FITRIM";
        t.target = mountPoint;
        for (const auto& r : ranges) dev_.trim(r);
        t.trimmed = ranges;
        trace_.push_back(std::move(t));
    }
    if (onChange) onChange(cfg_.path);
}

// Reports to the listener each time, without asking whether the state changed. A drive that has
// left the bus stays gone.
void SimDrive::powerCycle() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        dev_.powerCycle();
    }
    if (onChange) onChange(cfg_.path);
}

// Counts from the next command on. It is not part of st_, so there is nothing to report or save.
void SimDrive::setSense(SenseConfig s) {
    std::lock_guard<std::mutex> lock(mu_);
    sense_ = s;
}

}  // namespace ksim
