// The client's signed-content check: manifest loading, rollback guard, body checks.
#include "libnet/LibNetContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "libnet/ContentTrust.h"
#include "libnet/LibNetInternal.h"

namespace {

constexpr const char* kFn = "LibNet_verify";

// The client's one manifest and what is known about it. Each access holds the mutex, also while
// the manifest is being fetched, so other threads wait for that transfer. The mutex is not
// recursive: code run under it must not call the public functions that take it.
struct ContentState {
    std::mutex mutex;
    // Also true in the unsigned state, where no manifest exists; status tells the two apart.
    bool loaded = false;
    std::string server;  // serverHost the manifest belongs to
    LibNetContentStatus status = LibNetContentStatus::Unknown;
    kcontent::Manifest manifest;
    // The exact bytes the signature covers, kept with sig so that LibNet_signedManifest can hand
    // out the pair.
    std::string text;
    kcontent::Signature sig{};
    bool allowRollback = false;
    bool olderTaken = false;  // the loaded manifest is older than one seen, taken under the allowance
    // Set by beforeServerFetch and consumed by verifyServerBody, which then knows that another
    // load would bring nothing newer.
    bool justLoaded = false;  // loaded by the fetch now running
    std::string lastRefusal;
};

ContentState& state() {
    // Built on first use, and C++ makes that construction thread-safe.
    static ContentState s;
    return s;
}

// What fetching the manifest gave, before the decision.
struct Fetched {
    int rc = 0;
    bool present = false;
    std::string bytes;
};

// Goes to the transfer routine directly, with no manifest check, since this is how the manifest
// itself arrives. The caller holds the state's mutex.
Fetched fetch(const char* path, const LibNetProxy* proxy, LogCallback log) {
    const LibNetSettings* s = libnet_detail::settings();
    char url[libnet_detail::kMaxUrl + 1];
    std::snprintf(url, sizeof url, "%s%s%s", libnet_detail::schemeFor(s->serverHost), s->serverHost, path);
    log(3, "%s: generated url = %s\n", kFn, url);
    uint8_t* data = nullptr;
    int length = 0;
    Fetched f;
    f.rc = libnet_detail::transfer(kFn, url, proxy, &data, &length, nullptr, log, false);
    if (f.rc == LIBNET_OK) {
        f.present = true;
        f.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    } else if (f.rc == LIBNET_HTTP_ERROR) {
        // Only "not found" means none is published (an old server); any other status
        // (a proxy's 502, a 403, a 500) is the transfer's failure with its own cause.
        const long status = libnet_detail::lastHttpStatus();
        // A 404 thus ends as rc 0 with present false, which loadLocked reports as unsigned, while
        // a 500 keeps LIBNET_HTTP_ERROR.
        if (status == 404 || status == 410) f.rc = LIBNET_OK;
    }
    std::free(data);
    return f;
}

// Loads the manifest of the configured server into st. 0, a transfer error, or a
// refusal code with *why set (the caller adds the file name).
int loadLocked(ContentState& st, const LibNetProxy* proxy, LogCallback log, std::string* why) {
    const LibNetSettings* s = libnet_detail::settings();
    // Cleared before the first request, so a failure at a later step leaves nothing that
    // currentLocked would accept, even if an older manifest was loaded before.
    st.loaded = false;
    st.olderTaken = false;
    st.status = LibNetContentStatus::Unknown;
    st.server = s->serverHost;
    const Fetched m = fetch("/manifest", proxy, log);
    if (m.rc != LIBNET_OK) return m.rc;
    Fetched sig;
    if (m.present) {
        sig = fetch("/manifest.sig", proxy, log);
        if (sig.rc != LIBNET_OK) return sig.rc;
    }
    if (!m.present || !sig.present) {
        *why = std::string("the update server has ") + (m.present ? "no signature of its manifest" : "no signed manifest");
        return LIBNET_UNSIGNED;
    }
    // The exact size is needed for the copy below, which fills the whole signature from these
    // bytes.
    if (sig.bytes.size() != kcontent::kSignatureSize) {
        *why = "the manifest's signature is not " + std::to_string(kcontent::kSignatureSize) + " bytes";
        return LIBNET_BAD_SIGNATURE;
    }
    kcontent::Signature signature{};
    std::memcpy(signature.data(), sig.bytes.data(), signature.size());
    std::vector<std::string> notes;
    const auto keys = kcontent::trustedKeys(&notes);
    for (const auto& n : notes) log(1, "%s: trusted keys: %s\n", kFn, n.c_str());
    kcontent::Manifest manifest;
    // The sequence is looked at only after the signature holds, so an unsigned number can neither
    // cause a rollback message nor be recorded.
    if (kcontent::verifyManifest(m.bytes, signature, keys, &manifest, why) != kcontent::Verdict::Good)
        return LIBNET_BAD_SIGNATURE;
    const uint64_t seen = kcontent::recordedSequence(st.server);
    // With 12 recorded, a manifest of sequence 11 is refused with LIBNET_ROLLBACK, while 12 or 13
    // is taken and recorded. The record is kept per server host.
    if (manifest.sequence < seen) {
        if (!st.allowRollback) {
            *why = "the update server's manifest (sequence " + std::to_string(manifest.sequence) +
                   ") is older than one it sent before (sequence " + std::to_string(seen) + ")";
            return LIBNET_ROLLBACK;
        }
        // The higher number stays on record, so the same manifest is refused again once the
        // allowance is withdrawn.
        st.olderTaken = true;
        log(1, "%s: WARNING: older manifest used as the user asked (sequence %llu, seen %llu; not recorded)\n", kFn,
            static_cast<unsigned long long>(manifest.sequence), static_cast<unsigned long long>(seen));
    } else {
        std::string error;
        // A failure to store the number is only logged; the manifest is still used.
        if (!kcontent::recordSequence(st.server, manifest.sequence, &error))
            log(1, "%s: WARNING: the manifest sequence is not recorded: %s\n", kFn, error.c_str());
    }
    log(2, "%s: manifest of %s: sequence %llu, %d files\n", kFn, s->serverHost,
        static_cast<unsigned long long>(manifest.sequence), static_cast<int>(manifest.entries.size()));
    // Moved only after the log line above has read it. The state is filled here in one go, after
    // all checks have passed.
    st.manifest = std::move(manifest);
    st.text = m.bytes;
    st.sig = signature;
    st.loaded = true;
    st.status = LibNetContentStatus::Signed;
    return LIBNET_OK;
}

// A manifest counts only for the host it was loaded from, so a changed ServerHost option leads to
// a new load without further action.
bool currentLocked(const ContentState& st) {
    const LibNetSettings* s = libnet_detail::settings();
    return st.loaded && s && st.server == s->serverHost;
}

// The manifest of the configured server, loaded when there is none yet. With
// update.require_signature off nothing is fetched: a server that could answer with a
// manifest could as well answer without one, so checking it would guard against
// nothing; the content is used unchecked and that is said once per server.
int ensureLoadedLocked(ContentState& st, const LibNetProxy* proxy, LogCallback log, std::string* why,
                       bool* loadedNow) {
    *loadedNow = false;
    if (currentLocked(st)) return LIBNET_OK;
    *loadedNow = true;
    // Read only when nothing is loaded for the host, so a change of the setting takes effect at
    // the next load, for example after LibNet_forgetManifest.
    if (!kcontent::requireSignature()) {
        const LibNetSettings* s = libnet_detail::settings();
        st.server = s->serverHost;
        // Marked as loaded although nothing was fetched; this is what keeps the warning to one per
        // server.
        st.loaded = true;
        st.status = LibNetContentStatus::Unsigned;
        log(1, "%s: WARNING: content of update server %s is used without a signature check "
               "(update.require_signature is off)\n",
            kFn, s->serverHost);
        return LIBNET_OK;
    }
    return loadLocked(st, proxy, log, why);
}

constexpr const char* kNotInManifest = "it is not in the update server's signed manifest";

// A refusal of the file name, remembered and logged; a code without a reason (the
// manifest's transfer failed: its code says why) is returned as it is.
int refuse(ContentState& st, const char* name, int code, const std::string& why, LogCallback log) {
    if (why.empty()) return code;
    // Replaces the previous refusal. The text reads like "firmware/tools.xml: it is not in the
    // update server's signed manifest".
    st.lastRefusal = std::string(name) + ": " + why;
    log(0, "%s: %s refused: %s\n", kFn, name, why.c_str());
    return code;
}

}  // namespace

