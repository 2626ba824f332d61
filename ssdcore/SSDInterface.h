// Drive services addressed by device path. Each call opens the drive, asks its bus type,
// routes to the ATA command set (BUS_SATA) or the SCSI command set (BUS_SCSI), closes the
// drive and returns a status code (ssdcore/SSDStatus.h); an unknown bus gives 10. No
// handle, buffer or state outlives a call, so the services are reentrant. Output buffers
// belong to the caller and are zeroed before any command is sent. The LogCallback comes
// last; null means silent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/log_callback.h"
#include "common/progress_callback.h"
#include "ssdcore/BiosInfo.h"
#include "ssdcore/IdentifyData.h"
#include "ssdcore/InquiryData.h"
#include "ssdcore/VendorData.h"
#include "ssdcore/platform/platform.h"

// Answers one drive gave during a pass of several services over it. The IDENTIFY data,
// the Torrand private data and the SandForce diagnostic page do not change between
// those calls, so each is asked once. Only successful reads are kept: a step whose
// earlier read failed asks again.
struct DriveReadings {
    bool haveIdentify = false;
    IdentifyData identify = {};
    bool haveTorrand = false;
    uint8_t torrand[TORRAND_PRIVATE_DATA_SIZE] = {};
    bool haveSfDiag = false;
    uint8_t sfDiag[SF_DIAG_INFO_SIZE] = {};
};

class SSDInterface {
public:
    virtual ~SSDInterface();

    // --- Identity ---

    // IDENTIFY DEVICE (SCSI: through ATA PASS-THROUGH, or built from INQUIRY data with
    // word 0 = 0xFFFF). 28 when the path does not open.
    static int getIdentifyData(const char* devicePath, IdentifyData* data, LogCallback log);
    // Standard INQUIRY (96 bytes), whatever the bus.
    static int getInquiryData(const char* devicePath, InquiryData* data, LogCallback log);
    // Size in whole decimal gigabytes (10^9 bytes, truncated); 0 on failure.
    static int getDriveCapacityMB(const char* devicePath, uint64_t* capacity, LogCallback log);
    // The same capacity in bytes (BLKGETSIZE64).
    static int getDriveCapacityBytes(const char* devicePath, uint64_t* bytes, LogCallback log);

    // Platform queries passed through unchanged.
    static int listPhysicalDrives(char names[][PLATFORM_DRIVE_NAME_LEN], int* count, LogCallback log);
    static int getSystemDrives(char names[][PLATFORM_SYSTEM_NAME_LEN], int* count, LogCallback log);
    static bool isUserAdmin();

    // --- Controller detection and vendor data ---

    // Zeroes out and copies the first of the six components whose type byte equals type
    // (the count byte is not consulted). 28 when there is none, 9 for a null argument.
    static int getVendorComponent(const VendorData* vd, int type, VendorComponent* out);

    // The drive's vendor-data record: the one in IDENTIFY words 129-159 when valid, else
    // one synthesized from model, firmware and vendor commands (*synthesized = 1).
    // 10 for another maker's drive, 11 (record copied out) for a version above 4.
    static int getVendorData(const char* devicePath, VendorData* out, int* synthesized, LogCallback log);
    static int getLegacyVendorData(const char* devicePath, VendorData* out, LogCallback log);
    // Controller type of a drive without a vendor-data record; *type stays NC_UNKNOWN
    // unless the result is 0 (a Torrand second-generation letter on an unknown model
    // also gives 10).
    static int getNANDControllerType(const char* devicePath, NandControllerType* type, LogCallback log);

    // The same, for a caller that runs several of these services over one drive in a
    // row (the drive list): answers already read are taken from readings instead of
    // being asked again, and successful reads are kept there. readings may be null.
    static int getVendorData(const char* devicePath, VendorData* out, int* synthesized, DriveReadings* readings,
                             LogCallback log);
    static int getLegacyVendorData(const char* devicePath, VendorData* out, DriveReadings* readings,
                                   LogCallback log);
    static int getNANDControllerType(const char* devicePath, NandControllerType* type, DriveReadings* readings,
                                     LogCallback log);

    // Torrand private data: the first TORRAND_PRIVATE_DATA_SIZE bytes of the vendor read.
    static int GetTorrandRevision(const char* devicePath, uint8_t* out, LogCallback log);

    // The configuration identifier shown for a drive, into CONFIG_ID_SIZE bytes.
    static int getConfigIDStr(const char* devicePath, char* out, const VendorData* vd, LogCallback log);
    static int getConfigIDStr(const char* devicePath, char* out, const VendorData* vd, DriveReadings* readings,
                              LogCallback log);

