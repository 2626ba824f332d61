// FirmwareInfo: the 772-byte record that names a firmware image.
//
// The package reader takes it as its request (name = entry wanted, dir = package
// file path); the update-server queries exchange it with the server (dir = server
// folder, ver = version on the drive or version offered); the folder listing returns
// one per entry. Text fields hold at most 256 characters and a terminating NUL.
#pragma once

#include <cstdint>

// flags bits
constexpr uint8_t kFirmwareFlagDestructive = 0x01;  // "is_d": the update destroys the drive's data
constexpr uint8_t kFirmwareFlagIntermediate = 0x02; // "is_i": another update follows a power cycle
constexpr uint8_t kFirmwareFlagFolder = 0x80;       // folder-listing entry is a folder

struct FirmwareInfo {
    char name[257];  // configuration identifier, BIOS image name, or listing entry name
    char dir[257];   // server folder ("latest" asks for the newest), or package file path
    char ver[257];   // version now on the drive (query) or version offered (answer)
    uint8_t flags;
};

static_assert(sizeof(FirmwareInfo) == 772, "FirmwareInfo is a 772-byte record");
