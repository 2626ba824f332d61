// Manifest text: parser with bounds, writer, and entry checks.
#include "libnet/Manifest.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace kcontent {

namespace {

constexpr std::string_view kMagic = "kestrum-manifest 1";
constexpr std::size_t kMaxDigits = 19;  // fits int64

// Decimal without sign or leading zeros (except "0") and at most kMaxDigits digits.
bool parseDecimal(std::string_view s, uint64_t* out) {
    if (s.empty() || s.size() > kMaxDigits || (s.size() > 1 && s[0] == '0')) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

bool fail(std::string* error, std::string why, std::size_t line) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
}

}  // namespace

const ManifestEntry* Manifest::find(const std::string& name) const {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool validEntryName(const std::string& name) {
    if (name.empty() || name.size() > kMaxEntryName) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
    return true;
}

bool parseManifest(const uint8_t* data, std::size_t size, Manifest* out, std::string* error) {
    if (size > kMaxManifestSize) return fail(error, "manifest larger than " + std::to_string(kMaxManifestSize) + " bytes", 0);
    if (size > 0 && !data) return fail(error, "no data", 0);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string_view::npos) return fail(error, "NUL byte in manifest", 0);
    if (size == 0 || text.back() != '\n') return fail(error, "manifest does not end with a newline", 0);

    Manifest m;
    std::unordered_set<std::string_view> names;
    std::size_t pos = 0, lineNo = 0;
    bool haveSequence = false, haveCreated = false;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (lineNo == 1) {
            if (line != kMagic) return fail(error, "not a manifest of this version", lineNo);
            continue;
        }
        const std::size_t sp = line.find(' ');
        const std::string_view key = line.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
        if (lineNo == 2) {
            if (key != "sequence" || !parseDecimal(rest, &m.sequence)) return fail(error, "bad sequence line", lineNo);
            haveSequence = true;
            continue;
        }
        if (lineNo == 3) {
            uint64_t t = 0;
            if (key != "created" || !parseDecimal(rest, &t)) return fail(error, "bad created line", lineNo);
            m.created = static_cast<int64_t>(t);
            haveCreated = true;
            continue;
        }
        if (key != "file") return fail(error, "unknown record", lineNo);
        if (m.entries.size() >= kMaxManifestEntries)
            return fail(error, "more than " + std::to_string(kMaxManifestEntries) + " entries", lineNo);
        // file SIZE HASH NAME, single blanks.
        const std::size_t s1 = rest.find(' ');
        if (s1 == std::string_view::npos) return fail(error, "bad file line", lineNo);
        const std::size_t s2 = rest.find(' ', s1 + 1);
        if (s2 == std::string_view::npos) return fail(error, "bad file line", lineNo);
        ManifestEntry e;
        if (!parseDecimal(rest.substr(0, s1), &e.size) || e.size > kMaxEntrySize)
            return fail(error, "bad file size", lineNo);
        const std::string_view hash = rest.substr(s1 + 1, s2 - s1 - 1);
        if (hash.size() != 64 || !fromHex(std::string(hash), e.sha256.data(), e.sha256.size()))
            return fail(error, "bad SHA-256", lineNo);
        e.name.assign(rest.substr(s2 + 1));
        if (!validEntryName(e.name)) return fail(error, "bad file name", lineNo);
        m.entries.push_back(std::move(e));
    }
    if (!haveSequence || !haveCreated) return fail(error, "header incomplete", lineNo);
    // The views point into the entries' own strings, which no longer move.
    for (const auto& e : m.entries)
        if (!names.insert(e.name).second) return fail(error, "file listed twice: " + e.name, 0);
    *out = std::move(m);
    return true;
}

std::string formatManifest(const Manifest& manifest) {
    std::string out;
    out.reserve(64 + manifest.entries.size() * 120);
    out += kMagic;
    out += "\nsequence " + std::to_string(manifest.sequence) + "\ncreated " + std::to_string(manifest.created) + "\n";
    for (const auto& e : manifest.entries)
        out += "file " + std::to_string(e.size) + " " + toHex(e.sha256.data(), e.sha256.size()) + " " + e.name + "\n";
    return out;
}

std::string entryMismatch(const ManifestEntry& entry, const uint8_t* data, std::size_t size) {
    // The size first: a body of another size is not hashed at all.
    if (size != entry.size) return entryMismatch(entry, size, Digest{});
    return entryMismatch(entry, size, sha256(data, size));
}

std::string entryMismatch(const ManifestEntry& entry, uint64_t size, const Digest& digest) {
    if (size != entry.size)
        return "its size is " + std::to_string(size) + " bytes, the signed manifest says " + std::to_string(entry.size);
    if (digest != entry.sha256) return "its SHA-256 differs from the signed manifest";
    return {};
}

bool splitSignedFile(const std::string& file, std::string* manifestText, Signature* sig) {
    if (file.size() <= kSignatureSize || file.size() > kMaxManifestSize + kSignatureSize) return false;
    const std::size_t n = file.size() - kSignatureSize;
    manifestText->assign(file, 0, n);
    std::memcpy(sig->data(), file.data() + n, kSignatureSize);
    return true;
}

}  // namespace kcontent
