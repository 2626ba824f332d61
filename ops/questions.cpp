// The texts of the questions and notices, one row per identifier. "{current}" and
// "{offered}" stand for the two versions of a version question.
#include "ops/questions.h"

#include <cstddef>

#include "ops/drive_record.h"

namespace kops {
namespace {

// Turns the identifier of a question or notice into its texts or its stable name, using the
// identifier's number as the index into a constant table. The rows must therefore stand in the
// order of the enumerators in ops/questions.h. The two static_asserts compare only counts, so two
// swapped rows would still compile and show the wrong text. The version marks are filled in on a
// copy, and the tables themselves stay constant.
struct Row {
    const char* name;
    const char* title;
    const char* text;
    const char* informative;
};

// A row's place is its identifier: Downgrade is 1 and reads the second row. A new question needs
// its enumerator and its row at the same position.
constexpr Row kQuestions[] = {
    {"update-not-needed", "Update Not Needed", "Your drive appears to have the latest version.",
     "Do you still want to update?"},
    {"downgrade", "Downgrade firmware", "The firmware will be downgraded from current version {current} to version {offered}",
     "Do you still want to update?"},
    {"change", "Change firmware", "The firmware will be changed from current version {current} to version {offered}",
     "Do you still want to change?"},
    {"primary-drive-warning", "Update Firmware",
     "WARNING: Please make sure this is not your primary drive before continuing.",
     "Are you sure this is NOT your primary drive?"},
    {"destructive-update", "Destructive Update", "WARNING: This will destroy all data on the drive.",
     "Are you sure you want to do this?"},
    {"firmware-update", "Firmware Update",
     "WARNING: Firmware updates may result in loss of user data and we recommend you back up your data before "
     "updating the Firmware.",
     "Are you sure you want to do this?"},
    {"bios-update", "BIOS Update",
     "WARNING: BIOS updates may result in loss of user data and we recommend you back up your data before updating "
     "the BIOS.",
     "Are you sure you want to do this?"},
    {"erase-not-primary", "Secure Erase", "WARNING: Please make sure this is not your primary drive before continuing.",
     "Are you sure this is NOT your primary drive?"},
    {"erase-destroy-data", "Secure Erase", "WARNING: This will destroy all data on the drive.",
     "Are you sure you want to do this?"},
    {"boot-media", "Create bootable media", "This is a primary drive that cannot be updated while OS is running",
     "You can create bootable media to update this drive"},
    {"older-content", "Older Content",
     "WARNING: The update server offers older content than it did before. Older content can bring back firmware "
     "that was withdrawn, or hide a newer release.",
     "Do you want to use the older content for this update?"},
};
// OlderContent is 10, so 11 rows are required. If another enumerator becomes the last one, it must
// be named here instead, or the count no longer covers it.
static_assert(sizeof kQuestions / sizeof kQuestions[0] == static_cast<std::size_t>(Question::OlderContent) + 1,
              "one row per question");

// Same rule as for the questions: NoNetwork is 0 and reads the first row, ErasePrimaryDrive is 3
// and reads the fourth.
constexpr Row kNotices[] = {
    {"no-network", "Update Firmware", "ERROR: Network support could not be initialized.",
     "Please close and restart the program to try again."},
    {"updates-disabled", "Updates Disabled", "A new version of Kestrum is required to update this device.",
     "Please download the new version of Kestrum from the KRV website and try again."},
    {"primary-drive", "Primary Drive", "ERROR: Cannot perform this operation on primary drive.",
     "Please boot from another drive and try again."},
    {"erase-primary-drive", "Secure Erase", "ERROR: Cannot perform this operation on primary drive.",
     "Please boot from another drive and try again."},
};
static_assert(sizeof kNotices / sizeof kNotices[0] == static_cast<std::size_t>(Notice::ErasePrimaryDrive) + 1,
              "one row per notice");

// Replaces the first mark at or after *from; *from moves past the inserted text, so a
// version that looks like a mark is never replaced itself.
void replace(std::string& s, std::size_t* from, const std::string& mark, const std::string& with) {
    // Returns the position of the mark in the whole string, not relative to *from.
    const std::size_t at = s.find(mark, *from);
    // Texts without marks pass through here unchanged, and *from stays where it was for the next
    // mark.
    if (at == std::string::npos) return;
    s.replace(at, mark.size(), with);
    *from = at + with.size();
}

}  // namespace

// Copies the row into strings of its own before filling in the versions. Only the text has marks
// replaced; the title, the informative text and the note are shown as they are.
MessageText questionText(const Asked& q) {
    const Row& row = kQuestions[static_cast<std::size_t>(q.id)];
    MessageText m{row.title, row.text, row.informative};
    // Both calls share this position, so a row must have {current} ahead of {offered}; in the
    // other order the second search would start past its mark and leave it in the text. If the
    // current version were itself "{offered}", the second call would skip it and fill in the real
    // mark.
    std::size_t from = 0;
    replace(m.text, &from, "{current}", trimmed(q.current));
    replace(m.text, &from, "{offered}", trimmed(q.offered));
    // The note gets its own line ahead of the row's question, so the box still ends with what the
    // user is to answer.
    if (!q.note.empty()) m.informative = q.note + "\n" + m.informative;
    return m;
}

MessageText noticeText(Notice id) {
    const Row& row = kNotices[static_cast<std::size_t>(id)];
    return {row.title, row.text, row.informative};
}

// Points at a string literal of the table, so the name stays valid for the whole run and the
// caller must not free it.
const char* questionName(Question id) { return kQuestions[static_cast<std::size_t>(id)].name; }
const char* noticeName(Notice id) { return kNotices[static_cast<std::size_t>(id)].name; }

}  // namespace kops
