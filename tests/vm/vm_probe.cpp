// Runs inside the VM guest (see run_vm_probe.sh): drives the platform layer against the
// guest kernel's SCSI and libata stack and QEMU's emulated disks, and prints what it
// saw as "key: value" lines for the host side to check. It also prints the sense data
// of every pass-through request, which the host side can keep as fixtures.
//
// Usage: vm_probe
//        vm_probe --sector-trim VOLUME   the sector TRIM of a mounted volume: every DATA SET
//                                        MANAGEMENT range sent, then whether those sectors
//                                        of the disk read zeros
//        vm_probe --refresh DISK         platform_refresh_drive on the disk
//        vm_probe --bus DISK             platform_get_bus_type and its "Bus Type" line
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/details/IdentifyReport.h"
#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/platform/platform_internal.h"
#include "ssdcore/platform/sense_parse.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

namespace {

using kplatform::Machine;

// Sends ATA and SCSI commands through the platform layer to the machine's disks and prints the
// outcome of each. main runs one option mode or the full probe, which lists the drives, opens each
// and hands it to probeSata or probeScsi by bus type, then reads SATA disks again through the
// drive services. The full probe installs RecordingMachine, whose last exchange printExchange
// reads through g_rec; the sector TRIM mode installs DsmRecorder to gather ranges. printLog is the
// log callback given to the layer, so its messages land in the same output.
void printLog(int level, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t n = std::strlen(text);
    while (n && text[n - 1] == '\n') text[--n] = '\0';
    if (n) std::printf("log%d: %s\n", level, text);
}

// The real machine, keeping the last SG_IO exchange so that it can be printed.
class RecordingMachine final : public kplatform::ForwardingMachine {
public:
    explicit RecordingMachine(std::unique_ptr<Machine> inner) : ForwardingMachine(std::move(inner)) {}

    // Copies the CDB before forwarding and the outcome after it, so the fields describe one
    // exchange, the latest. The caller gets the same errno and result as without the wrapper.
    int sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) override {
        cdb.assign(req.cdb, req.cdb + req.cdbLen);
        errnoValue = inner().sgIo(handle, req, res);
        // When the call itself failed there is no result to trust, so a blank one is stored and
        // the sense is left empty; otherwise values from an earlier exchange could be printed as
        // this one's.
        result = errnoValue == 0 ? *res : kplatform::SgIoResult{};
        sense.assign(req.sense, req.sense + (errnoValue == 0 ? res->senseLen : 0));
        return errnoValue;
    }

    // Overwritten by each sgIo call; a command that must be printed has to be printed before the
    // next one is sent.
    std::vector<uint8_t> cdb, sense;
    kplatform::SgIoResult result;
    int errnoValue = 0;
};

// Not owning: setMachine takes the object and this only points at it. main sets it in the full
// probe before any printExchange, which dereferences it unchecked.
RecordingMachine* g_rec = nullptr;

// Two hex digits per byte with single spaces between, so 72h 0Bh gives "72 0b". The longest piece,
// a space and two digits, fills b exactly with its NUL.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, s.empty() ? "%02x" : " %02x", v);
        s += b;
    }
    return s;
}

// "exchange <label>: ..." then the sense bytes on their own line.
void printExchange(const std::string& label) {
    // This is whatever sgIo recorded last, so the call belongs directly after the command it
    // labels.
    const auto& r = g_rec->result;
    std::printf("exchange %s: errno=%d status=0x%02x host=0x%04x driver=0x%02x sb_len_wr=%u resid=%d\n",
                label.c_str(), g_rec->errnoValue, r.status, r.hostStatus, r.driverStatus, r.senseLen, r.resid);
    std::printf("cdb %s: %s\n", label.c_str(), hex(g_rec->cdb).c_str());
    std::printf("sense %s: %s\n", label.c_str(), hex(g_rec->sense).c_str());
}

// ATA strings keep the first character of each pair in the word's high byte, so each pair is
// swapped: word 27 is bytes 54 and 55, and byte 55 is appended first. Padding is trimmed at both
// ends, and an all-blank field gives an empty string.
std::string ataString(const uint8_t* id, int firstWord, int words) {
    std::string s;
    for (int w = firstWord; w < firstWord + words; ++w) {
        s += static_cast<char>(id[w * 2 + 1]);
        s += static_cast<char>(id[w * 2]);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && s[lead] == ' ') ++lead;
    return s.substr(lead);
}

