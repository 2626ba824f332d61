// Settings place: built-in defaults, the override file named by $KESTRUM_SETTINGS, the
// trust checks on that file, hex decoding and reload.
#include "common/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks ksettings against a settings file that the tests themselves write in a temporary
// directory. The fixture points KESTRUM_SETTINGS at that path, and the tests change what lies
// there, reload, and compare the answers of text(), bytes() and refusal() with literal values or
// with a table built from the library's own list of defaults. The environment and the loaded
// settings belong to the whole process, so a changed file shows only after a reload, and the
// fixture restores the variable after each test.
struct Default {
    const char* name;
    const char* value;
};

// Expanding the shared .def list into name and value pairs means a setting added there is covered
// by the loops below without an edit here.
constexpr Default kDefaults[] = {
#define KSETTING(name, value) {name, value},
#include "common/settings_defaults.def"
#undef KSETTING
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        // No value in saved_ means the variable was unset, which TearDown tells apart from set but
        // empty.
        if (const char* old = std::getenv("KESTRUM_SETTINGS")) saved_ = old;
        char tmpl[] = "/tmp/kestrum-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/settings.conf";
        setenv("KESTRUM_SETTINGS", path_.c_str(), 1);
        // No file exists at path_ yet, so each test starts from the built-in values whatever was
        // loaded before it.
        ksettings::reload();
    }
    void TearDown() override {
        // A test may leave a file, a fifo or a directory at path_. unlink removes the first two
        // and rmdir the third; the call that does not apply fails without effect. path_ must be
        // gone before dir_ can be removed.
        unlink(path_.c_str());
        rmdir(path_.c_str());
        rmdir(dir_.c_str());
        if (saved_) setenv("KESTRUM_SETTINGS", saved_->c_str(), 1);
        else unsetenv("KESTRUM_SETTINGS");
        ksettings::reload();
    }

    void writeFile(const std::string& content, mode_t mode = 0600) {
        std::ofstream(path_, std::ios::trunc) << content;
        // chmod sets the exact mode, which the umask could have narrowed at creation, and it comes
        // before the reload because the mode decides whether the file is read.
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
        ksettings::reload();
    }

    std::string dir_, path_;
    std::optional<std::string> saved_;
};

const char kTestKey[] = "test.hexkey";
const std::vector<uint8_t> kTestKeyDefault = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// "lower.case.words": lower-case letters, digits and '_' in at least two dot-separated parts.
bool wellFormed(const std::string& name) {
    // The empty check comes first because front() and back() are undefined on an empty string.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) return false;
    if (name.find('.') == std::string::npos) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
    return true;
}

std::vector<uint8_t> decoded(const char* name, std::size_t len, bool* ok) {
    // The filler 0xa5 shows whether a failed call cleared the buffer: callers expect zeros then,
    // so untouched bytes would fail the comparison.
    std::vector<uint8_t> out(len, 0xa5);
    *ok = ksettings::bytes(name, out.data(), len);
    return out;
}

TEST_F(Settings, DefaultsWithoutFile) {
    std::set<std::string> names;
    for (const auto& d : kDefaults) {
        EXPECT_TRUE(names.insert(d.name).second) << "duplicate " << d.name;
        EXPECT_TRUE(wellFormed(d.name)) << d.name;
        EXPECT_EQ(ksettings::text(d.name), d.value) << d.name;
    }
    bool ok = false;
    EXPECT_EQ(decoded(kTestKey, 16, &ok), kTestKeyDefault);
    EXPECT_TRUE(ok);

    EXPECT_EQ(ksettings::text("no.such.setting"), "");
    EXPECT_EQ(ksettings::text(nullptr), "");
    // An unknown name fails and still zeroes the four bytes requested.
    EXPECT_EQ(decoded("no.such.setting", 4, &ok), std::vector<uint8_t>(4, 0));
    EXPECT_FALSE(ok);
}

