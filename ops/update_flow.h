// The firmware update flow without a GUI: the decisions (tool version, version
// comparison, primary-drive rule, target, image checks, verification) and the steps
// (prepare by tools mode, download, install, finish) that the Tools pane and the
// command-line program both run through UpdateDriver (ops/update_driver.h). Questions
// go through UpdateUi by identifier (ops/questions.h); each front end answers them
// with its own boxes, dialogs or options. How the flow ended is an UpdateReport.
//
// Threads: prepareUpdate, afterDownload and finishUpdate run on the caller's (GUI)
// thread; runDownload and runInstall run on a worker thread and touch only their job
// and the buffers it names, which nobody else touches until they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/log_callback.h"
#include "common/progress_callback.h"
#include "libnet/LibNet.h"
#include "ops/drive_record.h"
#include "ops/questions.h"
#include "ssdcore/VendorData.h"

namespace kops {

// Tools modes; the same values as the main window's toolsMode_t.
enum ToolsMode : int { TOOLS_NORMAL = 0, TOOLS_TEST = 1, TOOLS_PACKAGE = 2, TOOLS_RAW = 3 };

// Update kinds of an operation.
enum UpdateKind : int {
    KIND_NONE = 0,
    KIND_FIRMWARE = 1,
    KIND_FIRMWARE_SETTLE = 2,  // firmware that needs 120 s to settle after the download
    KIND_BIOS_REQUESTED = 3,   // a BIOS update was asked for and not yet resolved
    KIND_SAS_BRIDGE = 4,
    KIND_PCIE_BIOS = 5,
};
inline bool isBiosKind(int kind) { return kind >= KIND_BIOS_REQUESTED && kind <= KIND_PCIE_BIOS; }

constexpr int kStatusCancelled = -1;
// A download worker started while the network is down, an install worker run unarmed.
constexpr int kDownloadNoNetwork = 0xD00D00;
constexpr int kInstallNotArmed = 0xB00B00;

constexpr const char* kToolVersion = "4.7.1";  // compared with the server's minimum
constexpr const char* kToolName = "pirok";      // the tool's element in the tools document

// What is updated: 772 bytes shaped like FirmwareInfo, the boot-media flag at byte 514.
struct UpdateTarget {
    char name[257];            // configuration identifier, or BIOS image name
    char currentVersion[257];  // what the drive runs now, at most 8 characters
    uint8_t bootMediaRequested;
    uint8_t reserved[257];
};
static_assert(sizeof(UpdateTarget) == 772, "UpdateTarget is FirmwareInfo-shaped");

// Boot media asked for in the primary-drive check, and the two files fetched with the image.
struct BootMediaRequest {
    int kind = 0;        // 0 ISO file, 1 USB stick
    std::string target;  // ISO path or the USB drive
    uint8_t* coreIso = nullptr;  // C allocator, owned
    int coreIsoLength = 0;
    uint8_t* updater = nullptr;  // C allocator, owned
    int updaterLength = 0;
};

// Why an update ended as it did; front ends choose exit codes and texts from it.
enum class UpdateReason : int {
    None,             // still running, or never started
    Updated,          // the drive took the image (and runs it, where that can be read)
    BootMediaBuilt,
    NotNeeded,        // "Update Not Needed" answered No: the drive has the offered version
    Declined,         // another question answered No (UpdateReport::question)
    Cancelled,        // a dialog was cancelled (folder, file, boot media options)
    NoNetwork,        // the network client did not start
    ToolTooOld,       // the server's minimum tool version is above ours, or unreadable
    PrimaryDrive,     // a destructive update of a drive that may hold the system
    NotSupported,     // no bridge to update
    SourceFailed,     // the server, the package or the file gave no image
    ImageRefused,     // the image checks refused it before anything was sent
    InstallFailed,    // the drive failed or refused the download
    VerifyFailed,     // the drive does not report the image's revision afterwards
    BootMediaFailed,
    DriveBusy,        // another operation holds the drive's lock: nothing was sent (text says who)
    DryRun,           // a dry run passed every check and stopped before the install or medium
};

constexpr const char* kDryRunInstallText =
    "Dry run: the update passed every check; nothing was sent to the drive.";
constexpr const char* kDryRunBootMediaText =
    "Dry run: the boot media passed every check; no medium was written.";

// The outcome of one update.
struct UpdateReport {
    UpdateReason reason = UpdateReason::None;
    int status = 0;              // the step's status (drive core, update service or -1)
    std::string text;            // the status line; empty when the flow ended quietly
    std::string currentVersion;  // what the drive runs, as the drive list shows it
    std::string offeredVersion;  // the server's offer (Normal mode) or the image's revision, as shown
    bool destructive = false;    // the update destroys the drive's data
    bool powerCycle = false;     // the drive needs a power cycle to run it
    bool anotherUpdate = false;  // a further update follows after the power cycle
    bool asked = false;          // question holds the last question asked
    Question question = Question::UpdateNotNeeded;
};

// The state of one operation, in the order the Tools controller keeps it.
struct UpdateState {
    UpdateState() = default;
    ~UpdateState();
    UpdateState(const UpdateState&) = delete;
    UpdateState& operator=(const UpdateState&) = delete;

