// platform_* operations that open and close devices and send single ATA and SCSI
// commands. Every request goes through kplatform::machine(): for a real device that is
// the SG_IO ioctl, for a simulated one the simulated drive.
//
// Mapping of the buffered/direct request blocks: the data of a buffered read is staged
// in a fresh zero-filled block of our own (so a failed read leaves the caller's buffer
// untouched after zeroing it); the direct form stages a read in a 16 KiB-aligned block.
// A write of whole blocks goes to SG_IO from the caller's buffer in both forms: SG_IO
// takes any user address (the block layer bounces itself what the host's DMA cannot
// reach), so staging would only copy the data, megabytes for a firmware image. A write
// of part of a block is staged, zero-padded. The sg_io_hdr takes the place of the
// request header, so there is no private heap and no header block: the heap's status
// 28 does not occur here.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform_internal.h"
#include "ssdcore/platform/pt_result.h"
#include "ssdcore/platform/sat_cdb.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

namespace {

using kplatform::DataDir;
using kplatform::SgIoRequest;
using kplatform::SgIoResult;

constexpr uint8_t ATA_SECURITY_SET_PASSWORD = 0xF1;
constexpr size_t DIRECT_ALIGNMENT = 16 * 1024;

// Log lines print addresses with %x, as 32-bit values.
unsigned ptrArg(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
unsigned fnArg(LogCallback f) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(f)); }

