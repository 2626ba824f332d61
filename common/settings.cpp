// Settings place: built-in defaults overridden by a protected settings file.
#include "common/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace ksettings {
namespace {

struct Default {
    const char* name;
    const char* value;
};

// The included list expands here into one name and value pair per KSETTING entry; should a name
// occur twice, text() returns the first.
constexpr Default kDefaults[] = {
#define KSETTING(name, value) {name, value},
#include "common/settings_defaults.def"
#undef KSETTING
};

constexpr std::size_t kFileLimit = 1u << 20;

std::mutex g_mutex;
bool g_loaded = false;
std::map<std::string, std::string> g_file;
std::string g_refusal;  // why the file was not used

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A file anyone but root or us could have written must not choose keys. The checks
// run on the opened descriptor, so the file cannot be swapped between check and read.
// Empty when the file may be used, else why not.
std::string untrusted(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    if (st.st_size > static_cast<off_t>(kFileLimit)) return "larger than " + std::to_string(kFileLimit) + " bytes";
    return {};
}

// O_NONBLOCK so that a FIFO put in the file's place cannot hang the open. A file that
// is not there is no refusal unless $KESTRUM_SETTINGS named it.
bool readTrusted(const char* path, bool named, std::string* content, std::string* refusal) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (named || errno != ENOENT) *refusal = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string why = untrusted(fd);
    char chunk[4096];
    while (why.empty()) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        content->append(chunk, static_cast<std::size_t>(n));
        if (content->size() > kFileLimit) why = "larger than " + std::to_string(kFileLimit) + " bytes";
    }
    close(fd);
    if (why.empty()) return true;
    content->clear();
    *refusal = std::string(path) + ": " + why;
    return false;
}

void loadLocked() {
    if (g_loaded) return;
    g_loaded = true;
    g_file.clear();
    g_refusal.clear();
    const char* env = std::getenv("KESTRUM_SETTINGS");
    const bool named = env && *env;
    const char* path = named ? env : "/etc/kestrum/settings.conf";
    std::string content;
    if (!readTrusted(path, named, &content, &g_refusal)) return;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, eq));
        if (!key.empty()) g_file[key] = trimmed(line.substr(eq + 1));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string text(const char* name) {
    if (!name) return {};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        loadLocked();
        auto it = g_file.find(name);
        if (it != g_file.end()) return it->second;
    }
    for (const auto& d : kDefaults)
        if (std::strcmp(d.name, name) == 0) return d.value;
    return {};
}

// Digits pair up across separators: for "1a:ff", high holds 1 until 'a' completes 0x1a, then goes
// back to -1 for the next pair. A blank inside a pair is skipped as well, so "1 a" also gives
// 0x1a.
bool bytes(const char* name, uint8_t* out, std::size_t len) {
    if (!out) return false;
    std::memset(out, 0, len);
    const std::string value = text(name);
    std::size_t n = 0;
    int high = -1;
    for (char c : value) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':') continue;
        int v = hexValue(c);
        // Testing n here refuses a surplus digit before it could be written past out.
        if (v < 0 || n >= len) {
            std::memset(out, 0, len);
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out[n++] = static_cast<uint8_t>(high << 4 | v);
            high = -1;
        }
    }
    // A pending high means an odd number of digits; n below len means the value is too short.
    if (high >= 0 || n != len) {
        std::memset(out, 0, len);
        return false;
    }
    return true;
}

std::string refusal() {
    std::lock_guard<std::mutex> lock(g_mutex);
    loadLocked();
    return g_refusal;
}

void logRefusal(LogCallback log) {
    const std::string why = refusal();
    if (!why.empty() && log) log(0, "Settings: %s: built-in values used\n", why.c_str());
}

std::string text(const char* name, LogCallback log) {
    logRefusal(log);
    return text(name);
}

bool bytes(const char* name, uint8_t* out, std::size_t len, LogCallback log) {
    logRefusal(log);
    return bytes(name, out, len);
}

void reload() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded = false;
    g_file.clear();
    g_refusal.clear();
}

}  // namespace ksettings
