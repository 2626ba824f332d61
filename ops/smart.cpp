// SMART read, decoded once and printed from the record.
#include "ops/smart.h"

#include <cstring>

#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"

namespace kops {

// Reads a drive's SMART pages and prints them from one decoded record. readSmart fetches the pages
// and hands them to decodeSmart, which walks the fixed slots in page order and drops the empty and
// hidden ones. The text functions then work from the record alone and do not go back to the drive.
// The record keeps its own vendor data because the header and the rows are formatted by it.
SmartRecord decodeSmart(const VendorData& vendorData, const uint8_t* data, const uint8_t* thresholds) {
    SmartRecord r;
    r.vendorData = vendorData;
    const VendorData* vd = &r.vendorData;
    // Set only for a SandForce drive whose page was passed in; thresholdsRead on the next line
    // ignores the family, so a threshold can be in the record without being shown.
    r.thresholds = SSDFormatSMART::isSandForce(vd, nullptr) && thresholds != nullptr;
    r.thresholdsRead = thresholds != nullptr;
    for (int i = 0; i < SMART_ENTRY_COUNT; ++i) {
        const size_t at = SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(i);
        const uint8_t* e = data + at;
        if (e[0] == 0 || SSDFormatSMART::isHidden(vd, e[0], nullptr)) continue;
        SmartAttribute a;
        a.id = e[0];
        a.name = SSDFormatSMART::getName(vd, a.id, nullptr);
        // Low byte first: bytes 03 00 give flags 0x0003, whose bit 0 makes preFailure() true.
        a.flags = static_cast<uint16_t>(e[1] | e[2] << 8);
        a.value = e[3];
        a.worst = e[4];
        // Taken from the same slot of the other page; the identifiers of the two slots are not
        // compared.
        if (thresholds) a.threshold = thresholds[at + 1];
        std::memcpy(a.rawBytes, e + 5, sizeof a.rawBytes);
        // Goes from the highest byte down, so the first byte ends up lowest: raw bytes 10 27 00 00
        // 00 00 (hex) give 0x2710, which is 10000. The seventh byte is left out of the number.
        for (int b = 5; b >= 0; --b) a.raw = a.raw << 8 | a.rawBytes[b];
        char text[SMART_RAW_TEXT_SIZE];
        SSDFormatSMART::formatRawValue(vd, text, a.id, a.rawBytes, nullptr);
        a.rawText = text;
        r.attributes.push_back(std::move(a));
    }
    return r;
}

int readSmart(const char* path, const VendorData& vendorData, SmartRecord* out, LogCallback log, SmartPages pages) {
    uint8_t data[SMART_PAGE_SIZE] = {}, thresholds[SMART_PAGE_SIZE] = {};
    // Only SandForce drives show thresholds; for the window the others are not asked.
    const bool withThresholds =
        pages == SmartPages::WithThresholds || SSDFormatSMART::isSandForce(&vendorData, log);
    // The threshold page is asked for only after the data page was read, and *out is written only
    // when every requested read succeeded.
    int status = SSDInterface::smartReadAttributes(path, data, log);
    if (status == 0 && withThresholds) status = SSDInterface::smartReadThresholds(path, thresholds, log);
    if (status != 0) return status;
    *out = decodeSmart(vendorData, data, withThresholds ? thresholds : nullptr);
    return 0;
}

std::string smartTableText(const SmartRecord& smart) {
    char line[SMART_LINE_SIZE];
    formatSmartHeader(line, &smart.vendorData);
    std::string text = line;
    text += '\n';
    for (const SmartAttribute& a : smart.attributes) {
        // The row borrows the attribute's strings, which outlive the formatting call.
        const SmartRowValues row{a.id, a.name.c_str(), a.flags, a.value, a.worst, a.threshold, a.rawText.c_str()};
        formatSmartRowValues(line, &smart.vendorData, row);
        text += line;
        text += '\n';
    }
    return text;
}

std::string smartReportText(const SmartRecord& smart, const DriveRecord& drive) {
    return std::string(kSmartTitle) + "\n\nModel Number:\t" + drive.modelName + "\nSerial Number:\t" +
           drive.serialNumber + "\nWWN:\t\t" + drive.wwn + "\n\n" + smartTableText(smart);
}

}  // namespace kops
