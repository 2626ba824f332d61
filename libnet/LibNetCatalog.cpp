// Update catalog queries: the tools document, the firmware information service, the
// firmware files and the encrypted folder listing.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/settings.h"
#include "libnet/LibNet.h"
#include "libnet/LibNetInternal.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibNetProducts.h"
#include "libnet/LibPkg.h"

namespace {

using libnet_detail::kMaxUrl;

// Parse without printing errors (we never write to stderr) and without the network.
constexpr int kXmlOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;

// libxml2 hands over a format and its arguments; both are dropped unread.
void ignoreXmlError(void*, const char*, ...) {}

// The server's document, parsed. libxml2 reports input encoding errors through its
// generic handler whatever the parse options say; that handler is per thread, so it
// is silenced on the thread that parses, just before.
xmlDocPtr readDocument(const uint8_t* body, int length, const char* name) {
    xmlSetGenericErrorFunc(nullptr, ignoreXmlError);
    // Null means the body could not be parsed, which the callers turn into LIBNET_BAD_DOCUMENT by
    // way of a null root. The name is only a label for the document, nothing is opened under it.
    // The caller frees the result with xmlFreeDoc.
    return xmlReadMemory(reinterpret_cast<const char*>(body), length, name, nullptr, kXmlOptions);
}

// Bounded append to a NUL-terminated buffer of kMaxUrl + 1 bytes.
struct Url {
    char text[kMaxUrl + 1] = "";
    // Characters written so far, without the terminator; it stays at or below kMaxUrl, so text +
    // used is inside the buffer.
    std::size_t used = 0;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used >= kMaxUrl) return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(text + used, sizeof text - used, format, ap);
        va_end(ap);
        // vsnprintf returns the length the piece wanted, not what fitted, so the sum is clamped.
        // With 10 characters left and a piece of 25, ten are kept, used becomes kMaxUrl and later
        // calls return at once.
        if (n > 0) used = std::min(used + static_cast<std::size_t>(n), std::size_t{kMaxUrl});
    }
};

// A text too long for dst is cut but still terminated: 8 bytes hold at most 7 characters. src must
// not point into dst, since snprintf does not allow overlap.
void copyCut(char* dst, std::size_t dstSize, const char* src) {
    std::snprintf(dst, dstSize, "%s", src ? src : "");
}

// First direct child element of parent named name, or null.
xmlNodePtr childElement(xmlNodePtr parent, const char* name) {
    // A null parent gives null, so callers can pass on the root or an earlier result without a
    // test of their own. Deeper descendants are not searched.
    for (xmlNodePtr n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0)
            return n;
    return nullptr;
}

// The element's text, or an empty string for none.
std::string textOf(xmlNodePtr node) {
    // libxml2 returns a newly allocated string that includes the text of nested elements, white
    // space untrimmed. It is copied into s and released here, so the caller has nothing to free.
    xmlChar* content = node ? xmlNodeGetContent(node) : nullptr;
    std::string s = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return s;
}

// The precision bounds the output because the body is not NUL-terminated. After a failed fetch or
// a refusal body can be null, and an empty text is logged.
void logBody(LogCallback log, const uint8_t* body, int length) {
    log(3, "%.*s\n", length, body ? reinterpret_cast<const char*>(body) : "");
}

// Turns "AB 12 C" into "AB_12_C", the form used both for the product lookup and for the m
// parameter.
std::string underscored(const char* model) {
    std::string s = model;
    for (char& c : s)
        if (c == ' ') c = '_';
    return s;
}

// Grows the caller's array by one record. *list must be null or come from the C allocator, with
// *count its number of records. The array may move, so no pointer into it stays valid across a
// call.
bool appendEntry(FirmwareInfo** list, int* count, const FirmwareInfo& entry) {
    auto* grown = static_cast<FirmwareInfo*>(
        std::realloc(*list, sizeof(FirmwareInfo) * (static_cast<std::size_t>(*count) + 1)));
    // A failed realloc leaves the old block alive and *list still pointing at it, so the caller
    // keeps the entries gathered so far and frees them as usual.
    if (!grown) return false;
    *list = grown;
    grown[*count] = entry;
    ++*count;
    return true;
}

constexpr const char* kListFn = "LibNet_getFirmwareFileListByFolder";