// IDENTIFY words are little-endian: bytes 34h 12h give 1234h.
uint16_t word(const uint8_t* id, int w) { return static_cast<uint16_t>(id[w * 2] | id[w * 2 + 1] << 8); }

// The 512 bytes of a SMART page must add up to 0 modulo 256. If the first 511 sum to 1F0h, the
// last byte has to be 10h.
bool checksumOk(const uint8_t* block) {
    uint8_t sum = 0;
    for (int i = 0; i < 512; ++i) sum = static_cast<uint8_t>(sum + block[i]);
    return sum == 0;
}

// Everything not passed in starts as zero, including the LBA and is48bit, so callers set those
// afterwards where a command needs them.
atf taskFile(uint8_t command, uint8_t feat, uint8_t count, uint8_t device) {
    atf tf{};
    tf.command = command;
    tf.lob.feat = feat;
    tf.lob.count = count;
    tf.device = device;
    return tf;
}

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Overwrites and then trims LBA 0-7, so what the disk held there is lost. The steps build on each
// other: the TRIM is judged by reading back the sectors written just before it.
void probeSata(PlatformDevice* dev, const std::string& path, uint64_t capacity) {
    const char* p = path.c_str();
    uint8_t id[512];

    atf tf = taskFile(0xEC, 0, 1, 0);
    int rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, id, sizeof id, 10, printLog);
    printExchange("identify");
    uint64_t wwn = 0;
    // Words 108-111 hold the world wide name with the most significant word first, so each step
    // shifts the earlier words up by 16 bits.
    for (int w = 108; w <= 111; ++w) wwn = wwn << 16 | word(id, w);
    std::printf("identify %s: rc=%d model=%s serial=%s fwrev=%s wwn=%016llx\n", p, rc, ataString(id, 27, 20).c_str(),
                ataString(id, 10, 10).c_str(), ataString(id, 23, 4).c_str(), static_cast<unsigned long long>(wwn));

    // A length that is not a whole block: the model (bytes 54-93) fits into the first 100.
    uint8_t shortId[100];
    tf = taskFile(0xEC, 0, 1, 0);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, shortId, sizeof shortId, 10, printLog);
    std::printf("identify-100 %s: rc=%d model=%s\n", p, rc, ataString(shortId, 27, 20).c_str());

    // Count 0 cannot name the 512 bytes, so the CDB gives the transport's length (T_LENGTH
    // 3, TPSIU); IDENTIFY does not read Count.
    std::memset(id, 0, sizeof id);
    tf = taskFile(0xEC, 0, 0, 0);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, id, sizeof id, 10, printLog);
    // T_LENGTH is the low two bits of CDB byte 2, read from the recorded request to show what was
    // really sent.
    std::printf("identify-tpsiu %s: rc=%d t-length=%d model=%s\n", p, rc, g_rec->cdb[2] & 0x03,
                ataString(id, 27, 20).c_str());

    uint8_t smart[512];
    tf = taskFile(0xB0, 0xD0, 1, 0);
    // SMART commands need the signature 4Fh/C2h in LBA mid and high; a disk aborts them without
    // it.
    tf.lob.lbam = 0x4F;
    tf.lob.lbah = 0xC2;
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, smart, sizeof smart, 10, printLog);
    printExchange("smart_read_data");
    // Bytes 0-1 of the page are its revision number, so byte 2 is the id in the first attribute
    // slot.
    std::printf("smart-data %s: rc=%d checksum=%s first-attribute=%u\n", p, rc, checksumOk(smart) ? "ok" : "bad",
                smart[2]);
    // Only Features is set anew: D0h read the attribute values, D1h reads the thresholds.
    tf.lob.feat = 0xD1;
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, smart, sizeof smart, 10, printLog);
    printExchange("smart_read_thresholds");
    std::printf("smart-thresholds %s: rc=%d checksum=%s first-attribute=%u\n", p, rc,
                checksumOk(smart) ? "ok" : "bad", smart[2]);

    // Vendor command FEh: the disk aborts it. The read buffer must come back zero.
    uint8_t vendor[512];
    // The fill is nonzero so that zeros afterwards can only come from the call.
    std::memset(vendor, 0xA5, sizeof vendor);
    tf = taskFile(0xFE, 0x04, 1, 0);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, vendor, sizeof vendor, 10, printLog);
    printExchange("vendor_fe_abort");
    std::printf("vendor-fe %s: rc=%d buffer=%s\n", p, rc, allZero(vendor, sizeof vendor) ? "zero" : "dirty");

    // SET FEATURES, set transfer mode: libata refuses it before the disk sees it.
    tf = taskFile(0xEF, 0x03, 0x46, 0);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, nullptr, 0, 10, printLog);
    printExchange("set_features_xfer_refused");
    std::printf("set-features-xfer %s: rc=%d\n", p, rc);

    // 48-bit non-data: READ NATIVE MAX ADDRESS EXT returns the last LBA in the registers.
    tf = taskFile(0x27, 0, 0, 0x40);
    tf.is48bit = 1;
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, nullptr, 0, 10, printLog);
    printExchange("read_native_max_ext");
    // A non-data command has no buffer, so the returned registers are taken from the sense bytes
    // of the recorded exchange.
    const kplatform::SenseInfo si = kplatform::parseSense(g_rec->sense.data(), g_rec->sense.size(), true);
    // The three low registers hold LBA bits 0-23 and the three hob registers bits 24-47. With lbal
    // FFh, lbam FFh, lbah 1Fh and the rest zero this is 1FFFFFh.
    const uint64_t maxLba = static_cast<uint64_t>(si.regs.hobLbah) << 40 | static_cast<uint64_t>(si.regs.hobLbam) << 32 |
                            static_cast<uint64_t>(si.regs.hobLbal) << 24 | static_cast<uint64_t>(si.regs.lbah) << 16 |
                            static_cast<uint64_t>(si.regs.lbam) << 8 | si.regs.lbal;
    // The last LBA is one less than the sector count: 1FFFFFh + 1 is 2097152 sectors, which
    // matches a capacity of 1 GiB in 512-byte units.
    std::printf("native-max %s: rc=%d layout=%s max-lba-matches-capacity=%s\n", p, rc,
                kplatform::ataRegLayoutName(si.layout), maxLba + 1 == capacity / 512 ? "yes" : "no");

    // Data both ways: WRITE SECTORS (PIO out) a pattern into LBA 0-7, READ SECTORS (PIO
    // in) it back, TRIM it with DATA SET MANAGEMENT (direct form, DMA), READ DMA EXT it.
    std::vector<uint8_t> pattern(4096), back(4096);
    // The bytes run 3, 10, 17 and so on modulo 256, so the written data cannot be confused with
    // the zeros expected after the TRIM.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    // Count 8 is 8 sectors of 512 bytes, the 4096 bytes of the buffer. Device 40h selects LBA
    // addressing, and the LBA stays 0 from taskFile.
    tf = taskFile(0x30, 0, 8, 0x40);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_WRITE, 0, 0, &tf, pattern.data(), 4096, 10, printLog);
    printExchange("write_sectors");
    std::printf("write-sectors %s: rc=%d\n", p, rc);
    tf = taskFile(0x20, 0, 8, 0x40);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, back.data(), 4096, 10, printLog);
    std::printf("read-sectors %s: rc=%d data=%s\n", p, rc, back == pattern ? "pattern" : "other");

    // One block holds 64 range entries of 8 bytes. Only the first is filled; the others have a
    // block count of 0 and name no sectors.
    uint8_t ranges[512] = {};
    ranges[0] = 0;  // LBA 0 (bytes 0-5), then the block count (bytes 6-7)
    ranges[6] = 8;
    // Feature bit 0 makes DATA SET MANAGEMENT a TRIM, and Count is the number of 512-byte range
    // blocks, not of sectors trimmed.
    tf = taskFile(0x06, 0x01, 1, 0x40);
    tf.is48bit = 1;
    rc = platform_do_ata_cmd_direct(dev, PLATFORM_DIR_WRITE, 1, 0, &tf, ranges, sizeof ranges, 10, printLog);
    printExchange("dsm_trim");
    std::printf("dsm-trim %s: rc=%d\n", p, rc);

    tf = taskFile(0x25, 0, 8, 0x40);
    tf.is48bit = 1;
    // The argument after the direction is 1 for the two DMA commands and 0 in the other ATA calls
    // here. After a good READ SECTORS, back still holds the pattern, so zeros must come from this
    // call; they speak for the TRIM only when rc is 0 too.
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 1, 0, &tf, back.data(), 4096, 10, printLog);
    std::printf("read-dma-ext %s: rc=%d data=%s\n", p, rc,
                allZero(back.data(), back.size()) ? "zero" : (back == pattern ? "pattern" : "other"));

    // The SCSI path with ATA PASS-THROUGH CDBs, as the SCSI command set sends them.
    uint8_t cdb[16] = {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
    uint8_t sense[32];
    rc = platform_do_scsi_cmd(dev, cdb, 16, PLATFORM_DIR_READ, id, sizeof id, sense, 10, printLog);
    printExchange("scsi_identify");
    std::printf("scsi-identify %s: rc=%d model=%s\n", p, rc, ataString(id, 27, 20).c_str());
    // Byte 1, 07h, is protocol 3, non-data, with the extend bit for a 48-bit command. T_LENGTH in
    // byte 2 is 0 because nothing is transferred, and byte 13 is the Device register.
    uint8_t nativeMax[16] = {0x85, 0x07, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x27, 0};
    // Filled so that bytes the call did not write show up as a5 in the line below.
    std::memset(sense, 0xA5, sizeof sense);
    rc = platform_do_scsi_cmd(dev, nativeMax, 16, PLATFORM_DIR_READ, nullptr, 0, sense, 10, printLog);
    // These offsets fit descriptor-format sense (first byte 72h): the key is the low half of byte
    // 1, byte 3 is the additional sense qualifier, and byte 8 is the first descriptor's type, 09h
    // for ATA registers.
    std::printf("scsi-native-max %s: rc=%d sense=%02x/%02x/%02x descriptor=%02x\n", p, rc, sense[0], sense[1] & 0x0F,
                sense[3], sense[8]);
    // The same vendor command as above, with its Features value 04h in byte 4.
    uint8_t fe[16] = {0x85, 0x08, 0x2E, 0, 0x04, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0};
    rc = platform_do_scsi_cmd(dev, fe, 16, PLATFORM_DIR_READ, vendor, sizeof vendor, sense, 10, printLog);
    std::printf("scsi-vendor-fe %s: rc=%d\n", p, rc);
}

