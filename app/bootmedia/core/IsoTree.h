// A look at an ISO 9660 image's directory trees before libarchive reads it. libarchive
// refuses a folder that contains itself, but not folder records that name one folder
// many times: a folder named 2,700 times from one folder, each naming another folder
// 2,700 times, makes its reader hold millions of entries (gigabytes) from an image of
// 90 KiB; and a file whose data lies at sector 0 makes it start over from the first
// member for ever. Every tree (the primary volume's and each supplementary one, Joliet)
// is walked once, each folder extent at most once.
#pragma once

#include <cstddef>
#include <string>

namespace bootmedia {

// Records in all trees of one image, and members read from it: libarchive keeps what it
// has read, so a reader that never ends must be stopped.
constexpr std::size_t kMaxIsoEntries = 65536;
constexpr int kMaxIsoDepth = 64;

// Why the image open at fd cannot be read safely, or "" when its trees are sound: a
// folder extent named twice in one tree, a Rock Ridge relocated folder (CL), a file
// whose data would start at sector 0, more than kMaxIsoEntries records, folders deeper
// than kMaxIsoDepth, or records that do not fit their folder. An image without volume
// descriptors is left to libarchive's own checks.
std::string isoTreeRefusal(int fd);

}  // namespace bootmedia
