// Audit records of operations that change a drive, for the system journal: one
// entry when an operation starts and one with its result, with structured fields
// an administrator can select on (journalctl KESTRUM_DEVICE=/dev/sdb). Where no
// journal runs, the same record goes to syslog as one line of key=value pairs.
#pragma once

#include <string>

namespace kops {

struct JournalRecord {
    std::string operation;  // "firmware", "bios", "sas-bridge", "erase", "trim", "supercap", "boot-media"
    bool finished = false;  // false: the start; true: the result below
    int result = 0;         // the operation's status code (0 success)
    std::string resultName; // its symbolic name, when it has one
    std::string device;     // "/dev/sdb"
    std::string serial, model;  // bytes as the drive gave them
    std::string oldVersion, newVersion;
    std::string message;    // the line a person reads
};

// Sends the record; never fails the operation (a lost record is logged by nobody).
void journalOperation(const JournalRecord& record);

}  // namespace kops