// Sends an INQUIRY and then an ATA IDENTIFY to a disk on the SCSI bus, to record how the layer
// reports an ATA command there.
void probeScsi(PlatformDevice* dev, const std::string& path) {
    const char* p = path.c_str();
    uint8_t inq[96];
    // Byte 4 is the allocation length and must agree with the buffer size passed to the call, 96
    // for both.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof inq, 0};
    uint8_t sense[32];
    int rc = platform_do_scsi_cmd(dev, cdb, 6, PLATFORM_DIR_READ, inq, sizeof inq, sense, 10, printLog);
    printExchange("inquiry");
    // INQUIRY text fields are padded and not NUL-terminated, so the precisions stop each one at
    // its width: bytes 8-15, 16-31 and 32-35.
    std::printf("inquiry %s: rc=%d vendor=%.8s product=%.16s rev=%.4s\n", p, rc, inq + 8, inq + 16, inq + 32);

    uint8_t id[512];
    atf tf = taskFile(0xEC, 0, 1, 0);
    rc = platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, id, sizeof id, 10, printLog);
    printExchange("ata_pt_on_scsi_disk");
    std::printf("ata-on-scsi %s: rc=%d buffer=%s\n", p, rc, allZero(id, sizeof id) ? "zero" : "dirty");
}