    uint8_t* image = nullptr;  // C allocator, owned; freed when an operation ends
    int imageLength = 0;
    bool destructiveConfirmed = false;
    bool powerCycle = false;
    bool anotherUpdate = false;
    int updateKind = KIND_NONE;
    char fileRevision[9] = {};
    int vendorItem = 0;  // VendorComponent type that describes the image
    UpdateTarget target = {};
    BootMediaRequest bootMedia;
    std::string serverFolder;  // where the image lies on the server (Normal, Test)
    std::string localFile;     // the package or raw file (Package, Raw)
    std::string revisionBefore;  // the drive's revision read just before the install (QX2)
    UpdateReport report;

    void freeImage();
    void resetBootMedia();  // frees both files and clears the request and its flag
};

// The questions and notices of the flow, by identifier (texts: questionText and
// noticeText). Every box is modal; ask() has Yes and No with No as the default and is
// true only for Yes.
class UpdateUi {
public:
    virtual ~UpdateUi();
    virtual bool ask(const Asked& question) = 0;
    virtual void tell(Notice notice) = 0;
    // A line of text ("Test mode", "Please enter path:"); false when cancelled.
    virtual bool askText(const std::string& title, const std::string& label, std::string* text) = 0;
    // An existing file to open; false (or an empty path) when none was chosen.
    virtual bool chooseFile(const std::string& title, const std::string& filter, std::string* path) = 0;
    // Question::BootMedia: the boot media options of a system drive; false when cancelled.
    virtual bool chooseBootMedia(int* kind, std::string* target) = 0;
    // The buttons that start operations; the flow disables them while it prepares.
    virtual void setButtonsEnabled(bool) {}
};

// --- Decisions ---

// 0 same, 1 other is newer, 2 other is older, 3 not comparable: trimmed, split at '.'
// keeping empty parts; parts compared by kver::comparePart: numbers by value, other
// parts in natural order ("3R12" before "3R13").
int compareVersions(const std::string& current, const std::string& other);

// True when this tool may update drives: the server's minimum ("pirok"/"minver") is not
// above kToolVersion, compared part by part as numbers (a missing part is 0), or the
// query failed. A minimum that is not a dotted number ("v5") is refused like one above
// ours: it cannot be shown to allow us. *minimum receives it (empty after a failed query).
bool checkToolVersion(const LibNetProxy* proxy, LogCallback log, std::string* minimum = nullptr);

// 1 go on, 2 stop; asks the box of the comparison's outcome (none when other is newer).
// With a state, the versions and a No go into its report.
int confirmVersionChange(const std::string& current, const std::string& other, UpdateUi& ui,
                         UpdateState* state = nullptr);

// Go on (true) or stop. A system drive (systemDrive 1) gets the boot media options
// instead: accepting them records the request and goes on.
bool checkPrimaryDrive(UpdateState& state, const DriveRecord& drive, UpdateUi& ui);

// Firmware (kinds 1, 2): vendor item 1, the configuration identifier and the firmware
// revision. A BIOS (kinds 3 to 5): the bridge's image name and version, the kind and
// vendor item of the bridge, power-cycle set; a bridge of a family other than 1 (or a
// SAS bridge board this tool does not know) leaves the name empty and kind 3. False,
// with nothing chosen, for a BIOS of a drive with no bridge component (kNoBridgeUpdate).
bool selectUpdateTarget(UpdateState& state, const DriveRecord& drive);
constexpr const char* kNoBridgeUpdate = "Sorry, this update is not supported.";

// A revision from an image or the update server in the form the drive list shows the
// drive's own, so that the two compare like with like: first-generation Torrand drives
// of variants 1 and 2 show the last three hexadecimal digits of their 8-character
// revision in decimal, a SAS bridge its three INQUIRY characters joined with dots.
// Unchanged for every other drive and kind, and for a revision of another shape.
std::string revisionAsShown(const DriveRecord& drive, int updateKind, const std::string& revision);

// The libcurl proxy string from UseProxy, ProxyType, ProxyAddr and ProxyPort of the
// environment ("TRUE" exactly and all three set), else empty. Tunnel 0.
LibNetProxy proxyFromEnvironment();

// The update server's latest release for state's target (Normal mode): its firmware
// information answer for the configuration, the drive's version, model and serial
// number. 0 or the update service's status.
int queryLatestFirmware(const UpdateState& state, const DriveRecord& drive, const LibNetProxy& proxy,
                        FirmwareQuery* q, LogCallback log);

// The status line text of a failed (or successful) download or read, by tools mode.
std::string resultText(int mode, int status);

// Asks q; a No is recorded in the state's report (reason NotNeeded or Declined).
bool askUser(UpdateState& state, UpdateUi& ui, const Asked& q);
// Shows n and records its reason in the state's report.
void tellUser(UpdateState& state, UpdateUi& ui, Notice n, UpdateReason reason);

// The fewest bytes an image may have: one 512-byte block of DOWNLOAD MICROCODE (ACS-3
// 7.7). An empty image would be "sent" as zero blocks and change nothing.
constexpr int kMinImageLength = 512;

// --- Steps ---

enum class Next {
    Quiet,         // ended without a message (cancelled dialog); enable the buttons
    Stop,          // ended after a box, or with the status line in text; enable the buttons
    Finish,        // finishUpdate(status)
    DownloadDone,  // afterDownload(status): the image was read here (Package, Raw) or not
    StartDownload, // start the download worker (Normal, Test)
    BootMedia,     // build the boot media from the downloaded files
    Install,       // start the install worker
};

struct Outcome {
    Outcome(Next n, int s = 0, std::string t = {}) : next(n), status(s), text(std::move(t)) {}
    Next next;
    int status;
    std::string text;  // Stop after a failed download or read: the status line
};

// The preparation on the GUI thread: network, primary drive, tool version, target, the
// image's source by tools mode, the warning, and for Package and Raw the read itself.
// state.updateKind is set by the caller (1 firmware, 3 BIOS).
Outcome prepareUpdate(UpdateState& state, const DriveRecord& drive, int mode, int netStatus, UpdateUi& ui,
                      LogCallback log);

// What follows a finished download or read. A failure frees the image, forgets the boot
// media, logs the "Download error" line and gives Stop with the resultText to show.
// An image shorter than kMinImageLength, or than the family's smallest image, is refused
// (Stop, reason ImageRefused, STATUS_FIRMWARE_INVALID, a text that says why) before
// anything reaches the drive or a medium; a raw file is refused so before the warning. Otherwise the revision is read,
// confirmed outside Normal mode and the image checked: Install, Finish (a refusal) or
// BootMedia.
Outcome afterDownload(UpdateState& state, const DriveRecord& drive, int mode, int status, UpdateUi& ui,
                      LogCallback log);

// The revision of the image for the vendor item's component (empty when the drive has
// none), into state.fileRevision.
void readFileRevision(UpdateState& state, const DriveRecord& drive, LogCallback log);

// Pads and checks a firmware image for the drive's family (BIOS kinds pass unchanged).
// 0 to go on; otherwise the status to finish with (28 for a declined settle update).
int checkImageBeforeInstall(UpdateState& state, const DriveRecord& drive, UpdateUi& ui, LogCallback log);

// The status line after an install (or a cancelled or refused one); frees the image,
// forgets the boot media request and completes state.report. Where the drive runs the
// new firmware at once, it is read again and compared. A QX2 drive that reported an
// error counts as updated only when it now reports the image's revision and that
// differs from state.revisionBefore.
std::string finishUpdate(UpdateState& state, const DriveRecord& drive, int status, LogCallback log);

// --- Worker bodies ---

constexpr const char* kBootIsoPath = "/bootmedia/Core.iso";
constexpr const char* kBootUpdaterPath = "/bootmedia/flarn";

struct DownloadJob {
    char name[256] = {};
    char folder[256] = {};
    uint8_t** image = nullptr;
    int* imageLength = nullptr;
    LogCallback log = nullptr;
    bool enabled = false;  // the network started; cleared by the run
    std::atomic<int> stage{0};  // 0 idle, 1 image, 2 and 3 the boot media files
    char bootPath[2][768] = {};
    uint8_t** bootData[2] = {nullptr, nullptr};
    int* bootLength[2] = {nullptr, nullptr};

