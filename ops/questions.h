// The questions and notices the use cases put to the user, by identifier. A front end
// is asked an identifier and decides from it (the command line maps each to an option
// or an exit code); the texts a box shows are looked up from the identifier in one
// table, never matched back.
#pragma once

#include <string>

namespace kops {

// Yes/No questions (No is the default and a refusal), and the boot media options.
enum class Question : int {
    UpdateNotNeeded,        // the offered version is the drive's
    Downgrade,              // the offered version is older
    Change,                 // the two versions cannot be ordered
    PrimaryDriveWarning,    // the system drives could not be told: is this one of them?
    DestructiveUpdate,      // the update destroys the drive's data
    FirmwareUpdateWarning,  // back up before a firmware update
    BiosUpdateWarning,      // back up before a BIOS update
    EraseNotPrimary,        // erase: the system drives could not be told (first confirmation)
    EraseDestroyData,       // erase: every byte goes (second confirmation)
    BootMedia,              // the boot media options of a system drive (a dialog, not Yes/No)
    OlderContent,           // the server's signed content is older than it sent before (note: why)
};

// Boxes with only an OK button.
enum class Notice : int {
    NoNetwork,          // the network client did not start
    UpdatesDisabled,    // this tool is older than the server's minimum
    PrimaryDrive,       // a destructive update of a (possible) system drive
    ErasePrimaryDrive,  // an erase of the system drive
};

struct MessageText {
    std::string title;
    std::string text;
    std::string informative;
};

// A question as put: the identifier and, for the version questions, both versions
// (shown trimmed).
struct Asked {
    Question id;
    std::string current;
    std::string offered;
    std::string note = {};  // a warning put before the informative text (unsigned content)
};

MessageText questionText(const Asked& q);
inline MessageText questionText(Question id) { return questionText(Asked{id, {}, {}}); }
MessageText noticeText(Notice id);

// Stable names for logs and machine-readable output ("downgrade", "destructive-update").
const char* questionName(Question id);
const char* noticeName(Notice id);

}  // namespace kops