// Seconds since boot, the first number in /proc/uptime; 0 when it cannot be read.
double uptime() {
    std::ifstream in("/proc/uptime");
    double up = 0;
    in >> up;
    return up;
}

// Keeps the ranges of every DATA SET MANAGEMENT (ATA PASS-THROUGH with command 06h)
// the platform layer sends.
class DsmRecorder final : public kplatform::ForwardingMachine {
public:
    explicit DsmRecorder(std::unique_ptr<Machine> inner) : ForwardingMachine(std::move(inner)) {}
    // Forwards first and returns the result unchanged, then decodes the range list. Ranges are
    // kept even if the call failed, so they tell what was sent, not what was carried out.
    int sgIo(int handle, const kplatform::SgIoRequest& req, kplatform::SgIoResult* res) override {
        const int err = inner().sgIo(handle, req, res);
        if (req.cdbLen == 16 && req.cdb[0] == 0x85 && req.cdb[14] == 0x06 && req.data) {
            ++commands;
            if (err != 0) ++failed;  // the command's own outcome is in the log
            // Takes whole 8-byte entries only; a shorter tail is ignored.
            for (uint32_t i = 0; i + 8 <= req.dataLen; i += 8) {
                uint64_t v = 0;
                // Entries are little-endian, so the bytes are joined from the last down to the
                // first.
                for (int b = 7; b >= 0; --b) v = v << 8 | req.data[i + static_cast<uint32_t>(b)];
                // The low 48 bits are the LBA and the top 16 the sector count. Bytes 00 08 00 00
                // 00 00 08 00 give LBA 2048 and 8 sectors; a count of 0 is padding and is skipped.
                if (v >> 48) ranges.emplace_back(v & 0xFFFFFFFFFFFFull, v >> 48);
            }
        }
        return err;
    }
    int commands = 0, failed = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // LBA, sectors
};

