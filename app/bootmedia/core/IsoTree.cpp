// The ISO 9660 directory walk before libarchive reads an image (ECMA-119 8.4, 9.1;
// SUSP 1.12 5.1 CE; RRIP 1.12 4.1.5.1 CL).
#include "app/bootmedia/core/IsoTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

namespace bootmedia {
namespace {

// Walks the folder trees of an ISO image before libarchive opens it and gives a reason to refuse
// the image when it finds one. isoTreeRefusal goes through the volume descriptors and passes the
// root record of each primary or supplementary one to Walk::tree, which visits folders breadth
// first and hands the extra bytes of their records to systemUseIsPlain. When either method returns
// false, refusal holds the reason. Areas that cannot be read or lie outside the image are passed
// over, so an empty result does not mean that the image is intact.
constexpr std::size_t kSector = 2048;
constexpr uint32_t kMaxFolderBytes = 16u << 20;  // one folder's extent
constexpr std::size_t kMaxContinuation = 64u << 10;
// Limits how far continuation areas may lead on to one another, so one that names itself is
// refused instead of recursing without end.
constexpr int kMaxContinuations = 16;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Loops because pread may return less than was asked for. End of file and errors both give false,
// and buf is then only partly filled.
bool readAt(int fd, std::vector<uint8_t>* buf, std::size_t n, uint64_t at) {
    buf->resize(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf->data() + done, n - done, static_cast<off_t>(at + done));
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

struct Walk {
    int fd = -1;
    // Extents are compared with this before a buffer is sized for them.
    uint64_t imageBytes = 0;
    // Runs on over the trees of one image, as they share one Walk, and includes the "." and ".."
    // records.
    std::size_t records = 0;
    std::string refusal;

    // A system use area (and the continuation areas it names): a relocated folder
    // is refused, as libarchive would read it from wherever the link points; a POSIX
    // mode of a folder makes the record one (libarchive takes the mode from there).
    bool systemUseIsPlain(const uint8_t* p, std::size_t n, int hops, bool* folder) {
        // Steps by one byte and not by entry length, so an entry is found even behind a wrong
        // length. Bytes that merely look like an entry are treated as one.
        for (std::size_t i = 0; i + 4 <= n; ++i) {
            if (p[i] == 'P' && p[i + 1] == 'X' && (p[i + 2] == 36 || p[i + 2] == 44) && p[i + 3] == 1 &&
                i + 8 <= n && (le32(p + i + 4) & 0170000) == 0040000)
                *folder = true;
            if (p[i] == 'C' && p[i + 1] == 'L' && p[i + 2] == 12 && p[i + 3] == 1) {
                refusal = "it holds a relocated folder (Rock Ridge CL)";
                return false;
            }
            if (p[i] == 'C' && p[i + 1] == 'E' && p[i + 2] == 28 && p[i + 3] == 1 && i + 28 <= n) {
                if (hops >= kMaxContinuations) {
                    refusal = "its Rock Ridge continuation areas go on too long";
                    return false;
                }
                // Block 100 with offset 256 gives 100 * 2048 + 256 = 205056. The 64-bit type keeps
                // the product from wrapping.
                const uint64_t at = static_cast<uint64_t>(le32(p + i + 4)) * kSector + le32(p + i + 12);
                const uint32_t len = le32(p + i + 20);
                std::vector<uint8_t> more;
                if (len == 0 || len > kMaxContinuation || at + len > imageBytes) continue;  // libarchive refuses it
                if (!readAt(fd, &more, len, at)) continue;
                if (!systemUseIsPlain(more.data(), more.size(), hops + 1, folder)) return false;
            }
        }
        return true;
    }

    // One tree from its root record; each folder extent once.
    bool tree(const uint8_t* root) {
        struct Folder {
            uint32_t lba, size;
            int depth;
        };
        std::deque<Folder> todo{{le32(root + 2), le32(root + 10), 0}};
        // The root is entered at the start, so a folder record that points back to it is refused
        // as a repeat.
        std::set<uint32_t> seen{le32(root + 2)};
        std::vector<uint8_t> dir;
        while (!todo.empty()) {
            const Folder f = todo.front();
            todo.pop_front();
            if (f.size == 0 || f.size > kMaxFolderBytes ||
                static_cast<uint64_t>(f.lba) * kSector + f.size > imageBytes)
                continue;  // libarchive says what is wrong with it
            if (!readAt(fd, &dir, f.size, static_cast<uint64_t>(f.lba) * kSector)) continue;
            for (std::size_t at = 0; at < f.size;) {
                const uint8_t len = dir[at];
                if (len == 0) {  // records do not cross sectors
                    at = (at / kSector + 1) * kSector;
                    continue;
                }
                // The order of the tests matters: the name length at offset 32 may be read only
                // once len is known to be at least 34 and to end inside the folder.
                if (len < 34 || at + len > f.size || 33u + dir[at + 32] > len) {
                    refusal = "a folder record does not fit its folder";
                    return false;
                }
                const uint8_t* r = &dir[at];
                // Advanced ahead of the continue statements below, so that they move on to the
                // next record.
                at += len;
                if (++records > kMaxIsoEntries) {
                    refusal = "it holds more than " + std::to_string(kMaxIsoEntries) + " entries";
                    return false;
                }
                const std::size_t nameLen = r[32];
                // A pad byte follows a name of even length: 8 characters give 33 + 8 + 1 = 42,
                // while 7 give 40.
                const std::size_t suStart = 33 + nameLen + (nameLen % 2 == 0 ? 1 : 0);
                // A Rock Ridge mode can turn this on but does not turn it off, so either sign
                // makes the record a folder.
                bool folder = (r[25] & 0x02) != 0;
                if (suStart < len && !systemUseIsPlain(r + suStart, len - suStart, 0, &folder)) return false;
                // These two names are the single bytes 0 and 1. They must be skipped before the
                // test for repeats, since "." names its own folder and would fail it. Their system
                // use areas have been checked by then.
                if (nameLen == 1 && r[33] <= 1) continue;  // "." and "..", skipped wherever they are
                if (!folder) {
                    // libarchive's reader starts over from the image's beginning for it, and
                    // never ends.
                    if (le32(r + 2) == 0 && le32(r + 10) != 0) {
                        refusal = "a file's data starts at the image's first sector";
                        return false;
                    }
                    continue;
                }
                const uint32_t lba = le32(r + 2);
                // The set belongs to one tree, so a primary and a supplementary tree may name the
                // same extent.
                if (!seen.insert(lba).second) {
                    refusal = "its folder records name one folder more than once";
                    return false;
                }
                // The root has depth 0 and its direct subfolders depth 1.
                if (f.depth + 1 > kMaxIsoDepth) {
                    refusal = "its folders nest deeper than " + std::to_string(kMaxIsoDepth);
                    return false;
                }
                todo.push_back({lba, le32(r + 10), f.depth + 1});
            }
        }
        return true;
    }
};

}  // namespace

std::string isoTreeRefusal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    Walk walk;
    walk.fd = fd;
    walk.imageBytes = static_cast<uint64_t>(st.st_size);
    std::vector<uint8_t> vd;
    // Looks at 64 sectors at most, up to sector 79, in case no terminator ends the set.
    for (uint64_t sector = 16; sector < 16 + 64; ++sector) {
        if (!readAt(fd, &vd, kSector, sector * kSector) || std::memcmp(&vd[1], "CD001", 5) != 0) break;
        if (vd[0] == 255) break;  // set terminator
        if ((vd[0] == 1 || vd[0] == 2) && !walk.tree(&vd[156])) return "the image cannot be read safely: " + walk.refusal;
    }
    return {};
}

}  // namespace bootmedia
