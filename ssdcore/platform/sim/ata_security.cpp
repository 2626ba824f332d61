// ATA Security feature set (ACS-2 4.18): SET PASSWORD, UNLOCK, ERASE PREPARE and ERASE
// UNIT, FREEZE LOCK, DISABLE PASSWORD over the states SEC1 (disabled), SEC2 (disabled,
// frozen), SEC4 (locked), SEC5 (enabled, unlocked) and SEC6 (enabled, frozen), with
// the password attempt counter, the master password and its identifier (word 92),
// the maker's vendor un-freeze, and the erase that clears the media.
#include <cstring>

#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {
namespace {

bool isFrozen(SecState s) { return s == SecState::SEC2 || s == SecState::SEC6; }

Password passwordOf(const uint8_t* block) {
    Password p;
    std::memcpy(p.data(), block + 2, p.size());  // words 1-16
    return p;
}

}  // namespace

void AtaDevice::unfreeze() {
    SecurityState& s = st_->security;
    if (s.state == SecState::SEC2) s.state = SecState::SEC1;
    if (s.state == SecState::SEC6) s.state = SecState::SEC5;
}

void AtaDevice::eraseMedia() {
    st_->sectors.clear();
    st_->trimmed.clear();
    st_->erased = true;
    st_->partitionsStale = true;
}

void AtaDevice::powerCycle() {
    SecurityState& s = st_->security;
    if (s.userSet) s.state = SecState::SEC4;
    else s.state = cfg_.security.freezeOnPowerUp ? SecState::SEC2 : SecState::SEC1;
    s.attemptsLeft = 5;
    st_->sfUnlocked = false;
    erasePrepared_ = false;
    dl_ = Download{};
    st_->stagedSegments = st_->stagedBlocks = 0;
    sct_ = Sct{};
}

void AtaDevice::securityCmd(const TaskFile& tf, const HostTransfer& h, AtaOutcome* o) {
    if (!cfg_.security.supported) return abortCommand(o);
    SecurityState& s = st_->security;
    const bool frozen = isFrozen(s.state);
    const bool locked = s.state == SecState::SEC4;
    const uint8_t* block = h.data;  // 512 bytes for F1, F2, F4 and F6 (checked by the caller)
    const uint16_t word0 = block ? static_cast<uint16_t>(block[0] | block[1] << 8) : 0;
    const bool master = word0 & 0x0001;  // Identifier
    const PasswordDigest pw = digestOf(block ? passwordOf(block) : Password{}, s.salt);
    // The master password opens a drive only at security level High.
    const bool matches = master ? s.master == pw : (s.userSet && s.user == pw);

    switch (tf.command) {
        case 0xF1:  // SECURITY SET PASSWORD
            if (frozen || locked) return abortCommand(o);
            if (master) {
                s.master = pw;
                const uint16_t id = static_cast<uint16_t>(block[34] | block[35] << 8);  // word 17
                if (id != 0x0000 && id != 0xFFFF) s.masterId = id;
            } else {
                s.user = pw;
                s.userSet = true;
                s.maximum = word0 & 0x0100;
                s.state = SecState::SEC5;
            }
            o->changed = true;
            return;
        case 0xF2:  // SECURITY UNLOCK
            if (frozen || s.attemptsLeft == 0) return abortCommand(o);
            if (!matches || (master && s.maximum)) {
                if (locked) {
                    --s.attemptsLeft;
                    o->changed = true;
                }
                return abortCommand(o);
            }
            if (locked) {
                s.state = SecState::SEC5;
                s.attemptsLeft = 5;
                o->changed = true;
            }
            return;
        case 0xF3:  // SECURITY ERASE PREPARE
            if (frozen) return abortCommand(o);
            erasePrepared_ = true;
            return;
        case 0xF4: {  // SECURITY ERASE UNIT
            if (frozen || !erasePrepared_ || s.attemptsLeft == 0) return abortCommand(o);
            const bool enhanced = word0 & 0x0002;
            if (enhanced && !cfg_.security.enhancedErase) return abortCommand(o);
            if (!matches) {
                if (locked) {
                    --s.attemptsLeft;
                    o->changed = true;
                }
                return abortCommand(o);
            }
            eraseMedia();
            // Word 89/90: units of 2 minutes; 0 means not given.
            const uint16_t units = enhanced ? cfg_.security.enhancedEraseTime : cfg_.security.eraseTime;
            o->driveMs = units ? (units > 255 ? 255 : units) * 120000.0 : 60000.0;
            if (cfg_.eraseLeavesLocked) {
                if (!s.userSet) {
                    s.userSet = true;
                    s.user = pw;
                }
                s.state = SecState::SEC4;
            } else {
                s.userSet = false;
                s.user = PasswordDigest{};
                s.maximum = false;
                s.state = SecState::SEC1;
                s.attemptsLeft = 5;
            }
            o->changed = true;
            return;
        }
        case 0xF5:  // SECURITY FREEZE LOCK
            if (locked) return abortCommand(o);
            if (s.state == SecState::SEC1) s.state = SecState::SEC2;
            if (s.state == SecState::SEC5) s.state = SecState::SEC6;
            o->changed = true;
            return;
        case 0xF6:  // SECURITY DISABLE PASSWORD
            if (frozen || locked || !matches || (master && s.maximum)) return abortCommand(o);
            if (s.userSet) {
                s.userSet = false;
                s.user = PasswordDigest{};
                s.maximum = false;
                s.state = SecState::SEC1;
                o->changed = true;
            }
            return;
        default:
            abortCommand(o);
    }
}

}  // namespace ksim
