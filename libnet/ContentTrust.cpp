// Trusted keys, manifest verification and the rollback state file.
#include "libnet/ContentTrust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "common/settings.h"

namespace kcontent {

namespace {

constexpr std::size_t kMaxKeyFile = 64 * 1024;
constexpr std::size_t kMaxKeys = 256;
constexpr std::size_t kMaxStateFile = 1 << 20;
constexpr std::size_t kMaxServers = 4096;
// First line of the state file: recordSequence writes it and parseState demands it exactly.
// Changing it makes existing files read as empty, which loses the recorded sequences.
constexpr const char* kStateMagic = "kestrum-sequence 1";

// Nobody but root or us may have put it there or be able to change it.
bool protectedStat(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    // Mode 0644 passes; 0664 and 0666 do not.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads at most limit bytes of a regular, protected file opened relative to dirfd
// without following a link. False when it is none of those or larger.
bool readProtected(int dirfd, const char* name, std::size_t limit, std::string* out, std::string* why) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file test below then
    // refuses.
    const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    // The checks use the open descriptor, not the name, so they hold for the very file that is
    // read even if the name is replaced meanwhile.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok && why) *why = "not a regular file";
    if (ok && !protectedStat(st)) {
        ok = false;
        if (why) *why = "writable by others or owned by another user";
    }
    if (ok && static_cast<uint64_t>(st.st_size) > limit) {
        ok = false;
        if (why) *why = "larger than " + std::to_string(limit) + " bytes";
    }
    out->clear();
    char chunk[4096];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out->append(chunk, static_cast<std::size_t>(n));
        // The file may grow after fstat, so the limit is checked again on what was really read. On
        // failure out can hold part of the text.
        if (out->size() > limit) ok = false;
    }
    close(fd);
    return ok;
}

// One key a line, with '#' starting a comment. Duplicates and keys beyond kMaxKeys are dropped
// without being listed in bad, which gets only lines that do not parse.
void addKeys(const std::string& text, std::vector<PublicKey>* keys, std::vector<std::string>* bad) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        PublicKey k{};
        if (parsePublicKey(line, &k)) {
            if (keys->size() < kMaxKeys && std::find(keys->begin(), keys->end(), k) == keys->end()) keys->push_back(k);
        } else if (bad) {
            bad->push_back(line);
        }
    }
}

// "/var/lib/state" gives "/var/lib", "/state" gives "/" and "state" gives "."; baseOf gives
// "state" for all three.
std::string dirOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the state file's directory, creating it (0700) when missing. -1 when it is
// not a protected directory.
int openStateDir(const std::string& dir, bool create, std::string* why) {
    // Only the last component is created, so its parent must exist. A directory that is already
    // there is fine and gets the same checks below as a new one.
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot create " + dir + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = "cannot open " + dir + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !protectedStat(st)) {
        close(fd);
        *why = dir + " is writable by others or owned by another user";
        return -1;
    }
    // The caller owns the descriptor and must close it; recordSequence also uses it as its lock.
    return fd;
}

std::map<std::string, uint64_t> parseState(const std::string& text) {
    std::map<std::string, uint64_t> out;
    std::istringstream in(text);
    std::string line;
    // Without the right first line the whole file counts as empty.
    if (!std::getline(in, line) || line != kStateMagic) return out;
    while (std::getline(in, line) && out.size() < kMaxServers) {
        // The number follows the last space: "example.org/pkg 42" gives server "example.org/pkg"
        // and 42. Malformed lines are skipped singly, and a repeated server keeps its last value.
        const std::size_t sp = line.rfind(' ');
        if (sp == std::string::npos) continue;
        const std::string server = line.substr(0, sp), number = line.substr(sp + 1);
        // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of about
        // 1.8e19, so stoull cannot throw.
        if (!validEntryName(server) || number.empty() || number.size() > 19 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        out[server] = std::stoull(number);
    }
    return out;
}

std::string statePath() { return ksettings::text("update.state_file"); }

// On false, *state is left as it was passed in.
bool readState(int dirfd, const std::string& base, std::map<std::string, uint64_t>* state) {
    std::string text;
    if (!readProtected(dirfd, base.c_str(), kMaxStateFile, &text, nullptr)) return false;
    *state = parseState(text);
    return true;
}

}  // namespace

