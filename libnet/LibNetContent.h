// Signed content on the client side: what the update server sends is checked against
// its signed manifest before the caller sees a byte of it.
//
// The first fetch from a server loads /manifest and /manifest.sig, checks the
// signature against the trusted keys and the sequence against the highest one seen
// for that server (libnet/ContentTrust.h), and keeps the manifest. Every body of the
// catalog queries, firmware files and boot media files is then compared with its
// entry (size, SHA-256) inside libnet; a body that fails is freed and its transfer
// returns one of the codes below, with a log line at level 0 that names the file and
// the reason. A server without a manifest or signature is refused while
// update.require_signature is on; while it is off no manifest is fetched and the
// content is used with a warning (level 1).
//
// Local files (package, raw image, boot medium) are checked with
// LibNet_verifyLocalFile against a detached FILE.sig or an entry the caller holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log_callback.h"
#include "libnet/LibNet.h"
#include "libnet/Manifest.h"

// Result codes of refused content (above every libcurl code).
enum LibNetContentResult : int {
    LIBNET_UNSIGNED = 201,          // no manifest or no signature, and signatures are required
    LIBNET_BAD_SIGNATURE = 202,     // a manifest whose signature no trusted key made, or malformed
    LIBNET_ROLLBACK = 203,          // a manifest older than one seen before from this server
    LIBNET_NOT_IN_MANIFEST = 204,   // the file is not listed
    LIBNET_CONTENT_MISMATCH = 205,  // the file's size or SHA-256 is not the listed one
};

// How the content of the current server was taken.
enum class LibNetContentStatus {
    Unknown,   // nothing loaded yet
    Signed,    // a manifest signed by a trusted key
    Unsigned,  // no manifest, used because update.require_signature is off
};

// Forget the loaded manifest, so that the next fetch loads it again (an operation
// starts with what the server publishes now).
void LibNet_forgetManifest();
// Allow a manifest older than the highest one seen (the user asked for older content).
// Off at start; the caller turns it off again before the next operation, which also
// forgets an older manifest taken under the allowance, so that it is asked for again.
void LibNet_setAllowRollback(bool allow);
// Loads the configured server's manifest when none is loaded, as the first fetch would,
// so that a use case can decide on a refusal before anything is fetched: 0 when the
// content may be used (signed, or unsigned while that is allowed), a refusal code
// (LibNet_lastRefusal names "manifest" and says why), or the transfer's own code.
int LibNet_checkServerContent(const LibNetProxy* proxy, LogCallback log);
LibNetContentStatus LibNet_contentStatus();
// The last refusal: the file and the reason ("firmware/X/Y: its SHA-256 differs from
// the signed manifest"); empty when none since the last forget.
std::string LibNet_lastRefusal();
// The warning the front ends show while unsigned content is used.
constexpr const char* kLibNetUnsignedWarning =
    "WARNING: the update server's content is not signed; it cannot be checked before use.";

// The manifest entry of a served resource, loading the manifest when needed: for a
// boot medium, which carries the entries of its package and updater. LIBNET_OK with
// *entry set, or a refusal code (also LIBNET_UNSIGNED when the content is unsigned).
int LibNet_manifestEntry(const char* name, kcontent::ManifestEntry* entry, const LibNetProxy* proxy,
                         LogCallback log);
// The signed manifest as received (text and signature) for a boot medium; false when
// the current content is not signed.
bool LibNet_signedManifest(std::string* text, kcontent::Signature* sig);

// A local file's bytes against its detached signature file sigPath (FILE.sig). 0 when
// they match a trusted signature; a refusal code otherwise (LIBNET_UNSIGNED when
// there is no signature file). *why receives the reason.
int LibNet_verifyLocalFile(const uint8_t* data, std::size_t size, const char* sigPath, std::string* why,
                           LogCallback log);
// The same for a file hashed already (size bytes with this SHA-256).
int LibNet_verifyLocalDigest(uint64_t size, const kcontent::Digest& digest, const char* sigPath, std::string* why,
                             LogCallback log);

namespace libnet_detail {

// Before a fetch from the update server: loads the manifest when needed, so that a
// server without a good one is refused before its body is fetched. 0 or the code.
int beforeServerFetch(const char* name, const LibNetProxy* proxy, LogCallback log);

// Checks a body fetched from the update server under its manifest name (see
// libnet/Manifest.h). On a refusal *data is freed and cleared and the code returned;
// 0 when the body may be used.
int verifyServerBody(const char* name, const LibNetProxy* proxy, uint8_t** data, int* length, LogCallback log);

// "http://" when the server host names no scheme of its own, else "".
const char* schemeFor(const char* host);

}  // namespace libnet_detail