// Manifest names are paths without a leading slash: "firmware/" and "latest" give
// "firmware/latest".
std::string manifestName(const char* prefix, const char* value) { return std::string(prefix) + value; }

// One listing call with its nested listings: the folders already asked for, and the
// requests made, so that a server whose folders name each other (or the same folder
// twice) cannot multiply the requests.
struct ListingWalk {
    // Holds full folder paths as sent in the d parameter, compared as plain strings.
    std::set<std::string> listed;
    int requests = 0;
    // Keeps the message about the request limit to one per call, however many folders are skipped
    // after it.
    bool boundLogged = false;
};

// Fetches one folder, checks it, decrypts it and walks its lines, calling itself for nested
// folders. info.dir is the folder and info.name the wildcard pattern; both are read again for each
// line, so info must not live in *list, which appendEntry may move. The first call has depth 0.
// Entries appended before a failure stay in *list.
int listFolder(const FirmwareInfo& info, FirmwareInfo** list, int* count, const LibNetProxy* proxy,
               ProgressCallback progress, LogCallback log, int depth, ListingWalk* walk) {
    const LibNetSettings* s = libnet_detail::settings();
    // Entered before the request is made, so a nested listing that names this path again does not
    // ask for it a second time.
    walk->listed.insert(info.dir);
    ++walk->requests;
    char url[kMaxUrl + 1];
    std::snprintf(url, sizeof url, "%s%s/firmware/flood.php?d=%s", libnet_detail::schemeFor(s->serverHost),
                  s->serverHost, info.dir);
    log(3, "%s: generated url = %s\n", kListFn, url);

    uint8_t* body = nullptr;
    int length = 0;
    const std::string entryName = manifestName("firmware/flood.php?d=", info.dir);
    int rc = libnet_detail::beforeServerFetch(entryName.c_str(), proxy, log);
    if (rc == LIBNET_OK) rc = libnet_detail::transfer(kListFn, url, proxy, &body, &length, progress, log, true);
    // The first 16 bytes are the IV, so a body of that size or less carries no text. Past this
    // test body + 16 and length - 16 are valid.
    if (rc == LIBNET_OK && length <= 16) rc = LIBNET_HTTP_ERROR;
    // The manifest describes the body as it was sent, so the check has to run before the
    // decryption below changes the buffer in place.
    if (rc == LIBNET_OK) rc = libnet_detail::verifyServerBody(entryName.c_str(), proxy, &body, &length, log);
    if (rc != LIBNET_OK) {
        // verifyServerBody has already freed and nulled a body it refused; freeing null does
        // nothing.
        std::free(body);
        return rc;
    }

    uint8_t key[16];
    if (!ksettings::bytes("libnet.listing.key", key, sizeof key, log)) {
        log(0, "%s: listing key setting is not 16 hex bytes\n", kListFn);
        std::free(body);
        return LIBNET_BAD_DOCUMENT;
    }
    // IV first, then one CBC chain; a trailing partial block carries no text.
    uint8_t iv[16];
    std::memcpy(iv, body, sizeof iv);
    // Rounds the part after the IV down to whole 16-byte blocks. A body of 60 bytes has 44 after
    // the IV, of which 32 are decrypted; a body of 20 bytes gives 0 and an empty listing.
    const std::size_t plainLen = (static_cast<std::size_t>(length) - 16) & ~std::size_t{15};
    LibPkg_decryptBuffer(key, iv, 128, kLibPkgNoRestart, body + 16, plainLen);
    std::memset(key, 0, sizeof key);
    log(3, "%d\n", static_cast<int>(plainLen));

    // One byte more makes room for the terminator: with a body of 48 bytes plainLen is 32 and the
    // terminator goes to index 48, just past the old end.
    auto* grown = static_cast<uint8_t*>(std::realloc(body, static_cast<std::size_t>(length) + 1));
    if (!grown) {
        // The old block is still owned here when realloc fails.
        std::free(body);
        return CURLE_OUT_OF_MEMORY;
    }
    body = grown;
    char* text = reinterpret_cast<char*>(body + 16);
    text[plainLen] = '\0';
    char* line = text;
    char* end = text + plainLen;
    for (;;) {
        // The search is bounded by end, not by a terminator, so NUL bytes in the decrypted text
        // cannot stop the walk early. At the end of the text the range is empty and memchr returns
        // null.
        char* nl = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!nl) break;  // text after the last newline is not a line
        *nl = '\0';
        // Accepts CRLF line ends: "-fw.bin\r\n" leaves "-fw.bin". The nl > line test keeps an
        // empty first line from reading the byte before the text.
        if (nl > line && nl[-1] == '\r') nl[-1] = '\0';
        log(3, "%s\n", line);
        std::size_t n = std::strlen(line);
        // A usable line is a kind character and at least one character of name: "dbeta" is folder
        // beta, "-fw.bin" is file fw.bin. Lines of another kind are skipped.
        if (n >= 2) {
            const char kind = line[0];
            const char* name = line + 1;
            if (kind == 'd') {
                if (s->listFolders) {
                    // Starting from info keeps the containing folder in dir; the pattern in name
                    // is then overwritten by the folder's own name, and the flags are replaced
                    // rather than added to.
                    FirmwareInfo entry = info;
                    copyCut(entry.name, sizeof entry.name, name);
                    entry.flags = kFirmwareFlagFolder;
                    if (!appendEntry(list, count, entry)) {
                        rc = CURLE_OUT_OF_MEMORY;
                        break;
                    }
                }
                if (s->recurseFolders) {
                    // The copy keeps the pattern in name, so it applies to files at every level.
                    FirmwareInfo sub = info;
                    int w = std::snprintf(sub.dir, sizeof sub.dir, "%s/%s", info.dir, name);
                    // The walk's set does not catch a folder that lists itself, because the path
                    // grows each time: "a", "a/a", "a/a/a". This bound ends such a chain; the last
                    // call allowed has depth 16.
                    if (depth + 1 > kLibNetMaxFolderDepth) {
                        // A path that was cut would name a different folder, so the length is
                        // tested before the path is looked up or requested.
                        log(1, "%s: %s/%s is nested deeper than %d folders, not listed\n", kListFn,
                            info.dir, name, kLibNetMaxFolderDepth);
                    } else if (w < 0 || static_cast<std::size_t>(w) >= sizeof sub.dir) {
                        log(1, "%s: folder path %s/%s too long, not listed\n", kListFn, info.dir,
                            name);
                    } else if (walk->listed.count(sub.dir)) {
                        log(2, "%s: %s already listed\n", kListFn, sub.dir);
                    } else if (walk->requests >= kLibNetMaxListingRequests) {
                        if (!walk->boundLogged)
                            log(1, "%s: %d listing requests made, further folders not listed\n",
                                kListFn, kLibNetMaxListingRequests);
                        walk->boundLogged = true;
                    } else {
                        // The nested call appends to the same list and shares the walk, so its
                        // entries come before those of the lines still to be read here. This
                        // level's body stays allocated meanwhile.
                        rc = listFolder(sub, list, count, proxy, progress, log, depth + 1, walk);
                    }
                }
            } else if (kind == '-') {
                // A file must pass the dot-file test and the pattern; its entry takes the flags
                // the caller passed in info.
                if ((name[0] != '.' || s->listHidden) && LibNet_wildcardMatch(info.name, name)) {
                    FirmwareInfo entry = info;
                    copyCut(entry.name, sizeof entry.name, name);
                    if (!appendEntry(list, count, entry)) {
                        rc = CURLE_OUT_OF_MEMORY;
                        break;
                    }
                }
            }
        }
        line = nl + 1;
    }
    std::free(body);
    return rc;
}

}  // namespace

