// ATA device: command lookup, the data-phase checks every command goes through, and
// the small commands (DEVICE RESET, CHECK POWER MODE, FLUSH, SET FEATURES, READ NATIVE
// MAX ADDRESS). The command groups live in ata_*.cpp.
#include "ssdcore/platform/sim/ata_device.h"

#include <algorithm>
#include <cstring>

namespace ksim {
namespace {

struct CommandRow {
    uint8_t code;
    const char* name;
    Xfer xfer;
    bool ext;
};

struct SubRow {
    uint8_t feature;
    const char* name;
    Xfer xfer;
};

constexpr CommandRow kCommands[] = {
#define ATA_COMMAND(code, name, xfer, ext) {code, name, Xfer::xfer, ext},
#define ATA_SMART(feature, name, xfer)
#define ATA_VENDOR(feature, name, xfer)
#include "ssdcore/platform/sim/ata_commands.def"
#undef ATA_COMMAND
#undef ATA_SMART
#undef ATA_VENDOR
};

constexpr SubRow kSmart[] = {
#define ATA_COMMAND(code, name, xfer, ext)
#define ATA_SMART(feature, name, xfer) {feature, name, Xfer::xfer},
#define ATA_VENDOR(feature, name, xfer)
#include "ssdcore/platform/sim/ata_commands.def"
#undef ATA_COMMAND
#undef ATA_SMART
#undef ATA_VENDOR
};

constexpr SubRow kVendor[] = {
#define ATA_COMMAND(code, name, xfer, ext)
#define ATA_SMART(feature, name, xfer)
#define ATA_VENDOR(feature, name, xfer) {feature, name, Xfer::xfer},
#include "ssdcore/platform/sim/ata_commands.def"
#undef ATA_COMMAND
#undef ATA_SMART
#undef ATA_VENDOR
};

const CommandRow* findCommand(uint8_t code) {
    for (const auto& row : kCommands)
        if (row.code == code) return &row;
    return nullptr;
}

// The row of a SMART (B0h) or vendor (FEh) subcommand.
const SubRow* findSub(uint8_t command, uint8_t feature) {
    if (command == 0xB0) {
        for (const auto& row : kSmart)
            if (row.feature == feature) return &row;
    } else {
        for (const auto& row : kVendor)
            if (row.feature == feature) return &row;
    }
    return nullptr;
}

// The transfer class of a command, NonData for unknown subcommands (they are aborted
// by their handler without a data phase).
bool transferOf(const TaskFile& tf, Xfer* x) {
    const CommandRow* row = findCommand(tf.command);
    if (!row) return false;
    *x = row->xfer;
    if (*x == Xfer::BySubcommand) {
        const SubRow* sub = findSub(tf.command, static_cast<uint8_t>(tf.feature));
        *x = sub ? sub->xfer : Xfer::NonData;
    }
    return true;
}

// Whether the host's data phase fits the command's: a PIO command needs a PIO
// protocol and a DMA command a DMA protocol (the device starts one or the other), the
// direction must agree, and the host must offer at least as many bytes as the device
// moves. A non-data command ignores any buffer.
bool transportFits(Xfer x, const HostTransfer& h, long bytes) {
    if (x == Xfer::NonData) return true;
    const uint8_t p = h.protocol;
    const bool hostPio = p == PROTO_PIO_IN || p == PROTO_PIO_OUT;
    const bool hostDma = p == PROTO_DMA || p == PROTO_UDMA_IN || p == PROTO_UDMA_OUT;
    const bool in = x == Xfer::PioIn || x == Xfer::DmaIn;
    if ((x == Xfer::PioIn || x == Xfer::PioOut) && !hostPio) return false;
    if ((x == Xfer::DmaIn || x == Xfer::DmaOut) && !hostDma) return false;
    if (h.strict) {
        if (x == Xfer::PioIn && p != PROTO_PIO_IN) return false;
        if (x == Xfer::PioOut && p != PROTO_PIO_OUT) return false;
        if ((in && p == PROTO_UDMA_OUT) || (!in && p == PROTO_UDMA_IN)) return false;
    }
    const auto want = in ? kplatform::DataDir::FromDevice : kplatform::DataDir::ToDevice;
    if (h.dir != want || !h.data) return false;
    return static_cast<long>(h.len) >= bytes;
}

// Media access is refused while the drive is locked (ACS-2 Table 7, security mode
// command actions).
bool refusedWhileLocked(uint8_t command) {
    switch (command) {
        case 0x06: case 0x20: case 0x24: case 0x25: case 0x30: case 0x34: case 0x35:
        case 0x3F: case 0x92: case 0xC8: case 0xCA:
            return true;
        default:
            return false;
    }
}

}  // namespace

void deliver(const HostTransfer& h, const uint8_t* data, uint32_t len, AtaOutcome* o) {
    const uint32_t n = std::min(len, h.len);
    if (h.data && n) std::memcpy(h.data, data, n);
    o->transferred = n;
}

void abortCommand(AtaOutcome* o, uint8_t error) {
    o->status = kStatusError;
    o->error = error;
    o->transferred = 0;
}

void putWord(uint8_t* id, int word, uint16_t value) {
    id[2 * word] = static_cast<uint8_t>(value);
    id[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t getWord(const uint8_t* id, int word) {
    return static_cast<uint16_t>(id[2 * word] | id[2 * word + 1] << 8);
}

void putAtaString(uint8_t* id, int firstWord, int words, const std::string& text) {
    for (int i = 0; i < 2 * words; ++i) {
        const char c = i < static_cast<int>(text.size()) ? text[static_cast<size_t>(i)] : ' ';
        // First character of each word in the high byte.
        id[2 * firstWord + (i ^ 1)] = static_cast<uint8_t>(c);
    }
}

AtaDevice::AtaDevice(const DriveConfig& cfg, DriveState* st) : cfg_(cfg), st_(st) {}

const char* AtaDevice::commandName(uint8_t command, uint16_t feature) {
    const CommandRow* row = findCommand(command);
    if (!row) return "UNKNOWN";
    if (row->xfer != Xfer::BySubcommand) return row->name;
    const SubRow* sub = findSub(command, static_cast<uint8_t>(feature));
    return sub ? sub->name : row->name;
}

long AtaDevice::expectedBytes(const TaskFile& tf, Xfer x) const {
    if (x == Xfer::NonData) return 0;
    const long c8 = tf.count & 0xFF;
    const long c16 = tf.count;
    switch (tf.command) {
        case 0x06: case 0x2F: case 0x3F:
            return c16 ? c16 * 512 : -1;
        case 0x20: case 0x30: case 0xC8: case 0xCA:
            return (c8 ? c8 : 256) * 512;
        case 0x24: case 0x34: case 0x25: case 0x35:
            return (c16 ? c16 : 65536) * 512;
        case 0x92: {
            const long blocks = c8 | static_cast<long>(tf.lba & 0xFF) << 8;
            return blocks ? blocks * 512 : -1;
        }
        case 0xB0:
            if ((tf.feature & 0xFF) == 0xD5 || (tf.feature & 0xFF) == 0xD6) return c8 ? c8 * 512 : -1;
            return 512;
        case 0xFE:
            if ((tf.feature & 0xFF) == 0x01 || (tf.feature & 0xFF) == 0x05) return c8 ? c8 * 512 : -1;
            return 512;
        default:
            return 512;  // IDENTIFY and the security commands move one block
    }
}

bool AtaDevice::mediaLocked() const { return st_->security.state == SecState::SEC4; }

AtaOutcome AtaDevice::execute(const TaskFile& tf, const HostTransfer& h) {
    const bool wasStaging = dl_.active;
    AtaOutcome o = run(tf, h);
    // What the loader holds of an unfinished download is part of the drive's state:
    // a program killed between two segments leaves them staged, the old firmware
    // running.
    const uint32_t segments = dl_.active ? dl_.segments : 0;
    const uint32_t blocks = dl_.active ? dl_.nextBlock : 0;
    // Staged segments left by another program stay on record until a download or a
    // power cycle replaces them.
    const bool downloadCommand = wasStaging || dl_.active || tf.command == 0x92;
    if (downloadCommand && (segments != st_->stagedSegments || blocks != st_->stagedBlocks)) {
        st_->stagedSegments = segments;
        st_->stagedBlocks = blocks;
        o.changed = true;
    }
    return o;
}

AtaOutcome AtaDevice::run(const TaskFile& tf, const HostTransfer& h) {
    AtaOutcome o;
    o.count = tf.count;
    o.lba = tf.lba;
    o.device = tf.device;

    // ERASE UNIT must follow ERASE PREPARE directly.
    const bool prepared = erasePrepared_;
    erasePrepared_ = false;
    // A SandForce download ends when the host turns to another command; the other
    // loaders forget an unfinished one.
    if (dl_.active && tf.command != 0x92) {
        if (cfg_.family == Family::SF1 || cfg_.family == Family::SF2) {
            AtaOutcome done;
            finishDownload(&done);
            o.changed = done.changed;
        } else {
            dl_ = Download{};
        }
    }

    Xfer x;
    if (!transferOf(tf, &x)) {
        abortCommand(&o);
        return o;
    }
    const long bytes = expectedBytes(tf, x);
    if (bytes < 0 || !transportFits(x, h, bytes)) {
        abortCommand(&o);
        if (tf.command == 0x92) dl_ = Download{};
        return o;
    }
    if (mediaLocked() && refusedWhileLocked(tf.command)) {
        abortCommand(&o);
        return o;
    }

    switch (tf.command) {
        case 0xEC:
            identifyCmd(h, &o);
            break;
        case 0xB0:
            smartCmd(tf, h, &o);
            break;
        case 0x2F: case 0x3F:
            logExtCmd(tf, h, &o);
            break;
        case 0x92:
            microcodeCmd(tf, h, &o);
            break;
        case 0xF4:
            erasePrepared_ = prepared;  // the security group consumes it
            securityCmd(tf, h, &o);
            erasePrepared_ = false;
            break;
        case 0xF1: case 0xF2: case 0xF3: case 0xF5: case 0xF6:
            securityCmd(tf, h, &o);
            break;
        case 0xFE:
            vendorCmd(tf, h, &o);
            break;
        case 0x06:
            dsmCmd(tf, h, &o);
            break;
        case 0x20: case 0x24: case 0x25: case 0x30: case 0x34: case 0x35: case 0xC8: case 0xCA:
            mediaCmd(tf, h, &o);
            break;
        case 0x08:
            // Soft reset: ends a download in progress, leaves the security state alone.
            if (!cfg_.deviceReset) abortCommand(&o);
            dl_ = Download{};
            o.count = 1;
            o.lba = 1;  // diagnostic code 01h: no error
            break;
        case 0xE5:
            o.count = 0xFF;  // active or idle
            break;
        case 0xE7: case 0xEA:
            break;
        case 0xEF:
            // Write cache (02h/82h) and read look-ahead (AAh/55h) only.
            if (!(tf.feature == 0x02 || tf.feature == 0x82 || tf.feature == 0xAA || tf.feature == 0x55))
                abortCommand(&o);
            break;
        case 0x27:
            o.lba = sectorCount() ? sectorCount() - 1 : 0;
            break;
        default:
            abortCommand(&o);
            break;
    }
    return o;
}

}  // namespace ksim
