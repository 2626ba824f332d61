// NAND-controller firmware download: DOWNLOAD MICROCODE (ACS-2 7.10) in the segments and
// subcommands each controller family's loader takes (the family's download plan, in
// ssdcore/family). Every check that needs only the vendor data, IDENTIFY or the image
// runs before the drive is opened for the download, so nothing is written when one
// fails. The image is handed down segment by segment in place: no copy of it is made
// on the way to SG_IO.
#include <cstring>

#include "ssdcore/SSDCoreSATA.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDInterface_route.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/family/family_traits.h"

namespace {

constexpr uint64_t kSector = 512;
// DOWNLOAD MICROCODE names a segment's block count and its block offset in 16 bits each.
constexpr uint64_t kMaxBlockField = 0xFFFF;
// IDENTIFY words 234/235: minimum and maximum blocks of a segment (ACS-3 7.7.7.2).
constexpr int kWordSegmentMin = 234, kWordSegmentMax = 235;
constexpr uint32_t kDefaultSegment = 64;

// Segment size in blocks of the families that follow words 234/235.
uint32_t segmentFromIdentify(uint16_t min, uint16_t max) {
    uint32_t s = (min >= 65 && min <= 65534) ? min : kDefaultSegment;
    if (max >= 1 && max <= 65534 && max < s) s = max;
    return s;
}

// Blocks per segment; 0 means the whole image in one command.
uint32_t segmentBlocks(const kfamily::DownloadPlan& plan, const IdentifyData& id) {
    switch (plan.segments) {
        case kfamily::SegmentRule::Fixed: return plan.fixedSegment;
        case kfamily::SegmentRule::WholeImage: return 0;
        case kfamily::SegmentRule::FromIdentify: break;
    }
    return segmentFromIdentify(id.word(kWordSegmentMin), id.word(kWordSegmentMax));
}

uint8_t subcommand(const kfamily::Subcommands& s, bool first, bool last) {
    if (first) return last ? s.only : s.first;
    return last ? s.last : s.middle;
}

void silentProgress(float) {}

// The revision gate of a family's loader: 17 for a drive below refuseBelow; below
// onlyImageBelow only an image of exactly onlyImage is taken (14 otherwise).
int revisionGate(const kfamily::RevisionGate& gate, const IdentifyData& id, const VendorComponent& nc,
                 const uint8_t* image, uint64_t size, LogCallback log) {
    char fwRev[FWREV_STR_SIZE] = {};
    if (const int rc = SSDUtil::getFWRevStr(&id, fwRev, log); rc != STATUS_SUCCESS) {
        log(0, "SSDInterface::DownloadMicrocode: failed getFWRevStr\n");
        return rc;
    }
    log(3, "SSDInterface::DownloadMicrocode: FW Rev: %s\n", fwRev);
    SSDUtil::trim(fwRev);
    if (std::strcmp(fwRev, gate.refuseBelow) < 0) return STATUS_FIRMWARE_TOO_OLD;
    if (std::strcmp(fwRev, gate.onlyImageBelow) < 0) {
        char imageRev[FW_REV_FROM_FILE_SIZE] = {};
        SSDInterface::getFWRevFromFile(image, size, &nc, imageRev, log);
        SSDUtil::trim(imageRev);
        if (std::strcmp(imageRev, gate.onlyImage) != 0) return STATUS_FIRMWARE_INVALID;
    }
    return STATUS_SUCCESS;
}

}  // namespace

