// kestrum-cli: the command-line front end over the same drive core, update service and
// update flow as the GUI. Started as "flarn" (or with -fwupd) it is the boot media's
// updater. Commands, options, JSON fields and exit codes: kestrum-cli.8.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/terminal_text.h"
#include "common/settings.h"
#include "common/versions.h"
#include "ops/status_name.h"
#include "ssdcore/SSDInterface.h"
#if KESTRUM_SIMULATOR
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"
#endif

namespace kcli {

namespace {

// One row per command ties its name to the function that runs it and to the texts and option names
// the rest of the program reads. The parser checks a command line against the row, usage and help
// print from it, and the shell completion picks option words out of those same texts. Control then
// passes through the row's function, and the Result it returns goes to emit, which prints it and
// settles the exit status.
struct Command {
    const char* name;
    Result (*run)(const Options&);
    const char* synopsis;
    const char* help;
    // Matched word by word by takesValue. A trailing '?' marks an option whose value may be left
    // out: with "server? folder", a bare --server is accepted and stored with an empty value,
    // while --folder without a value is an error.
    const char* options;  // value options the command takes, space separated
    // emit then replaces the exit code by the mask, in the JSON document's exitCode as well as in
    // the process status.
    bool healthMask = false;  // the exit status is the health bit mask
    // The parser notes --all wherever it stands, even before the command, and can refuse it only
    // once the command's row is known.
    bool takesAll = false;    // --all is one of its options
};

// The order here is the order of the usage text and of the completion. The help texts are also
// input: optionWords takes options from indented lines that start with '-' and ends the option
// column at two blanks. An option line that breaks this layout drops out of the completion or gets
// a wrong value name. Rows that leave out the trailing fields have healthMask and takesAll false.
const Command kCommands[] = {
    {"list", cmdList, "list [--all]",
     "Lists the KRV drives with model, serial number, firmware revision, capacity, controller family,\n"
     "configuration identifier, bridge and whether the drive holds the running system.\n"
     "  --all    list every drive, also those of other makers\n",
     "", false, true},
    {"info", cmdInfo, "info DEVICE",
     "Shows the identity of one drive: the fields of list, TRIM support, the supercap test and the\n"
     "components of its vendor data.\n",
     ""},
    {"identify", cmdIdentify, "identify DEVICE",
     "Prints the annotated IDENTIFY DEVICE report of the drive, the same table as the Details pane.\n", ""},
    {"smart", cmdSmart, "smart DEVICE",
     "Prints the drive's SMART attributes with the names and raw formats of its controller family\n"
     "(thresholds for SandForce drives), then its health as health does. The exit status is the\n"
     "health bit mask.\n",
     "", true},
    {"health", cmdHealth, "health (DEVICE | --all)",
     "The drive's health from its SMART pages: failing when a pre-failure attribute is at or below\n"
     "its threshold, failed in the past when an attribute's worst value reached it; the attributes\n"
     "that decide it, temperature, life left and power-on hours where the drive's table has them, and\n"
     "the security state.\n"
     "  --all    every KRV drive\n"
     "Exit status, a bit mask: 1 bad command line, 2 drive not had, 4 a SMART command failed,\n"
     "8 failing, 16 a pre-failure attribute at or below its threshold now, 32 an attribute at or\n"
     "below its threshold in the past.\n",
     "", true, true},
    {"supercap", cmdSupercap, "supercap DEVICE",
     "Runs the supercapacitor test of a drive that has one (Sarvenal).\n", ""},
    {"trim", cmdTrim, "trim DEVICE [--dry-run]",
     "Sends TRIM for the free space of every mounted volume of the drive. Ctrl+C stops it.\n"
     "  --dry-run          check the drive, its lock and its mounted volumes; send nothing\n",
     ""},
    {"erase", cmdErase, "erase DEVICE [--yes --destroy-data] [--dry-run]",
     "Securely erases the whole drive (ATA security erase). Every byte on the drive is lost. The\n"
     "system drive is refused. Asks on the terminal, naming the mounted file systems; without one,\n"
     "--yes and --destroy-data are required (exit 7 without --destroy-data).\n"
     "  --destroy-data     consent to the loss of the drive's data without a terminal (with --yes)\n"
     "  --dry-run          run every check (consent, lock, security state); send nothing\n",
     ""},
    {"update", cmdUpdate,
     "update (DEVICE | --all) [--check | --dry-run] [--server [HOST] | --folder DIR | --package FILE | --raw FILE]",
     "Updates the drive's firmware, by the same steps as the Tools pane: the tool version, the\n"
     "system-drive rule, the image checks and the verification.\n"
     "  --server [HOST]    the latest firmware for the drive from the update server (the default;\n"
     "                     HOST instead of the built-in server)\n"
     "  --folder DIR       the image named after the drive's configuration from the server folder DIR\n"
     "  --package FILE     the entry named after the drive's configuration from a package file\n"
     "  --raw FILE         a raw image file\n"
     "  --allow-downgrade  go on when the image is older than the drive's firmware, or not comparable\n"
     "  --allow-older-content  use the server's signed content although it is older than content it\n"
     "                     sent before (a replayed catalog can hide a newer release); for this run only\n"
     "  --force            write the image even when the drive has that version already\n"
     "  --yes              confirm the update (required without a terminal)\n"
     "  --destroy-data     consent to a destructive update without a terminal (with --yes)\n"
     "  --check            only ask the server: current and offered version, upgrade, destructive,\n"
     "                     power cycle, boot media; nothing is fetched or sent. Exit 10 when an\n"
     "                     update can be installed, 0 when there is nothing to install\n"
     "  --dry-run          every check of the update (image fetched and checked); nothing is sent\n"
     "  --all              every KRV drive one after another (the system drive only gets its note)\n"
     "The system drive is never flashed in place.\n",
     "server? folder package raw", false, true},
    {"bridge-update", cmdBridgeUpdate,
     "bridge-update DEVICE [--server [HOST] | --folder DIR | --package FILE | --raw FILE]",
     "Updates the BIOS of the drive's PCIe-SATA bridge or the firmware of its SAS bridge, by the same\n"
     "steps as the Tools pane's BIOS update. The image is named after the bridge (\"KRVxxxx.bin\" with\n"
     "the BIOS revision, \"verin_bios.bin\", \"drelk_bios.bin\"); the sources and the options are\n"
     "those of update. The drive must be power-cycled afterwards.\n",
     "server? folder package raw"},
    {"boot-media", cmdBootMedia, "boot-media DEVICE (--iso PATH | --usb MOUNTPOINT) [--server [HOST] | --folder DIR]",
     "Builds boot media for the drive that runs the system, which is not updated in place: the live\n"
     "system and the updater from the update server with the drive's firmware, as an ISO image or on a\n"
     "mounted removable FAT stick of at least 256 MiB. Booted, the medium updates the drive.\n"
     "  --iso PATH         write an ISO image to PATH\n"
     "  --usb MOUNTPOINT   make the stick mounted at MOUNTPOINT bootable\n"
     "  --server [HOST]    the update server (HOST instead of the built-in one)\n"
     "  --folder DIR       the firmware from the server folder DIR instead of the latest release\n"
     "  --allow-downgrade, --allow-older-content, --force, --yes   as for update\n",
     "iso usb server? folder"},
    {"metrics", cmdMetrics, "metrics [--output FILE] [--server [HOST] | --no-update-check]",
     "Writes the KRV drives' health verdict, temperature, life left, power-on time and whether the\n"
     "update server offers newer firmware, in Prometheus's text format, for node_exporter's textfile\n"
     "collector. The file is replaced atomically. An update server that cannot be asked shows as\n"
     "kestrum_drive_update_check_success 0; the command still succeeds.\n"
     "  --output FILE      the file (default /var/lib/prometheus/node-exporter/kestrum.prom; - for\n"
     "                     standard output)\n"
     "  --server [HOST]    the update server asked (HOST instead of the built-in one)\n"
     "  --no-update-check  do not ask the update server\n",
     "output server? no-update-check?"},
};

// Flags that only some commands take (space-separated command names).
struct CommandFlag {
    const char* flag;
    // A pointer to the bool in Options, so that one table row both sets the flag when it is seen
    // and tests it again once the command is known.
    bool Options::*member;
    const char* commands;
};
// A flag added here needs no parser branch of its own. It should also stand in the help of each
// command named, since the completion learns of options only from the help texts.
const CommandFlag kCommandFlags[] = {
    {"--check", &Options::check, "update"},
    {"--dry-run", &Options::dryRun, "update erase trim"},
    {"--destroy-data", &Options::destroyData, "update erase"},
};

// Null when the word is none of these flags, which lets the parser go on to its next branch. The
// pointer leads into the static table and stays valid.
const CommandFlag* commandFlag(const std::string& a) {
    for (const CommandFlag& f : kCommandFlags)
        if (a == f.flag) return &f;
    return nullptr;
}

// Exact match only, with no abbreviations. Null for an empty name, for "help" and for "flarn",
// none of which has a row, so callers that can meet those must test the result.
const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The stream is the caller's choice: stdout when help was asked for, stderr when the command is
// missing, and a memory stream when usageText collects the text for the completion.
void printUsage(FILE* out) {
    std::fprintf(out, "Usage: kestrum-cli [--json] [-v] COMMAND [OPTIONS] [DEVICE]\n"
                      "DEVICE is a block device path or a link to one (/dev/disk/by-id/..., by-path).\n\nCommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
    std::fprintf(out,
                 "\nCommon options:\n"
                 "  --json             one JSON document on stdout\n"
                 "  --yes, -y          answer yes to every question (required without a terminal)\n"
                 "  --serial S, --wwn W  name the drive by serial number or WWN instead of DEVICE\n"
                 "  -v, --verbose      print the diagnostic log on stderr (repeat for more detail)\n"
                 "  -q, --quiet        print only errors\n"
                 "  --proxy URL        download through this proxy ([SCHEME://][USER:PASSWORD@]HOST[:PORT])\n"
                 "  --no-proxy         download directly, whatever the environment names\n"
                 "                     (without either: http_proxy, https_proxy, all_proxy and no_proxy)\n"
                 "  -h, --help         this text, or a command's help after the command\n"
                 "  --version          the program's version and those of its drive core and network library\n"
                 "\nSee kestrum-cli(8) for the JSON fields and exit codes.\n");
}

void printCommandHelp(const Command& c) { std::printf("Usage: kestrum-cli %s\n\n%s", c.synopsis, c.help); }

bool takesValue(const Command& c, const std::string& option) {
    // The blanks at both ends make the search match whole words only. "server" is not found in
    // "server? folder", because the '?' stands where the blank should be; asking for "server?"
    // finds it. That is how callers tell a required value from an optional one.
    const std::string list = std::string(" ") + c.options + " ";
    return list.find(" " + option + " ") != std::string::npos;
}

// Parses argv into opt. Returns false with *error set for a bad command line; *help
// is set for --help, *version for --version.
bool parse(int argc, char** argv, Options* opt, bool* help, bool* version, std::string* error) {
    // Parsing takes two passes. This first one handles the options whose form does not depend on
    // the command, wherever they stand, and collects the other words in rest. The second starts
    // once rest[0] has named the command, because only its row tells which of the remaining
    // options exist and which take a value.
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            for (++i; i < argc; ++i) rest.push_back(argv[i]);
            break;
        }
        if (a == "--json") opt->json = true;
        else if (a == "--yes") opt->yes = true;
        else if (a == "--all") opt->all = true;
        else if (a == "--allow-downgrade") opt->allowDowngrade = true;
        else if (a == "--allow-older-content") opt->allowOlderContent = true;
        else if (a == "--force") opt->force = true;
        else if (a == "--verbose") opt->verbosity = opt->verbosity < 0 ? 1 : opt->verbosity + 1;
        else if (a == "--quiet") opt->quiet = true;
        else if (const CommandFlag* f = commandFlag(a)) opt->*(f->member) = true;
        else if (a == "--help") *help = true;
        else if (a == "--version") *version = true;
        else if (a == "--no-proxy") opt->noProxy = true;
        else if (a == "--proxy" || a.rfind("--proxy=", 0) == 0) {
            // A proxy URL never starts with '-': one that does is the next option.
            const bool inlineValue = a.size() > 7;
            // "--proxy" has seven characters, so a longer word can only have come in as
            // "--proxy=..." and its value starts at index 8. Otherwise the value is the next
            // argument, which must exist and must not start with '-'.
            if (!inlineValue && (i + 1 >= argc || argv[i + 1][0] == '-')) {
                *error = "option '--proxy' needs a value (a proxy URL such as http://proxy.example:3128)";
                return false;
            }
            if (!opt->proxy.empty()) {
                *error = "option '--proxy' given twice";
                return false;
            }
            opt->proxy = inlineValue ? a.substr(8) : argv[++i];
            if (const std::string why = proxyUrlProblem(opt->proxy); !why.empty()) {
                *error = "option '--proxy' takes a proxy URL ([SCHEME://][USER:PASSWORD@]HOST[:PORT]): " + why;
                return false;
            }
        }
        else if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a[1] != '/') {
            // Short options, repeated and combined: -vvv, -yq, -qy -v.
            for (size_t k = 1; k < a.size(); ++k) {
                // A lone "-" never gets here but goes to rest as an ordinary word, which is what
                // lets "--output -" name standard output. A negative verbosity means that no -v
                // was seen yet: from there -vvv counts 1, 2, 3.
                switch (a[k]) {
                case 'v': opt->verbosity = opt->verbosity < 0 ? 1 : opt->verbosity + 1; break;
                case 'y': opt->yes = true; break;
                case 'q': opt->quiet = true; break;
                case 'h': *help = true; break;
                // The whole word is quoted only when it holds more than one letter: -x gives
                // "unknown option '-x'", while -vx gives "unknown option '-x' in '-vx'".
                default:
                    *error = "unknown option '-" + std::string(1, a[k]) + "'" + (a.size() > 2 ? " in '" + a + "'" : "");
                    return false;
                }
            }
        } else rest.push_back(a);
    }
    // Tested after the loop, so the order of the two options does not matter.
    if (opt->noProxy && !opt->proxy.empty()) {
        *error = "--proxy and --no-proxy together";
        return false;
    }
    // No command is not an error at this point: --help and --version are complete without one, and
    // run decides what to do about the rest.
    if (rest.empty()) return true;
    // The first leftover word has to be the command, so options that take a value, other than
    // --proxy, must follow it. "--folder DIR update" ends below as unknown option '--folder'.
    opt->command = rest[0];
    // "help NAME" becomes the same request as "NAME --help". It returns before the name is looked
    // up, so run has to cope with an unknown one.
    if (opt->command == "help") {
        *help = true;
        opt->command = rest.size() > 1 ? rest[1] : "";
        return true;
    }
    const Command* c = findCommand(opt->command);
    if (!c) {
        *error = (opt->command.rfind("--", 0) == 0 ? "unknown option '" : "unknown command '") + opt->command + "'";
        return false;
    }
    if (opt->all && !c->takesAll) {
        *error = "unknown option '--all' for " + opt->command;
        return false;
    }
    // The flags were set before the command was known, so they are checked against it now. "smart
    // --dry-run" fails because smart is not a word of "update erase trim".
    for (const CommandFlag& f : kCommandFlags) {
        const std::string list = std::string(" ") + f.commands + " ";
        if (opt->*(f.member) && list.find(" " + opt->command + " ") == std::string::npos) {
            *error = "unknown option '" + std::string(f.flag) + "' for " + opt->command;
            return false;
        }
    }
    // Any -v has raised the verbosity to at least 1, so a level of 0 or more together with --quiet
    // is a contradiction.
    if (opt->quiet && opt->verbosity >= 0) {
        *error = "--quiet and --verbose together";
        return false;
    }
    for (size_t i = 1; i < rest.size(); ++i) {
        std::string a = rest[i];
        if (a.rfind("--", 0) != 0 || a == "--") {
            // Reached by words the first pass let through, such as "-/x". A lone "-" is one
            // character long and stays an argument.
            if (a.size() > 1 && a[0] == '-' && a != "--") {
                *error = "unknown option '" + a + "'";
                return false;
            }
            if (a != "--") opt->args.push_back(a);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Split at the first '=', so a value may itself contain one: "--raw=a=b.bin" gives the
        // option --raw with the value "a=b.bin".
        if (size_t eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        const std::string name = a.substr(2);
        // Every command that takes DEVICE takes a serial number or WWN instead.
        const bool selector = (name == "serial" || name == "wwn") && opt->command != "list";
        // The name is looked up both plain and with '?', the two forms a row can list it in.
        // --serial and --wwn stand in no row and pass as selectors instead.
        if (!selector && !takesValue(*c, name) && !takesValue(*c, name + "?")) {
            *error = "unknown option '" + a + "' for " + opt->command;
            return false;
        }
        if (!inlineValue) {
            // "name?" options take a value only when one follows (a host never starts
            // with '/' or '-', a device path always does).
            const bool optional = !selector && takesValue(*c, name + "?");
            // In "update --server /dev/sda" the next word starts with '/', so the server's value
            // stays empty and /dev/sda becomes the device. In "update --server host /dev/sda" the
            // host is taken and the increment keeps it from being read again as an argument. A
            // required value is taken whatever it starts with.
            if (i + 1 < rest.size() && (!optional || (rest[i + 1][0] != '/' && rest[i + 1][0] != '-')))
                value = rest[++i];
            else if (!optional) {
                *error = "option '" + a + "' needs a value";
                return false;
            }
        }
        // The test is on the key and not on the value, so a second bare --server is caught
        // although the first one stored an empty string.
        if (opt->values.count(name)) {
            *error = "option '" + a + "' given twice";
            return false;
        }
        // An empty value names nothing; only the server's host may be left out.
        if (value.empty() && !takesValue(*c, name + "?")) {
            *error = "option '" + a + "' needs a value";
            return false;
        }
        if (name == "server" && !value.empty()) {
            if (const std::string why = serverHostProblem(value); !why.empty()) {
                *error = "option '--server' takes a host ([http://|https://]HOST[:PORT][/PATH]): " + why;
                return false;
            }
        }
        // Stored even when empty: for an option with an optional value, the key's presence is the
        // sign that it was given.
        opt->values[name] = value;
    }
    return true;
}

// The options runFlarn takes, as flarn's help lists them; the completion reads them
// from here (flarn's command line is the boot medium's, not probed like the others).
constexpr const char* kFlarnOptionsHelp =
    "  -fwupd         update (required)\n"
    "  -pkg FILE      the firmware package\n"
    "  -serial S      the drive's serial number\n"
    "  --json         one JSON document on stdout\n"
    "  -v, --verbose  the diagnostic log on stderr (repeat for more detail)\n"
    "  -h, --help     this text\n";

// An option as a help text names it, for the shell completion.
struct OptionWord {
    std::string name;
    // A leading '[' marks the value as optional; parserTakes then tries the option without one.
    std::string value;  // "FILE", "[HOST]", or empty for a flag
};

// The options of a help text's option column: indented lines that start with '-',
// up to the two blanks before the description ("  --serial S, --wwn W  name ...").
std::vector<OptionWord> optionWords(const std::string& text) {
    std::vector<OptionWord> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        // Column 0 is prose, not an option line. The help of erase has a sentence that wraps to a
        // line starting with "--yes and --destroy-data are required", which would otherwise be
        // read as an option. Indented lines that start with something else are continued
        // descriptions or the command synopses.
        if (start == 0 || start == std::string::npos || line[start] != '-') continue;
        // Single blanks belong to the column, as between an option and its value. Without two
        // blanks in a row the column runs to the end of the line.
        const size_t gap = line.find("  ", start);
        const std::string column = line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
        for (size_t from = 0; from < column.size();) {
            // One column can name several options: "--serial S, --wwn W" yields --serial with
            // value S and --wwn with value W. After the last item end is the column's size, so
            // stepping two past it ends the loop.
            size_t end = column.find(", ", from);
            if (end == std::string::npos) end = column.size();
            const std::string item = column.substr(from, end - from);
            const size_t blank = item.find(' ');
            if (!item.empty() && item[0] == '-')
                words.push_back({item.substr(0, blank), blank == std::string::npos ? "" : item.substr(blank + 1)});
            from = end + 2;
        }
    }
    return words;
}

std::string usageText() {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    // Without the stream the completion simply has no common options to offer.
    if (!out) return {};
    printUsage(out);
    // The stream must be closed before buffer and size are read, since open_memstream brings both
    // up to date only on a flush or close. The buffer then belongs to the caller, hence the copy
    // into a string and the free.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Whether the parser takes the option (with a stand-in value where one is needed)
// after the command, or before any when command is empty.
bool parserTakes(const std::string& command, const OptionWord& o) {
    // parse starts at index 1, so a program name has to fill the first place.
    std::vector<std::string> words = {"kestrum-cli"};
    if (!command.empty()) words.push_back(command);
    words.push_back(o.name);
    // An optional value is left out, so that the option is tried in its shortest accepted form.
    if (!o.value.empty() && o.value[0] != '[') words.push_back("x");
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so they are taken only after the last
    // push_back: a growing vector moves its strings and would leave them dangling.
    for (std::string& w : words) argv.push_back(w.data());
    // Fresh options for each try. Left-over state would make the next option fail as given twice
    // or as conflicting with an earlier one.
    Options opt;
    bool help = false, version = false;
    std::string error;
    return parse(static_cast<int>(argv.size()), argv.data(), &opt, &help, &version, &error);
}

// The shell completion's words, read from the texts the program prints and kept to
// what its own parser takes, so that the completion cannot drift from either:
//   --completion          the commands, then the options taken before one
//   --completion COMMAND  the options COMMAND takes, then "device" when it names a drive
// One per line: "command NAME", or "option NAME" with the name of its value after a
// blank ("option --package FILE", "option --server [HOST]").
int printCompletion(const std::string& command) {
    // The common options are candidates in every case but flarn's. Before a command, --serial
    // drops out again, because the parser would take it for the command's name.
    std::vector<OptionWord> candidates = optionWords(usageText());
    if (command == "flarn") {
        candidates = optionWords(kFlarnOptionsHelp);
    } else if (command.empty()) {
        for (const Command& c : kCommands) std::printf("command %s\n", c.name);
        // "help" is handled inside the parser and has no row in the table, so it is added by hand.
        std::printf("command help\n");
    } else if (const Command* c = findCommand(command)) {
        const std::vector<OptionWord> own = optionWords(c->help);
        // The command's own options go in front, so where both texts name one, such as --yes for
        // update, the command's wording is the one printed and the common one is skipped as a
        // duplicate.
        candidates.insert(candidates.begin(), own.begin(), own.end());
    } else {
        // Nothing has been printed by now, so the shell gets an empty list and the usage exit
        // code.
        return EXIT_USAGE;
    }
    std::set<std::string> printed;
    for (const OptionWord& o : candidates) {
        if (!printed.insert(o.name).second) continue;
        // This keeps --serial and --wwn out of the completion of list, whose parser refuses them.
        // flarn's options are not tried, because parse does not know them.
        if (command != "flarn" && !parserTakes(command, o)) continue;
        std::printf("option %s%s%s\n", o.name.c_str(), o.value.empty() ? "" : " ", o.value.c_str());
    }
    // Decided by the synopsis: health has DEVICE in it and gets the line, list and metrics do not.
    // Without a command, and for flarn, there is no row and so no line.
    if (const Command* c = findCommand(command); c && std::strstr(c->synopsis, "DEVICE")) std::printf("device\n");
    return EXIT_OK;
}

// Why the machine the program was started for could not be had; set by main.
std::string g_machineError;
// How the boot media's updater was started: as "flarn", or as "kestrum-cli -fwupd".
bool g_asFlarn = true;

// A settings file that is not used would otherwise go unnoticed: its keys and the
// erase master password silently become the built-in ones.
void warnOfRefusedSettings() {
    const std::string why = ksettings::refusal();
    // Goes to stderr, so that with --json stdout still holds a single document.
    if (!why.empty()) std::fprintf(stderr, "kestrum-cli: settings not used: %s; built-in values in use\n", shown(why).c_str());
}

// The health bit mask of a result: the ordinary exit code folded into its bits, and
// the verdict's bits.
int healthMaskExit(const Result& r) {
    // The verdict's bits are kept and the command's outcome is added to them, so neither hides the
    // other. A drive that is failing (8) with an attribute below its threshold now (16) exits with
    // 24 when the command itself went well.
    int bits = r.healthBits;
    switch (r.exit) {
    case EXIT_OK: break;
    case EXIT_USAGE: bits |= HEALTH_USAGE; break;
    case EXIT_DRIVE: bits |= HEALTH_COMMAND; break;
    // Every other failure counts as a drive that could not be had, including the refusal to run
    // without administrator rights.
    default: bits |= HEALTH_OPEN; break;
    }
    return bits;
}

int emit(const Options& opt, Result r) {
    // A check that found an update did its work too.
    const bool ok = r.exit == EXIT_OK || (opt.check && r.exit == EXIT_UPDATE_AVAILABLE);
    // Like ok, this must be worked out before the next line, which may turn r.exit into a bit mask
    // that can no longer be compared with exit codes. A health command that worked therefore
    // reports ok as true even when its exit status is not 0 because the drive is failing.
    const bool badCall = r.exit == EXIT_USAGE;
    if (const Command* c = findCommand(opt.command); c && c->healthMask) r.exit = healthMaskExit(r);
    if (opt.json) {
        // data must be an object or null, since adding a key to any other JSON type throws. The
        // envelope's keys are set afterwards and replace keys of the same name in data.
        nlohmann::json doc = r.data;
        // The envelope: its format version changes only when a key changes meaning.
        doc["json_format_version"] = {1, 0};
        doc["kestrum"] = {{"version", std::string(kver::kToolVersion) + "." + kver::kToolBuild},
                          {"arguments", opt.argv}};
        doc["command"] = opt.command;
        doc["ok"] = ok;
        doc["exitCode"] = r.exit;
        if (!r.statusTextOverride.empty()) {
            doc["status"] = r.status;
            doc["statusText"] = r.statusTextOverride;
            doc["statusName"] = nullptr;  // the update service's own codes
        } else if (r.status == Result::kNoStatus) {
            // The keys are written as null rather than left out, so a reader finds the same
            // envelope in every document.
            doc["status"] = nullptr;
            doc["statusText"] = nullptr;
            doc["statusName"] = nullptr;
        } else {
            doc["status"] = r.status;
            // Both lookups can return null for a status they do not know; the test keeps a null
            // pointer from being turned into a string.
            const char* text = statusText(r.status);
            doc["statusText"] = text ? nlohmann::json(text) : nlohmann::json(nullptr);
            const char* name = kops::statusName(r.status);
            doc["statusName"] = name ? nlohmann::json(name) : nlohmann::json(nullptr);
        }
        doc["message"] = r.message;
        // With the replace handler, bytes that are not valid UTF-8, as a drive's own strings may
        // contain, come out as replacement characters. The default handler would throw and there
        // would be no document at all.
        std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        if (!opt.quiet) std::fputs(shown(r.text).c_str(), stdout);
        // --quiet silences the text and the message of a success. The message of a failure is
        // printed regardless and goes to stderr.
        if (!r.message.empty()) {
            if (ok) {
                if (!opt.quiet) std::printf("%s\n", shown(r.message).c_str());
            } else std::fprintf(stderr, "kestrum-cli: %s\n", shown(r.message).c_str());
        }
        // The hint names the command when it is known: a bad option of update gives "Try
        // 'kestrum-cli update --help'.", and an empty command gives the general one.
        if (badCall) {
            if (opt.command == "flarn") std::fprintf(stderr, "Try '%s --help'.\n", g_asFlarn ? "flarn" : "kestrum-cli -fwupd");
            else std::fprintf(stderr, "Try 'kestrum-cli %s--help'.\n", opt.command.empty() ? "" : (opt.command + " ").c_str());
        }
    }
    return r.exit;
}

}  // namespace

constexpr const char* kFlarnSynopsis = "-fwupd -pkg FILE -serial SERIAL [--json] [-v]";

void printFlarnHelp() {
    std::printf("Usage: %s %s\n\n"
                "The boot medium's firmware updater. It finds the drive with serial number SERIAL, takes the\n"
                "image named after the drive's configuration from the package FILE and updates the drive, each\n"
                "step on the console. The medium starts it by itself; the update was confirmed when the medium\n"
                "was made.\n%s",
                g_asFlarn ? "flarn" : "kestrum-cli", kFlarnSynopsis, kFlarnOptionsHelp);
}

// flarn -fwupd -pkg FILE -serial SERIAL [--json] [-v]
int runFlarn(int argc, char** argv) {
    Options opt;
    opt.command = "flarn";
    const char* slash = std::strrchr(argv[0], '/');
    // Set before anything is printed, because the help, the usage errors and emit's hint all word
    // themselves after it.
    g_asFlarn = std::strcmp(slash ? slash + 1 : argv[0], "flarn") == 0;
    // Help is looked for in a pass of its own, so it wins over missing or unknown options and
    // needs neither a package nor administrator rights.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printFlarnHelp();
            return EXIT_OK;
        }
    std::string package, serial;
    bool fwupd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-fwupd") fwupd = true;
        else if (a == "-pkg" && i + 1 < argc) package = argv[++i];
        else if (a == "-serial" && i + 1 < argc) serial = argv[++i];
        else if (a == "--json") opt.json = true;
        else if (a == "-v" || a == "--verbose") opt.verbosity = opt.verbosity < 0 ? 1 : opt.verbosity + 1;
        else if ((a == "-pkg" || a == "-serial") && i + 1 >= argc)
            return emit(opt, usage("flarn: option '" + a + "' needs a value"));
        else return emit(opt, usage("flarn: unknown option '" + a + "'"));
    }
    // Only the first missing part is named, in the order -fwupd, -pkg, -serial. An empty value
    // counts as missing.
    if (!fwupd || package.empty() || serial.empty())
        return emit(opt, usage(std::string("flarn: missing ") + (!fwupd ? "-fwupd" : package.empty() ? "-pkg FILE" : "-serial SERIAL") +
                               "; usage: " + (g_asFlarn ? "flarn " : "kestrum-cli ") + kFlarnSynopsis));
    // The verbosity is set first, so that it already holds for whatever the following steps log.
    setLogVerbosity(opt.verbosity);
    warnOfRefusedSettings();
    if (!g_machineError.empty()) return emit(opt, failure(EXIT_SOURCE, Result::kNoStatus, g_machineError));
    if (!SSDInterface::isUserAdmin())
        return emit(opt, failure(EXIT_REFUSED, Result::kNoStatus, "This program must be run as administrator."));
    return emit(opt, cmdFlarn(opt, package, serial));
}