TEST_F(Settings, FileOverridesNamedSettingsOnly) {
    // One parsing rule a line: a comment, a blank, spaces around the name and value with a
    // trailing comment and CRLF, a line with no equals sign, a value with inner spaces, and a
    // value with no name.
    writeFile(
        "# keys for the lab\n"
        "\n"
        "  test.hexkey =  ff ee dd cc bb aa 99 88 77 66 55 44 33 22 11 00   # rotated\r\n"
        "line without an equals sign\n"
        "lab.only=value with spaces\n"
        " = orphan value\n");
    bool ok = false;
    // The file holds the default bytes in reverse, ff down to 00, so the expected value is the
    // default read backwards.
    EXPECT_EQ(decoded(kTestKey, 16, &ok),
              std::vector<uint8_t>(kTestKeyDefault.rbegin(), kTestKeyDefault.rend()));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ksettings::text("lab.only"), "value with spaces");
    // The value without a name must not become reachable under the empty name.
    EXPECT_EQ(ksettings::text(""), "");
    for (const auto& d : kDefaults) {
        if (std::strcmp(d.name, kTestKey) != 0) {
            EXPECT_EQ(ksettings::text(d.name), d.value) << d.name;
        }
    }
}

TEST_F(Settings, HexDecoding) {
    struct Case {
        const char* value;
        std::size_t len;
        std::vector<uint8_t> want;  // empty: must fail
    };
    const std::vector<uint8_t> abcd = {0xab, 0xcd, 0x01, 0xef};
    const Case cases[] = {
        {"abcd01ef", 4, abcd},
        {"AB CD 01 EF", 4, abcd},
        {"ab:cd:01:ef", 4, abcd},
        {"ab\tcd : 01ef", 4, abcd},
        {"abcd01", 4, {}},      // short
        {"abcd01ef00", 4, {}},  // long
        {"abcd01e", 4, {}},     // odd digit count
        {"abcd01eg", 4, {}},    // bad digit
        {"0xabcd01", 4, {}},
        {"ab-cd-01-ef", 4, {}},
        {"", 4, {}},
    };
    std::string file;
    // Each value gets its own name by index, such as "case.1 = AB CD 01 EF", so one file and one
    // reload serve the whole table.
    for (std::size_t i = 0; i < std::size(cases); ++i) file += "case." + std::to_string(i) + " = " + cases[i].value + "\n";
    writeFile(file);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("value \"") + cases[i].value + "\"");
        bool ok = false;
        const auto out = decoded(("case." + std::to_string(i)).c_str(), cases[i].len, &ok);
        EXPECT_EQ(ok, !cases[i].want.empty());
        // A rejected value must leave only zeros: "abcd01" has three good bytes, yet none of them
        // may remain in the output.
        EXPECT_EQ(out, ok ? cases[i].want : std::vector<uint8_t>(cases[i].len, 0));
    }
    EXPECT_FALSE(ksettings::bytes(kTestKey, nullptr, 16));
}

// Only a regular file of root or ours that nobody else may write is read.
TEST_F(Settings, UntrustedFileIsIgnored) {
    const std::string line = "test.hexkey = 0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f\n";
    const std::string overridden = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";
    const std::string builtIn = "00112233445566778899aabbccddeeff";
    // Read permission for others is accepted. What counts is the write bits 020 and 002: 0644 has
    // neither, while 0620 has the first and 0602 the second.
    for (mode_t mode : {0600, 0400, 0644}) {
        writeFile(line, mode);
        EXPECT_EQ(ksettings::text(kTestKey), overridden) << std::oct << mode;
    }
    for (mode_t mode : {0620, 0602, 0666, 0660}) {
        writeFile(line, mode);
        EXPECT_EQ(ksettings::text(kTestKey), builtIn) << std::oct << mode;
    }
    // Only root can give a file to another user, so other users skip this step.
    if (geteuid() == 0) {
        writeFile(line, 0600);
        ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
        ksettings::reload();
        EXPECT_EQ(ksettings::text(kTestKey), builtIn) << "owned by another user";
    }
    // mkfifo and mkdir fail if the path exists, so the previous entry is removed first. Opening a
    // fifo for reading normally waits for a writer, and here there is none.
    unlink(path_.c_str());
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);  // must not block the reader
    ksettings::reload();
    EXPECT_EQ(ksettings::text(kTestKey), builtIn) << "fifo";
    unlink(path_.c_str());
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    ksettings::reload();
    EXPECT_EQ(ksettings::text(kTestKey), builtIn) << "directory";
}