// Keys from the settings go in first, so they take their places under kMaxKeys before any file's
// keys. Problems with the directory or a file only add a note; the keys gathered so far are still
// returned.
std::vector<PublicKey> trustedKeys(std::vector<std::string>* notes) {
    std::vector<PublicKey> keys;
    std::vector<std::string> bad;
    addKeys(ksettings::text("update.trusted_keys"), &keys, &bad);
    if (!bad.empty() && notes) notes->push_back("the built-in key setting holds a value that is not a key");
    const std::string dir = ksettings::text("update.keys_dir");
    if (dir.empty()) return keys;
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dfd < 0) {
        // A missing directory is a normal setup and gets no note.
        if (errno != ENOENT && notes) notes->push_back(dir + ": " + std::strerror(errno));
        return keys;
    }
    struct stat st {};
    if (fstat(dfd, &st) != 0 || !protectedStat(st)) {
        if (notes) notes->push_back(dir + " not used: writable by others or owned by another user");
        close(dfd);
        return keys;
    }
    // On success the stream owns dfd and closedir closes it; on failure it is still ours to close.
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return keys;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0 && name[0] != '.') names.push_back(name);
    }
    // readdir gives no fixed order. Sorting makes the order of keys and notes repeatable, and with
    // it which keys fit under the limit.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string text, why;
        if (!readProtected(dirfd(d), name.c_str(), kMaxKeyFile, &text, &why)) {
            if (notes) notes->push_back(dir + "/" + name + " not used: " + why);
            continue;
        }
        // bad is shared by all files; without this, one file's bad line would be reported against
        // the files after it.
        bad.clear();
        addKeys(text, &keys, &bad);
        if (!bad.empty() && notes) notes->push_back(dir + "/" + name + ": a line that is not a key was skipped");
    }
    closedir(d);
    return keys;
}

bool requireSignature() {
    std::string v = ksettings::text("update.require_signature");
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only these four values, in any case, turn the requirement off. An empty or misspelt setting
    // leaves it on.
    return !(v == "0" || v == "false" || v == "no" || v == "off");
}