// Looks for the value at root, tool element, field element. out is written only on success, so a
// caller's default in it survives a failure.
int LibNet_getToolInfo(const char* tool, const char* field, char* out, int outSize,
                       const LibNetProxy* proxy, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    const LibNetSettings* s = libnet_detail::settings();
    if (!s) return LIBNET_NOT_INITIALIZED;
    if (!tool || !field || !out || outSize <= 0) return LIBNET_BAD_ARGUMENT;

    char url[kMaxUrl + 1];
    std::snprintf(url, sizeof url, "%s%s/firmware/tools.xml", libnet_detail::schemeFor(s->serverHost),
                  s->serverHost);
    log(3, "%s: generated url = %s\n", "LibNet_getToolInfo", url);
    uint8_t* body = nullptr;
    int length = 0;
    // The order is fixed: the manifest is made ready first, then the file is fetched, then its
    // body is compared with the manifest entry of the same name.
    int rc = libnet_detail::beforeServerFetch("firmware/tools.xml", proxy, log);
    if (rc == LIBNET_OK) rc = LibNet_getFile(url, proxy, &body, &length, progress, log);
    if (rc == LIBNET_OK) rc = libnet_detail::verifyServerBody("firmware/tools.xml", proxy, &body, &length, log);
    logBody(log, body, length);
    if (rc != LIBNET_OK) {
        std::free(body);
        return rc;
    }

    // Stays the result unless a value that is not empty is found below.
    rc = LIBNET_BAD_DOCUMENT;
    xmlDocPtr doc = readDocument(body, length, "tools.xml");
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNodePtr toolNode = childElement(root, tool);
    // A tool element without any text, its fields included, counts as missing.
    if (toolNode && !textOf(toolNode).empty()) {
        xmlNodePtr fieldNode = childElement(toolNode, field);
        std::string value = textOf(fieldNode);
        if (fieldNode && !value.empty()) {
            copyCut(out, static_cast<std::size_t>(outSize), value.c_str());
            rc = LIBNET_OK;
        }
    }
    xmlFreeDoc(doc);
    std::free(body);
    return rc;
}