// Finds where the volume lies on its disk, trims it through the layer while DsmRecorder listens,
// then reads each recorded range back from the whole disk.
int sectorTrim(const char* volume) {
    auto rec = std::make_unique<DsmRecorder>(kplatform::makeLinuxMachine());
    // Taken before the move, because setMachine receives the ownership and the counters are still
    // needed afterwards.
    DsmRecorder* dsm = rec.get();
    kplatform::setMachine(std::move(rec));
    kplatform::VolumePlace place;
    const int placeErr = kplatform::machine().volumePlace(volume, &place);
    std::printf("sector-trim-place %s: err=%d kind=%d disk=%s start=%llu\n", volume, placeErr, place.kind,
                place.diskPath.c_str(), static_cast<unsigned long long>(place.startSector));
    int calls = 0;
    auto progress = [](float, void* ctx) -> int {
        ++*static_cast<int*>(ctx);
        return 1;
    };
    const int rc = kplatform::trimVolumeBySectors(volume, progress, &calls, printLog);
    uint64_t sectors = 0, outside = 0, nonzero = 0;
    // end is exclusive, one past the volume's last sector.
    const uint64_t first = place.startSector, end = place.startSector + place.sizeSectors;
    // O_DIRECT goes past the page cache, which could still hold the data from before the TRIM. It
    // needs an aligned buffer, hence posix_memalign below.
    const int fd = ::open(place.diskPath.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    void* buf = nullptr;
    constexpr size_t chunk = 1 << 20;
    if (fd < 0 || ::posix_memalign(&buf, 4096, chunk) != 0) return 1;
    for (const auto& [lba, n] : dsm->ranges) {
        sectors += n;
        // Counts ranges, not sectors, that reach beyond the volume on either side.
        if (lba < first || lba + n > end) ++outside;
        for (uint64_t s = lba; s < lba + n;) {
            // At most 1 MiB, or 2048 sectors, per read: a range of 5000 sectors is read as 2048,
            // 2048 and 904.
            const size_t len = static_cast<size_t>(std::min<uint64_t>(lba + n - s, chunk / 512) * 512);
            if (::pread(fd, buf, len, static_cast<off_t>(s * 512)) != static_cast<ssize_t>(len)) {
                // A failed or short read counts as one nonzero sector and ends this range, so
                // unreadable sectors never pass as trimmed.
                ++nonzero;
                break;
            }
            const auto* p = static_cast<const uint8_t*>(buf);
            for (size_t k = 0; k < len; k += 512)
                if (std::any_of(p + k, p + k + 512, [](uint8_t b) { return b != 0; })) ++nonzero;
            s += len / 512;
        }
    }
    std::free(buf);
    ::close(fd);
    // nonzero-after=0 says something only when sectors is above 0, since with no recorded range
    // nothing is read back.
    std::printf("sector-trim %s: rc=%d commands=%d failed=%d progress-calls=%d sectors=%llu outside=%llu "
                "nonzero-after=%llu\n",
                volume, rc, dsm->commands, dsm->failed, calls, static_cast<unsigned long long>(sectors),
                static_cast<unsigned long long>(outside), static_cast<unsigned long long>(nonzero));
    // The exit status follows the TRIM call alone; outside and nonzero-after are left to whoever
    // reads the output.
    return rc == 0 ? 0 : 1;
}

}  // namespace

