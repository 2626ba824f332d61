// Terminal questions, the progress bar, the log on stderr and result helpers.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "cli/cli.h"
#include "ssdcore/SSDUtil.h"

namespace kcli {

namespace {
// At -1 even level 0 messages are dropped, because logToStderr prints a message only when its
// level is not above this.
int logLevel = -1;
bool barShown = false;
std::string barLabel;
int lastPercent = -1;
}  // namespace

Result usage(const std::string& message) { return failure(EXIT_USAGE, Result::kNoStatus, message); }

Result failure(int exit, int status, const std::string& message) {
    Result r;
    r.exit = exit;
    r.status = status;
    r.message = message;
    return r;
}

const char* statusText(int status) { return SSDUtil::getStatusString(status); }

void setLogVerbosity(int level) { logLevel = level; }

void logToStderr(int level, const char* format, ...) {
    if (!format || level > logLevel) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

bool onTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

// --yes wins before the terminal is looked at, so a scripted run does not block here. Without a
// terminal the answer is no, and so are end of input and an empty line; only a leading y or Y
// counts as consent.
bool confirm(const Options& opt, const std::string& text, const std::string& informative) {
    if (opt.yes) return true;
    if (!onTerminal()) {
        std::fprintf(stderr, "kestrum-cli: %s\nkestrum-cli: not on a terminal: give --yes to confirm\n", text.c_str());
        return false;
    }
    std::fprintf(stderr, "%s\n%s [y/N] ", text.c_str(), informative.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

namespace {
constexpr int kHeldSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
}

// Ignores the four signals for the life of the object. The earlier actions go into saved_, index
// for index, so the destructor restores what was in force before.
HoldSignals::HoldSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < 4; ++i) sigaction(kHeldSignals[i], &ignore, &saved_[i]);
}

HoldSignals::~HoldSignals() {
    for (int i = 0; i < 4; ++i) sigaction(kHeldSignals[i], &saved_[i], nullptr);
}

void progressBegin(const std::string& label) {
    barLabel = label;
    lastPercent = -1;
    barShown = isatty(STDERR_FILENO);
    if (barShown) progressReport(0);
}

void progressReport(float percent) {
    if (!barShown) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const int p = static_cast<int>(percent);
    // Redraws only when the whole percentage changes. progressBegin sets lastPercent to -1, which
    // no clamped value equals, so its first report of 0 is drawn.
    if (p == lastPercent) return;
    lastPercent = p;
    // Whole cells of a 30-cell bar: 50 percent gives 15 and 99 gives 2970 / 100 = 29, so the bar
    // is full only at 100.
    const int filled = p * 30 / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", barLabel.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(30 - filled), ' ').c_str(), p);
    std::fflush(stderr);
}

void progressEnd() {
    if (barShown) std::fputc('\n', stderr);
    barShown = false;
}

}  // namespace kcli
