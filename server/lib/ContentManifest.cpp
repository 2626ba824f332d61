// Manifest of an update-server directory: walk, catalog answers, listings, signing.
#include "server/lib/ContentManifest.h"

#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/settings.h"
#include "server/lib/Catalog.h"
#include "server/lib/SafePath.h"
#include "server/lib/UpdateServer.h"

namespace kserver {

namespace {

namespace fs = std::filesystem;

bool addEntry(kcontent::Manifest* m, const std::string& name, const kcontent::Digest& d, uint64_t size,
              std::string* error) {
    if (!kcontent::validEntryName(name)) {
        *error = "\"" + name + "\" cannot be listed in a manifest (blank or non-ASCII byte)";
        return false;
    }
    if (size > kcontent::kMaxEntrySize) {
        *error = name + " is larger than " + std::to_string(kcontent::kMaxEntrySize) + " bytes";
        return false;
    }
    m->entries.push_back({name, size, d});
    return true;
}

bool addBytes(kcontent::Manifest* m, const std::string& name, const std::string& body, std::string* error) {
    return addEntry(m, name, kcontent::sha256(body.data(), body.size()), body.size(), error);
}

bool addFile(kcontent::Manifest* m, const std::string& name, const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    kcontent::Digest d{};
    uint64_t size = 0;
    const bool ok = fd >= 0 && kcontent::sha256Fd(fd, &d, &size);
    if (fd >= 0) ::close(fd);
    if (!ok) {
        *error = "cannot read " + path;
        return false;
    }
    return addEntry(m, name, d, size, error);
}

// Files (and for firmware/ the folders' listings) under root/top, as the server's
// routes resolve them.
bool walk(const std::string& root, const std::string& top, const uint8_t* listingKey, kcontent::Manifest* m,
          std::string* error) {
    std::vector<kserver::ServedEntry> entries;
    if (!kserver::servedEntries(root, top, &entries, error)) return false;
    for (const auto& e : entries) {
        if (!e.folder) {
            if (!addFile(m, e.name, e.real, error)) return false;
        } else if (listingKey) {
            std::string plain;
            if (listingText(root, e.rel, &plain) &&
                !addBytes(m, "firmware/flood.php?d=" + e.rel, encryptListing(plain, listingKey), error))
                return false;
        }
    }
    return true;
}

bool writeAtomically(const std::string& dir, const std::string& name, const std::string& data, std::string* error) {
    return kfile::writeFileAtomically(dir + "/" + name, data, 0644, error);
}

bool readAll(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

bool buildManifest(const std::string& root, kcontent::Manifest* out, std::string* error) {
    kcontent::Manifest m;
    uint8_t key[16];
    if (!ksettings::bytes("libnet.listing.key", key, sizeof key)) {
        *error = "the listing key setting is not 16 hex bytes";
        return false;
    }
    if (!walk(root, "firmware", key, &m, error) || !walk(root, "bootmedia", nullptr, &m, error)) return false;
    Catalog catalog;
    if (!loadCatalog(root + "/catalog.json", &catalog, error)) return false;
    for (const auto& [target, releases] : catalog.targets) {
        for (const auto& r : releases)
            if (!addBytes(&m, "firmware/fum.php?d=" + r.dir + "&f=" + target, firmwareInfoXml(r), error)) return false;
        if (!releases.empty() &&
            !addBytes(&m, "firmware/fum.php?d=latest&f=" + target, firmwareInfoXml(releases.back()), error))
            return false;
    }
    // A release in a folder named like a listing could collide; names stay unique.
    std::sort(m.entries.begin(), m.entries.end(),
              [](const kcontent::ManifestEntry& a, const kcontent::ManifestEntry& b) { return a.name < b.name; });
    auto dup = std::adjacent_find(m.entries.begin(), m.entries.end(),
                                  [](const auto& a, const auto& b) { return a.name == b.name; });
    if (dup != m.entries.end()) {
        *error = dup->name + " would be listed twice";
        return false;
    }
    if (m.entries.size() > kcontent::kMaxManifestEntries) {
        *error = "more than " + std::to_string(kcontent::kMaxManifestEntries) + " resources";
        return false;
    }
    *out = std::move(m);
    return true;
}

bool signContent(const std::string& root, const kcontent::PrivateKey& key, const SignOptions& options,
                 kcontent::Manifest* written, std::string* error) {
    if (!key.valid()) {
        *error = "no valid Ed25519 private key";
        return false;
    }
    kcontent::Manifest m;
    if (!buildManifest(root, &m, error)) return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    m.created = options.created ? options.created : now;
    m.sequence = options.sequence;
    if (m.sequence == 0) {
        std::string old;
        kcontent::Manifest previous;
        std::string ignored;
        uint64_t next = static_cast<uint64_t>(now);
        if (readAll(root + "/manifest", &old) &&
            kcontent::parseManifest(reinterpret_cast<const uint8_t*>(old.data()), old.size(), &previous, &ignored))
            next = std::max(next, previous.sequence + 1);
        m.sequence = next;
    }
    const std::string text = kcontent::formatManifest(m);
    kcontent::Signature sig{};
    if (!key.sign(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sig)) {
        *error = "signing failed";
        return false;
    }
    if (!writeAtomically(root, "manifest", text, error) ||
        !writeAtomically(root, "manifest.sig", std::string(sig.begin(), sig.end()), error))
        return false;
    if (written) *written = std::move(m);
    return true;
}

bool signFile(const std::string& file, const kcontent::PrivateKey& key, std::string* error) {
    if (!key.valid()) {
        *error = "no valid Ed25519 private key";
        return false;
    }
    kcontent::Manifest m;
    m.created = static_cast<int64_t>(std::time(nullptr));
    std::string base = fs::path(file).filename().string();
    if (!kcontent::validEntryName(base)) base = "file";  // the name is not what is checked
    if (!addFile(&m, base, file, error)) return false;
    const std::string text = kcontent::formatManifest(m);
    kcontent::Signature sig{};
    if (!key.sign(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sig)) {
        *error = "signing failed";
        return false;
    }
    const fs::path p(file);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    return writeAtomically(dir, p.filename().string() + ".sig", text + std::string(sig.begin(), sig.end()), error);
}

bool insideTree(const std::string& root, const std::string& path) {
    char r[PATH_MAX], p[PATH_MAX];
    if (!realpath(root.c_str(), r)) return false;
    // A key that does not exist yet is judged by its folder.
    const fs::path parent = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    std::string resolved;
    if (realpath(path.c_str(), p)) resolved = p;
    else if (realpath(parent.c_str(), p)) resolved = std::string(p) + "/" + fs::path(path).filename().string();
    else return false;
    const std::string top = std::string(r) == "/" ? "/" : std::string(r) + "/";
    return resolved == r || resolved.rfind(top, 0) == 0;
}

}  // namespace kserver
