// Journal and syslog records of drive-changing operations (see journal.h).
#include "ops/journal.h"

#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kops {
namespace {

// Drive strings are bytes: the journal keeps them as they are (binary fields are
// part of its protocol), syslog gets them with anything unprintable escaped.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

}  // namespace

void journalOperation(const JournalRecord& r) {
    const bool failed = r.finished && r.result != 0;
    const int priority = failed ? LOG_ERR : LOG_INFO;
    std::vector<std::pair<const char*, std::string>> fields = {
        {"KESTRUM_OPERATION", r.operation},
        {"KESTRUM_PHASE", r.finished ? "result" : "start"},
        {"KESTRUM_DEVICE", r.device},
        {"KESTRUM_SERIAL", r.serial},
        {"KESTRUM_MODEL", r.model},
        {"KESTRUM_OLD_VERSION", r.oldVersion},
        {"KESTRUM_NEW_VERSION", r.newVersion},
    };
    if (r.finished) {
        fields.emplace_back("KESTRUM_RESULT", std::to_string(r.result));
        if (!r.resultName.empty()) fields.emplace_back("KESTRUM_RESULT_NAME", r.resultName);
    }

    std::vector<std::string> items;
    items.push_back("MESSAGE=" + r.message);
    items.push_back("PRIORITY=" + std::to_string(priority));
    items.push_back("SYSLOG_IDENTIFIER=kestrum");
    for (const auto& [key, value] : fields) {
        if (!value.empty()) items.push_back(std::string(key) + "=" + value);
    }
    std::vector<iovec> iov;
    for (auto& item : items) iov.push_back({item.data(), item.size()});
    // sd_journal_sendv answers success when no journal listens, so look for it first.
    if (::access("/run/systemd/journal/socket", F_OK) == 0 &&
        sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0)
        return;

    // No journal: one syslog line that keeps every field.
    std::string line = printable(r.message);
    for (const auto& [key, value] : fields) {
        if (!value.empty()) line += std::string(" ") + key + "=\"" + printable(value) + "\"";
    }
    openlog("kestrum", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslog(priority, "%s", line.c_str());
    closelog();
}

}  // namespace kops