bool flarnMode(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    if (std::strcmp(slash ? slash + 1 : argv[0], "flarn") == 0) return true;
    // -fwupd switches to the updater wherever it stands in the arguments, since it belongs to no
    // command of the ordinary parser.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-fwupd") == 0) return true;
    return false;
}

int run(int argc, char** argv) {
    // Asked by the shell's completion, also under the name flarn.
    if (argc >= 2 && std::strcmp(argv[1], "--completion") == 0) return printCompletion(argc > 2 ? argv[2] : "");
    // Comes after the completion, which is also asked for under the name flarn and would otherwise
    // end as an unknown option there. argc is tested because flarnMode reads argv[0].
    if (argc > 0 && flarnMode(argc, argv)) return runFlarn(argc, argv);
    Options opt;
    // A separate pass ahead of parse, which stops at the first error: in "-x --json" it never
    // reaches --json, and the error would come out as plain text.
    for (int i = 1; i < argc; ++i) {
        // The arguments are echoed in the JSON document, a proxy's password never.
        const bool proxyValue = i > 1 && std::strcmp(argv[i - 1], "--proxy") == 0;
        if (proxyValue) opt.argv.push_back(withoutProxyCredentials(argv[i]));
        else if (std::strncmp(argv[i], "--proxy=", 8) == 0)
            opt.argv.push_back("--proxy=" + withoutProxyCredentials(argv[i] + 8));
        else opt.argv.push_back(argv[i]);
        // A bad command line is a JSON document too when one was asked for.
        if (std::strcmp(argv[i], "--json") == 0) opt.json = true;
    }
    bool help = false, version = false;
    std::string error;
    if (!parse(argc, argv, &opt, &help, &version, &error)) {
        // A word that is no command is cleared, so that the hint does not send the user to its
        // help. A known one is kept, which also means that a bad option of smart or health exits
        // with the mask's usage bit.
        opt.command = findCommand(opt.command) ? opt.command : "";
        return emit(opt, usage(error));
    }
    // With both options given, help wins.
    if (version && !help) {
        std::printf("kestrum-cli %s.%s (ssdcore %s.%s, libnet %s.%s)\n", kver::kToolVersion, kver::kToolBuild,
                    kver::kCoreVersion, kver::kCoreBuild, kver::kNetVersion, kver::kNetBuild);
        return EXIT_OK;
    }
    if (help) {
        if (opt.command.empty()) {
            printUsage(stdout);
            return EXIT_OK;
        }
        const Command* c = findCommand(opt.command);
        // Only "help NAME" can bring an unknown name this far; parse has refused it in every other
        // form.
        if (!c) return emit(opt, usage("unknown command '" + opt.command + "'"));
        printCommandHelp(*c);
        return EXIT_OK;
    }
    if (opt.command.empty()) {
        // Someone who asked for JSON gets a document with the error; everyone else gets the full
        // usage text on stderr.
        if (opt.json) return emit(opt, usage("missing COMMAND"));
        printUsage(stderr);
        return EXIT_USAGE;
    }
    setLogVerbosity(opt.verbosity);
    warnOfRefusedSettings();
    if (!g_machineError.empty()) return emit(opt, failure(EXIT_SOURCE, Result::kNoStatus, g_machineError));
    // Applies to every command, also those that only read. Help, version and completion have
    // returned before this point and work for any user.
    if (!SSDInterface::isUserAdmin())
        return emit(opt, failure(EXIT_REFUSED, Result::kNoStatus, "This program must be run as administrator."));
    // The lookup cannot fail here: parse accepts only names from the table, and an empty command
    // was dealt with above.
    return emit(opt, findCommand(opt.command)->run(opt));
}

}  // namespace kcli

int main(int argc, char** argv) {
#if KESTRUM_SIMULATOR
    // Started for simulated drives: the fleet's, or none at all, never the real ones.
    // A fleet that does not load is the command's failure, not an empty machine.
    if (const char* fleet = std::getenv("KESTRUM_SIM_FLEET"); fleet && *fleet) {
        std::string error;
        // Has to happen before run, whose commands look for their drives through the machine set
        // here. A load error is only noted and is reported by run as an ordinary result, so it
        // comes out as JSON when asked for, and --help still works.
        kplatform::setMachine(ksim::fleetMachine(fleet, &error));
        if (!error.empty()) kcli::g_machineError = "KESTRUM_SIM_FLEET: " + error;
    }
#endif
    return kcli::run(argc, argv);
}
