// Drive selection by path, link, serial number or WWN.
#include "ops/drive_select.h"

#include <cctype>

#include "ssdcore/platform/machine.h"

namespace kops {

// One prefix at most is cut, then exactly 16 digits must remain: "0x5ABCDEF012345678" gives
// "5abcdef012345678". Lower case matters because matches compares the result with DriveRecord::wwn
// by plain equality.
std::string normalizedWwn(const std::string& text) {
    std::string s = text;
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
    else if (s.rfind("naa.", 0) == 0) s = s.substr(4);
    if (s.size() != 16) return {};
    for (char& c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

namespace {

DriveSelection one(const DriveRecord& d) {
    DriveSelection s;
    s.result = SelectResult::One;
    s.path = d.devicePath;
    s.index = d.driveIndex;
    return s;
}

// The first selector field that is set decides alone: path, then serial, then WWN. An empty key or
// WWN matches nothing, so a path that does not resolve cannot meet a drive that has no key either.
// A path match needs no IDENTIFY, so a drive that failed it can still be chosen through a link.
bool matches(const DriveSelector& sel, const DriveRecord& d, const std::string& key, const std::string& wwn) {
    if (!sel.path.empty()) return !key.empty() && kplatform::machine().deviceKey(d.devicePath) == key;
    if (!d.identified) return false;
    if (!sel.serial.empty()) return trimmed(d.serialNumber) == trimmed(sel.serial);
    return !wwn.empty() && d.wwn == wwn;
}

}  // namespace

DriveSelection selectDrive(const DriveSelector& sel, LogCallback log) {
    DriveSelection s;
    int index = 0;
    // A listed path needs no other drive read.
    if (!sel.path.empty() && isListedDrive(sel.path, &index, log)) {
        s.result = SelectResult::One;
        s.path = sel.path;
        s.index = index;
        return s;
    }
    int status = 0;
    std::vector<DriveRecord> drives = listDrives(true, log, &status);
    if (status != 0) {
        s.result = SelectResult::ListFailed;
        s.status = status;
        return s;
    }
    const std::string key = sel.path.empty() ? std::string() : kplatform::machine().deviceKey(sel.path);
    const std::string wwn = normalizedWwn(sel.wwn);
    std::vector<DriveRecord> hits;
    for (const DriveRecord& d : drives)
        if (matches(sel, d, key, wwn)) hits.push_back(d);
    if (hits.size() == 1) return one(hits[0]);
    s.result = hits.empty() ? SelectResult::None : SelectResult::Ambiguous;
    // Without a hit the whole list is offered, otherwise only the hits. The result is settled on
    // the line before because the move empties the vector.
    s.candidates = hits.empty() ? std::move(drives) : std::move(hits);
    return s;
}

}  // namespace kops