    // SMART READ LOG / WRITE LOG. On the SCSI path a PCIe-SATA bridge component of family
    // 1 in vd addresses the drive behind the bridge on the given port; vd may be null.
    static int smartReadLog(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t logAddress,
                            uint8_t* data, uint16_t length, LogCallback log);
    static int smartWriteLog(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t logAddress,
                             const uint8_t* data, uint16_t length, LogCallback log);

    // SandForce SCT exchange over SMART logs 0xE0 (key sector / status) and 0xE1 (data).
    // sctCheckStatus: 6 for a status page of another version or with an error.
    static int sctCheckStatus(const char* devicePath, const VendorData* vd, uint8_t port, LogCallback log);
    // The SF_DIAG_INFO_SIZE-byte diagnostic information page.
    static int GetSFDiagInfo(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t* out,
                             LogCallback log);
    // Diagnostic unlock (31 when the drive stays locked) and re-lock (35 when it stays
    // unlocked; nothing is sent to a drive that is already locked).
    static int sfDiagUnlock(const char* devicePath, const VendorData* vd, uint8_t port, LogCallback log);
    static int sfDiagRelock(const char* devicePath, const VendorData* vd, uint8_t port, LogCallback log);
    // The SF_FORMAT_DATA_SIZE-byte format data (warranty period at bytes 12-15), read
    // between an unlock and a re-lock.
    static int getSFFormatData(const char* devicePath, const VendorData* vd, uint8_t port, uint8_t* out,
                               LogCallback log);

    // --- Bridge firmware and BIOS ---
    // Progress (null: no reports) is 0, then 50 just before the image is sent, then 100
    // once the transfer returned.

    // The PCIe-SATA bridge's BIOS information (SCSI bus only: 10 on BUS_SATA). A board
    // with no identifier programmed gets the one its model takes, when the model is in
    // the maker's table (kmaker::kBiosIdentifiers). 28 without a PCIe-SATA bridge
    // component, 10 for a bridge family other than 1.
    static int getPCIeBridgeFWInfo(const char* devicePath, BiosInfo* info, const VendorData* vd, LogCallback log);
    // The same within a pass over the drive: the model of a blank board comes from the
    // IDENTIFY data in readings when it is there (see DriveReadings).
    static int getPCIeBridgeFWInfo(const char* devicePath, BiosInfo* info, const VendorData* vd,
                                   DriveReadings* readings, LogCallback log);
    // Writes a BIOS image to the PCIe-SATA bridge in one command. The image's identifier
    // ("%04x" of the u16 at bytes 34-35) must equal the board's (14 otherwise, nothing
    // sent), and the image must be whole 512-byte blocks, at most 256 of them (what the
    // command's 8-bit block count can name). offset is only logged.
    static int dlPCIeBridgeFW(const char* devicePath, const uint8_t* image, uint32_t length, uint32_t offset,
                              const VendorData* vd, ProgressCallback progress, LogCallback log);
    // Writes firmware to a SAS bridge of the Zelto type (family 1; another family gives 29)
    // with one WRITE BUFFER; the bus type is not asked.
    static int dlSASBridgeFW(const char* devicePath, const uint8_t* image, uint32_t length, uint32_t offset,
                             const VendorData* vd, ProgressCallback progress, LogCallback log);

    // --- SMART data ---

    // SMART ENABLE OPERATIONS. With skipCheck 0 it first reads IDENTIFY and sends nothing
    // when word 85 bit 0 says SMART is enabled already (a failed read only logs).
    static int smartEnable(const char* devicePath, int skipCheck, LogCallback log);
    // SMART READ DATA / READ THRESHOLDS into a 512-byte page, after smartEnable (whose
    // failure is logged and does not stop the read).
    static int smartReadAttributes(const char* devicePath, uint8_t* data, LogCallback log);
    static int smartReadThresholds(const char* devicePath, uint8_t* data, LogCallback log);

    // --- Diagnostics ---

    // Supercapacitor test of a Sarvenal drive (NAND controller family 4, variant
    // 0x0D277F; 10 for any other drive, with nothing sent). 0 when the drive reports the
    // capacitor fully charged, 39 when it reports a failure, else the failing step's
    // status (28 without a NAND-controller component).
    static int runPowerLossProtectionTest(const char* devicePath, const VendorData* vd, LogCallback log);

    // --- Secure erase ---

