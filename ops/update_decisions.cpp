// The update flow's decisions: version texts, the tool's minimum version, the version
// question, the primary-drive rule, the target, the proxy record and result texts.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/version_order.h"
#include "app/bootmedia/core/BootMediaBuild.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibPkg.h"
#include "ops/update_flow.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/family/family_traits.h"

namespace kops {
namespace {

// Holds the decisions the update flow makes between its steps. Versions are trimmed, split at the
// dots and compared part by part, and the outcome selects the question to put. The functions share
// an UpdateState: selecting a target fills in its name, version and vendor item, asking and
// telling write its report, and the primary-drive rule adds the boot media choice. The update kind
// must be set before the target is selected or the primary-drive rule is applied, because both
// branch on it.
std::vector<std::string> parts(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        // Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty
        // part. isDottedNumber relies on this to notice misplaced dots.
        out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return out;
        start = dot + 1;
    }
}

// A base-10 integer with an optional sign, the whole part; anything else counts as 0.
long long number(const std::string& part) {
    if (part.empty()) return 0;
    const char* begin = part.c_str();
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would make a good number count as 0.
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    // strtoll skips leading white space, so " 7" needs its own test; "7a" is caught because the
    // end pointer stops before the last character.
    if (errno != 0 || end != begin + part.size() || std::isspace(static_cast<unsigned char>(part[0]))) return 0;
    return v;
}

void copyText(char* dst, std::size_t size, const std::string& src) {
    // Cuts a text that is too long to size - 1 characters and still ends it with a null.
    std::snprintf(dst, size, "%s", src.c_str());
}

}  // namespace

// Tells how other stands to current: 0 the same, 1 newer, 2 older, 3 not comparable. Callers test
// these numbers directly.
int compareVersions(const std::string& current, const std::string& other) {
    const std::vector<std::string> a = parts(trimmed(current)), b = parts(trimmed(other));
    // A different number of parts is decided before any part is looked at, so "1.2" against
    // "1.2.0" gives 3, not 0.
    if (a.size() != b.size()) return 3;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The first differing part decides: for current "2.1" and other "1.9" the leading 2 and 1
        // give 2, and the rest is not read.
        const int c = kver::comparePart(a[i], b[i]);
        if (c < 0) return 1;
        if (c > 0) return 2;
    }
    return 0;
}