// The SMART pages through the drive services, one line per attribute (the threshold
// found by id, as smartctl pairs them), and the identity lines of the IDENTIFY report,
// for the host side to hold against smartctl -A and hdparm -I of the same disk.
void probeServices(const std::string& path) {
    const char* p = path.c_str();
    uint8_t data[SMART_PAGE_SIZE], thr[SMART_PAGE_SIZE];
    const int rcData = SSDInterface::smartReadAttributes(p, data, printLog);
    const int rcThr = SSDInterface::smartReadThresholds(p, thr, printLog);
    int count = 0;
    for (int i = 0; i < SMART_ENTRY_COUNT; ++i) {
        const uint8_t* e = data + SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(i);
        // Id 0 marks an unused slot, which is neither printed nor counted.
        if (e[0] == 0) continue;
        ++count;
        // Stays -1 when the threshold page has no entry with this id.
        int threshold = -1;
        for (int j = 0; j < SMART_ENTRY_COUNT; ++j) {
            const uint8_t* t = thr + SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(j);
            if (t[0] == e[0]) threshold = t[1];
        }
        uint64_t raw = 0;
        // The raw value is 6 bytes, little-endian, at offsets 5-10: 10 27 00 00 00 00 gives 2710h,
        // which is 10000.
        for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
        // The flags are a little-endian word, so byte 2 is printed before byte 1.
        std::printf("svc-smart-attr %s: id=%u flags=0x%02x%02x value=%03u worst=%03u thresh=%03d raw=%llu\n", p, e[0],
                    e[2], e[1], e[3], e[4], threshold, static_cast<unsigned long long>(raw));
    }
    std::printf("svc-smart %s: rc-data=%d rc-thresholds=%d attributes=%d\n", p, rcData, rcThr, count);

    IdentifyData id;
    const int rc = SSDInterface::getIdentifyData(p, &id, printLog);
    std::printf("svc-identify %s: rc=%d\n", p, rc);
    // The string lines in report order: serial, firmware, model, product id, media serial.
    const char* names[] = {"serial", "firmware", "model", "product", "media"};
    const std::string report = buildIdentifyReport(id);
    const std::string stringLine = "           F   \"";
    size_t at = 0;
    int s = 0;
    // Walks the report by its CR LF line ends; text after the last one is not looked at.
    for (size_t end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string line = report.substr(at, end - at);
        // String lines are told apart only by their order, so a change of order in
        // buildIdentifyReport must be matched in names. The limit of 5 keeps s inside that array.
        if (line.rfind(stringLine, 0) == 0 && s < 5) {
            // Drops the prefix up to the opening quote and the one closing character; the padding
            // inside the quotes goes next.
            std::string text = line.substr(stringLine.size(), line.size() - stringLine.size() - 1);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::printf("report-%s %s: %s\n", names[s++], p, text.c_str());
        } else if (line.find("IeeeOUI-UniqueID") != std::string::npos) {
            // The value starts at the first non-blank from column 15 and runs to the next pair of
            // spaces, so single spaces inside it are kept.
            const size_t first = line.find_first_not_of(' ', 15);
            std::printf("report-wwn %s: %s\n", p, line.substr(first, line.find("  ", first) - first).c_str());
        }
    }
}