Verdict verifyManifest(const std::string& text, const Signature& sig, const std::vector<PublicKey>& keys,
                       Manifest* out, std::string* why) {
    // The order matters: the signature is checked over the exact bytes before parseManifest sees
    // them, so unsigned text never reaches the parser or out.
    if (keys.empty()) {
        if (why) *why = "no trusted key is installed";
        return Verdict::NoTrustedKey;
    }
    if (text.size() > kMaxManifestSize) {
        if (why) *why = "the manifest is larger than " + std::to_string(kMaxManifestSize) + " bytes";
        return Verdict::BadManifest;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    bool signedByTrusted = false;
    // The signature does not say which key made it, so each is tried until one fits.
    for (const auto& k : keys)
        if (verifySignature(k, bytes, text.size(), sig)) {
            signedByTrusted = true;
            break;
        }
    if (!signedByTrusted) {
        if (why) *why = "the manifest's signature is not made by a trusted key";
        return Verdict::BadSignature;
    }
    std::string error;
    if (!parseManifest(bytes, text.size(), out, &error)) {
        if (why) *why = "the signed manifest is malformed (" + error + ")";
        return Verdict::BadManifest;
    }
    return Verdict::Good;
}

Verdict verifySignedFile(const std::string& sigFile, const std::vector<PublicKey>& keys, ManifestEntry* out,
                         std::string* why) {
    std::string text;
    Signature sig{};
    if (!splitSignedFile(sigFile, &text, &sig)) {
        if (why) *why = "the signature file is not a signed manifest";
        return Verdict::BadManifest;
    }
    Manifest m;
    const Verdict v = verifyManifest(text, sig, keys, &m, why);
    if (v != Verdict::Good) return v;
    // The caller gets a single entry, so a signed manifest listing none or several files is
    // refused rather than one being picked.
    if (m.entries.size() != 1) {
        if (why) *why = "the signature file lists " + std::to_string(m.entries.size()) + " files, not one";
        return Verdict::BadManifest;
    }
    *out = m.entries[0];
    return Verdict::Good;
}

std::string serverKey(const std::string& server) {
    std::string s = server;
    for (const char* scheme : {"http://", "https://"})
        if (s.rfind(scheme, 0) == 0) s.erase(0, std::strlen(scheme));
    while (!s.empty() && s.back() == '/') s.pop_back();
    for (char& c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '_';
    return s.empty() ? "_" : s.substr(0, kMaxEntryName);
}

// 0 stands for no record. A lookup does not create the directory, and it needs no lock because
// recordSequence replaces the file by rename: a reader sees the old file or the new one, not a
// mixture.
uint64_t recordedSequence(const std::string& server) {
    const std::string path = statePath();
    if (path.empty()) return 0;
    std::string why;
    const int dfd = openStateDir(dirOf(path), false, &why);
    if (dfd < 0) return 0;
    std::map<std::string, uint64_t> state;
    readState(dfd, baseOf(path), &state);
    close(dfd);
    auto it = state.find(serverKey(server));
    return it == state.end() ? 0 : it->second;
}

bool recordSequence(const std::string& server, uint64_t sequence, std::string* error) {
    std::string why;
    const std::string path = statePath();
    if (path.empty()) {
        if (error) *error = "no state file is set (update.state_file)";
        return false;
    }
    const std::string dir = dirOf(path), base = baseOf(path);
    const int dfd = openStateDir(dir, true, &why);
    if (dfd < 0) {
        if (error) *error = why;
        return false;
    }
    // One writer at a time across processes: the read, merge and rename are one step.
    while (flock(dfd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::map<std::string, uint64_t> state;
    readState(dfd, base, &state);
    const std::string key = serverKey(server);
    bool ok = true;
    // The record only rises: with 7 stored, a call with 5 writes nothing and still returns true. A
    // server not yet listed starts at 0.
    if (state[key] < sequence) {
        state[key] = sequence;
        std::string text = std::string(kStateMagic) + "\n";
        for (const auto& [k, v] : state) text += k + " " + std::to_string(v) + "\n";
        // The temporary file sits in the same directory because rename can replace a file
        // atomically only within one file system.
        std::string tmpl = dir + "/." + base + ".XXXXXX";
        const int fd = mkstemp(tmpl.data());  // O_EXCL: never a planted file or link
        ok = fd >= 0;
        if (ok) {
            // mkstemp creates the file as 0600; 0644 lets other users read it and still passes
            // protectedStat.
            fchmod(fd, 0644);
            std::size_t done = 0;
            while (ok && done < text.size()) {
                const ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                ok = n > 0;
                if (ok) done += static_cast<std::size_t>(n);
            }
            // The data goes to disk before the rename, so a crash does not leave the final name on
            // a file whose contents were never written.
            ok = ok && fsync(fd) == 0;
            // close comes first in the condition so that it runs even after an earlier failure.
            ok = close(fd) == 0 && ok;
            ok = ok && renameat(dfd, baseOf(tmpl).c_str(), dfd, base.c_str()) == 0;
            // A failed attempt removes its temporary file and leaves the previous state file in
            // place.
            if (!ok) unlinkat(dfd, baseOf(tmpl).c_str(), 0);
        }
        if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(errno);
    }
    close(dfd);  // releases the lock
    return ok;
}

}  // namespace kcontent
