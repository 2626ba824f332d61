// Audit records of operations that change a drive, for the system journal: one
// entry when an operation starts and one with its result, with structured fields
// an administrator can select on (journalctl KESTRUM_DEVICE=/dev/sdb). Where no
// journal runs, the same record goes to syslog as one line of key=value pairs.
// The use cases send them (the GUI and the command line alike): a start once the
// drive's lock is held and just before the first command that changes the drive,
// so a refusal or a declined question writes nothing.
#pragma once

#include <string>

namespace kops {

struct DriveRecord;
struct UpdateReport;
struct UpdateState;

struct JournalRecord {
    std::string operation;  // "firmware", "bios", "sas-bridge", "erase", "trim", "supercap", "boot-media"
    bool finished = false;  // false: the start; true: the result below
    int result = 0;         // the operation's status code (0 success)
    std::string resultName; // its symbolic name, when it has one
    std::string outcome;    // "success", "failure" or "stopped": the verdict, which a status alone
                            // cannot give (an update the drive took but does not run failed)
    std::string device;     // "/dev/sdb"
    std::string serial, model;  // bytes as the drive gave them
    std::string oldVersion, newVersion;
    std::string source;     // updates: "server", "folder", "package", "raw"
    std::string medium, target;  // boot media: "iso" or "usb", and the path
    std::string message;    // the line a person reads
};

// Sends the record; never fails the operation (a lost record is logged by nobody).
void journalOperation(const JournalRecord& record);

// A record of operation on the drive at path: the device, and the serial number and
// model of drive (when given) with the blanks at their ends cut, the bytes otherwise
// as the drive gave them.
JournalRecord operationRecord(const char* operation, const std::string& path, const DriveRecord* drive);

// The start, and the result of the same record with the operation's status; the
// outcome is success for status 0 unless given.
void journalStart(JournalRecord record, const std::string& message);
void journalResult(JournalRecord record, int status, const std::string& message, const char* outcome = nullptr);

// The update flow's records (firmware, bridge BIOS, SAS bridge firmware, boot media):
// the start from the flow's state as it is when the install or the build begins, kept
// for the result, which comes from the flow's report and is sent once.
JournalRecord journalUpdateStart(const UpdateState& state, const DriveRecord& drive, int mode, bool bootMedia);
void journalUpdateResult(JournalRecord* started, const UpdateReport& report);

}  // namespace kops