int SSDInterface::dlNANDControllerFW(const char* devicePath, const uint8_t* image, uint64_t size,
                                     const VendorData* vd, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    if (!progress) progress = &silentProgress;
    if (!vd || (!image && size)) {
        log(0, "SSDInterface::dlNANDControllerFW - invalid parameter\n");
        return STATUS_INVALID_PARAMETER;
    }
    VendorComponent nc;
    if (getVendorComponent(vd, COMPONENT_NAND_CONTROLLER, &nc) != STATUS_SUCCESS) {
        log(0, "SSDInterface::dlNANDControllerFW - No NAND-SATA controller found, exiting\n");
        return STATUS_IO_ERROR;
    }
    const kfamily::FamilyTraits* traits = kfamily::find(nc.familyValue());
    if (!traits) {
        log(0, "dlNCFW: Unsupported c.family: %d\n", nc.familyValue());
        return STATUS_DEV_NOT_SUPPORTED;
    }
    const kfamily::DownloadPlan& plan = traits->download;

    IdentifyData id;
    int status = getIdentifyData(devicePath, &id, log);
    if (status != STATUS_SUCCESS) {
        log(0, "SSDInterface::dlNANDControllerFW - not supported by device\n");
        return status;
    }
    // Word 83 bit 0: DOWNLOAD MICROCODE supported; word 86 bit 0: enabled.
    if (!(id.word(83) & 1) || !(id.word(86) & 1)) {
        log(0, "SSDInterface::dlNANDControllerFW - not supported by device\n");
        return STATUS_FEATURE_NOT_SUPPORTED;
    }

    // The download reads whole sectors and names each segment's offset and count in 16
    // bits: any other image would make it read past the buffer or send a wrapped offset.
    const uint64_t total = size / kSector;
    const uint32_t segment = segmentBlocks(plan, id);
    const uint64_t lastOffset = segment == 0 || total == 0 ? 0 : (total - 1) / segment * segment;
    const bool sizeRange = plan.maxImage != 0;
    if (sizeRange) log(3, "Is sf2 or sf2\n");
    if (size % kSector != 0 || (sizeRange && (size < plan.minImage || size > plan.maxImage)) ||
        (segment == 0 && total > kMaxBlockField) || lastOffset > kMaxBlockField) {
        log(0, "SSDInterface::DownloadMicrocode: invalid file size\n");
        return STATUS_FIRMWARE_INVALID;
    }
    if (plan.gate && (status = revisionGate(*plan.gate, id, nc, image, size, log)) != STATUS_SUCCESS) return status;

    const kroute::Messages m{"SSDInterface::getIdentifyData - Failed to open device.\n",
                             "SSDInterface::dlNANDControllerFW - Failed to get bus type\n"};
    const auto download = [&](PlatformDevice* dev, bool sata) {
        log(3, "dlmc mode3 segment sector count limits: min=0x%x max=0x%x\n",
            static_cast<unsigned>(id.word(kWordSegmentMin)), static_cast<unsigned>(id.word(kWordSegmentMax)));
        log(3, "dlmc max segment sector count: 0x%x\n", static_cast<unsigned>(segment ? segment : total));
        const bool deviceFlag = plan.deviceFlag;
        uint64_t remaining = total, offset = 0;
        while (remaining > 0) {
            const uint64_t count = segment == 0 || remaining < segment ? remaining : segment;
            const bool first = offset == 0, last = count == remaining;
            if (plan.markFirstAndLast) {
                if (first) log(3, "SSDInterface::getIdentifyData - EV2 start\n");
                if (last) log(3, "SSDInterface::getIdentifyData - EV2 end\n");
            }
            const uint8_t mode = subcommand(plan.subcommands, first, last);
            const uint8_t* data = image + offset * kSector;
            const auto blocks = static_cast<uint16_t>(count), at = static_cast<uint16_t>(offset);
            const int rc = sata ? SSDCoreSATA::DownloadMicrocode(dev, data, blocks, at, deviceFlag, mode, log)
                                : SSDCoreSCSI::DownloadMicrocode(dev, data, blocks, at, deviceFlag, mode, log);
            log(3, "segment_sector_offset*512: %d, segment_sector_count: %d, segment_sector_offset: %d, xfer mode: %x\n",
                static_cast<int>(offset * kSector), static_cast<int>(count), static_cast<int>(offset),
                static_cast<unsigned>(mode));
            if (rc != STATUS_SUCCESS) return rc;
            offset += count;
            remaining -= count;
            progress(100.0f - 100.0f * static_cast<float>(remaining) / static_cast<float>(total));
        }
        return static_cast<int>(STATUS_SUCCESS);
    };
    return kroute::routedCall(
        devicePath, m, log, [&](PlatformDevice* dev) { return download(dev, true); },
        [&](PlatformDevice* dev) { return download(dev, false); });
}