namespace libnet_detail {

const char* schemeFor(const char* host) {
    if (host && (std::strncmp(host, "http://", 7) == 0 || std::strncmp(host, "https://", 8) == 0)) return "";
    return "http://";
}

// Makes the manifest ready before a file is requested, so a server without a usable one is refused
// before the download. name serves only the refusal message here. Each fetch of server content
// pairs this call with verifyServerBody.
int beforeServerFetch(const char* name, const LibNetProxy* proxy, LogCallback log) {
    log = klog::orSilent(log);
    if (hookActive()) return LIBNET_OK;
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    std::string why;
    bool loadedNow = false;
    const int rc = ensureLoadedLocked(st, proxy, log, &why, &loadedNow);
    st.justLoaded = loadedNow;
    return rc == LIBNET_OK ? rc : refuse(st, name, rc, why, log);
}

// Compares a received body with the manifest entry called name. On a refusal it frees the body and
// clears *data and *length, so the pointer must come from the C allocator.
int verifyServerBody(const char* name, const LibNetProxy* proxy, uint8_t** data, int* length, LogCallback log) {
    log = klog::orSilent(log);
    if (hookActive()) return LIBNET_OK;  // the fuzz targets replace the network, not the checks' subject
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    int rc = LIBNET_OK;
    std::string why;
    // Taken over and cleared at once, so the mark does not carry over to a later body.
    bool fresh = st.justLoaded;
    st.justLoaded = false;
    // A manifest loaded before this fetch may predate what the server publishes now:
    // one fresh load before a file is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool loadedNow = false;
        rc = ensureLoadedLocked(st, proxy, log, &why, &loadedNow);
        if (rc != LIBNET_OK) break;
        fresh = fresh || loadedNow;
        // Without required signatures there is no manifest to compare with, and the body is passed
        // on as received.
        if (st.status == LibNetContentStatus::Unsigned) return LIBNET_OK;
        // The entry lies inside st.manifest, so it is valid only under the lock and until the next
        // load.
        const kcontent::ManifestEntry* e = st.manifest.find(name);
        if (!e) {
            rc = LIBNET_NOT_IN_MANIFEST;
            why = kNotInManifest;
        } else {
            // The comparison returns the reason as text, and an empty text means a match.
            why = kcontent::entryMismatch(*e, *data, static_cast<std::size_t>(*length));
            rc = why.empty() ? int{LIBNET_OK} : int{LIBNET_CONTENT_MISMATCH};
        }
        if (rc == LIBNET_OK || fresh) break;
        // Forces a load in the second round. If the server replaced a file after the manifest was
        // loaded, round one fails, round two fetches the new manifest and the body can match. That
        // round sets fresh, so a second mismatch is final.
        st.loaded = false;
    }
    if (rc == LIBNET_OK) return rc;
    std::free(*data);
    *data = nullptr;
    *length = 0;
    return refuse(st, name, rc, why, log);
}

}  // namespace libnet_detail