    // ATA secure erase of the whole drive with the master password (ACS-2 4.18.7): checks
    // the security state, un-freezes a frozen drive by family, sets the master password
    // (unless the drive is locked or masterPassword is given), erases and checks that the
    // lock is gone. masterPassword: null for the password of the settings place
    // (erase.master.password), else its first 32 characters, zero-padded. progress gets
    // 33.333336 and 66.66667 on the way, never 100. Blocks for the whole erase.
    // 31 when IDENTIFY or the un-freeze fails, 34 without security support, 33 while still
    // frozen, 32 when still locked afterwards, 9 when the password setting is unusable.
    static int secureErase(const char* devicePath, const VendorData* vd, const char* masterPassword,
                           ProgressCallback progress, LogCallback log);
    // The maker's vendor security un-freeze (Torrand, Sarvenal and QX drives).
    static int vlnSecurityUnfreeze(const char* devicePath, LogCallback log);

    // The pause secureErase makes before the erase commands: a plain function taking
    // milliseconds (3000). Tests install one that does not sleep; null restores the real
    // sleep. Set it before any erase runs.
    typedef void (*EraseWait)(unsigned milliseconds);
    static void setEraseWait(EraseWait wait);

    // --- Firmware images and microcode download ---
    // An image is outside input: every offset and length read from it is checked against
    // its size, and an image that fails gets 14 (28 for QX2/QX3 revisions, as before)
    // without a byte read or written outside it.

    // Writes a NAND-controller image (whole 512-byte sectors: padBuffer first) with
    // DOWNLOAD MICROCODE in the segments and subcommands of the drive's controller
    // family. The family, the drive's microcode support (27) and the image's size and
    // SandForce revision gates (14, 17) are checked before the drive is opened. The
    // image goes to the pass-through in place. Progress (null: no reports) after each
    // segment: 100 - 100 * remaining / total.
    static int dlNANDControllerFW(const char* devicePath, const uint8_t* image, uint64_t size, const VendorData* vd,
                                  ProgressCallback progress, LogCallback log);

    // The revision an image carries, into FW_REV_FROM_FILE_SIZE bytes (zeroed first): by
    // controller family for a NAND controller component (10 for an unknown family), the
    // "x.y.z" version for a PCIe-SATA or SAS bridge component of family 1; an empty
    // revision for other component types.
    static int getFWRevFromFile(const uint8_t* image, uint64_t size, const VendorComponent* component, char* rev,
                                LogCallback log);

    // Grows a C-allocated image (realloc) to the next multiple of 512 bytes, zero-filled,
    // and updates *size. 26, with image and size as they were, when it cannot grow.
    static int padBuffer(uint8_t** image, uint64_t* size, LogCallback log);

    // Patches a first-generation Torrand image for the target drive: its serial (20
    // characters), WWN (IDENTIFY words 108-111) and the first 16 characters of its
    // 40-character model go into the image header (a fresh "KRV-" serial and WWN from
    // the system's random source for a drive that still carries the factory ones), and
    // the image checksum is recomputed. *needsFollowUp is set for header revisions
    // 1.13 and 3.12.
    static int doTorrandFix(uint8_t* image, uint64_t size, const char* model, const char* serial,
                            const uint16_t wwnWords[4], int* needsFollowUp, LogCallback log);

    // Writes the drive's 40-character model and a zero byte over "VELLORAN QUESSEL" of a
    // QX2 image and recomputes the container checksum.
    static int stampModelIntoImage(uint8_t* image, uint64_t size, const IdentifyData* id, LogCallback log);

    // --- Volumes and TRIM ---

    // Unmounts every volume of the drive (platform_unmount_drive).
    static int unmountDrive(const char* devicePath, LogCallback log);
    // Asks the system to re-read the drive's partition table.
    static int refreshDrive(const char* devicePath, LogCallback log);
    // *supported = 1 when the system sends discards to the drive, else 0.
    static int isTrimSupported(const char* devicePath, int* supported, LogCallback log);
    // Trims the free space of every mounted volume of the drive in list order, after all
    // of them gave their volume information (the first failure is returned and nothing
    // is trimmed); volumes that hold no mounted file system are skipped. progress (may be
    // null) gets each volume's percentage and context; a 0 from it stops the volume being
    // trimmed and skips the ones after it.
    static int trimDrive(const char* devicePath, TrimProgressCallback progress, void* context, LogCallback log);
};

// Output of getFWRevFromFile: 8 characters and a terminator.
constexpr size_t FW_REV_FROM_FILE_SIZE = 9;