    // Hands the job the image and, with boot media, the two files.
    void arm(UpdateState& state, bool networkStarted, LogCallback logTo);
    bool bootFilesConfigured() const;
    // The overall percentage of a transfer's percentage in the current stage.
    float overall(float percent) const;
};

// The download: image, then the boot media files when configured. 0 or the failing
// result; kDownloadNoNetwork when the network did not start. progress receives the
// overall percentage (DownloadJob::overall); one download runs at a time.
int runDownload(DownloadJob& job, ProgressCallback progress);

struct InstallJob {
    char devicePath[32] = {};
    int updateKind = KIND_NONE;
    const uint8_t* image = nullptr;
    int imageLength = 0;
    // arm takes the image out of the state: it belongs to the install until the run
    // ends, so nothing done to the state (a new download, a freed state) frees it.
    std::shared_ptr<uint8_t> imageOwner;
    VendorData vendorData = {};
    LogCallback log = nullptr;
    bool armed = false;
    void (*sleepOneSecond)() = nullptr;  // the settle wait; null: a real second

    void arm(UpdateState& state, const DriveRecord& drive, LogCallback logTo);
};

// The install: the writer of the update kind, then for kind 2 the settle reports
// (121 values, 0 to 100, one a second) whatever the result. kInstallNotArmed unarmed.
int runInstall(InstallJob& job, ProgressCallback progress);

}  // namespace kops
