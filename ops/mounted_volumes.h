// The file systems mounted from a drive, as an operation that destroys its data or
// unmounts it names them: each volume of the disk (partitions, stacked devices, the
// disk itself) with every place it is mounted, from mountinfo on Linux and from the
// simulated machine's mount model otherwise.
#pragma once

#include <string>
#include <vector>

namespace kops {

struct MountedFileSystem {
    std::string volume;      // "/dev/sdd1"
    std::string mountPoint;  // "/srv/ostrel"
};

// 0 with *out filled (empty when nothing is mounted), or the platform's status of the
// first volume query that failed.
int mountedFileSystems(const std::string& diskPath, std::vector<MountedFileSystem>* out);

}  // namespace kops
