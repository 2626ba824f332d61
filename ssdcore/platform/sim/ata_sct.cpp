// The SandForce drives' vendor SCT exchange over SMART logs 0xE0 (command in, status
// out) and 0xE1 (data out): the diagnostic information page with its AES-128
// challenge, the diagnostic lock, and the format data. The SCT status page follows
// ACS-2 8.3.2 (format version 3, device state at byte 10, extended status at 14-15).
#include <cstring>
#include <random>

#include "common/aes128.h"
#include "common/settings.h"
#include "ssdcore/platform/sim/ata_device.h"

namespace ksim {
namespace {

constexpr uint16_t kActionDiagInfo = 0xC000;
constexpr uint16_t kActionDiagLock = 0xC001;
constexpr uint16_t kActionFormatData = 0xC003;

constexpr uint16_t kExtInvalidFunction = 0x0001;      // ACS-2 Table 135
constexpr uint16_t kExtNoCommand = 0x000B;            // data transfer without an SCT command
constexpr uint16_t kExtDiagLocked = 0xC002;           // vendor: the diagnostic interface is locked

// The answer the drive expects: the challenge encrypted with key 1 of the diagnostic
// unlock key table, AES-128 CBC from the table's IV. False when the keys are unusable.
bool expectedAnswer(const std::array<uint8_t, 256>& challenge, uint8_t* answer) {
    uint8_t keys[64], iv[16];
    if (!ksettings::bytes("sfdiag.unlock.keys", keys, sizeof keys) ||
        !ksettings::bytes("sfdiag.unlock.iv", iv, sizeof iv))
        return false;
    kaes::Schedule schedule;
    kaes::expandEncryptKey(keys + 16, &schedule);
    std::memcpy(answer, challenge.data(), challenge.size());
    kaes::cbcEncrypt(schedule, iv, answer, challenge.size());
    return true;
}

std::mt19937& challengeSource() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

}  // namespace

void AtaDevice::sctWrite(const uint8_t* s, AtaOutcome* o) {
    sct_.action = static_cast<uint16_t>(s[0] | s[1] << 8);
    sct_.function = s[2];
    sct_.extStatus = 0;
    sct_.dataPending = false;
    sct_.data.fill(0);
    uint8_t* d = sct_.data.data();

    switch (sct_.action) {
        case kActionDiagInfo: {
            d[4] = st_->sfUnlocked ? 0x01 : 0x00;
            const std::string id = cfg_.sfConfigId.substr(0, 200);
            std::memcpy(d + 16, id.data(), id.size());
            std::memcpy(d + 240, cfg_.sfSignature.data(), 8);
            auto& gen = challengeSource();
            for (auto& b : sct_.challenge) b = static_cast<uint8_t>(gen());
            std::memcpy(d + 256, sct_.challenge.data(), 256);
            sct_.challengeValid = true;
            sct_.dataPending = true;
            return;
        }
        case kActionDiagLock:
            if (sct_.function == 1) {
                // A challenge answers once; a wrong answer leaves the interface locked.
                uint8_t answer[256];
                if (sct_.challengeValid && expectedAnswer(sct_.challenge, answer) &&
                    std::memcmp(answer, s + 256, sizeof answer) == 0) {
                    st_->sfUnlocked = true;
                    unfreeze();
                    o->changed = true;
                }
                sct_.challengeValid = false;
            } else if (sct_.function == 0) {
                if (st_->sfUnlocked) o->changed = true;
                st_->sfUnlocked = false;
            } else {
                sct_.extStatus = kExtInvalidFunction;
                abortCommand(o);
            }
            return;
        case kActionFormatData:
            if (!st_->sfUnlocked) {
                sct_.extStatus = kExtDiagLocked;
                abortCommand(o);
                return;
            }
            d[0] = 0x01;  // format data version
            for (int i = 0; i < 8; ++i) d[4 + i] = static_cast<uint8_t>(sectorCount() >> (8 * i));
            for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<uint8_t>(cfg_.warrantySeconds >> (8 * i));
            sct_.dataPending = true;
            return;
        default:
            sct_.extStatus = kExtInvalidFunction;
            abortCommand(o);
    }
}

void AtaDevice::sctReadStatus(uint8_t* p) {
    std::memset(p, 0, 512);
    p[0] = 0x03;  // format version 3
    p[2] = 0x01;  // SCT version
    p[4] = 0x01;  // SCT spec
    p[10] = 0x00;  // device state: active, waiting for a command
    p[14] = static_cast<uint8_t>(sct_.extStatus);
    p[15] = static_cast<uint8_t>(sct_.extStatus >> 8);
    p[16] = static_cast<uint8_t>(sct_.action);
    p[17] = static_cast<uint8_t>(sct_.action >> 8);
    p[18] = static_cast<uint8_t>(sct_.function);
    p[200] = 35;  // current temperature, Celsius
}

bool AtaDevice::sctReadData(uint8_t* p) {
    if (!sct_.dataPending) {
        sct_.extStatus = kExtNoCommand;
        return false;
    }
    std::memcpy(p, sct_.data.data(), 512);
    sct_.dataPending = false;
    return true;
}

}  // namespace ksim
