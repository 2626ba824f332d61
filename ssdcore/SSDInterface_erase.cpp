// Secure erase (ACS-2 4.18.7, SECURITY ERASE UNIT with the master password) and the
// vendor security un-freeze. The erase password is a secret: it is never logged and
// every copy of it is wiped before the call returns.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/settings.h"
#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"
#include "ssdcore/family/family_traits.h"

namespace {

// IDENTIFY word 128, security status (ACS-2 7.12.7.58).
constexpr int kSecurityWord = 128;
constexpr uint16_t kSecSupported = 0x0001, kSecLocked = 0x0004, kSecFrozen = 0x0008;

constexpr size_t kBlockSize = 512;
constexpr size_t kPasswordSize = 32;      // words 1-16 of the SET PASSWORD / ERASE UNIT block
constexpr size_t kPasswordOffset = 2;
constexpr uint16_t kIdentifierMaster = 0x0001;  // word 0: master password, level high, normal erase
constexpr unsigned kSettleMs = 3000;            // between the security checks and the erase
constexpr float kProgressChecked = 33.333336f, kProgressPrepared = 66.66667f;

void sleepFor(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::atomic<SSDInterface::EraseWait> g_wait{&sleepFor};

void noProgress(float) {}

// The password and the blocks that carry it, wiped on every way out.
struct EraseSecrets {
    uint8_t password[kPasswordSize] = {};
    uint8_t setBlock[kBlockSize] = {};
    uint8_t eraseBlock[kBlockSize] = {};
    ~EraseSecrets() {
        explicit_bzero(password, sizeof password);
        explicit_bzero(setBlock, sizeof setBlock);
        explicit_bzero(eraseBlock, sizeof eraseBlock);
    }
};

void putIdentifier(uint8_t* block) {
    block[0] = static_cast<uint8_t>(kIdentifierMaster & 0xFF);
    block[1] = static_cast<uint8_t>(kIdentifierMaster >> 8);
}

bool unfreeze(const char* devicePath, kfamily::Unfreeze how, LogCallback log) {
    if (how == kfamily::Unfreeze::DiagUnlock) {
        // Opening the SandForce diagnostic interface lifts the freeze; close it again.
        if (SSDInterface::sfDiagUnlock(devicePath, nullptr, 0, log) != STATUS_SUCCESS) return false;
        return SSDInterface::sfDiagRelock(devicePath, nullptr, 0, log) == STATUS_SUCCESS;
    }
    return SSDInterface::vlnSecurityUnfreeze(devicePath, log) == STATUS_SUCCESS;
}

}  // namespace

void SSDInterface::setEraseWait(EraseWait wait) { g_wait = wait ? wait : &sleepFor; }

int SSDInterface::vlnSecurityUnfreeze(const char* devicePath, LogCallback log) {
    const kroute::Messages m{"SSDInterface::vlnSecurityUnfreeze - Failed to open device.\n",
                             "SSDInterface::vlnSecurityUnfreeze - Failed to get bus type\n"};
    return kroute::routedCall(
        devicePath, m, log, [&](PlatformDevice* dev) { return SSDCoreSATA::SecureUnlockTorrand(dev, log); },
        [&](PlatformDevice* dev) { return SSDCoreSCSI::SecureUnlockTorrand(dev, log); });
}

int SSDInterface::secureErase(const char* devicePath, const VendorData* vd, const char* masterPassword,
                              ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    if (!progress) progress = &noProgress;

    VendorComponent nand;
    const int found = getVendorComponent(vd, COMPONENT_NAND_CONTROLLER, &nand);
    if (found != STATUS_SUCCESS) {
        log(0, "SSDInterface::secureErase - No NAND controller found, exiting\n");
        return found;
    }
    const kfamily::FamilyTraits* traits = kfamily::find(nand.familyValue());
    if (!traits) return STATUS_DEV_NOT_SUPPORTED;

    // The password comes first, so that an unusable setting stops the erase before the
    // drive has been sent anything.
    EraseSecrets secrets;
    if (masterPassword) {
        std::memcpy(secrets.password, masterPassword, strnlen(masterPassword, kPasswordSize));
    } else if (!ksettings::bytes("erase.master.password", secrets.password, kPasswordSize, log)) {
        log(0, "SSDInterface::secureErase - The master password setting is not usable\n");
        return STATUS_INVALID_PARAMETER;
    }

    IdentifyData id;
    if (getIdentifyData(devicePath, &id, log) != STATUS_SUCCESS) {
        log(0, "SSDInterface::secureErase - Failed to get identify data\n");
        return STATUS_UNLOCK_FAILED;
    }
    if (id.word(kSecurityWord) & kSecFrozen) {
        log(3, "SSDInterface::secureErase - Drive frozen, performing un-freeze\n");
        if (!unfreeze(devicePath, traits->unfreeze, log)) {
            log(0, "SSDInterface::secureErase - Failed to un-freeze drive\n");
            return STATUS_UNLOCK_FAILED;
        }
    }
    progress(kProgressChecked);

    if (getIdentifyData(devicePath, &id, log) != STATUS_SUCCESS) {
        log(0, "SSDInterface::secureErase - Failed to get identify data\n");
        return STATUS_UNLOCK_FAILED;
    }
    const uint16_t security = id.word(kSecurityWord);
    if (!(security & kSecSupported)) {
        log(0, "SSDInterface::secureErase - Drive has no security support\n");
        return STATUS_SECURITY_NOT_SUPPORTED;
    }
    if (security & kSecFrozen) {
        log(0, "SSDInterface::secureErase - Drive Frozen.  Cannot be erased\n");
        return STATUS_DRIVE_FROZEN;
    }
    const bool locked = security & kSecLocked;
    if (locked) log(1, "SSDInterface::secureErase - WARNING: Drive is Locked. Erase may fail.\n");

    g_wait.load()(kSettleMs);

    // Runs with the drive open, in the command set of its bus. A bus without a command
    // set fails SET PASSWORD (tolerated) and ERASE PREPARE (10).
    using kroute::CommandSet;
    auto erase = [&](PlatformDevice* dev, CommandSet set) {
        if (masterPassword) {
            log(3, "Using master password\n");
        } else if (!locked) {
            putIdentifier(secrets.setBlock);
            std::memcpy(secrets.setBlock + kPasswordOffset, secrets.password, kPasswordSize);
            int setStatus = STATUS_DEV_NOT_SUPPORTED;
            if (set == CommandSet::Ata) setStatus = SSDCoreSATA::SecuritySetPassword(dev, secrets.setBlock, log);
            if (set == CommandSet::Scsi) setStatus = SSDCoreSCSI::SecuritySetPassword(dev, secrets.setBlock, log);
            // Tolerated: the erase below shows whether the drive knows the password. Newer
            // systems refuse this pass-through, so its failure is not worth a line there.
            if (setStatus != STATUS_SUCCESS && !_isWin8orHigher(log))
                log(0, "SSDInterface::secureErase - Failed to set password\n");
        }

        int status = STATUS_DEV_NOT_SUPPORTED;
        if (set == CommandSet::Ata) status = SSDCoreSATA::SecureErasePrep(dev, log);
        if (set == CommandSet::Scsi) status = SSDCoreSCSI::SecureErasePrep(dev, log);
        if (status != STATUS_SUCCESS) {
            log(0, "SSDInterface::secureErase - Failed to do secure erase prep\n");
            return status;
        }
        progress(kProgressPrepared);

        putIdentifier(secrets.eraseBlock);
        if (set == CommandSet::Ata) {
            status = SSDCoreSATA::SecureEraseUnit(dev, secrets.eraseBlock, &id, secrets.password, log);
            if (status == STATUS_ATA_INVALID_REQUEST) {
                // The system refused the ATA form of the request; the SCSI form reaches the
                // same drive, and the erase is still prepared because nothing reached it.
                log(0, "Retrying...\n");
                status = SSDCoreSCSI::SecureEraseUnit(dev, secrets.eraseBlock, &id, secrets.password, log);
            }
        } else if (set == CommandSet::Scsi) {
            status = SSDCoreSCSI::SecureEraseUnit(dev, secrets.eraseBlock, &id, secrets.password, log);
        } else {
            status = STATUS_DEV_NOT_SUPPORTED;
        }
        if (status != STATUS_SUCCESS) log(0, "SSDInterface::secureErase - Failed to do secure erase unit\n");
        return status;
    };
    const kroute::Messages m{"SSDInterface::secureErase - Failed to open device.\n",
                             "SSDInterface::secureErase - Failed to get bus type\n"};
    const int erased = kroute::routedBySet(devicePath, m, log, erase);
    if (erased != STATUS_SUCCESS) return erased;

    const int status = getIdentifyData(devicePath, &id, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::secureErase - Failed to get identify data\n");
        return status;
    }
    if (id.word(kSecurityWord) & kSecLocked) {
        log(0, "SSDInterface::secureErase - Lock remains after secure srase. Check master password.\n");
        return STATUS_DRIVE_LOCKED;
    }
    return STATUS_SUCCESS;
}
