// Which keys the client trusts, whether a signed manifest is good, and the highest
// manifest sequence seen per server (so that an older manifest is refused).
//
// Settings (common/settings_defaults.def):
//   update.trusted_keys      built-in keys, hex, blank-separated (the maker's key)
//   update.keys_dir          directory of further keys, one "*.pub" file each holding
//                            lines of public keys ('#' starts a comment); the
//                            directory and every file must be owned by root (or the
//                            effective user) and not writable by group or others,
//                            else they are not used
//   update.state_file        the sequence state file, written as root: private
//                            directory, O_NOFOLLOW, mkstemp and rename
//   update.require_signature "1": content without a signed manifest is refused
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libnet/ContentCrypto.h"
#include "libnet/Manifest.h"

namespace kcontent {

// The built-in keys and those of the keys directory. *notes receives one line for
// each directory or file left out and why (for the log).
std::vector<PublicKey> trustedKeys(std::vector<std::string>* notes = nullptr);

// Off only for "0", "false", "no" or "off" (any case); any other value, a typo too,
// keeps the safe default.
bool requireSignature();

enum class Verdict {
    Good,
    BadManifest,     // signature good, text not a manifest
    BadSignature,    // no trusted key made this signature
    NoTrustedKey,
};

// Checks sig over text against keys, then parses it into *out. *why says what failed.
Verdict verifyManifest(const std::string& text, const Signature& sig, const std::vector<PublicKey>& keys,
                       Manifest* out, std::string* why);

// A detached FILE.sig: verified like a manifest, and it must hold exactly one entry.
Verdict verifySignedFile(const std::string& sigFile, const std::vector<PublicKey>& keys, ManifestEntry* out,
                         std::string* why);

// The highest sequence recorded for server (0 when none, or no readable state file).
uint64_t recordedSequence(const std::string& server);
// Records sequence for server when it is higher than the recorded one. False (with a
// reason) when the state file cannot be written safely.
bool recordSequence(const std::string& server, uint64_t sequence, std::string* error);
// The key of a server in the state file: the host and port, without "http://" or
// "https://", so that a change of scheme does not start the count again.
std::string serverKey(const std::string& server);

}  // namespace kcontent
