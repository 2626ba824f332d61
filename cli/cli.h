// Shared pieces of kestrum-cli: the parsed command line, the result every command
// returns, the exit codes, questions on the terminal, the progress bar and the log
// callback. The exit codes and JSON fields are documented in kestrum-cli.8.
#pragma once

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_bytes.h"
#include "common/log_callback.h"
#include "ops/drive_record.h"
#include "ops/health.h"
#include "ops/mounted_volumes.h"

namespace kcli {

using kops::DriveRecord;
using kops::trimmed;

// Exit codes (stable: scripts rely on them).
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_USAGE = 2,      // bad command line
    EXIT_NOT_FOUND = 3,  // no such drive
    EXIT_REFUSED = 4,    // system drive, declined, not supported, no administrator rights
    EXIT_DRIVE = 5,      // the drive failed the operation
    EXIT_SOURCE = 6,     // the update server, a package or a file failed
    EXIT_NO_CONSENT = 7, // data would be lost and --destroy-data was not given (nothing sent)
    EXIT_NOT_EVERY_DRIVE = 9,    // --all: at least one drive did not succeed (each drive's exitCode says)
    EXIT_UPDATE_AVAILABLE = 10,  // update --check: an update can be installed
};

// The exit status of health and smart: a bit mask in smartctl's manner.
enum HealthExitBit : int {
    HEALTH_USAGE = 1,        // the command line did not parse
    HEALTH_OPEN = 2,         // the drive could not be had (no such drive, not usable, no rights)
    HEALTH_COMMAND = 4,      // a SMART command to the drive failed
    HEALTH_FAILING = 8,      // the verdict is failing
    HEALTH_PREFAIL_NOW = 16, // a pre-failure attribute is at or below its threshold now
    HEALTH_PAST = 32,        // an attribute has been at or below its threshold (a usage one, or in the past)
};

struct Options {
    std::string command;
    std::vector<std::string> args;            // positional arguments after the command
    std::map<std::string, std::string> values;  // --name VALUE options
    bool json = false;
    bool yes = false;
    bool allowDowngrade = false;
    bool allowOlderContent = false;  // the server's signed content older than it sent before
    bool force = false;
    bool all = false;
    bool check = false;        // update --check: report, change nothing
    bool dryRun = false;       // run every check, send nothing that changes the drive
    bool destroyData = false;  // consent to the loss of the drive's data without a terminal
    bool quiet = false;  // -q: only errors are printed (the JSON document still is)
    int verbosity = -1;  // highest log level printed on stderr; -1 none
    std::string proxy;     // --proxy URL: every transfer through it, the environment ignored
    bool noProxy = false;  // --no-proxy: every transfer direct, the environment ignored
    std::vector<std::string> argv;  // as given, for the JSON document's kestrum block

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

struct Result {
    int exit = EXIT_OK;
    int status = 0;           // drive-core (or update-service) status; kNoStatus when none applies
    std::string message;      // what the GUI would show in its status line or box
    std::string text;         // the command's human-readable output (stdout, without --json)
    nlohmann::json data = nlohmann::json::object();  // command-specific fields
    std::string statusTextOverride;  // the update service's text for its own result codes
    int healthBits = 0;       // health and smart: the verdict's bits of the exit mask