int LibNet_getToolMinVersion(const char* tool, char* out, int outSize, const LibNetProxy* proxy,
                             ProgressCallback progress, LogCallback log) {
    return LibNet_getToolInfo(tool, "minver", out, outSize, proxy, progress, log);
}

// Sends the folder, file name and version, and the model and serial when given, then overwrites
// ver, dir and flags in query->info with the answer. ver may be empty and then goes out as "v=".
int LibNet_getFirmwareInfoX(FirmwareQuery* query, const LibNetProxy* proxy,
                            ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    const LibNetSettings* s = libnet_detail::settings();
    if (!s) return LIBNET_NOT_INITIALIZED;
    if (!query || !query->info.name[0] || !query->info.dir[0]) return LIBNET_BAD_ARGUMENT;
    FirmwareInfo& info = query->info;

    // name, dir and ver go out as they are: the service reads them unescaped.
    Url url;
    url.add("%s%s/firmware/fum.php?d=%s&f=%s&v=%s", libnet_detail::schemeFor(s->serverHost), s->serverHost,
            info.dir, info.name, info.ver);
    // The handle serves only curl_easy_escape, not the transfer. If it cannot be made, the m and s
    // parameters are left out and the query still goes ahead.
    CURL* h = (query->model[0] || query->serial[0]) ? curl_easy_init() : nullptr;
    if (query->model[0]) {
        const std::string model = underscored(query->model);
        const ProductRecord* p = libnet_products::lookup(model.c_str());
        // A model without a product record still sends both parameters, but empty; each value is
        // cut to 50 bytes.
        url.add("&c=%.50s&n=%.50s", p ? p->category : "", p ? p->shortName : "");
        if (h) {
            char* escaped = curl_easy_escape(h, model.c_str(), 0);
            // The escaped text holds percent signs, so it must be passed as an argument and not as
            // the format. A length of 0 above lets libcurl measure the string itself.
            if (escaped) url.add("&m=%s", escaped);
            curl_free(escaped);
        }
    }
    if (query->serial[0] && h) {
        // Unlike the model, the serial keeps its spaces, which go out escaped: "S 1" becomes
        // "S%201".
        char* escaped = curl_easy_escape(h, query->serial, 0);
        if (escaped) url.add("&s=%s", escaped);
        curl_free(escaped);
    }
    if (h) curl_easy_cleanup(h);
    log(3, "%s: generated url = %s\n", "LibNet_getFirmwareInfoX", url.text);

    uint8_t* body = nullptr;
    int length = 0;
    // The answer depends on d and f alone; the manifest lists it under those.
    const std::string name = manifestName("firmware/fum.php?d=", info.dir) + "&f=" + info.name;
    int rc = libnet_detail::beforeServerFetch(name.c_str(), proxy, log);
    if (rc == LIBNET_OK) rc = LibNet_getFile(url.text, proxy, &body, &length, progress, log);
    if (rc == LIBNET_OK) rc = libnet_detail::verifyServerBody(name.c_str(), proxy, &body, &length, log);
    logBody(log, body, length);
    if (rc != LIBNET_OK) {
        std::free(body);
        return rc;
    }

    rc = LIBNET_BAD_DOCUMENT;
    xmlDocPtr doc = readDocument(body, length, "fwinfo.xml");
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    const std::string ver = textOf(childElement(root, "ver"));
    if (!ver.empty()) {
        copyCut(info.ver, sizeof info.ver, ver.c_str());
        const std::string dir = textOf(childElement(root, "dir"));
        if (!dir.empty()) {
            copyCut(info.dir, sizeof info.dir, dir.c_str());
            struct Flag {
                const char* element;
                uint8_t bit;
            };
            // A missing element leaves its flag as the caller set it, exactly "1" sets it, and
            // other text clears it.
            for (const Flag& f : {Flag{"is_d", kFirmwareFlagDestructive},
                                  Flag{"is_i", kFirmwareFlagIntermediate}}) {
                xmlNodePtr node = childElement(root, f.element);
                if (!node) continue;
                if (textOf(node) == "1")
                    info.flags = static_cast<uint8_t>(info.flags | f.bit);
                else
                    info.flags = static_cast<uint8_t>(info.flags & ~f.bit);
            }
            rc = LIBNET_OK;
        }
    }
    xmlFreeDoc(doc);
    std::free(body);
    return rc;
}