// The next fetch loads the manifest again. The recorded sequence is not touched, so forgetting
// does not get an older manifest accepted.
void LibNet_forgetManifest() {
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.loaded = false;
    st.status = LibNetContentStatus::Unknown;
    st.lastRefusal.clear();
}

void LibNet_setAllowRollback(bool allow) {
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.allowRollback = allow;
    // Withdrawing the allowance also drops a manifest that was taken under it; one that was not
    // older stays. Granting it loads nothing, it only counts at the next load.
    if (!allow && st.olderTaken) st.loaded = false;
}

int LibNet_checkServerContent(const LibNetProxy* proxy, LogCallback log) {
    // Returns at once when a manifest is already current; "manifest" is the name a refusal will
    // show.
    return libnet_detail::beforeServerFetch("manifest", proxy, log);
}

LibNetContentStatus LibNet_contentStatus() {
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    // Never fetches: Unknown is the answer until a load has succeeded for the present server host.
    return currentLocked(st) ? st.status : LibNetContentStatus::Unknown;
}

std::string LibNet_lastRefusal() {
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.lastRefusal;
}

// Looks up one signed entry without fetching the file. A name missing from a manifest loaded
// earlier is refused directly, without the second load that verifyServerBody makes.
int LibNet_manifestEntry(const char* name, kcontent::ManifestEntry* entry, const LibNetProxy* proxy,
                         LogCallback log) {
    log = klog::orSilent(log);
    if (!libnet_detail::settings()) return LIBNET_NOT_INITIALIZED;
    if (!name || !entry) return LIBNET_BAD_ARGUMENT;
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    std::string why;
    bool loadedNow = false;
    const int rc = ensureLoadedLocked(st, proxy, log, &why, &loadedNow);
    if (rc != LIBNET_OK) return refuse(st, name, rc, why, log);
    // With the signature check off there are no entries to give; this is returned without
    // recording a refusal.
    if (st.status != LibNetContentStatus::Signed) return LIBNET_UNSIGNED;
    const kcontent::ManifestEntry* e = st.manifest.find(name);
    if (!e) return refuse(st, name, LIBNET_NOT_IN_MANIFEST, kNotInManifest, log);
    *entry = *e;
    return LIBNET_OK;
}

