// Terminal questions, the progress bar, the log on stderr and result helpers.
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>

#include "cli/cli.h"
#include "cli/terminal_text.h"
#include "common/versions.h"
#include "libnet/LibNet.h"
#include "ssdcore/SSDUtil.h"

namespace kcli {

namespace {
// Messages with a level above this one are dropped, so nothing of level 0 or higher is printed
// until setLogVerbosity raises it.
int logLevel = -1;
// True from progressBegin on a terminal until progressEnd. progressReport returns at once while it
// is false, so callers may report progress without checking for a terminal themselves.
bool barShown = false;
std::string barLabel;
// The last whole percent drawn. progressBegin sets it back to -1, which no clamped percentage
// equals, so a new bar gets drawn at 0%.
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

namespace {
// Where the host of a proxy URL starts (after its scheme and credentials) and ends.
struct Authority {
    std::size_t scheme = std::string::npos;  // length of "scheme", npos without one
    std::size_t credentials = std::string::npos;  // offset of the '@', npos without
    std::size_t begin = 0, end = 0;  // user info, host and port
};

Authority authorityOf(const std::string& url) {
    Authority a;
    if (const std::size_t sep = url.find("://"); sep != std::string::npos) {
        a.scheme = sep;
        a.begin = sep + 3;
    }
    // The last '@': a password with a '/' or '@' in it is still a password.
    if (const std::size_t at = url.rfind('@'); at != std::string::npos && at >= a.begin) a.credentials = at;
    // The search for the closing '/' starts behind the '@', so a slash within a password does not
    // cut the host off.
    a.end = url.find('/', a.credentials == std::string::npos ? a.begin : a.credentials + 1);
    if (a.end == std::string::npos) a.end = url.size();
    return a;
}
}  // namespace

namespace {
// Why "host[:port]" (an IPv6 address in brackets) is not one, or "".
std::string hostPortProblem(std::string host) {
    std::string port;
    bool hasPort = false;
    if (!host.empty() && host[0] == '[') {
        // The brackets keep the colons of the address apart from the one before the port:
        // "[::1]:8080" gives host "::1" and port "8080".
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return "the IPv6 address has no closing ']'";
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return "the host is followed by something other than :PORT";
            hasPort = true;
            port = host.substr(close + 2);
        }
        // "[]" leaves an empty host here, which the check below reports.
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        // A trailing colon, as in "host:", sets hasPort with an empty port, so it is refused below
        // instead of passing as a host without one.
        hasPort = true;
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) return "it names no host";
    for (const char c : host)
        if (c == ' ' || c == '@' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F)
            return "the host contains a character no host name has";
    if (hasPort) {
        // At most five characters, all digits: strtol cannot overflow on them and meets no sign or
        // space. Values such as 0 or 70000 still get through to the range check.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return "the port is not a number";
        const long n = std::strtol(port.c_str(), nullptr, 10);
        if (n < 1 || n > 65535) return "the port is not between 1 and 65535";
    }
    return {};
}

bool schemeIn(const std::string& scheme, std::initializer_list<const char*> known) {
    for (const char* k : known)
        if (strcasecmp(scheme.c_str(), k) == 0) return true;
    return false;
}
}  // namespace

std::string proxyUrlProblem(const std::string& url) {
    if (url.empty()) return "it is empty";
    const Authority a = authorityOf(url);
    if (a.scheme != std::string::npos &&
        !schemeIn(url.substr(0, a.scheme), {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}))
        return "the scheme must be http, https, socks4, socks4a, socks5 or socks5h";
    if (a.end != url.size() && url.substr(a.end) != "/") return "a proxy URL has no path";
    // Skips the credentials, so a colon in the password is not taken for the one before the port.
    const std::size_t host = a.credentials == std::string::npos ? a.begin : a.credentials + 1;
    return hostPortProblem(url.substr(host, a.end - host));
}

std::string serverHostProblem(const std::string& text) {
    const Authority a = authorityOf(text);
    if (a.scheme != std::string::npos && !schemeIn(text.substr(0, a.scheme), {"http", "https"}))
        return "the scheme must be http or https";
    // authorityOf looks for the '@' through the whole text after the scheme, so one in the path is
    // refused here too.
    if (a.credentials != std::string::npos) return "an update server is named without a user or password";
    // Scans the whole text, path included, because hostPortProblem sees only the part before the
    // first '/'.
    for (const char c : text)
        if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F)
            return "it contains a space or a control character";
    return hostPortProblem(text.substr(a.begin, a.end - a.begin));
}

std::string withoutProxyCredentials(const std::string& text) {
    const Authority a = authorityOf(text);
    if (a.credentials == std::string::npos) return text;
    return text.substr(0, a.begin) + "***" + text.substr(a.credentials);
}

