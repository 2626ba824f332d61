// Mounted file systems of a drive.
#include "ops/mounted_volumes.h"

#include "ssdcore/platform/machine.h"

namespace kops {

// Asks the machine for the disk's volumes, then for each volume's mount points, and adds one entry
// per pair, so a volume mounted twice gives two entries and an unmounted one none. After a failed
// query *out may still hold the entries found before it.
int mountedFileSystems(const std::string& diskPath, std::vector<MountedFileSystem>* out) {
    out->clear();
    kplatform::Machine& m = kplatform::machine();
    std::vector<std::string> volumes;
    if (const int rc = m.volumesOfDisk(diskPath, &volumes); rc != 0) return rc;
    for (const std::string& v : volumes) {
        std::vector<std::string> points;
        if (const int rc = m.mountPointsOf(v, &points); rc != 0) return rc;
        for (const std::string& p : points) out->push_back({v, p});
    }
    return 0;
}

}  // namespace kops