std::string g_logged;
// Puts the level before the formatted text, so a level 0 message starts with "0:". Text beyond 511
// characters is cut, and calls append until g_logged is cleared.
void captureLog(int level, const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_logged += std::to_string(level) + ":" + line;
}

// A file that is not used is said to be, with the reason, and logged at level 0 by the
// callers that would otherwise take the built-in value without a word.
TEST_F(Settings, RefusedFileIsToldAndLogged) {
    const std::string line = "erase.master.password = 41424344\n";
    struct Case {
        const char* what;
        // Creates the case's entry at path_, which the loop has just emptied.
        std::function<void()> make;
        const char* reason;  // empty: the file is used
    };
    // The oversized case appends 2097152 '#' characters, twice the limit, after a valid line, so
    // size alone is the reason to refuse it.
    const Case cases[] = {
        {"trusted", [&] { writeFile(line, 0600); }, ""},
        {"group-writable", [&] { writeFile(line, 0660); }, "writable by group or others"},
        {"someone else's",
         [&] {
             writeFile(line, 0600);
             ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
         },
         "owned by uid 65534, neither root nor this user"},
        {"fifo", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, "not a regular file"},
        {"too large", [&] { writeFile(line + std::string(2u << 20, '#'), 0600); }, "larger than 1048576 bytes"},
        {"missing", [] {}, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "someone else's" && geteuid() != 0) continue;  // chown needs root
        unlink(path_.c_str());
        c.make();
        // Needed here because the chown, fifo and missing cases change path_ without a reload
        // after it.
        ksettings::reload();
        g_logged.clear();
        uint8_t pw[4] = {};
        const bool decoded = ksettings::bytes("erase.master.password", pw, sizeof pw, captureLog);
        if (!*c.reason) {
            EXPECT_EQ(ksettings::refusal(), "");
            EXPECT_EQ(g_logged, "");
            EXPECT_TRUE(decoded);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(pw), 4), "ABCD");
            continue;
        }
        EXPECT_EQ(ksettings::refusal(), path_ + ": " + c.reason);
        EXPECT_EQ(g_logged, "0:Settings: " + path_ + ": " + c.reason + ": built-in values used\n");
        // text() must agree with the refusal: it returns the built-in value, not the one in the
        // refused file.
        for (const auto& d : kDefaults) {  // the file's value is not taken
            if (std::strcmp(d.name, "erase.master.password") == 0) {
                EXPECT_EQ(ksettings::text(d.name), d.value);
            }
        }
    }
    // The default place, absent, is no refusal.
    unsetenv("KESTRUM_SETTINGS");
    ksettings::reload();
    // Checked only where the machine running the test has no settings file of its own at the
    // default place.
    if (access("/etc/kestrum/settings.conf", F_OK) != 0) {
        EXPECT_EQ(ksettings::refusal(), "");
    }
}

TEST_F(Settings, FileIsReadOnceUntilReload) {
    writeFile("test.hexkey = 01\n");
    EXPECT_EQ(ksettings::text(kTestKey), "01");
    // Written directly, not through writeFile, because that helper would reload and hide the
    // caching under test.
    std::ofstream(path_, std::ios::trunc) << "test.hexkey = 02\n";
    EXPECT_EQ(ksettings::text(kTestKey), "01");
    ksettings::reload();
    EXPECT_EQ(ksettings::text(kTestKey), "02");
    unlink(path_.c_str());
    // Deleting the file does not drop the loaded value either; the next reload brings back the
    // default.
    EXPECT_EQ(ksettings::text(kTestKey), "02");
    ksettings::reload();
    EXPECT_EQ(ksettings::text(kTestKey), "00112233445566778899aabbccddeeff");
}

}  // namespace
