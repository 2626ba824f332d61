// Fuzz entry for the settings file: the input becomes the file that $KESTRUM_SETTINGS
// names (a private 0600 file, as the loader demands), then every setting is read as
// text and as 16 key bytes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"

namespace kfuzz {

// Writes the input as the settings file; false when the file cannot be written.
inline bool writePrivateFile(const std::string& path, const uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        ok = n > 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return ::close(fd) == 0 && ok;
}

inline std::string& fuzzDirectoryName() {
    static std::string name;
    return name;
}
// The files the targets write there (the settings file, the proxy file), then the folder.
inline void removeFuzzDirectory() {
    const std::string& d = fuzzDirectoryName();
    if (DIR* dir = ::opendir(d.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::closedir(dir);
    }
    ::rmdir(d.c_str());
}
// A private directory for this process's fuzz files, made once and removed at exit.
inline const std::string& fuzzDirectory() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/kestrum-fuzz.XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (d) {
            fuzzDirectoryName() = d;
            std::atexit(removeFuzzDirectory);
        }
        return std::string(d ? d : "");
    }();
    return dir;
}

// Number of settings that decoded as 16 bytes (>= 0), or -1 when a read broke its
// contract (bytes() must leave the output zeroed when it fails).
inline int settingsOne(const uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        std::string p = fuzzDirectory() + "/settings.conf";
        ::setenv("KESTRUM_SETTINGS", p.c_str(), 1);
        return p;
    }();
    if (fuzzDirectory().empty() || !writePrivateFile(path, data, size)) return -1;
    ksettings::reload();
    static const char* const kNames[] = {
#define KSETTING(name, value) name,
#include "common/settings_defaults.def"
#undef KSETTING
        "no.such.setting",
    };
    int decoded = 0;
    for (const char* name : kNames) {
        const std::string value = ksettings::text(name);
        (void)value;
        uint8_t out[16];
        if (ksettings::bytes(name, out, sizeof out)) {
            ++decoded;
        } else {
            for (uint8_t b : out)
                if (b != 0) return -1;
        }
    }
    return decoded;
}

}  // namespace kfuzz