namespace {

// A dotted number: digits, and dots between non-empty runs of them.
bool isDottedNumber(const std::string& s) {
    if (s.empty()) return false;
    for (const std::string& part : parts(s)) {
        // Catches "4.", ".4" and "4..1", each of which splits into at least one empty part.
        if (part.empty()) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

// False means that no update may run: the tool is below the server's minimum, or the minimum
// received is not a version.
bool checkToolVersion(const LibNetProxy* proxy, LogCallback log, std::string* minimum) {
    log = klog::orSilent(log);
    char minver[32] = {};
    const int rc = LibNet_getToolMinVersion(kToolName, minver, sizeof minver, proxy, nullptr, log);
    // Drops whatever a failed query may have left in the buffer, so *minimum is then empty.
    // Without a minimum there is nothing to compare, and the result is true.
    if (rc != 0) minver[0] = '\0';
    // Stored before the comparison so that a caller getting false can still name the version. It
    // is not trimmed here.
    if (minimum) *minimum = minver;
    if (rc == 0) {
        const std::string min = trimmed(minver);
        if (!isDottedNumber(min)) {
            log(0, "UpdateFlow::checkToolVersion: minimum tool version \"%s\" is not a version\n", min.c_str());
            return false;
        }
        // Numbers, not text: a minimum of 4.10.0 is above 4.7.1. A part the minimum
        // lacks counts as 0, so 5 is above and 4.7 below.
        const std::vector<std::string> tool = parts(kToolVersion), mins = parts(min);
        // Runs to the longer of the two, so that extra parts on either side are compared with 0.
        const std::size_t n = tool.size() > mins.size() ? tool.size() : mins.size();
        for (std::size_t i = 0; i < n; ++i) {
            const long long t = i < tool.size() ? number(tool[i]) : 0;
            const long long m = i < mins.size() ? number(mins[i]) : 0;
            if (t < m) return false;
            // A higher leading part settles it. Without this break a tool 5.0 would be refused by
            // a minimum of 4.1, because 0 is below 1 in the second part.
            if (t > m) break;
        }
    }
    log(3, "Tool ver:%s, min ver: %s\n", kToolVersion, minver);
    return true;
}

// The question is recorded before it is put, so the report names it whatever the answer. A yes
// leaves the reason as it was.
bool askUser(UpdateState& state, UpdateUi& ui, const Asked& q) {
    state.report.asked = true;
    state.report.question = q.id;
    if (ui.ask(q)) return true;
    // Not wanting the same version again is NotNeeded, closing the boot media options is
    // Cancelled, and a No to any other question is Declined.
    state.report.reason = q.id == Question::UpdateNotNeeded ? UpdateReason::NotNeeded
                          : q.id == Question::BootMedia     ? UpdateReason::Cancelled
                                                            : UpdateReason::Declined;
    return false;
}

// A notice has no answer to derive a reason from, so the caller supplies it.
void tellUser(UpdateState& state, UpdateUi& ui, Notice n, UpdateReason reason) {
    ui.tell(n);
    state.report.reason = reason;
}

// Returns 1 to go on and 2 when the user refuses. A newer version goes on without a question.
int confirmVersionChange(const std::string& current, const std::string& other, UpdateUi& ui, UpdateState* state) {
    Question q;
    switch (compareVersions(current, other)) {
    case 0: q = Question::UpdateNotNeeded; break;
    case 1: return 1;
    case 2: q = Question::Downgrade; break;
    default: q = Question::Change; break;
    }
    const Asked asked{q, current, other};
    // With a state the answer also goes into its report; without one the user is only asked.
    if (state) return askUser(*state, ui, asked) ? 1 : 2;
    return ui.ask(asked) ? 1 : 2;
}

// True lets the update go on. systemDrive is 0 for a drive that is not the system's and 1 for one
// that is; any other value means it could not be told, and the user is asked.
bool checkPrimaryDrive(UpdateState& state, const DriveRecord& drive, UpdateUi& ui) {
    // Drives of some families take their firmware while the system runs from them.
    if (!isBiosKind(state.updateKind) && !drive.family().bootMediaForSystemDrive) return true;
    if (drive.systemDrive == 0) return true;
    if (drive.systemDrive != 1) return askUser(state, ui, {Question::PrimaryDriveWarning, {}, {}});
    int kind = 0;
    std::string target;
    // The report is filled in here, not by askUser, because this dialog returns a kind and a
    // target instead of a plain yes or no.
    state.report.asked = true;
    state.report.question = Question::BootMedia;
    if (!ui.chooseBootMedia(&kind, &target)) {
        state.report.reason = UpdateReason::Cancelled;
        return false;
    }
    // An ISO target that cannot be replaced safely is refused before anything is downloaded.
    if (const std::string refusal = kind == 0 ? bootmedia::isoTargetRefusal(target.c_str()) : std::string();
        !refusal.empty()) {
        // Needs its own text because the reason alone would not tell the user what is wrong with
        // the chosen target.
        state.report.reason = UpdateReason::BootMediaFailed;
        state.report.text = "The boot media cannot be written there: " + refusal + ".";
        return false;
    }
    // Stored only after the choice was made and accepted, so a cancelled or refused one leaves the
    // state's boot media untouched.
    state.bootMedia.kind = kind;
    state.bootMedia.target = target;
    state.target.bootMediaRequested = 1;
    return true;
}

namespace {

bool findComponent(const VendorData& vd, int type, VendorComponent* out) {
    return SSDInterface::getVendorComponent(&vd, type, out) == 0;
}

// A bridge's image name, kind and vendor item; false without a bridge component.
bool selectBridgeTarget(UpdateState& state, const DriveRecord& drive) {
    // A PCIe bridge is looked for first, and a SAS bridge only when there is none. A bridge of a
    // family value other than 1 still returns true, but with an empty image name and the kind
    // unchanged.
    VendorComponent c{};
    std::string name;
    if (findComponent(drive.vendorData, COMPONENT_PCIE_BRIDGE, &c)) {
        state.vendorItem = COMPONENT_PCIE_BRIDGE;
        if (c.familyValue() == 1) {
            char n[16];
            // At most four characters of the revision are used: "1234" gives "KRV1234.bin", whose
            // 11 characters and null fit the buffer.
            std::snprintf(n, sizeof n, "KRV%.4s.bin", drive.biosRevision.c_str());
            name = n;
            state.updateKind = KIND_PCIE_BIOS;
            state.powerCycle = true;
        }
    } else if (findComponent(drive.vendorData, COMPONENT_SAS_BRIDGE, &c)) {
        state.vendorItem = COMPONENT_SAS_BRIDGE;
        if (c.familyValue() == 1) {
            // The board is told apart by the first two data bytes (little-endian).
            const unsigned board = static_cast<unsigned>(c.data[0] | c.data[1] << 8);
            // Data bytes 02 00 make board 2 and select "drelk_bios.bin"; an unknown board gets an
            // empty name.
            name = board == 1 ? "verin_bios.bin" : board == 2 ? "drelk_bios.bin" : "";
            state.updateKind = KIND_SAS_BRIDGE;
            state.powerCycle = true;
        }
    } else {
        return false;
    }
    copyText(state.target.name, sizeof state.target.name, name);
    std::snprintf(state.target.currentVersion, sizeof state.target.currentVersion, "%.8s",
                  drive.bridgeFirmwareVersion.c_str());
    return true;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Converts a revision to the form shown for the drive. A text that does not have the expected
// shape is returned exactly as received, untrimmed.
std::string revisionAsShown(const DriveRecord& drive, int updateKind, const std::string& revision) {
    if (updateKind == KIND_SAS_BRIDGE) {
        // The bridge's three revision characters, as INQUIRY has them ("104").
        const std::string t = trimmed(revision);
        bool plain = t.size() == 3;
        for (char c : t) plain = plain && std::isalnum(static_cast<unsigned char>(c));
        // "104" becomes "1.0.4". A revision that already has its dots is five characters long and
        // passes unchanged.
        return plain ? std::string{t[0], '.', t[1], '.', t[2]} : revision;
    }
    if (isBiosKind(updateKind)) return revision;
    // The conversion below needs the NAND controller's variant and a controller family above 0,
    // which also keeps a negative family out of the unsigned cast. If either is missing, the
    // revision stays as it is.
    VendorComponent nand{};
    if (!findComponent(drive.vendorData, COMPONENT_NAND_CONTROLLER, &nand) || drive.controllerFamily <= 0 ||
        kfamily::of(static_cast<uint16_t>(drive.controllerFamily), nand.variant()).revision !=
            kfamily::RevisionShown::HexTailInDecimal)
        return revision;
    const std::string t = trimmed(revision);
    // The three digit tests come first because stoul would throw on a tail with no number in it
    // and stop early at a stray character.
    if (t.size() != 8 || !isHex(t[5]) || !isHex(t[6]) || !isHex(t[7])) return revision;
    // The last three characters are read as hex: a revision ending in "01F" is shown as "31",
    // without leading zeros.
    return std::to_string(std::stoul(t.substr(5), nullptr, 16));
}

// False when the kind is not handled here or when a BIOS update was asked for and the drive has no
// bridge component.
bool selectUpdateTarget(UpdateState& state, const DriveRecord& drive) {
    if (isBiosKind(state.updateKind)) {
        // Goes back to the general request so that the bridge found on this drive decides the
        // kind, not an earlier selection.
        state.updateKind = KIND_BIOS_REQUESTED;
        return selectBridgeTarget(state, drive);
    }
    if (state.updateKind != KIND_FIRMWARE && state.updateKind != KIND_FIRMWARE_SETTLE) return false;
    state.vendorItem = COMPONENT_NAND_CONTROLLER;
    // The precision and the buffer size both limit the copy, so a longer identifier is cut and not
    // written past the field.
    std::snprintf(state.target.name, sizeof state.target.name, "%.128s", drive.configId.c_str());
    std::snprintf(state.target.currentVersion, sizeof state.target.currentVersion, "%.8s",
                  drive.firmwareRevision.c_str());
    return true;
}

LibNetProxy proxyFromEnvironment() {
    LibNetProxy p{};
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    // All four variables are needed, and the first must be exactly "TRUE"; otherwise the proxy
    // text stays empty from the initialization above.
    const std::string use = env("UseProxy"), type = env("ProxyType"), addr = env("ProxyAddr"), port = env("ProxyPort");
    if (use == "TRUE" && !type.empty() && !addr.empty() && !port.empty())
        copyText(p.proxy, sizeof p.proxy, type + "://" + addr + ":" + port);
    p.tunnel = 0;
    return p;
}

// The mode tells which library's codes the status belongs to, since the same number can mean
// different things for a package and for the update service.
std::string resultText(int mode, int status) {
    const char* text = nullptr;
    switch (mode) {
    case TOOLS_PACKAGE: text = LibPkg_errorString(status); break;
    case TOOLS_RAW: text = status != 0 ? "File I/O Error" : "Success"; break;
    default: text = LibNet_errorString(status); break;
    }
    // Refused content: the file and the reason, which the code alone does not tell.
    if (status >= LIBNET_UNSIGNED && status <= LIBNET_CONTENT_MISMATCH) {
        // This branch depends on the refusal codes forming one unbroken range, from
        // LIBNET_UNSIGNED to LIBNET_CONTENT_MISMATCH. It applies in every mode and replaces the
        // text chosen above.
        const std::string refusal = LibNet_lastRefusal();
        const std::string base = mode == TOOLS_PACKAGE || mode == TOOLS_RAW
                                     ? "The file's signature does not vouch for it"
                                     : LibNet_errorString(status);
        return refusal.empty() ? base : base + " (" + refusal + ")";
    }
    // The fallback below serves a status for which the library returned no text.
    if (text) return text;
    return status != 0 ? "Undefined Error" : "Success";
}

}  // namespace kops
