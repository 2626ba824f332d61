// Boot media for the drive that runs the system, which is not updated in place: when
// they are offered, which stick may take them, and the request built from the update's
// download (the image as the package "FW.pkg" named after the update target, the live
// system and the updater, each in a private directory, and the drive's serial for the
// updater's start line). prepareBootMedia and finishBootMedia run on the caller's (GUI)
// thread, runBootMedia on a worker thread or inline.
#pragma once

#include <string>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaFiles.h"
#include "common/log_callback.h"
#include "ops/drive_lock.h"
#include "ops/drive_record.h"
#include "ops/update_flow.h"

namespace kops {

enum class BootMediaOffer {
    Offered,
    NotSystemDrive,  // the drive is updated in place
    UpdatesInPlace,  // its controller takes new firmware while the system runs
};

// For a firmware update of the drive; a BIOS update of a system drive always gets them.
BootMediaOffer bootMediaOffer(const DriveRecord& drive, int updateKind = KIND_FIRMWARE);

// Whether target is the mount point of a removable FAT stick of at least 256 MiB: only
// such a stick is made bootable, never another disk's volume.
bool isBootStick(const std::string& target);

// Owns its private directory: removed by finishBootMedia, and in any case when the job
// ends, whichever way the caller leaves.
struct BootMediaJob {
    BootMediaJob() = default;
    BootMediaJob(const BootMediaJob&) = delete;
    BootMediaJob& operator=(const BootMediaJob&) = delete;
    ~BootMediaJob() { bootmedia::removeBootMediaFiles(&files); }
    ::BootMediaRequest request{};     // what the builder gets, by copy
    bootmedia::BootMediaFiles files;  // its private directory
    DriveLock stick;                  // a stick's disk, held from prepareBootMedia to the job's end
    std::string refusal;              // set when prepareBootMedia found the stick held by another operation
};

// Takes the lock of the disk that holds the volume mounted at mountPoint, keyed as the
// Linux machine keys that disk, so that a firmware update or an erase of the stick
// waits for the write as a second writer does. False with *refusal set when another
// operation holds it (or no lock can be made); true without a lock when nothing is
// mounted there (the build then fails on its own, with nothing to hold).
bool lockBootStick(DriveLock& lock, const std::string& mountPoint, std::string* refusal);

// Locks the stick (a USB medium), writes the three files from the operation's image and
// boot files, then forgets the boot media request and frees the image whatever the
// outcome; fills the request with the medium, the three paths and the drive's serial
// number. False (nothing left behind) when the stick is held by another operation
// (job->refusal says so; nothing is written), or a file is missing or could not be
// written.
bool prepareBootMedia(UpdateState& state, const DriveRecord& drive, BootMediaJob* job, LogCallback log);

// Progress of a running build, on the thread that runs it.
class BootMediaUi {
public:
    virtual ~BootMediaUi();
    virtual void progress(float percent) = 0;  // 30, 60, 100
};

// Builds the medium of the request; true when it was written.
bool runBootMedia(const BootMediaJob& job, BootMediaUi& ui, LogCallback log);

// Removes the job's files, lets the stick go and gives the status line: the refusal of
// a held stick, or the build's outcome; a failed build logs "Boot media creation
// failure. Error: %d" and the device info line.
std::string finishBootMedia(BootMediaJob& job, bool built, const DriveRecord& drive, LogCallback log);

constexpr const char* kBootMediaRunning = "Creating boot media...";

}  // namespace kops