// An option counts only with exactly one argument after it; any other command line runs the full
// probe, which writes to the SATA disks it opens.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--sector-trim") == 0) return sectorTrim(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--bus") == 0) {
        kplatform::setMachine(kplatform::makeLinuxMachine());
        PlatformDevice* dev = nullptr;
        int rc = platform_dev_open(argv[2], &dev, printLog);
        int bus = 0;
        // Skipped when the open failed, so rc then still carries the open's error and bus prints
        // as 0.
        if (rc == 0) rc = platform_get_bus_type(dev, &bus, printLog);
        if (dev) platform_dev_close(dev, printLog);
        std::printf("bus %s: rc=%d bus=%d\n", argv[2], rc, bus);
        return rc == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--refresh") == 0) {
        kplatform::setMachine(kplatform::makeLinuxMachine());
        PlatformDevice* dev = nullptr;
        int rc = platform_dev_open(argv[2], &dev, printLog);
        if (rc == 0) rc = platform_refresh_drive(dev, printLog);
        if (dev) platform_dev_close(dev, printLog);
        std::printf("refresh %s: rc=%d\n", argv[2], rc);
        return rc == 0 ? 0 : 1;
    }
    const double upAtStart = uptime();
    const auto t0 = std::chrono::steady_clock::now();
    // Line buffering hands each finished line on even when stdout is not a terminal, so output up
    // to a crash or hang is kept. It has to be set before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto rec = std::make_unique<RecordingMachine>(kplatform::makeLinuxMachine());
    // Taken while rec still owns the object; after the move below rec is empty.
    g_rec = rec.get();
    kplatform::setMachine(std::move(rec));

    std::printf("kernel: %s\n", kplatform::machine().kernelRelease().c_str());
    std::printf("admin: %d\n", platform_is_user_admin() ? 1 : 0);
    std::printf("win8-or-higher: %d\n", _isWin8orHigher(printLog));

    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN];
    // Starting at -1 means the loop below does nothing if the listing never sets a count.
    int count = -1;
    platform_list_physical_drives(names, &count, printLog);
    std::printf("drives: %d\n", count);
    for (int i = 0; i < count; ++i) {
        const std::string path = names[i];
        PlatformDevice* dev = nullptr;
        int rc = platform_dev_open(path.c_str(), &dev, printLog);
        if (rc != 0) {
            std::printf("drive %s: open rc=%d\n", path.c_str(), rc);
            // One drive that cannot be opened does not end the probe of the others.
            continue;
        }
        int bus = 0;
        const int busRc = platform_get_bus_type(dev, &bus, printLog);
        const int cls = getDevice_RegName_info(dev, printLog);
        uint64_t capacity = 0;
        const int capRc = platform_get_drive_capacity(dev, &capacity, printLog);
        std::printf("drive %s: bus-rc=%d bus=%d class=%d capacity-rc=%d capacity=%llu\n", path.c_str(), busRc, bus,
                    cls, capRc, static_cast<unsigned long long>(capacity));
        if (bus == BUS_SATA) probeSata(dev, path, capacity);
        if (bus == BUS_SCSI) probeScsi(dev, path);

        char sys[4][PLATFORM_SYSTEM_NAME_LEN];
        int n = 0;
        rc = platform_get_physical_drive_names(path.c_str(), sys, &n, printLog);
        std::printf("drive-names %s: rc=%d count=%d first=%s last=%s\n", path.c_str(), rc, n, n ? sys[0] : "-",
                    n ? sys[n - 1] : "-");
        // The handle is closed before probeServices, which works from the path instead of an open
        // device.
        std::printf("close %s: rc=%d\n", path.c_str(), platform_dev_close(dev, printLog));
        if (bus == BUS_SATA) probeServices(path);
    }

    char sys[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN];
    int n = -1;
    const int rc = platform_get_system_drives(sys, &n, printLog);
    std::printf("system-drives: rc=%d count=%d\n", rc, n);

    // Measured on the steady clock, so a change of the guest's wall time during the run does not
    // distort it.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("guest-uptime-at-start: %.2f s\n", upAtStart);
    std::printf("probe-run: %lld ms\n", static_cast<long long>(ms.count()));
    return 0;
}
