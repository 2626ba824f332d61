// Small fixtures for the signed-content tests: a private directory, and settings
// of the test's own (KESTRUM_SETTINGS) that name its keys folder and state file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/settings.h"

namespace contenttest {

class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/kestrum-content-XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "";
        chmod(path_.c_str(), 0755);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string write(const std::string& rel, const std::string& data, mode_t mode = 0644) const {
        const std::string p = path_ + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
        chmod(p.c_str(), mode);
        return p;
    }

private:
    std::string path_;
};

// Settings of this test: keys folder, state file and the signature rule.
class ScopedSettings {
public:
    ScopedSettings(const Scratch& dir, const std::string& extra = "") {
        if (const char* old = std::getenv("KESTRUM_SETTINGS")) saved_ = old;
        keysDir_ = dir.path() + "/keys.d";
        std::filesystem::create_directories(keysDir_);
        chmod(keysDir_.c_str(), 0755);
        statePath_ = dir.path() + "/state/manifest-sequence";
        path_ = dir.write("settings.conf", "update.keys_dir = " + keysDir_ + "\nupdate.state_file = " + statePath_ +
                                               "\nupdate.trusted_keys =\n" + extra,
                          0600);
        setenv("KESTRUM_SETTINGS", path_.c_str(), 1);
        ksettings::reload();
    }
    ~ScopedSettings() {
        if (saved_) setenv("KESTRUM_SETTINGS", saved_->c_str(), 1);
        else unsetenv("KESTRUM_SETTINGS");
        ksettings::reload();
    }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    const std::string& keysDir() const { return keysDir_; }
    const std::string& statePath() const { return statePath_; }
    // Trusts a public key (a .pub file in the keys folder).
    void trust(const std::string& name, const std::string& pubText) const {
        const std::string p = keysDir_ + "/" + name;
        std::ofstream(p) << pubText << "\n";
        chmod(p.c_str(), 0644);
    }

private:
    std::optional<std::string> saved_;
    std::string path_, keysDir_, statePath_;
};

}  // namespace contenttest
