// Static form of the update server's content: files, answers, listings and the nginx site.
#include "server/lib/StaticContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/settings.h"
#include "server/lib/Catalog.h"
#include "server/lib/SafePath.h"
#include "server/lib/UpdateServer.h"

namespace kserver {

namespace {

namespace fs = std::filesystem;

// nginx's $arg_ variables are the raw query text, the update server decodes it: only
// names that read the same both ways (and need no quoting in a map key) are mapped.
bool plainQueryValue(const std::string& s, bool slashes) {
    // The generated site answers 400 to an empty d or f, so an empty name could not be looked up
    // there.
    if (s.empty()) return false;
    for (unsigned char c : s) {
        // A space, '%' or '+' would differ between raw and decoded text: "a b" arrives as "a%20b".
        // Leaving '&' out also keeps the joined map key "d&f" unambiguous.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || (slashes && c == '/');
        if (!ok) return false;
    }
    return true;
}

// A path for nginx.conf: no quote, backslash, control byte or variable sign in it.
bool plainConfPath(const std::string& s) {
    // Unsigned, so that bytes of UTF-8 names (0x80 and up) are not taken for negative values below
    // 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '$' || c == ';' || c == '{' || c == '}')
            return false;
    return !s.empty();
}

// Succeeds for a folder that is already there, because makeParents asks for the same parents again
// for each file below them.
bool makeDir(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        // lstat does not follow links, so a link to a folder is refused even though mkdir reported
        // EEXIST for it.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    *error = "cannot create the folder " + path;
    return false;
}

// Folders from base (which exists) down to base/rel's parent.
bool makeParents(const std::string& base, const std::string& rel, std::string* error) {
    // For "firmware/a/b.bin" this makes firmware and firmware/a; the part after the last slash is
    // the file name and is left to the caller.
    std::size_t pos = 0;
    while ((pos = rel.find('/', pos)) != std::string::npos) {
        if (!makeDir(base + "/" + rel.substr(0, pos), error)) return false;
        // Steps past the slash just handled, or find would return it again for ever.
        ++pos;
    }
    return true;
}

// A new file (never an existing one, never through a link) with data.
bool writeNew(const std::string& path, const std::string& data, std::string* error) {
    // With O_CREAT, O_EXCL fails if the name exists in whatever form, a dangling link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::size_t done = 0;
    // write may take only part of the data, so the loop continues from done. Empty data skips the
    // loop and leaves an empty file.
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was held back, so its result counts. It stands first in
    // the condition so that the descriptor is closed even when ok is already false.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // Only a file this call created is removed; when open failed, the name may belong to
        // something else.
        if (fd >= 0) ::unlink(path.c_str());
        *error = "cannot write " + path;
    }
    return ok;
}

// Copies the regular file src to the new file dst, in the kernel where it can.
bool copyNew(const std::string& src, const std::string& dst, std::string* error) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Type and size come from the open descriptor, so they describe the very file that is read,
    // even if the name is replaced meanwhile.
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) ::close(in);
        *error = "cannot read " + src;
        return false;
    }
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    bool kernel = true;
    // The size at opening fixes how much is copied: bytes appended later are not taken.
    off_t left = st.st_size;
    std::vector<char> buf;
    while (ok && left > 0) {
        ssize_t n = -1;
        if (kernel) {
            // Null offsets make the call use and advance both descriptors' own positions. The
            // read/write branch can therefore take over at the point where the kernel copy
            // stopped.
            n = copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
            // These errors mean that this pair of files or this kernel cannot do it, not that the
            // data is bad. Other errors fail the copy.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
        } else {
            buf.resize(1 << 20);
            n = ::read(in, buf.data(), std::min(buf.size(), static_cast<std::size_t>(left)));
            // A write may be short: of 1000 bytes read, 600 may go out first and 400 in the next
            // round. Only when all are written does left go down by n.
            for (ssize_t w = 0; n > 0 && w < n;) {
                const ssize_t m = ::write(out, buf.data() + w, static_cast<std::size_t>(n - w));
                if (m < 0 && errno == EINTR) continue;
                if (m <= 0) {
                    n = -1;
                    break;
                }
                w += m;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;  // a file that shrank while copied is a failure, not a short copy
        if (ok) left -= n;
    }
    ::close(in);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    if (!ok) {
        if (out >= 0) ::unlink(dst.c_str());
        *error = "cannot copy " + src + " to " + dst;
    }
    return ok;
}

// Everything to be written, gathered before the output folder is made, so an unreadable source or
// catalog fails with nothing created. The maps are sorted, so the same content gets the same file
// numbers on each run.
struct Content {
    std::vector<std::pair<std::string, std::string>> files;  // served name, real path
    std::map<std::string, std::string> listings;             // folder under firmware/, encrypted listing
    std::map<std::pair<std::string, std::string>, std::string> answers;  // (d, f), answer
};

// Files and folders under root/top, as the server's routes resolve them (links that
// stay inside root are followed, as the server follows them).
bool collect(const std::string& root, const std::string& top, const uint8_t* listingKey, Content* c,
             std::string* error) {
    // listingKey also selects whether folders matter: null, as for bootmedia, skips them. It may
    // be given only with top "firmware", because listingText looks below firmware/ whatever top
    // is. Folders without files get no place under htdocs, but those under firmware/ still get a
    // listing.
    std::vector<kserver::ServedEntry> entries;
    if (!kserver::servedEntries(root, top, &entries, error)) return false;
    for (const auto& e : entries) {
        if (!e.folder) {
            c->files.emplace_back(e.name, e.real);
        } else if (listingKey) {
            std::string plain;
            if (listingText(root, e.rel, &plain)) c->listings[e.rel] = encryptListing(plain, listingKey);
        }
    }
    return true;
}

// 64 stays 64, 65 becomes 128, and 0 gives 1.
std::size_t powerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// 7 becomes "000007". Six digits are a minimum width, so numbers past 999999 just get longer and
// stay distinct.
std::string number(std::size_t i) {
    char b[16];
    std::snprintf(b, sizeof b, "%06zu", i);
    return b;
}

}  // namespace