bool LibNet_signedManifest(std::string* text, kcontent::Signature* sig) {
    ContentState& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    // Both outputs stay untouched on false. On true they belong together, since they were stored
    // by the same load.
    if (!currentLocked(st) || st.status != LibNetContentStatus::Signed) return false;
    *text = st.text;
    *sig = st.sig;
    return true;
}

namespace {

// Checks a local file against its signature file; entry receives the signed entry.
int checkSignatureFile(const char* sigPath, kcontent::ManifestEntry* entry, std::string* reason, LogCallback log) {
    std::string sigFile;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. The file type is tested
    // afterwards.
    const int fd = sigPath ? open(sigPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    struct stat st {};
    int rc = LIBNET_OK;
    if (fd < 0) {
        rc = LIBNET_UNSIGNED;
        *reason = "it has no signature file " + std::string(sigPath ? sigPath : "");
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
               static_cast<uint64_t>(st.st_size) > kcontent::kMaxManifestSize + kcontent::kSignatureSize) {
        rc = LIBNET_BAD_SIGNATURE;
        *reason = "its signature file is not a regular file of a signature's size";
    } else {
        sigFile.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // read may deliver less than asked, so it is repeated until the buffer is full. An
        // interrupted call is retried; end of file or another error ends the loop.
        while (done < sigFile.size()) {
            const ssize_t n = read(fd, sigFile.data() + done, sigFile.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // If the file shrank meanwhile, say 300 bytes read of 500, only those 300 go to the check,
        // not zero padding.
        sigFile.resize(done);
    }
    if (fd >= 0) close(fd);
    if (rc != LIBNET_OK) return rc;
    std::vector<std::string> notes;
    const auto keys = kcontent::trustedKeys(&notes);
    for (const auto& n : notes) log(1, "%s: trusted keys: %s\n", kFn, n.c_str());
    if (kcontent::verifySignedFile(sigFile, keys, entry, reason) != kcontent::Verdict::Good) return LIBNET_BAD_SIGNATURE;
    return LIBNET_OK;
}

// The signature file's verdict on a local file, then mismatch(entry)'s ("" when the
// file is the one the entry names); a refusal names the file, as a server file's does.
template <class Mismatch>
int verifyLocal(const char* sigPath, std::string* why, LogCallback log, Mismatch mismatch) {
    log = klog::orSilent(log);
    std::string reason;
    kcontent::ManifestEntry entry;
    int rc = checkSignatureFile(sigPath, &entry, &reason, log);
    // mismatch runs only after the signature was found good, because entry is not filled before
    // that.
    if (rc == LIBNET_OK && !(reason = mismatch(entry)).empty()) rc = LIBNET_CONTENT_MISMATCH;
    if (rc != LIBNET_OK) log(rc == LIBNET_UNSIGNED ? 1 : 0, "%s: local file: %s\n", kFn, reason.c_str());
    // A missing signature is returned and logged at level 1 but does not become the last refusal.
    if (rc != LIBNET_OK && rc != LIBNET_UNSIGNED) {
        std::string file = sigPath ? sigPath : "";
        // Names the file and not its signature: "fw.bin.sig" becomes "fw.bin". A path that is only
        // ".sig" stays as it is.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".sig") == 0) file.resize(file.size() - 4);
        ContentState& st = state();
        // Taken only to store the text; reading and checking the file happen without the lock, so
        // they do not hold up transfers.
        std::lock_guard<std::mutex> lock(st.mutex);
        st.lastRefusal = file + ": " + reason;
    }
    // Receives an empty text on success, so an old reason does not remain in the caller's string.
    if (why) *why = reason;
    return rc;
}

}  // namespace

// For a file held in memory. The lambda may capture by reference because verifyLocal runs it
// before returning.
int LibNet_verifyLocalFile(const uint8_t* data, std::size_t size, const char* sigPath, std::string* why,
                           LogCallback log) {
    return verifyLocal(sigPath, why, log, [&](const kcontent::ManifestEntry& e) {
        return kcontent::entryMismatch(e, data, size);
    });
}

// For a file whose size and digest the caller has already computed, so its bytes need not be in
// memory; both must describe the same content.
int LibNet_verifyLocalDigest(uint64_t size, const kcontent::Digest& digest, const char* sigPath, std::string* why,
                             LogCallback log) {
    return verifyLocal(sigPath, why, log, [&](const kcontent::ManifestEntry& e) {
        return kcontent::entryMismatch(e, size, digest);
    });
}