    static constexpr int kNoStatus = -1000;
};

Result usage(const std::string& message);
Result failure(int exit, int status, const std::string& message);
// The exit code of a drive-core status: 0, refused for "not supported", else drive.
int exitForStatus(int status);

// The text of a drive-core status, or null when it has none.
const char* statusText(int status);

// Why URL is not a proxy --proxy takes ("" when it is): [scheme://][user[:password]@]host[:port][/]
// with scheme http, https, socks4, socks4a, socks5 or socks5h. The reason never repeats
// the URL, which may carry a password.
std::string proxyUrlProblem(const std::string& url);
// Why text is not an update server --server takes ("" when it is):
// [http://|https://]HOST[:PORT][/PATH].
std::string serverHostProblem(const std::string& text);
// text with the user name and password of a URL in it replaced by "***".
std::string withoutProxyCredentials(const std::string& text);
// The network client's proxy from the command line, after LibNet_init: --no-proxy
// direct, --proxy URL that proxy (both drop the proxy dialog's UseProxy variable from
// the environment), else the proxy dialog's variables and then http_proxy,
// https_proxy, all_proxy and no_proxy as libcurl reads them.
void applyProxyOptions(const Options& opt);
// LibNet_init with the program's user agent, the proxy options and --server; its status.
int startNetwork(const Options& opt);

// The LogCallback that prints on stderr up to Options::verbosity.
void setLogVerbosity(int level);
void logToStderr(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A yes/no question: asked on the terminal (stdin and stderr) when there is one, else
// answered by --yes. title and informative text as the GUI's boxes have them.
bool confirm(const Options& opt, const std::string& text, const std::string& informative);
bool onTerminal();
// Consent to losing a drive's data: --destroy-data with --yes, or a Yes on the terminal
// to the question (asked there even under --yes). Without a terminal and without
// --destroy-data it is refused and *missing is set: the caller exits EXIT_NO_CONSENT.
bool confirmDataLoss(const Options& opt, const std::string& text, const std::string& informative, bool* missing);

// The progress bar on stderr (only when stderr is a terminal). The callback has the
// drive core's shape; progressEnd finishes the line.
void progressBegin(const std::string& label);
void progressReport(float percent);
void progressEnd();

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT are ignored: an erase or a
// firmware download to the drive is not left half-done by a keystroke.
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

private:
    struct sigaction saved_[4];
};

// The drive named on the command line, with its record. Fills result and returns false
// when it is not one of the platform's drives or not usable for the command.
bool findDrive(const Options& opt, DriveRecord* drive, Result* result, bool needSupported = true);

// The health object (its verdict and the attributes that decide it), its text, and its
// bits of the exit mask.
nlohmann::json healthJson(const kops::HealthRecord& h, const kops::SmartRecord& smart);
std::string healthText(const kops::HealthRecord& h, const kops::SmartRecord& smart);
int healthBits(const kops::HealthRecord& h);
// SMART with every threshold read and its verdict; false with *status when a read failed.
bool readHealth(const DriveRecord& d, kops::SmartRecord* smart, kops::HealthRecord* health, int* status);
// health and smart of the drive named on the command line: finds it, reads its verdict and
// fills result with its device, model, serial, health object and exit bits. False with
// result set to the failure when the drive is not found or its SMART could not be read.
bool namedDriveHealth(const Options& opt, DriveRecord* d, kops::SmartRecord* smart, kops::HealthRecord* health,
                      Result* result);

// JSON form of a drive record (the fields of `list`).
nlohmann::json driveJson(const DriveRecord& d);
// The file systems mounted from a drive: [{"volume", "mountPoint"}], their bytes kept.
nlohmann::json mountsJson(const std::vector<kops::MountedFileSystem>& mounts);
// The same as a sentence, and the data-loss warning that names the drive and them.
std::string mountsText(const std::vector<kops::MountedFileSystem>& mounts);
std::string dataLossWarning(const DriveRecord& d, const std::vector<kops::MountedFileSystem>& mounts);

// Commands.
Result cmdList(const Options& opt);
Result cmdInfo(const Options& opt);
Result cmdIdentify(const Options& opt);
Result cmdSmart(const Options& opt);
Result cmdHealth(const Options& opt);
Result cmdSupercap(const Options& opt);
Result cmdTrim(const Options& opt);
Result cmdErase(const Options& opt);
Result cmdUpdate(const Options& opt);
Result cmdBridgeUpdate(const Options& opt);
Result cmdBootMedia(const Options& opt);
Result cmdMetrics(const Options& opt);
// The boot media's updater: -fwupd -pkg FILE -serial SERIAL.
Result cmdFlarn(const Options& opt, const std::string& package, const std::string& serial);

}  // namespace kcli
