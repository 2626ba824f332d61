// Secure erase of a whole drive: the confirmations before it (asked by question, the
// texts looked up from it), the erase with its volumes unmounted before and the
// partitions read again after, and the result text, power-cycle notice and failure
// lines after. confirmErase and finishErase run on the caller's (GUI) thread, runErase
// on a worker thread or inline.
#pragma once

#include <string>

#include "common/log_callback.h"
#include "ops/drive_lock.h"
#include "ops/drive_record.h"
#include "ops/mounted_volumes.h"
#include "ops/questions.h"
#include "ssdcore/VendorData.h"

namespace kops {

// The erase's questions: Question::EraseNotPrimary and Question::EraseDestroyData, and
// the notice Notice::ErasePrimaryDrive (texts from ops/questions.h).
class EraseQuestions {
public:
    virtual ~EraseQuestions();
    // Yes/No with No as the default; true only for Yes.
    virtual bool ask(Question question) = 0;
    virtual void tell(Notice notice) = 0;
};

// Progress of a running erase, on the thread that runs it.
class EraseProgress {
public:
    virtual ~EraseProgress();
    virtual void progress(float percent) = 0;
};

// systemDrive 1 is refused with the ErasePrimaryDrive notice; -1 asks EraseNotPrimary
// first; then EraseDestroyData. True to erase.
bool confirmErase(int systemDrive, EraseQuestions& ui);

// Unmounts the drive's volumes, erases the drive (progress 33.333336 and 66.66667, never
// 100) and has the system read its partitions again; unmount and refresh failures are
// only logged. The erase's status. The drive core's progress carries no context, so one
// erase runs in the process at a time. The drive's lock is held throughout; when
// another operation holds it nothing is sent: kStatusDriveBusy, *refusal its text.
// The start and the result go to the system journal, naming drive when given.
int runErase(const char* path, const VendorData& vendorData, EraseProgress& ui, LogCallback log,
             std::string* refusal = nullptr, const DriveRecord* drive = nullptr);

// What a dry run of the erase finds with nothing sent: the drive's lock, and the
// checks runErase and the drive core make before their first command that changes
// the drive (controller family, the master password setting, IDENTIFY, security
// support). A frozen drive is sent its family's un-freeze first by the real erase,
// which a dry run cannot try: it is reported as frozen.
struct EraseCheck {
    int status = 0;            // the status the erase would end with; 0: it would start
    std::string refusal;       // with kStatusDriveBusy: why
    bool frozen = false;
    bool locked = false;       // the erase may fail on a locked drive
    std::vector<MountedFileSystem> mounted;  // unmounted before the erase
};
EraseCheck checkErase(const DriveRecord& drive, LogCallback log);

constexpr const char* kEraseDryRunText = "Dry run: the secure erase passed every check; nothing was sent to the drive.";

struct EraseOutcome {
    int status = 0;
    bool powerCycle = false;  // the drive must be power-cycled to complete the erase
    std::string text;         // the result text
};

// The outcome of an erase's status for the drive; a failure logs "Secure erase failure.
// Error: %d" and the device info line.
EraseOutcome finishErase(int status, const DriveRecord& drive, LogCallback log);

// The result text of an erase status.
const char* eraseResultText(int status);

constexpr const char* kEraseRunning = "Performing Secure Erase...";
constexpr const char* kPowerCycleNotice = "Please power-cycle your drive to complete Secure Erase.";

}  // namespace kops
