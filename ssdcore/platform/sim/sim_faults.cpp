// Injected faults: the first fault whose match fields fit the request fires, after
// letting `skip` matching requests through, at most `times` times (-1: always).
#include "ssdcore/platform/sim/sim_drive.h"

namespace ksim {

const FaultSpec* SimDrive::matchFault(const TraceEntry& t) {
    for (size_t i = 0; i < cfg_.faults.size(); ++i) {
        const FaultSpec& f = cfg_.faults[i];
        if (f.cdb0 && (t.cdb.empty() || t.cdb[0] != *f.cdb0)) continue;
        if (f.command && (!t.ata || t.tf.command != *f.command)) continue;
        if (f.feature && (!t.ata || (t.tf.feature & 0xFF) != (*f.feature & 0xFF))) continue;
        if (f.lbaLow && (!t.ata || (t.tf.lba & 0xFF) != *f.lbaLow)) continue;
        if (++faultSeen_[i] <= f.skip) continue;
        if (f.times >= 0 && faultFired_[i] >= static_cast<uint32_t>(f.times)) continue;
        ++faultFired_[i];
        return &f;
    }
    return nullptr;
}

}  // namespace ksim
