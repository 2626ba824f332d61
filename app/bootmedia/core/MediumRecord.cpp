// The boot medium's record of its package: written by the builder, checked by the
// updater on the medium before anything reaches a drive.
#include "app/bootmedia/core/MediumRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libnet/ContentTrust.h"
#include "libnet/LibPkgStream.h"
#include "libnet/Manifest.h"

namespace bootmedia {
namespace {

// Writes and checks the record that ties a package to the image and updater it was made with. The
// writing side hashes the package as it lies on disk, compares image and updater with the signed
// manifest when there is one, and writes the record after the files that go with it. The checking
// side goes from the record to the package bytes, then to the signed manifest if present, and last
// to the image decrypted from the buffer that was hashed. Both sides depend on the same suffixes
// and on the entry order package, image, updater, so that order must change in both together.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "etc/FW.pkg" gives "etc" and a bare "FW.pkg" gives ".". For "/FW.pkg" the result is empty, which
// still works because the callers append "/" and a file name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Creates path and writes all size bytes. O_EXCL makes a file that already exists an error, so
// nothing is overwritten. After a failed write the partial file stays for the caller to remove.
bool writeNew(const std::string& path, const void* data, std::size_t size, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is repeated.
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The mode given to open is narrowed by the umask (077 would leave 0600), so it is set again
    // on the open file.
    const bool ok = done == size && ::fchmod(fd, 0644) == 0;
    if (!ok) *error = path + ": " + std::strerror(errno ? errno : EIO);
    // close stands first in the condition so that the descriptor is released after a failed write
    // too, and a failing close also makes the result false.
    return ::close(fd) == 0 && ok;
}

// At most limit bytes of the regular file at path, not through a link. 0 when read,
// ENOENT when there is nothing there, another errno (EFBIG: too large) otherwise.
int readBounded(const std::string& path, std::size_t limit, std::string* out) {
    // O_NONBLOCK keeps the open from waiting for a writer if path is a FIFO, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both kinds of file are then turned away by the
    // regular file test.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int rc = 0;
    // The tests use the open descriptor, not the path, so they apply to the very file that is
    // read. The size is compared before the buffer is resized, which bounds the memory by limit.
    if (::fstat(fd, &st) != 0) rc = errno;
    else if (!S_ISREG(st.st_mode)) rc = EINVAL;
    else if (static_cast<uint64_t>(st.st_size) > limit) rc = EFBIG;
    if (rc == 0) {
        out->resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out->size()) {
            const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A file that shrank after fstat ends the loop early and is an error, so out is never
        // accepted with unread zero bytes at its end.
        if (done != out->size()) rc = EIO;
    }
    ::close(fd);
    return rc;
}

// EINVAL and EFBIG are the codes readBounded sets itself, so they get words that fit its meaning
// instead of the system's text.
std::string readFailure(const std::string& path, int rc) {
    if (rc == EINVAL) return path + ": not a regular file";
    if (rc == EFBIG) return path + ": too large";
    return path + ": " + std::strerror(rc);
}

kcontent::ManifestEntry entryOf(const std::string& name, const uint8_t* data, std::size_t size) {
    kcontent::ManifestEntry e;
    e.name = name;
    e.size = size;
    e.sha256 = kcontent::sha256(data, size);
    return e;
}

// Why bytes do not match the record's entry, or "".
std::string recordMismatch(const kcontent::ManifestEntry& e, const uint8_t* data, std::size_t size) {
    // The size is compared first: it spares the hash for bytes that cannot match and gives a more
    // telling reason.
    if (size != e.size)
        return "its size is " + std::to_string(size) + " bytes, the medium was made with " + std::to_string(e.size);
    if (kcontent::sha256(data, size) != e.sha256) return "its SHA-256 differs from the one the medium was made with";
    return {};
}

// Names are left out because callers have already looked the entry up by name.
bool sameEntry(const kcontent::ManifestEntry& a, const kcontent::ManifestEntry& b) {
    return a.size == b.size && a.sha256 == b.sha256;
}

// Logs the reason and returns it with ok still false. The log call must come before why is moved
// into the result.
MediumCheck refused(std::string why, LogCallback log) {
    log(0, "BootMedia::checkMediumPackage: refused: %s\n", why.c_str());
    MediumCheck c;
    c.refusal = std::move(why);
    return c;
}

}  // namespace

// Must name each path that writeMediumRecord can create. For unsigned content only the first
// exists, so whoever removes them has to expect absent files.
std::vector<std::string> mediumRecordFiles(const std::string& packagePath) {
    return {packagePath + kRecordSuffix, packagePath + kManifestSuffix, packagePath + kSignatureSuffix,
            folderOf(packagePath) + "/" + kMediumKeysFile};
}

bool writeMediumRecord(const std::string& packagePath, const RecordInputs& in, std::string* error) {
    std::string package;
    // The package is read back from disk, so its entry describes what was really stored. INT_MAX
    // keeps its size within an int, the type in which the checker later receives the image size.
    if (const int rc = readBounded(packagePath, INT_MAX, &package); rc != 0) {
        *error = readFailure(packagePath, rc);
        return false;
    }
    kcontent::Manifest record;
    record.created = static_cast<int64_t>(std::time(nullptr));
    // The order of these three entries is part of the format: checkMediumPackage takes them by
    // index, 0 for the package, 1 for the image and 2 for the updater.
    record.entries.push_back(
        entryOf(baseName(packagePath), reinterpret_cast<const uint8_t*>(package.data()), package.size()));
    record.entries.push_back(entryOf(in.imageEntry, in.image, in.imageLength));
    record.entries.push_back(entryOf(in.updaterEntry, in.updater, in.updaterLength));
    // Names are tested before any file is written, so a name that cannot be recorded leaves
    // nothing behind.
    for (const kcontent::ManifestEntry& e : record.entries)
        if (!kcontent::validEntryName(e.name)) {
            *error = "\"" + e.name + "\" cannot be named in the medium's record";
            return false;
        }
    if (const SignedContent* s = in.signedContent) {
        // The files were checked when they arrived; the medium must carry those bytes.
        kcontent::Manifest signedManifest;
        std::string why;
        if (!kcontent::parseManifest(reinterpret_cast<const uint8_t*>(s->manifest.data()), s->manifest.size(),
                                     &signedManifest, &why)) {
            *error = "the signed manifest: " + why;
            return false;
        }
        // Starts at 1 because entry 0 is the package built here, which is not looked up in the
        // server's manifest. Image and updater must be listed there under the same name with equal
        // size and hash.
        for (std::size_t i = 1; i < record.entries.size(); ++i) {
            const kcontent::ManifestEntry& mine = record.entries[i];
            const kcontent::ManifestEntry* listed = signedManifest.find(mine.name);
            if (!listed || !sameEntry(*listed, mine)) {
                *error = mine.name + (listed ? ": differs from" : ": is not in") + " the update server's signed manifest";
                return false;
            }
        }
        record.sequence = signedManifest.sequence;
        std::string keys;
        // One key per line, in the text form of publicKeyText.
        for (const kcontent::PublicKey& k : s->keys) keys += kcontent::publicKeyText(k) + "\n";
        // The || chain stops at the first file that fails, with its error kept and the later files
        // not created.
        if (!writeNew(packagePath + kManifestSuffix, s->manifest.data(), s->manifest.size(), error) ||
            !writeNew(packagePath + kSignatureSuffix, s->signature.data(), s->signature.size(), error) ||
            !writeNew(folderOf(packagePath) + "/" + kMediumKeysFile, keys.data(), keys.size(), error))
            return false;
    }
    const std::string text = kcontent::formatManifest(record);
    // Written last, so when an earlier file fails there is no record, and checkMediumPackage
    // refuses a package without one.
    return writeNew(packagePath + kRecordSuffix, text.data(), text.size(), error);
}

// Each step relies on the one before: the record must parse and fit before its entries are used,
// and the package bytes must match before anything is decrypted from them. ok becomes true only at
// the end, after all refusals have been passed.
MediumCheck checkMediumPackage(const std::string& packagePath, const std::string& entryName, LogCallback log) {
    log = klog::orSilent(log);
    const std::string recordPath = packagePath + kRecordSuffix;
    std::string recordText;
    if (const int rc = readBounded(recordPath, kcontent::kMaxManifestSize, &recordText); rc != 0)
        return refused(rc == ENOENT ? packagePath + ": the medium carries no record of its package (" + recordPath + ")"
                                    : readFailure(recordPath, rc),
                       log);
    kcontent::Manifest record;
    std::string why;
    if (!kcontent::parseManifest(reinterpret_cast<const uint8_t*>(recordText.data()), recordText.size(), &record,
                                 &why))
        return refused(recordPath + ": " + why, log);
    // The entry count is tested first, since the indexing below needs three entries. The first
    // name must equal the package's present file name, so a renamed package is refused.
    if (record.entries.size() != 3 || record.entries[0].name != baseName(packagePath))
        return refused(recordPath + ": not the record of " + baseName(packagePath), log);
    const kcontent::ManifestEntry& packageEntry = record.entries[0];
    const kcontent::ManifestEntry& imageEntry = record.entries[1];
    // Only the last component is compared: a recorded "firmware/DIR/NAME" fits the entryName
    // "NAME".
    if (baseName(imageEntry.name) != entryName)
        return refused(packagePath + ": the medium was made for the configuration " + baseName(imageEntry.name) +
                           ", not " + entryName,
                       log);

    std::string package;
    if (const int rc = readBounded(packagePath, INT_MAX, &package); rc != 0)
        return refused(readFailure(packagePath, rc), log);
    auto* bytes = reinterpret_cast<uint8_t*>(package.data());
    // Must run before LibPkg_readFirmwareInPlace, which works inside this same buffer and leaves
    // it no longer equal to the file.
    why = recordMismatch(packageEntry, bytes, package.size());
    if (!why.empty()) return refused(packagePath + ": it was changed after the medium was made: " + why, log);

    MediumCheck check;
    std::string manifestText;
    const int manifestRc = readBounded(packagePath + kManifestSuffix, kcontent::kMaxManifestSize, &manifestText);
    // Only ENOENT means unsigned content. A manifest that is there but is a link, too large or
    // unreadable is refused instead of being taken as absent.
    if (manifestRc != 0 && manifestRc != ENOENT) return refused(readFailure(packagePath + kManifestSuffix, manifestRc), log);
    if (manifestRc == 0) {
        std::string sigText;
        const std::string sigPath = packagePath + kSignatureSuffix;
        if (const int rc = readBounded(sigPath, kcontent::kSignatureSize, &sigText); rc != 0)
            return refused(readFailure(sigPath, rc), log);
        // A longer file has already failed as EFBIG, so this catches a shorter one before the
        // fixed-size copy below reads from it.
        if (sigText.size() != kcontent::kSignatureSize) return refused(sigPath + ": not a signature", log);
        kcontent::Signature sig{};
        std::memcpy(sig.data(), sigText.data(), sig.size());
        std::vector<std::string> notes;
        const std::vector<kcontent::PublicKey> keys = kcontent::trustedKeys(&notes);
        for (const std::string& n : notes) log(1, "BootMedia::checkMediumPackage: trusted keys: %s\n", n.c_str());
        kcontent::Manifest signedManifest;
        if (kcontent::verifyManifest(manifestText, sig, keys, &signedManifest, &why) != kcontent::Verdict::Good)
            return refused(packagePath + kManifestSuffix + ": " + why, log);
        // Links the record to the signature: the hashes used for the image below count as signed
        // only because they equal those in the verified manifest. The package entry is skipped, as
        // when writing.
        for (std::size_t i = 1; i < record.entries.size(); ++i) {
            const kcontent::ManifestEntry* listed = signedManifest.find(record.entries[i].name);
            if (!listed || !sameEntry(*listed, record.entries[i]))
                return refused(packagePath + ": " + record.entries[i].name +
                                   (listed ? " differs from" : " is not in") + " the update server's signed manifest",
                               log);
        }
        check.isSigned = true;
    } else {
        log(1, "BootMedia::checkMediumPackage: WARNING: %s comes from unsigned content; it is checked only against "
               "the record the medium was made with\n",
            packagePath.c_str());
    }

    // The image that would be sent, decrypted from these very bytes.
    int size = 0;
    // Uses the buffer that was hashed above instead of opening the file again, so a change on the
    // medium in between cannot alter what is checked.
    const int rc = LibPkg_readFirmwareInPlace(bytes, package.size(), packagePath.c_str(), entryName.c_str(), &size, log);
    // The sign is tested here because a negative size would become a huge length in the conversion
    // below.
    if (rc != 0 || size < 0) return refused(packagePath + ": no image " + entryName + " in the package", log);
    why = recordMismatch(imageEntry, bytes, static_cast<std::size_t>(size));  // moved to the front
    if (!why.empty()) return refused(packagePath + ": its image " + imageEntry.name + " is not the one recorded: " + why, log);
    log(2, "BootMedia::checkMediumPackage: %s matches its %s record\n", packagePath.c_str(),
        check.isSigned ? "signed" : "unsigned");
    check.ok = true;
    return check;
}

}  // namespace bootmedia