// The folder "latest" is only a question: the dir element of a successful answer replaces it in
// query->info. The arguments are tested first, so a call refused here leaves dir untouched.
int LibNet_getLatestFirmwareInfoX(FirmwareQuery* query, const LibNetProxy* proxy,
                                  ProgressCallback progress, LogCallback log) {
    if (!libnet_detail::settings()) return LIBNET_NOT_INITIALIZED;
    if (!query || !query->info.ver[0]) return LIBNET_BAD_ARGUMENT;
    copyCut(query->info.dir, sizeof query->info.dir, "latest");
    return LibNet_getFirmwareInfoX(query, proxy, progress, log);
}

int LibNet_getFirmwareFile(const FirmwareInfo* info, const LibNetProxy* proxy, uint8_t** data,
                           int* length, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    const LibNetSettings* s = libnet_detail::settings();
    if (!s) return LIBNET_NOT_INITIALIZED;
    if (!info || !data || !length) return LIBNET_BAD_ARGUMENT;
    char url[kMaxUrl + 1];
    std::snprintf(url, sizeof url, "%s%s/firmware/%s/%s", libnet_detail::schemeFor(s->serverHost), s->serverHost,
                  info->dir, info->name);
    log(3, "%s: generated url = %s\n", "LibNet_getFirmwareFile", url);
    const std::string name = manifestName("firmware/", info->dir) + "/" + info->name;
    int rc = libnet_detail::beforeServerFetch(name.c_str(), proxy, log);
    // Without a usable manifest nothing is downloaded, and the outputs are cleared so the caller
    // can free *data as after other failures.
    if (rc != LIBNET_OK) {
        *data = nullptr;
        *length = 0;
        return rc;
    }
    rc = LibNet_getFile(url, proxy, data, length, progress, log);
    // A refused body is freed and *data set to null by the check, so the caller does not receive
    // it.
    if (rc == LIBNET_OK) rc = libnet_detail::verifyServerBody(name.c_str(), proxy, data, length, log);
    return rc;
}

// Results are appended, so *list and *count must be set before the call: null and 0 for a new
// list, or an earlier result to extend. info must not point into *list. Free *list after a failure
// too, since it may hold entries found before it.
int LibNet_getFirmwareFileListByFolder(const FirmwareInfo* info, FirmwareInfo** list, int* count,
                                       const LibNetProxy* proxy, ProgressCallback progress,
                                       LogCallback log) {
    log = klog::orSilent(log);
    if (!libnet_detail::settings()) return LIBNET_NOT_INITIALIZED;
    if (!info || !list || !count) return LIBNET_BAD_ARGUMENT;
    ListingWalk walk;
    int rc = listFolder(*info, list, count, proxy, progress, log, 0, &walk);
    if (rc != LIBNET_OK) log(0, "network error: %d\n", rc);
    return rc;
}
