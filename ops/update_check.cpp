// The update check: the update flow's rules up to the point where an image would be
// fetched, with nothing asked, fetched or sent.
#include "ops/update_check.h"

#include "libnet/FirmwareInfo.h"
#include "libnet/LibNetContent.h"
#include "ops/questions.h"
#include "ops/update_flow.h"
#include "ssdcore/family/family_traits.h"

namespace kops {

// Applies the update rules in order and returns at the first one that settles the result: usable
// vendor data, tool version, the server's answer, then the version comparison. A local UpdateState
// lets it share the flow's own functions without asking the user anything. Fields belonging to
// steps that were not reached keep their defaults, such as comparison -1 and an empty
// offeredVersion.
UpdateCheck checkForUpdate(const DriveRecord& drive, const LibNetProxy& proxy, LogCallback log) {
    log = klog::orSilent(log);
    UpdateCheck c;
    UpdateState state;
    // The kind must be set before the target is selected, because selectUpdateTarget branches on
    // it.
    state.updateKind = KIND_FIRMWARE;
    // Fills in the configuration name and current version that the server question and the
    // comparison use below.
    selectUpdateTarget(state, drive);
    c.currentVersion = trimmed(state.target.currentVersion);
    // Gathered before the first return so that every result carries the list. Its status does not
    // influence the result.
    mountedFileSystems(drive.devicePath, &c.mounted);
    if (!drive.valid) {
        c.result = CheckResult::NotSupported;
        c.reason = "The drive's vendor data cannot be used by this program (status " +
                   std::to_string(drive.vendorStatus) + ").";
        return c;
    }
    // Only a certain system drive (1) counts here; a negative value, meaning it could not be told,
    // does not.
    c.bootMedia = drive.systemDrive == 1 && drive.family().bootMediaForSystemDrive;

    // Also false when the server's minimum is not a dotted number; the reason below then quotes
    // that text as received, trimmed.
    if (!checkToolVersion(&proxy, log, &c.minimumTool)) {
        c.result = CheckResult::ToolTooOld;
        c.reason = noticeText(Notice::UpdatesDisabled).text + " The update server asks for version " +
                   trimmed(c.minimumTool) + " or later; this is " + kToolVersion + ".";
        return c;
    }

    FirmwareQuery q{};
    const int rc = queryLatestFirmware(state, drive, proxy, &q, log);
    if (rc != 0) {
        c.status = rc;
        // Only signed content can say that a release is absent; any other failure
        // (an HTTP error included) leaves the question open.
        if (rc == LIBNET_NOT_IN_MANIFEST) {
            c.result = CheckResult::NoRelease;
            c.reason = "The update server lists no release for configuration " + trimmed(state.target.name) + ".";
        } else {
            c.result = CheckResult::ServerFailed;
            c.reason = "The update server could not be asked: " + resultText(TOOLS_NORMAL, rc) + ".";
        }
        return c;
    }
    // The server's revision is brought into the form shown for the drive before it is compared,
    // since equal revisions in different forms would not match.
    const std::string offered = revisionAsShown(drive, state.updateKind, q.info.ver);
    c.offeredVersion = trimmed(offered);
    c.destructive = (q.info.flags & kFirmwareFlagDestructive) != 0;
    c.anotherUpdate = (q.info.flags & kFirmwareFlagIntermediate) != 0;
    // As the flow sets it: a destructive update asks for one, then the family decides.
    switch (drive.family().afterUpdate) {
    case kfamily::PowerCycle::Set: c.powerCycle = true; break;
    case kfamily::PowerCycle::Clear: c.powerCycle = false; break;
    // Keep leaves the destructive flag to decide: true for a destructive update, false otherwise.
    case kfamily::PowerCycle::Keep: c.powerCycle = c.destructive; break;
    }
    // 0 means the same version, 1 the offer is newer, 2 it is older, and 3 that the two have
    // different numbers of parts, as "1.2" and "1.2.0" do.
    c.comparison = compareVersions(state.target.currentVersion, offered);
    c.upgrade = c.comparison == 1;
    switch (c.comparison) {
    case 0:
        c.result = CheckResult::UpToDate;
        c.reason = questionText(Question::UpdateNotNeeded).text;
        break;
    case 1:
        // Any value but 0 refuses, so an undetermined drive is treated like the system drive. A
        // newer version that keeps the data goes on to Available even on a system drive, with
        // bootMedia telling how it is installed.
        if (c.destructive && drive.systemDrive != 0) {
            c.result = CheckResult::SystemDestructive;
            c.reason = noticeText(Notice::PrimaryDrive).text + " Version " + c.offeredVersion +
                       " destroys the drive's data, and the drive holds the running system" +
                       (drive.systemDrive < 0 ? " or cannot be shown not to." : ".");
        } else {
            // The reason stays empty, which is how Available differs from the other results.
            c.result = CheckResult::Available;
        }
        break;
    case 2:
        c.result = CheckResult::OlderOffered;
        c.reason = "The update server's latest version " + c.offeredVersion + " is older than the drive's " +
                   c.currentVersion + ".";
        break;
    default:
        c.result = CheckResult::NotComparable;
        c.reason = "The update server's latest version " + c.offeredVersion +
                   " cannot be ordered against the drive's " + c.currentVersion + ".";
        break;
    }
    return c;
}

// Scripts depend on these words, so a renamed enumerator must keep its text.
const char* checkResultName(CheckResult r) {
    switch (r) {
    case CheckResult::Available: return "update-available";
    case CheckResult::UpToDate: return "up-to-date";
    case CheckResult::OlderOffered: return "older-offered";
    case CheckResult::NotComparable: return "not-comparable";
    case CheckResult::NoRelease: return "no-release";
    case CheckResult::NotSupported: return "not-supported";
    case CheckResult::ToolTooOld: return "tool-too-old";
    case CheckResult::SystemDestructive: return "system-drive-destructive";
    case CheckResult::ServerFailed: return "server-failed";
    }
    // Reached only by a number that is no enumerator, since all nine have a case above.
    return "";
}

}  // namespace kops
