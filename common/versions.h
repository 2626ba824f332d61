// Version constants of the tool, the drive core and the network library.
#pragma once

namespace kver {

constexpr const char* kToolVersion = "4.7.1";
constexpr const char* kToolBuild = "358";
constexpr const char* kCoreVersion = "0.16";  // drive core, user-agent token "ssdcore/"
constexpr const char* kCoreBuild = "667";
constexpr const char* kNetVersion = "1.11";  // network library, token "libnet/"
constexpr const char* kNetBuild = "183";

}  // namespace kver
