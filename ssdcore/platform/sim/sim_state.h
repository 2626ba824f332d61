// What a simulated drive changes while it runs and keeps across runs: firmware and
// identity after an update, ATA security state and passwords, SMART and diagnostic
// switches, written and trimmed sectors, bridge firmware. Serialized to JSON for the
// state file beside the fleet file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ssdcore/platform/sim/sim_config.h"

namespace ksim {

using Password = std::array<uint8_t, 32>;
// A one-way digest of a password: the drive keeps (and the state file holds) only
// this, never the password itself.
using PasswordDigest = std::array<uint8_t, 16>;

// ACS-2 4.18.11 security states. SEC0 and SEC3 (powered down) do not occur while the
// simulated machine runs.
enum class SecState { SEC1 = 1, SEC2 = 2, SEC4 = 4, SEC5 = 5, SEC6 = 6 };

struct SecurityState {
    SecState state = SecState::SEC1;
    bool userSet = false;
    std::array<uint8_t, 16> salt{};  // random, per drive
    PasswordDigest user{};
    PasswordDigest master{};
    bool maximum = false;       // level of the user password
    uint16_t masterId = 0xFFFE;  // word 92
    uint8_t attemptsLeft = 5;    // ACS-2 password attempt counter
};

struct LbaRange {
    uint64_t lba = 0;
    uint64_t count = 0;
    bool operator==(const LbaRange&) const = default;
};

struct VolumeState {
    std::vector<std::string> mountPoints;
    bool present = true;       // false once the partition table was read after an erase
    bool trimmedFree = false;  // the free space was trimmed
};

struct DriveState {
    std::string model, serial, firmware;
    uint64_t wwn = 0;
    SecurityState security;
    bool smartEnabled = true;
    bool sfUnlocked = false;  // SandForce diagnostic interface
    bool erased = false;      // every sector reads zero unless written since
    std::map<uint64_t, std::vector<uint8_t>> sectors;  // written sectors (512 bytes each)
    std::vector<LbaRange> trimmed;  // merged, sorted
    std::string sasRevision;
    std::string biosVersion;     // "" = none
    std::string biosIdentifier;  // "" = none
    bool partitionsStale = false;  // erased: the partition table is gone
    // DOWNLOAD MICROCODE segments (and their blocks) the loader holds of a download
    // not yet applied; 0 when none runs. The segments' bytes are not kept across programs.
    uint32_t stagedSegments = 0;
    uint32_t stagedBlocks = 0;
};

// The state a drive starts with from its fleet entry.
DriveState initialState(const DriveConfig& cfg);

// A password field from text: the first 32 bytes, zero-padded.
Password passwordFrom(const std::string& text);

// Davies-Meyer compression over the two 16-byte halves with AES-128, chained from the
// salt.
PasswordDigest digestOf(const Password& pw, const std::array<uint8_t, 16>& salt);

// Adds a range to a sorted, merged list.
void addRange(std::vector<LbaRange>* ranges, LbaRange r);
bool rangeCovers(const std::vector<LbaRange>& ranges, uint64_t lba);

nlohmann::json toJson(const DriveState& s);
nlohmann::json toJson(const VolumeState& s);
// Overwrites the fields the JSON holds; unknown or malformed fields are ignored.
void fromJson(const nlohmann::json& j, DriveState* s);
void fromJson(const nlohmann::json& j, VolumeState* s);

// Writes text to path atomically (a fresh temporary file beside it, then rename). False
// on failure, with nothing left behind.
bool writeFileAtomically(const std::string& path, const std::string& text);

// Reads a regular file of at most `limit` bytes without blocking on a FIFO or device.
// False with *error ("<path>: why") otherwise.
bool readBoundedFile(const std::string& path, size_t limit, std::string* text, std::string* error);

// Bounds on what the simulator reads: a fleet file, and the state file beside it
// (written sectors are kept in it as hex).
constexpr size_t kFleetFileLimit = 16u << 20;
constexpr size_t kStateFileLimit = 256u << 20;

}  // namespace ksim
