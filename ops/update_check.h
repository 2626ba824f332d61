// Whether a drive has a firmware update waiting, without changing anything: the
// same tool-version rule, server question, version comparison, primary-drive and
// destructive rules as the update flow (ops/update_flow.h), stopped before the
// first step that fetches an image or sends the drive a command. The drive is only
// read (its record was read already); no drive lock is taken.
#pragma once

#include <string>
#include <vector>

#include "common/log_callback.h"
#include "libnet/LibNet.h"
#include "ops/drive_record.h"
#include "ops/mounted_volumes.h"

namespace kops {

// What the check found, one value per outcome; names in checkResultName.
enum class CheckResult : int {
    Available,       // the server offers a newer version, and it can be installed here
    UpToDate,        // the server's latest is the version the drive runs
    OlderOffered,    // the server's latest is older (update --allow-downgrade would install it)
    NotComparable,   // the versions cannot be ordered (likewise)
    NoRelease,       // the server's signed content lists no release for the drive's configuration
    NotSupported,    // a maker drive whose vendor data this program cannot use
    ToolTooOld,      // the server's minimum tool version is above ours: no update may run
    SystemDestructive,  // a destructive update of a drive that may hold the system: refused
    ServerFailed,    // the server could not be asked (status holds the update service's code)
};

struct UpdateCheck {
    CheckResult result = CheckResult::ServerFailed;
    int status = 0;               // the update service's status of a failed question
    std::string currentVersion;   // as the drive list shows it
    std::string offeredVersion;   // the server's latest, shown the same way; empty without one
    int comparison = -1;          // compareVersions(current, offered), -1 without an offer
    bool upgrade = false;         // the offer is newer than the drive's version
    bool destructive = false;     // the offer destroys the drive's data (catalog is_d)
    bool powerCycle = false;      // the drive runs it only after a power cycle
    bool anotherUpdate = false;   // a further update follows the power cycle (catalog is_i)
    bool bootMedia = false;       // a system drive: the update runs from boot media, not here
    std::string minimumTool;      // with ToolTooOld: the server's minimum
    std::vector<MountedFileSystem> mounted;  // what a destructive update would take with it
    std::string reason;           // why nothing is installed here; empty for Available
};

// Asks the update server (configured by the caller: LibNet_init, host) about drive's
// firmware. No image is fetched and the drive is sent nothing.
UpdateCheck checkForUpdate(const DriveRecord& drive, const LibNetProxy& proxy, LogCallback log);

// "update-available", "up-to-date", ... (stable: scripts read them).
const char* checkResultName(CheckResult r);

}  // namespace kops
