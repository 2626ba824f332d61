// The one settings place for the keys and passwords the drive core and the update
// service need (diagnostic unlock keys, the secure-erase master password, the package
// and listing keys).
//
// Each setting has a built-in default (settings_defaults.def). A settings file may
// override any of them: its path is $KESTRUM_SETTINGS, else /etc/kestrum/settings.conf.
// The file is read only when it is a regular file owned by root or by the effective
// user and not writable by group or others, so nobody else can choose our keys; a file
// refused is reported by refusal().
// Lines are "name = value"; '#' starts a comment. Values are never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log_callback.h"

namespace ksettings {

// The setting's text: the file's value when it names it, else the built-in default.
// Unknown names give an empty string.
std::string text(const char* name);

// The setting decoded from hex ("00 1a ff", "001aff"; blanks and ':' ignored) into
// exactly len bytes. False (and out zeroed) when the value is missing, malformed or of
// another length.
bool bytes(const char* name, uint8_t* out, std::size_t len);

// Why the settings file is not used ("<path>: writable by group or others"), empty when
// it is read or when the default file is simply absent. A refused file is ignored as a
// whole: every setting then has its built-in value, which a user who wrote the file
// must be told.
std::string refusal();

// As text() and bytes(), first logging a refusal at level 0 ("Settings: <why>: built-in
// values used"): for callers that have a log and would otherwise use a default silently.
std::string text(const char* name, LogCallback log);
bool bytes(const char* name, uint8_t* out, std::size_t len, LogCallback log);

// Drops what was read so that the next call reads the file again (tests, reload).
void reload();

}  // namespace ksettings