// The options are set whatever LibNet_init returned; its status is kept and handed to the caller,
// who has to check it.
int startNetwork(const Options& opt) {
    const int netStatus = LibNet_init(logToStderr);
    // Static, so the characters passed to LibNet_setOption stay in place for the rest of the run.
    static const std::string agent = std::string("kestrum-cli/") + kver::kToolVersion + "." + kver::kToolBuild +
                                     " ssdcore/" + kver::kCoreVersion + "." + kver::kCoreBuild;
    LibNet_setOption(logToStderr, UserAgentPrefix, agent.c_str());
    applyProxyOptions(opt);
    if (opt.has("server") && !opt.value("server").empty())
        LibNet_setOption(logToStderr, ServerHost, opt.value("server").c_str());
    return netStatus;
}

void applyProxyOptions(const Options& opt) {
    // The variable is removed only when the command line makes a choice; otherwise the environment
    // is left as it was.
    if (opt.noProxy || !opt.proxy.empty()) unsetenv("UseProxy");
    LibNet_setOption(logToStderr, UseEnvironmentProxy, opt.noProxy || !opt.proxy.empty() ? 0 : 1);
    // --no-proxy wins when both options are set: the proxy URL is then not passed on.
    LibNet_setOption(logToStderr, FallbackProxy, opt.noProxy || opt.proxy.empty() ? nullptr : opt.proxy.c_str());
}

void setLogVerbosity(int level) { logLevel = level; }

void logToStderr(int level, const char* format, ...) {
    // The level is tested before any formatting, so messages that are not wanted cost next to
    // nothing.
    if (!format || level > logLevel) return;
    va_list ap, again;
    va_start(ap, format);
    // The first vsnprintf, which only measures the text, uses up ap; the second pass needs its own
    // copy of the arguments.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with the same
    // null.
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    std::fputs(shown(line).c_str(), stderr);
}

// The answer is read from stdin and the question is written to stderr, so redirecting stdout does
// not stop a question from being asked.
bool onTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

bool confirm(const Options& opt, const std::string& text, const std::string& informative) {
    if (opt.yes) return true;
    if (!onTerminal()) {
        std::fprintf(stderr, "kestrum-cli: %s\nkestrum-cli: not on a terminal: give --yes to confirm\n", shown(text).c_str());
        return false;
    }
    std::fprintf(stderr, "%s\n%s [y/N] ", shown(text).c_str(), shown(informative).c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input counts as No, and so does an empty line or an answer that does not start with y
    // or Y.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

bool confirmDataLoss(const Options& opt, const std::string& text, const std::string& informative, bool* missing) {
    *missing = false;
    if (opt.yes && opt.destroyData) {
        // The warning is printed even though no question follows, so the output still tells which
        // data was given up.
        std::fprintf(stderr, "kestrum-cli: %s\n", shown(text).c_str());
        return true;
    }
    if (!onTerminal()) {
        std::fprintf(stderr, "kestrum-cli: %s\n", shown(text).c_str());
        *missing = true;
        return false;
    }
    std::fprintf(stderr, "%s\n%s [y/N] ", shown(text).c_str(), shown(informative).c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input on the terminal is a refusal, but *missing stays false: the question was asked,
    // so the caller reports it as declined and not as missing consent.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

namespace {
// The position in this array is also the position in saved_. The constructor and the destructor
// both count to 4, so a signal added here needs all of these sizes changed.
constexpr int kHeldSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
}

HoldSignals::HoldSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < 4; ++i) sigaction(kHeldSignals[i], &ignore, &saved_[i]);
}

HoldSignals::~HoldSignals() {
    // Puts back the actions found by the constructor, not the defaults, so a handler installed
    // earlier works again.
    for (int i = 0; i < 4; ++i) sigaction(kHeldSignals[i], &saved_[i], nullptr);
}

void progressBegin(const std::string& label) {
    barLabel = shown(label);
    lastPercent = -1;
    barShown = isatty(STDERR_FILENO);
    if (barShown) progressReport(0);
}

void progressReport(float percent) {
    if (!barShown) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const int p = static_cast<int>(percent);
    // A redraw happens only when the whole percent changes, however often the callback runs.
    if (p == lastPercent) return;
    lastPercent = p;
    // Rounds down to 30 cells: 50% fills 15, 99% fills 29, and only 100% fills the bar.
    const int filled = p * 30 / 100;
    // The carriage return goes back to the start of the line, and the padded cells and number keep
    // its length constant, so each drawing covers the last one.
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", barLabel.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(30 - filled), ' ').c_str(), p);
    std::fflush(stderr);
}

void progressEnd() {
    // Without the newline the next message would continue on the bar's line. A second call prints
    // nothing, as barShown is false by then.
    if (barShown) std::fputc('\n', stderr);
    barShown = false;
}

}  // namespace kcli