uint32_t timeoutMs(uint32_t seconds) {
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

// Zero-filled block of n bytes (n > 0), or aligned to `alignment` when non-zero.
Block allocBlock(size_t n, size_t alignment) {
    if (alignment == 0) return Block(static_cast<uint8_t*>(std::calloc(n, 1)));
    const size_t rounded = (n + alignment - 1) / alignment * alignment;
    Block b(static_cast<uint8_t*>(std::aligned_alloc(alignment, rounded)));
    if (b) std::memset(b.get(), 0, rounded);
    return b;
}

enum class AtaForm { Buffered, Direct };

int doAtaCmd(AtaForm form, PlatformDevice* dev, int direction, int dma, int drdy, atf* tf, uint8_t* buf,
             uint32_t len, uint32_t timeout, LogCallback logArg) {
    const bool direct = form == AtaForm::Direct;
    const char* who = direct ? "platform_do_ata_cmd_direct" : "platform_do_ata_cmd";
    LogCallback log = klog::orSilent(logArg);
    log(3,
        direct ? "Entering platform_do_ata_cmd_direct(%x, %d, %d, %d, %x, %x, %d, %d, %x)\n"
               : "Entering platform_do_ata_cmd(%x, %d, %d, %d, %x, %x, %d, %d, %x)\n",
        ptrArg(dev), direction, dma, drdy, ptrArg(tf), ptrArg(buf), static_cast<int>(len),
        static_cast<int>(timeout), fnArg(logArg));
    if (!dev || !tf) {
        log(0, direct ? "platform_do_ata_cmd_direct: null device pointer or no taskfile\n"
                      : "platform_do_ata_cmd: null device pointer or no taskfile\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (dev->handle < 0) {
        log(0, "Open device failed\n");
        return STATUS_INVALID_PARAMETER;
    }
    // There is no SAT field for "device ready required": libata waits for DRDY itself.
    (void)drdy;

    const bool read = direction != PLATFORM_DIR_WRITE;
    const uint32_t wire = kplatform::satTransferBytes(len);
    if (wire < len) {  // no whole number of blocks fits in 32 bits: no transport takes it
        log(0, direct ? "IOCTL-ATA direct Error: %d\n" : "IOCTL-ATA Error: %d\n", EINVAL);
        return STATUS_ATA_INVALID_REQUEST;
    }
    if (read && buf && len) std::memset(buf, 0, len);
    const bool inPlace = !read && buf && len != 0 && wire == len;
    Block block;
    if (wire != 0 && !inPlace) {
        block = allocBlock(wire, direct ? DIRECT_ALIGNMENT : 0);
        if (!block) {
            log(0, direct ? "platform_do_ata_cmd_direct: failed to allocate memory\n"
                          : "platform_do_ata_cmd: failed to allocate memory\n");
            return STATUS_NO_MEMORY;
        }
    }
    // The direct form stages the caller's bytes in both directions (zeros for a read).
    if (buf && len && !inPlace && (!read || direct)) std::memcpy(block.get(), buf, len);

    uint8_t cdb[kplatform::SAT_CDB16_LEN];
    kplatform::buildAtaPassThrough16(direction, dma != 0, len, *tf, cdb);
    uint8_t sense[PLATFORM_SENSE_LEN] = {};
    SgIoRequest req;
    req.cdb = cdb;
    req.cdbLen = sizeof cdb;
    req.dir = wire == 0 ? DataDir::None : (read ? DataDir::FromDevice : DataDir::ToDevice);
    req.data = inPlace ? buf : block.get();
    req.dataLen = wire;
    req.sense = sense;
    req.senseMax = sizeof sense;
    req.timeoutMs = timeoutMs(timeout);

    if (!direct) log(3, "platform_do_ata_cmd: Issuing IOCTL command\n");
    SgIoResult res;
    const int err = kplatform::machine().sgIo(dev->handle, req, &res);
    if (err != 0) {
        if (direct)
            log(0, "IOCTL-ATA direct Error: %d\n", err);
        else if (!(tf->command == ATA_SECURITY_SET_PASSWORD && _isWin8orHigher(log)))
            log(0, "IOCTL-ATA Error: %d\n", err);
        return err == EINVAL ? STATUS_ATA_INVALID_REQUEST : STATUS_ATA_IOCTL_FAILED;
    }
    if (!direct) log(3, "platform_do_ata_cmd: IOCTL returned ok.\n");
    const bool pioDataIn = kplatform::satProtocol(direction, dma != 0, len) == kplatform::SAT_PROT_PIO_DATA_IN;
    const int rc = kplatform::ataCommandResult(res, sense, sizeof sense, pioDataIn, who, log);
    if (rc == STATUS_SUCCESS && read && buf && len) std::memcpy(buf, block.get(), len);
    return rc;
}

}  // namespace

int platform_dev_open(const char* path, PlatformDevice** dev, LogCallback log) {
    int err = 0;
    return kplatform::openDeviceCell(path, dev, &err, log);
}

namespace kplatform {

int openDeviceCell(const char* path, PlatformDevice** dev, int* osError, LogCallback log) {
    log = klog::orSilent(log);
    const char* shown = path ? path : "";
    log(2, "Opening device %s\n", shown);
    *osError = 0;
    if (dev) *dev = nullptr;
    int handle = -1;
    const int err = (path && dev) ? machine().openDevice(path, &handle) : EINVAL;
    if (err != 0) {
        *osError = err;
        log(0, "Error opening %s.\n", shown);
        log(0, "Error code: %d\n", err);
        return STATUS_IO_ERROR;
    }
    auto* cell = new (std::nothrow) PlatformDevice{};
    if (!cell) {
        machine().closeDevice(handle);
        log(0, "platform_dev_open: failed to allocate memory\n");
        return STATUS_NO_MEMORY;
    }
    cell->handle = handle;
    // Kept for log lines and the partition re-read's checks; a path too long for the
    // cell is not kept.
    const size_t n = std::strlen(path);
    if (n < sizeof cell->path) std::memcpy(cell->path, path, n + 1);
    *dev = cell;
    return STATUS_SUCCESS;
}

}  // namespace kplatform

int platform_dev_close(PlatformDevice* dev, LogCallback log) {
    log = klog::orSilent(log);
    if (!dev) {
        log(0, "Close failed\n");
        return STATUS_IO_ERROR;
    }
    if (dev->handle < 0) {  // nothing open (any more): only the cell is left
        delete dev;
        return STATUS_SUCCESS;
    }
    if (kplatform::machine().closeDevice(dev->handle) != 0) {
        log(0, "Close failed\n");
        // close(2) releases the descriptor even when it reports an error; the cell must
        // not name it again, where it could reach a device opened later.
        dev->handle = -1;
        return STATUS_IO_ERROR;
    }
    delete dev;
    return STATUS_SUCCESS;
}

int platform_do_ata_cmd(PlatformDevice* dev, int direction, int dma, int drdy, atf* tf, uint8_t* buf,
                        uint32_t len, uint32_t timeout, LogCallback log) {
    return doAtaCmd(AtaForm::Buffered, dev, direction, dma, drdy, tf, buf, len, timeout, log);
}

int platform_do_ata_cmd_direct(PlatformDevice* dev, int direction, int dma, int drdy, atf* tf,
                               uint8_t* buf, uint32_t len, uint32_t timeout, LogCallback log) {
    return doAtaCmd(AtaForm::Direct, dev, direction, dma, drdy, tf, buf, len, timeout, log);
}

int platform_do_scsi_cmd(PlatformDevice* dev, const uint8_t* cdb, uint32_t cdbLen, int direction,
                         uint8_t* buf, uint32_t len, uint8_t* sense, uint32_t timeout, LogCallback log) {
    log = klog::orSilent(log);
    const uint32_t cdbBytes = cdbLen & 0xFF;
    // The request carries at most a 16-byte CDB.
    if (!dev || !cdb || cdbBytes == 0 || cdbBytes > 16) {
        log(0, "You called platform_do_scsi_cmd(%x, %x, %d, %d, %x, %d, %d, %d), which was wrong. \n", ptrArg(dev),
            ptrArg(cdb), static_cast<int>(cdbLen), direction, ptrArg(buf), static_cast<int>(len),
            static_cast<int>(ptrArg(sense)), static_cast<int>(timeout));
        return STATUS_INVALID_PARAMETER;
    }
    if (dev->handle < 0) {
        log(0, "Get device handle failed\n");
        return STATUS_INVALID_PARAMETER;
    }
    const bool write = direction == PLATFORM_DIR_WRITE;
    const bool hasData = buf && len;
    if (!write && hasData) std::memset(buf, 0, len);

    // Reads are staged; writes go out from the caller's buffer (see above).
    Block block;
    if (hasData && !write) {
        block = allocBlock(len, 0);
        if (!block) {
            log(0, "platform_do_scsi_cmd: failed to allocate memory\n");
            return STATUS_NO_MEMORY;
        }
    }
    uint8_t* data = write ? buf : block.get();
    log(3, write ? "platform_do_scsi_cmd: write\n" : "platform_do_scsi_cmd: read\n");
    log(3, "data buf: %x\n", ptrArg(data));
    log(3, "data bytes: %d\n", static_cast<int>(len));

    uint8_t senseArea[PLATFORM_SENSE_LEN] = {};
    SgIoRequest req;
    req.cdb = cdb;
    req.cdbLen = static_cast<uint8_t>(cdbBytes);
    // Without a buffer nothing moves, whatever the length says.
    req.dir = !hasData ? DataDir::None : (write ? DataDir::ToDevice : DataDir::FromDevice);
    req.data = hasData ? data : nullptr;
    req.dataLen = hasData ? len : 0;
    req.sense = senseArea;
    req.senseMax = sizeof senseArea;
    req.timeoutMs = timeoutMs(timeout);

    // Data bytes to and from the device, and the CDB length.
    const int toDev = write && hasData ? static_cast<int>(len) : 0;
    const int fromDev = !write && hasData ? static_cast<int>(len) : 0;
    log(3, "Call ioctl. sztodev: %d, szfromdev: %d, spt length: %d\n", toDev, fromDev, static_cast<int>(cdbBytes));
    SgIoResult res;
    int rc;
    const int err = kplatform::machine().sgIo(dev->handle, req, &res);
    if (err != 0) {
        log(0, "Ioctl error code: %d, bytes returned: %d\n", err, 0);
        rc = STATUS_IOCTL_FAILED;
    } else if (kplatform::transportFailed(res.hostStatus, res.driverStatus)) {
        log(0, "platform_do_scsi_cmd: host status 0x%x, driver status 0x%x\n", static_cast<unsigned>(res.hostStatus),
            static_cast<unsigned>(res.driverStatus));
        rc = STATUS_IOCTL_FAILED;
    } else {
        rc = kplatform::scsiCommandResult(res.status, senseArea, sizeof senseArea, cdb, cdbBytes, log);
    }
    if (rc == STATUS_SUCCESS) {
        const int64_t moved = static_cast<int64_t>(req.dataLen) - res.resid;
        log(3, "Bytes returned: %d\n", static_cast<int>(moved < 0 ? 0 : moved));
        log(3, "Copy data back\n");
        if (!write && hasData) std::memcpy(buf, block.get(), len);
        log(3, "Copy sense buffer\n");
        if (sense) std::memcpy(sense, senseArea, sizeof senseArea);
    }
    log(3, "Free & exit\n");
    return rc;
}

int _isWin8orHigher(LogCallback log) {
    log = klog::orSilent(log);
    const std::string release = kplatform::machine().kernelRelease();
    int v[3] = {0, 0, 0};
    const char* p = release.c_str();
    for (int i = 0; i < 3 && *p; ++i) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        v[i] = static_cast<int>(n);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    log(3, "%s: OS Version: %d.%d.%d\n", "_isWin8orHigher", v[0], v[1], v[2]);
    // The newer-system branches are the ones that apply on Linux.
    return 1;
}
