// Drive state: its starting point from the fleet entry, JSON form, atomic file writes.
#include "ssdcore/platform/sim/sim_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "common/aes128.h"
#include "common/json_bytes.h"

namespace ksim {
namespace {

// Writes two lower-case digits per byte, high half first, so 0x3F becomes "3f". bytesOf reads the
// same form back.
std::string hexOf(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Succeeds only on exactly 2 * n digits, in either case. A bad digit stops it with the bytes
// before that digit already written to out, so a caller that must not lose the old value decodes
// into a copy.
bool bytesOf(const std::string& hex, uint8_t* out, size_t n) {
    if (hex.size() != 2 * n) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < n; ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Assigns only when the key exists and converts to T; otherwise *out keeps the value it had. This
// is what lets the fromJson functions accept saved state with absent or mistyped entries.
template <typename T>
void take(const nlohmann::json& j, const char* key, T* out) {
    auto it = j.find(key);
    if (it == j.end()) return;
    try {
        *out = it->get<T>();
    } catch (const nlohmann::json::exception&) {
    }
}

}  // namespace

// Short text is padded with zero bytes and text longer than a Password is cut, so the result has a
// fixed length whatever the configuration holds.
Password passwordFrom(const std::string& text) {
    Password p{};
    std::memcpy(p.data(), text.data(), std::min(text.size(), p.size()));
    return p;
}

// Chains two AES-128 encryptions: the running value starts as the salt, and each 16-byte half of
// the password is the key for one round. The digest therefore depends on both halves and on the
// salt, and can only be compared with one made under the same salt.
PasswordDigest digestOf(const Password& pw, const std::array<uint8_t, 16>& salt) {
    PasswordDigest h = salt;
    for (size_t half = 0; half < 2; ++half) {
        kaes::Schedule s;
        kaes::expandEncryptKey(pw.data() + 16 * half, &s);
        uint8_t e[16];
        kaes::encryptBlock(s, h.data(), e);
        // Mixing the round's input back in keeps the round from being undone by decrypting with
        // the same key.
        for (size_t i = 0; i < 16; ++i) h[i] ^= e[i];
    }
    return h;
}

// Each call draws a new salt, so two calls with the same configuration give different digests.
// Fields not set here keep the defaults of DriveState.
DriveState initialState(const DriveConfig& cfg) {
    DriveState s;
    s.model = cfg.model;
    s.serial = cfg.serial;
    s.firmware = cfg.firmware;
    s.wwn = cfg.wwn;
    s.smartEnabled = cfg.smartEnabled;
    s.sasRevision = cfg.bridge.sasRevision;
    s.biosVersion = cfg.bridge.biosVersion;
    s.biosIdentifier = cfg.bridge.biosIdentifier;
    SecurityState& sec = s.security;
    std::random_device rd;
    // The salt must be filled before the digestOf calls below, which mix it into both digests.
    for (auto& b : sec.salt) b = static_cast<uint8_t>(rd());
    sec.master = digestOf(passwordFrom(cfg.security.masterPassword), sec.salt);
    sec.masterId = cfg.security.masterPasswordId;
    sec.maximum = cfg.security.maximumLevel;
    if (!cfg.security.userPassword.empty()) {
        sec.userSet = true;
        sec.user = digestOf(passwordFrom(cfg.security.userPassword), sec.salt);
    }
    const bool frozen = cfg.security.frozen || cfg.security.freezeOnPowerUp;
    // With a user password, locked wins over frozen: both set gives SEC4, frozen alone SEC6,
    // neither SEC5. Without one, locked has no effect and only frozen chooses between SEC2 and
    // SEC1.
    if (sec.userSet)
        sec.state = cfg.security.locked ? SecState::SEC4 : (frozen ? SecState::SEC6 : SecState::SEC5);
    else
        sec.state = frozen ? SecState::SEC2 : SecState::SEC1;
    return s;
}

// Keeps the list sorted by lba with no two ranges overlapping or touching. Adding {8, 8} to {0, 8}
// and {16, 8} leaves the single range {0, 24}. An empty range changes nothing.
void addRange(std::vector<LbaRange>* ranges, LbaRange r) {
    if (r.count == 0) return;
    ranges->push_back(r);
    std::sort(ranges->begin(), ranges->end(),
              [](const LbaRange& a, const LbaRange& b) { return a.lba < b.lba; });
    std::vector<LbaRange> merged;
    for (const auto& x : *ranges) {
        // The comparison includes equality so that ranges that merely touch are joined too: {0, 8}
        // ends at 8, where {8, 8} begins.
        if (!merged.empty() && x.lba <= merged.back().lba + merged.back().count) {
            // The larger end is taken because x may lie wholly inside the previous range: {10, 5}
            // after {0, 100} must leave the end at 100, not 15.
            uint64_t end = std::max(merged.back().lba + merged.back().count, x.lba + x.count);
            merged.back().count = end - merged.back().lba;
        } else {
            merged.push_back(x);
        }
    }
    *ranges = std::move(merged);
}

// The end is exclusive: {8, 8} covers 8 to 15 but not 16.
bool rangeCovers(const std::vector<LbaRange>& ranges, uint64_t lba) {
    for (const auto& r : ranges)
        if (lba >= r.lba && lba < r.lba + r.count) return true;
    return false;
}

// The keys and value forms here must stay in step with fromJson, which silently keeps the old
// value for anything it does not recognise.
nlohmann::json toJson(const DriveState& s) {
    nlohmann::json j;
    // Identity and revisions are bytes the drive was given (an image may carry any):
    // written so that they come back exactly.
    kjson::putBytes(j, "model", s.model);
    kjson::putBytes(j, "serial", s.serial);
    kjson::putBytes(j, "firmware", s.firmware);
    j["wwn"] = s.wwn;
    const SecurityState& sec = s.security;
    // The state is stored as the number of its enumerator, so renumbering SecState would change
    // the meaning of state already saved.
    j["security"] = {{"state", static_cast<int>(sec.state)},
                     {"userSet", sec.userSet},
                     {"salt", hexOf(sec.salt.data(), sec.salt.size())},
                     {"user", hexOf(sec.user.data(), sec.user.size())},
                     {"master", hexOf(sec.master.data(), sec.master.size())},
                     {"maximum", sec.maximum},
                     {"masterId", sec.masterId},
                     {"attemptsLeft", sec.attemptsLeft}};
    j["smartEnabled"] = s.smartEnabled;
    j["sfUnlocked"] = s.sfUnlocked;
    j["erased"] = s.erased;
    nlohmann::json sectors = nlohmann::json::object();
    // JSON object keys are strings, so the sector address is written in decimal; fromJson turns it
    // back with stoull.
    for (const auto& [lba, data] : s.sectors) sectors[std::to_string(lba)] = hexOf(data.data(), data.size());
    j["sectors"] = sectors;
    nlohmann::json trimmed = nlohmann::json::array();
    for (const auto& r : s.trimmed) trimmed.push_back({r.lba, r.count});
    j["trimmed"] = trimmed;
    kjson::putBytes(j, "sasRevision", s.sasRevision);
    kjson::putBytes(j, "biosVersion", s.biosVersion);
    kjson::putBytes(j, "biosIdentifier", s.biosIdentifier);
    j["partitionsStale"] = s.partitionsStale;
    j["download"] = {{"segments", s.stagedSegments}, {"blocks", s.stagedBlocks}};
    return j;
}

nlohmann::json toJson(const VolumeState& s) {
    return {{"mountPoints", s.mountPoints}, {"present", s.present}, {"trimmedFree", s.trimmedFree}};
}

// Lays saved values over what *s already holds, so the caller passes a state that is usable by
// itself. Each entry is judged separately: a bad one is passed over and the rest still load.
void fromJson(const nlohmann::json& j, DriveState* s) {
    if (!j.is_object()) return;
    kjson::getBytes(j, "model", &s->model);
    kjson::getBytes(j, "serial", &s->serial);
    kjson::getBytes(j, "firmware", &s->firmware);
    take(j, "wwn", &s->wwn);
    if (auto it = j.find("security"); it != j.end() && it->is_object()) {
        SecurityState& sec = s->security;
        int state = static_cast<int>(sec.state);
        take(*it, "state", &state);
        // Any other number leaves the current state in place, so the cast cannot bring in a value
        // outside these five.
        if (state == 1 || state == 2 || state == 4 || state == 5 || state == 6)
            sec.state = static_cast<SecState>(state);
        take(*it, "userSet", &sec.userSet);
        // The salt and both digests belong together: take all three or none.
        std::string salt, user, master;
        take(*it, "salt", &salt);
        take(*it, "user", &user);
        take(*it, "master", &master);
        // Decoding goes into a copy because bytesOf may fail halfway. Digests paired with a
        // different salt would no longer match their passwords.
        SecurityState got = sec;
        if (bytesOf(salt, got.salt.data(), got.salt.size()) && bytesOf(user, got.user.data(), got.user.size()) &&
            bytesOf(master, got.master.data(), got.master.size())) {
            sec.salt = got.salt;
            sec.user = got.user;
            sec.master = got.master;
        }
        take(*it, "maximum", &sec.maximum);
        take(*it, "masterId", &sec.masterId);
        take(*it, "attemptsLeft", &sec.attemptsLeft);
    }
    take(j, "smartEnabled", &s->smartEnabled);
    take(j, "sfUnlocked", &s->sfUnlocked);
    take(j, "erased", &s->erased);
    if (auto it = j.find("sectors"); it != j.end() && it->is_object()) {
        // Saved sectors replace the current ones instead of adding to them, but only once the
        // entry is known to be an object.
        s->sectors.clear();
        for (auto e = it->begin(); e != it->end(); ++e) {
            std::vector<uint8_t> data(512);
            // A sector must be exactly 1024 hex digits; any other entry is skipped without
            // affecting its neighbours.
            if (!e.value().is_string() || !bytesOf(e.value().get<std::string>(), data.data(), 512)) continue;
            try {
                // stoull throws when the key does not start with a number or is too large for its
                // type; that sector is then dropped.
                s->sectors[std::stoull(e.key())] = std::move(data);
            } catch (const std::exception&) {
            }
        }
    }
    if (auto it = j.find("trimmed"); it != j.end() && it->is_array()) {
        s->trimmed.clear();
        // Going through addRange restores the sorted, merged form whatever order the pairs come
        // in: [[8, 8], [0, 8]] loads as {0, 16}.
        for (const auto& r : *it)
            if (r.is_array() && r.size() == 2 && r[0].is_number_unsigned() && r[1].is_number_unsigned())
                addRange(&s->trimmed, {r[0].get<uint64_t>(), r[1].get<uint64_t>()});
    }
    kjson::getBytes(j, "sasRevision", &s->sasRevision);
    kjson::getBytes(j, "biosVersion", &s->biosVersion);
    kjson::getBytes(j, "biosIdentifier", &s->biosIdentifier);
    take(j, "partitionsStale", &s->partitionsStale);
    if (auto it = j.find("download"); it != j.end() && it->is_object()) {
        take(*it, "segments", &s->stagedSegments);
        take(*it, "blocks", &s->stagedBlocks);
    }
}

void fromJson(const nlohmann::json& j, VolumeState* s) {
    if (!j.is_object()) return;
    take(j, "mountPoints", &s->mountPoints);
    take(j, "present", &s->present);
    take(j, "trimmedFree", &s->trimmedFree);
}

// Until the rename, the target keeps its old content, so a reader opening it finds either the old
// text or the complete new one. A false return means the target was not replaced.
bool writeFileAtomically(const std::string& path, const std::string& text) {
    // A file of our own beside the target (mkostemp: a fresh name, O_EXCL, mode 0600),
    // so that no link planted under a name known in advance can take the write
    // elsewhere; rename then replaces the target's directory entry, never what it
    // points to.
    std::string tmp = path + ".XXXXXX";
    // mkostemp overwrites the X characters in place, so tmp holds the real file name for the
    // rename and unlink below.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may accept fewer bytes than asked, so the loop carries on from done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename; otherwise a crash could leave the new name pointing
    // at a file whose content never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    // The descriptor is closed even after an earlier failure, and an error reported by close also
    // stops the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// On failure *error, when given, gets the path and the reason. *text is untouched if the checks
// before reading fail, but may hold part of the file if reading itself fails.
bool readBoundedFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // O_NONBLOCK: a FIFO in the file's place must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    // Checking the open descriptor, not the path, ties the answer to the very file that is read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    // Refuses an oversized file before reading any of it; a file of exactly limit bytes is
    // accepted.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return fail("larger than " + std::to_string(limit) + " bytes");
    }
    text->clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may change errno.
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        text->append(chunk, static_cast<size_t>(n));
        if (text->size() > limit) {  // grew while we read it
            ::close(fd);
            return fail("larger than " + std::to_string(limit) + " bytes");
        }
    }
    ::close(fd);
    return true;
}

}  // namespace ksim