bool writeStaticContent(const std::string& root, const std::string& out, const StaticSite& site,
                        StaticReport* report, std::string* error) {
    *report = StaticReport{};
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = root + " is not a directory";
        return false;
    }
    // plainConfPath lets spaces through, but in these two directives a space would start a further
    // parameter.
    if (!plainConfPath(site.listen) || !plainConfPath(site.serverName) ||
        site.listen.find(' ') != std::string::npos || site.serverName.find(' ') != std::string::npos) {
        *error = "the listen address and server name must be single plain words";
        return false;
    }
    uint8_t key[16];
    if (!ksettings::bytes("libnet.listing.key", key, sizeof key)) {
        *error = "the listing key setting is not 16 hex bytes";
        return false;
    }
    Content c;
    if (!collect(root, "firmware", key, &c, error) || !collect(root, "bootmedia", nullptr, &c, error)) return false;
    // Both are optional: a name that does not resolve to a regular file is left out without an
    // error.
    for (const char* signedName : {"manifest", "manifest.sig"}) {
        const auto real = resolveInside(root, signedName);
        if (real && stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode)) c.files.emplace_back(signedName, *real);
    }
    Catalog catalog;
    if (!loadCatalog(root + "/catalog.json", &catalog, error)) return false;
    for (const auto& [target, releases] : catalog.targets) {
        // The answers the server's catalog lookup gives: a folder's first release,
        // and the last one for "latest".
        for (const Release& r : releases) {
            // emplace keeps the entry that is already there, so for releases in folders A, B, A
            // the answer for A comes from the first and "latest" from the third. A release whose
            // own folder is called "latest" is passed over, leaving that key to the line below.
            if (r.dir != "latest") c.answers.emplace(std::make_pair(r.dir, target), firmwareInfoXml(r));
        }
        if (!releases.empty()) c.answers[{"latest", target}] = firmwareInfoXml(releases.back());
    }

    // The output tree is made here, so nothing in it was planted.
    if (mkdir(out.c_str(), 0755) != 0) {
        // errno is tested first because the calls after it may change it. lstat makes a link to an
        // empty folder count as not empty.
        const bool empty = errno == EEXIST && lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                           fs::is_empty(out);
        if (!empty) {
            *error = out + " must be a new or empty folder";
            return false;
        }
    }
    // nginx takes relative paths from its own prefix, not from the folder this ran in, so the
    // configuration needs the absolute one.
    char absolute[PATH_MAX];
    if (!realpath(out.c_str(), absolute)) {
        *error = "cannot resolve " + out;
        return false;
    }
    const std::string top = absolute;
    // Checked after resolving, since a plain name can lead through a link to a path with
    // characters the configuration cannot hold.
    if (!plainConfPath(top)) {
        *error = top + " cannot be written into an nginx configuration";
        return false;
    }
    // The answers lie beside htdocs, not in it, so the site's file locations cannot reach them.
    const std::string htdocs = top + "/htdocs", answers = top + "/answers";
    for (const std::string& d : {htdocs, answers, answers + "/fum", answers + "/flood"})
        if (!makeDir(d, error)) return false;
    for (const auto& [name, real] : c.files) {
        if (!makeParents(htdocs, name, error) || !copyNew(real, htdocs + "/" + name, error)) return false;
        ++report->files;
    }

    std::ostringstream fum, flood;
    std::size_t longest = 0, n = 0;
    for (const auto& [query, body] : c.answers) {
        const auto& [d, f] = query;
        if (!plainQueryValue(d, true) || !plainQueryValue(f, false)) {
            // A skipped name is reported but does not fail the run.
            report->skipped.push_back("fum.php?d=" + d + "&f=" + f + ": a name a query cannot carry unchanged");
            continue;
        }
        // Counted up only after the name check, so skipped names leave no gaps.
        const std::string file = number(++n) + ".xml";
        if (!writeNew(answers + "/fum/" + file, body, error)) return false;
        // For folder 1.2/a and name X the line reads "1.2/a&X" fum/000001.xml; in the form of the
        // map's source "$arg_d&$arg_f".
        fum << "    \"" << d << "&" << f << "\" fum/" << file << ";\n";
        longest = std::max(longest, d.size() + f.size() + 1);
        ++report->answers;
    }
    // Listings are numbered from 1 again; they have a folder of their own.
    n = 0;
    for (const auto& [d, body] : c.listings) {
        if (!plainQueryValue(d, true)) {
            report->skipped.push_back("flood.php?d=" + d + ": a name a query cannot carry unchanged");
            continue;
        }
        const std::string file = number(++n) + ".listing";
        if (!writeNew(answers + "/flood/" + file, body, error)) return false;
        // The '&' belongs to the key, as in the map's source "$arg_d&". Without it a folder called
        // "default" would be read as the map's own parameter.
        flood << "    \"" << d << "&\" flood/" << file << ";\n";
        longest = std::max(longest, d.size() + 1);
        ++report->listings;
    }

    std::ostringstream conf;
    // A name missing from a map yields "", which the two php locations turn into 404. Otherwise
    // they rewrite to the answer file under a location marked internal, which a client cannot
    // request directly. The hash sizes follow the content: a longest key of 40 gives 72 and so a
    // bucket of 128, and 3000 entries give 6000 and so 8192.
    conf << "# Kestrum update content as plain files, written by kestrum-catalog static.\n"
            "# Include it inside the http block (Debian: /etc/nginx/sites-enabled/). The answers of\n"
            "# fum.php depend on d and f only, those of flood.php on d only: other query keys are\n"
            "# ignored, as kestrum-update-server ignores them.\n"
            "map_hash_bucket_size "
         << powerOfTwoAtLeast(std::max<std::size_t>(64, longest + 32)) << ";\nmap_hash_max_size "
         << powerOfTwoAtLeast(std::max<std::size_t>(2048, 2 * (report->answers + report->listings))) << ";\n\n"
         << "map \"$arg_d&$arg_f\" $kestrum_fwinfo {\n    default \"\";\n" << fum.str() << "}\n\n"
         << "map \"$arg_d&\" $kestrum_listing {\n    default \"\";\n" << flood.str() << "}\n\n"
         << "server {\n"
            "    listen " << site.listen << ";\n"
            "    server_name " << site.serverName << ";\n"
            "    root " << htdocs << ";\n"
            "    types { }\n"
            "    default_type text/plain;\n"
            "    error_page 404 = @kestrum_not_found;\n\n"
            "    location @kestrum_not_found { return 404 \"not found\\n\"; }\n"
            "    location / { return 404 \"not found\\n\"; }\n"
            "    location /firmware/ {\n"
            "        types { text/xml xml; }\n"
            "        default_type application/octet-stream;\n"
            "        try_files $uri =404;\n"
            "    }\n"
            "    location /bootmedia/ {\n"
            "        default_type application/octet-stream;\n"
            "        try_files $uri =404;\n"
            "    }\n"
            "    location ~ ^/manifest(\\.sig)?$ {\n"
            "        default_type application/octet-stream;\n"
            "        try_files $uri =404;\n"
            "    }\n"
            "    location = /firmware/fum.php {\n"
            "        if ($arg_d = \"\") { return 400 \"bad request\\n\"; }\n"
            "        if ($arg_f = \"\") { return 400 \"bad request\\n\"; }\n"
            "        if ($kestrum_fwinfo = \"\") { return 404 \"not found\\n\"; }\n"
            "        rewrite ^ /.kestrum-answers/$kestrum_fwinfo last;\n"
            "    }\n"
            "    location = /firmware/flood.php {\n"
            "        if ($kestrum_listing = \"\") { return 404 \"not found\\n\"; }\n"
            "        rewrite ^ /.kestrum-answers/$kestrum_listing last;\n"
            "    }\n"
            "    location ^~ /.kestrum-answers/ {\n"
            "        internal;\n"
            "        alias " << answers << "/;\n"
            "        types { text/xml xml; }\n"
            "        default_type application/octet-stream;\n"
            "    }\n"
            "}\n";
    // Written last, so the configuration appears only once each file it names is in place.
    return writeNew(top + "/nginx.conf", conf.str(), error);
}

}  // namespace kserver
