// Network client: process-wide settings and one blocking GET into a C-allocator buffer.
#include "libnet/LibNet.h"

#include <curl/curl.h>
#include <libxml/parser.h>

#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "common/settings.h"
#include "common/versions.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibNetInternal.h"
#include "libnet/LibNetProducts.h"
#include "libnet/Prefault.h"

namespace {

// Runs a blocking GET through libcurl and collects the body in a malloc'ed buffer that passes to
// the caller. LibNet_init creates the settings record, LibNet_setOption changes it, and transfer
// reads it while configuring a fresh handle. During the transfer libcurl calls back into
// LibNet_writeData to grow the buffer, progressCallback to report a percentage and debugCallback
// to log. The settings are globals without locks, so start-up and option changes must be finished
// before transfers begin, and transfers finished before LibNet_cleanup frees the record.
constexpr const char* kPublicHost = KESTRUM_PUBLIC_SERVER_HOST;
constexpr const char* kInternalHost = KESTRUM_INTERNAL_SERVER_HOST;

// First allocation of a receive buffer. A Content-Length within the body limit is
// reserved up front; a bigger one grows geometrically like an unknown size.
constexpr std::size_t kFirstCapacity = 64 * 1024;
constexpr long kReceiveChunk = 256L * 1024;
// Largest body one transfer keeps when the setting is missing or unreadable.
constexpr std::size_t kDefaultMaxBody = 256u * 1024 * 1024;

// The body limit in bytes from the setting "libnet.max.body" (decimal), at most
// INT_MAX as lengths are handed out as int.
std::size_t maxBody() {
    const std::string text = ksettings::text("libnet.max.body");
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v == 0 || text[0] == '-') return kDefaultMaxBody;
    return v > static_cast<unsigned long long>(INT_MAX) ? static_cast<std::size_t>(INT_MAX)
                                                        : static_cast<std::size_t>(v);
}

// Set as the last step of LibNet_init and cleared by LibNet_cleanup, so true implies that
// g_settings points to a complete record.
bool g_initialised = false;
LibNetSettings* g_settings = nullptr;

// The receive record of one transfer.
struct Receive {
    LogCallback log;
    uint8_t* data;
    std::size_t length;
    std::size_t capacity;  // bytes allocated at data
    CURL* handle;          // to read the announced size on the first chunk
    std::size_t limit;     // most body bytes kept, counted after decoding
    bool overLimit;        // the body went past limit and the transfer was stopped
};

// Lives on the stack of transfer, which outlasts the libcurl handle that points to it.
struct ProgressData {
    LogCallback log;
    ProgressCallback progress;
};

const char* successText(bool ok) { return ok ? "Success" : "Failure"; }

char* copyText(const char* s) { return s ? strdup(s) : nullptr; }

void freeSettings(LibNetSettings* s) {
    if (!s) return;
    std::free(s->userAgentPrefix);
    std::free(s->serverHost);
    std::free(s->reserved4);
    std::free(s->reserved5);
    std::free(s->fallbackProxy);
    std::free(s);
}

// Stores a copy of value (or none for null) in *slot. False when out of memory.
bool storeText(char** slot, const char* value) {
    // The copy is made before the old string is freed. A failed strdup therefore leaves the old
    // value in place, and value may even point into *slot.
    char* copy = nullptr;
    if (value && !(copy = strdup(value))) return false;
    std::free(*slot);
    *slot = copy;
    return true;
}

// The names include the colon, so a header that merely starts with the same word does not match.
// The length test comes first because line is not NUL-terminated.
bool isCredentialHeader(const char* line, std::size_t len) {
    static const char* const kNames[] = {"Authorization:", "Proxy-Authorization:"};
    for (const char* name : kNames) {
        std::size_t n = std::strlen(name);
        if (len >= n && strncasecmp(line, name, n) == 0) return true;
    }
    return false;
}

bool isTokenEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"'; }

// text with the user name and password of every URL in it replaced by "***":
// "http://bob:pw@proxy:3128" and a proxy given without a scheme, "bob:pw@proxy:3128".
// libcurl's own lines quote the proxy variables it reads, credentials and all.
std::string withoutCredentials(std::string text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isTokenEnd(text[pos])) ++pos;
        std::size_t end = pos;
        while (end < text.size() && !isTokenEnd(text[end])) ++end;
        const std::size_t scheme = text.find("://", pos);
        const bool hasScheme = scheme != std::string::npos && scheme < end;
        const std::size_t start = hasScheme ? scheme + 3 : pos;
        std::size_t authorityEnd = text.find('/', start);
        if (authorityEnd == std::string::npos || authorityEnd > end) authorityEnd = end;
        const std::size_t at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (at != std::string::npos && at >= start && at < authorityEnd) {
            const std::size_t colon = text.find(':', start);
            if (hasScheme || (colon != std::string::npos && colon < at)) {
                text.replace(start, at - start, "***");
                end = end - (at - start) + 3;
            }
        }
        pos = end;
    }
    return text;
}

int debugCallback(CURL*, curl_infotype type, char* text, size_t size, void* userdata) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    LogCallback log = klog::orSilent(reinterpret_cast<LogCallback>(userdata));
    // Header blocks go line by line so that credentials never reach the log.
    std::size_t pos = 0;
    while (pos < size) {
        const char* line = text + pos;
        const void* nl = std::memchr(line, '\n', size - pos);
        std::size_t len = nl ? static_cast<const char*>(nl) - line + 1 : size - pos;
        if (len > INT_MAX) len = INT_MAX;
        if (type == CURLINFO_HEADER_OUT && isCredentialHeader(line, len)) {
            const char* colon = static_cast<const char*>(std::memchr(line, ':', len));
            log(3, "%.*s [not logged]\n", static_cast<int>(colon - line + 1), line);
        } else if (type == CURLINFO_TEXT && std::memchr(line, '@', len)) {
            const std::string clean = withoutCredentials(std::string(line, len));
            log(3, "%s", clean.c_str());
        } else {
            log(3, "%.*s", static_cast<int>(len), line);
        }
        pos += len;
    }
    return 0;
}

// Reports percent received: 512 of 2048 bytes gives 25.0. With no total known it reports -1 once
// bytes have arrived and 0 before that.
int progressCallback(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    const auto* p = static_cast<const ProgressData*>(userdata);
    float value;
    if (dltotal != 0)
        value = static_cast<float>(static_cast<double>(dlnow) * 100.0 / static_cast<double>(dltotal));
    else
        value = dlnow > 0 ? -1.0f : 0.0f;
    if (p->progress) p->progress(value);
    // Any non-zero return other than libcurl's own continue value would abort the transfer.
    return 0;
}

// The cause of the most recent transfer's failure, for the caller's message.
struct FailureRecord {
    std::mutex mutex;
    int code = 0;  // 0: the most recent transfer succeeded
    long httpStatus = 0;
    std::string cause;
};

FailureRecord& lastFailure() {
    static FailureRecord r;
    return r;
}

void recordFailure(int code, long httpStatus, const std::string& cause) {
    FailureRecord& r = lastFailure();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.code = code;
    r.httpStatus = httpStatus;
    r.cause = code == 0 ? std::string() : cause;
}

// A part of a URL (host, port) from libcurl's parser, or "".
std::string urlPart(const char* url, CURLUPart part, unsigned flags = 0) {
    std::string out;
    CURLU* u = curl_url();
    if (!u) return out;
    char* value = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url, flags) == CURLUE_OK && curl_url_get(u, part, &value, 0) == CURLUE_OK &&
        value)
        out = value;
    curl_free(value);
    curl_url_cleanup(u);
    return out;
}

// "host: reason" of a failed transfer. reason is libcurl's message with its code, or
// the HTTP status; a proxy named for the transfer is said by host and port only.
std::string failureCause(CURL* h, const char* url, int rc, long httpStatus, const char* errorText,
                         const char* proxy, std::size_t limit) {
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string host = urlPart(effective && *effective ? effective : url, CURLUPART_HOST);
    std::string reason;
    if (rc == CURLE_FILESIZE_EXCEEDED && limit != 0) {
        reason = "the body passed the limit of " + std::to_string(limit) + " bytes";
    } else if (rc == LIBNET_HTTP_ERROR && httpStatus >= 400) {
        reason = "HTTP status " + std::to_string(httpStatus);
    } else {
        reason = errorText && *errorText ? errorText : curl_easy_strerror(static_cast<CURLcode>(rc));
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        // libcurl often ends with the host the line starts with already.
        const std::string tail = ": " + host;
        if (!host.empty() && reason.size() > tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
            reason.erase(reason.size() - tail.size());
        reason = withoutCredentials(reason) + " (curl error " + std::to_string(rc);
        if (proxy && *proxy) {
            const std::string proxyHost = urlPart(proxy, CURLUPART_HOST, CURLU_GUESS_SCHEME);
            const std::string proxyPort = urlPart(proxy, CURLUPART_PORT, CURLU_GUESS_SCHEME | CURLU_DEFAULT_PORT);
            if (!proxyHost.empty()) reason += ", through the proxy " + proxyHost + (proxyPort.empty() ? "" : ":" + proxyPort);
        }
        reason += ")";
    }
    return host.empty() ? reason : host + ": " + reason;
}

}  // namespace

namespace libnet_detail {

// Null before LibNet_init and after LibNet_cleanup; the catalog queries use this as their "not
// initialised" test.
const LibNetSettings* settings() { return g_initialised ? g_settings : nullptr; }

namespace {
// When set, it replaces the network: transfer returns the hook's result before it touches libcurl
// or the settings.
TransferHook g_transferHook = nullptr;
}

void setTransferHook(TransferHook hook) { g_transferHook = hook; }

long lastHttpStatus() {
    FailureRecord& r = lastFailure();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.httpStatus;
}

bool hookActive() { return g_transferHook != nullptr; }

int transfer(const char* fn, const char* url, const LibNetProxy* proxy, uint8_t** data,
             int* length, ProgressCallback progress, LogCallback log, bool plain) {
    log = klog::orSilent(log);
    const LibNetSettings* s = g_settings;
    if (g_transferHook) {
        // The fuzz targets' network: its HTTP errors stand for "not found".
        const int rc = g_transferHook(url, data, length);
        recordFailure(rc, rc == LIBNET_HTTP_ERROR ? 404 : 0, std::string());
        return rc;
    }

    char userAgent[64] = "";
    if (!plain) {
        std::snprintf(userAgent, sizeof userAgent, "%slibnet/%s.%s",
                      s->userAgentPrefix ? s->userAgentPrefix : "", kver::kNetVersion,
                      kver::kNetBuild);
        log(3, "generated User-Agent: %s\n", userAgent);
    }

    CURL* h = curl_easy_init();
    log(3, "%s: curl_easy_init return = %d (%s)\n", fn, h ? 1 : 0, successText(h != nullptr));
    if (!h) {
        *data = nullptr;
        *length = 0;
        return LIBNET_NO_HANDLE;
    }

    Receive rx{log, nullptr, 0, 0, h, maxBody(), false};
    ProgressData pd{log, progress};
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(s->timeout));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s->connectTimeout));
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, reinterpret_cast<void*>(log));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, LibNet_writeData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &rx);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // The 64-bit successor of CURLOPT_PROGRESSFUNCTION, same meaning.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &pd);
    if (!plain) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(s->maxRedirects));
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent);
    }
    // The proxy is the caller's record, else the program's fallback proxy. Without
    // either, an empty string is a direct connection whatever http_proxy or
    // https_proxy say, unless the program asked for the environment's proxy (then
    // libcurl reads the variables, no_proxy included, in its own order). An empty
    // no-proxy list keeps no_proxy from bypassing a proxy that is given.
    char proxyText[sizeof(LibNetProxy::proxy)] = "";
    if (proxy) std::memcpy(proxyText, proxy->proxy, strnlen(proxy->proxy, sizeof proxyText - 1));
    const char* chosenProxy = proxyText[0] ? proxyText : s->fallbackProxy ? s->fallbackProxy : "";
    if (*chosenProxy || !s->environmentProxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, chosenProxy);  // libcurl keeps its own copy
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }
    if (proxy) curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, static_cast<long>(proxy->tunnel != 0));
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // HTTPS: the peer's certificate chain and host name are checked against the
    // system's CA store, or against the CA file the settings name; a redirect from
    // an https:// URL stays on HTTPS.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, strncasecmp(url, "https:", 6) == 0 ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = ksettings::text("update.ca_file");
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    // Larger receive chunks than libcurl's 16 KiB: fewer write callbacks and log calls.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveChunk);

    CURLcode rc;
    for (;;) {
        rc = curl_easy_perform(h);
        log(3, "%s: curl_easy_perform return = %d (%s)\n", fn, static_cast<int>(rc),
            successText(rc == CURLE_OK));
        if (rc != CURLE_AGAIN) break;
        rx.length = 0;  // a new attempt starts the body again
    }

    int result = rc;
    long code = 0;
    if (rc == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        log(3, "%s: response code = %d\n", fn, static_cast<int>(code));
        if (code >= 400) result = LIBNET_HTTP_ERROR;
    }
    if (rx.overLimit) result = CURLE_FILESIZE_EXCEEDED;
    recordFailure(result, code, result == LIBNET_OK ? std::string()
                                              : failureCause(h, url, result, code, errorText, chosenProxy,
                                                             rx.overLimit ? rx.limit : 0));
    curl_easy_cleanup(h);

    if (rx.overLimit) {
        // Nothing of a body cut at the limit is of use: give the memory back now.
        log(0, "%s: body larger than the limit of %zu bytes (setting libnet.max.body); transfer stopped\n",
            fn, rx.limit);
        std::free(rx.data);
        *data = nullptr;
        *length = 0;
        return CURLE_FILESIZE_EXCEEDED;
    }

    // Give back what the geometric growth reserved beyond the body.
    if (rx.data && rx.capacity > rx.length) {
        if (void* shrunk = std::realloc(rx.data, rx.length ? rx.length : 1))
            rx.data = static_cast<uint8_t*>(shrunk);
    }
    *data = rx.data;
    *length = static_cast<int>(rx.length);
    return result;
}

}  // namespace libnet_detail

const char* LibNet_publicServerHost() { return kPublicHost; }
const char* LibNet_internalServerHost() { return kInternalHost; }

// Builds the settings record and publishes it only when it is complete. A failure on the way
// releases what was acquired, so the call can be repeated.
int LibNet_init(LogCallback log) {
    log = klog::orSilent(log);
    if (g_initialised) return LIBNET_ALREADY_INITIALIZED;
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    log(3, "%s: curl_global_init return = %d (%s)\n", "LibNet_init", static_cast<int>(rc),
        successText(rc == CURLE_OK));
    if (rc != CURLE_OK) return rc;

    auto* s = static_cast<LibNetSettings*>(std::calloc(1, sizeof(LibNetSettings)));
    char* host = copyText(kPublicHost);
    if (!s || !host) {
        std::free(s);
        std::free(host);
        // Balances the successful curl_global_init above, since LibNet_cleanup does nothing while
        // g_initialised is false.
        curl_global_cleanup();
        return LIBNET_NO_HANDLE;
    }
    // calloc has already turned the listing flags off and left the optional strings null; only the
    // non-zero defaults are filled in.
    s->maxRedirects = 3;
    s->serverHost = host;
    s->timeout = 300;
    s->connectTimeout = 15;
    g_settings = s;
    // Runs before g_initialised is set, so no product lookup behind the settings() check can come
    // before it.
    libnet_products::sortOnce();
    xmlInitParser();  // on the main thread, before transfers on workers parse documents
    g_initialised = true;
    return LIBNET_OK;
}

// Frees the record that running transfers read, so none may be in progress. Afterwards LibNet_init
// may be called again.
void LibNet_cleanup(LogCallback log) {
    if (!g_initialised) return;
    log = klog::orSilent(log);
    curl_global_cleanup();
    log(3, "%s: curl_global_cleanup return\n", "LibNet_cleanup");
    freeSettings(g_settings);
    g_settings = nullptr;
    g_initialised = false;
}

int LibNet_setOption(LogCallback log, int option, ...) {
    log = klog::orSilent(log);
    if (!g_initialised) return LIBNET_NOT_INITIALIZED;
    LibNetSettings* s = g_settings;
    int result = LIBNET_OK;
    va_list ap;
    va_start(ap, option);
    switch (option) {
    case MaxRedirects: s->maxRedirects = va_arg(ap, int); break;
    case Timeout: s->timeout = va_arg(ap, int); break;
    case ConnectTimeout: s->connectTimeout = va_arg(ap, int); break;
    case RecurseFolders: s->recurseFolders = va_arg(ap, int); break;
    case ListFolders: s->listFolders = va_arg(ap, int); break;
    case ListHidden: s->listHidden = va_arg(ap, int); break;
    case UseEnvironmentProxy: s->environmentProxy = va_arg(ap, int); break;
    case FallbackProxy: {
        const char* value = va_arg(ap, const char*);
        if (!storeText(&s->fallbackProxy, value && *value ? value : nullptr)) result = LIBNET_NO_MEMORY;
        break;
    }
    case UserAgentPrefix: {
        const char* value = va_arg(ap, const char*);
        char* copy = nullptr;
        if (value) {
            std::size_t n = std::strlen(value);
            copy = static_cast<char*>(std::malloc(n + 2));
            if (copy) {
                std::memcpy(copy, value, n);
                copy[n] = ' ';
                copy[n + 1] = '\0';
            }
        }
        if (value && !copy) {
            result = LIBNET_NO_MEMORY;
        } else {
            std::free(s->userAgentPrefix);
            s->userAgentPrefix = copy;
        }
        break;
    }
    case ServerHost: {
        const char* value = va_arg(ap, const char*);
        if (!storeText(&s->serverHost, value ? value : kPublicHost)) result = LIBNET_NO_MEMORY;
        break;
    }
    case Reserved4:
    case Reserved5: {
        const char* value = va_arg(ap, const char*);
        if (!storeText(option == Reserved4 ? &s->reserved4 : &s->reserved5, value))
            result = LIBNET_NO_MEMORY;
        else
            log(3, "LibNet_setOption: unused option set: %d\n", option);
        break;
    }
    default: result = LIBNET_BAD_ARGUMENT; break;
    }
    va_end(ap);
    if (result != LIBNET_OK) log(0, "error %d: failed setting option\n", result);
    return result;
}

size_t LibNet_writeData(char* ptr, size_t size, size_t count, void* userdata) {
    auto* rx = static_cast<Receive*>(userdata);
    LogCallback log = klog::orSilent(rx->log);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    // libcurl hands over decoded bytes, so a compressed body is bounded by what it
    // inflates to. The limit is at most INT_MAX, the largest length handed out.
    if (n > rx->limit - rx->length) {
        rx->overLimit = true;
        return 0;
    }
    const std::size_t need = rx->length + n;
    if (need > rx->capacity) {
        std::size_t cap = rx->capacity ? rx->capacity : kFirstCapacity;
        bool announcedSize = false;
        if (rx->capacity == 0 && rx->handle) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(rx->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                    CURLE_OK &&
                announced > 0 && static_cast<unsigned long long>(announced) <= rx->limit) {
                cap = static_cast<std::size_t>(announced);
                announcedSize = cap >= need;
            }
        }
        while (cap < need) cap = cap > rx->limit / 2 ? rx->limit : cap * 2;
        void* grown = std::realloc(rx->data, cap);
        if (!grown) return 0;
        rx->data = static_cast<uint8_t*>(grown);
        rx->capacity = cap;
        // A buffer of the announced size will be filled: fault its pages in one call.
        // A geometric step is not, as up to half of it is given back at the end.
        if (announcedSize) libnet_detail::prefault(rx->data, cap);
    }
    std::memcpy(rx->data + rx->length, ptr, n);
    rx->length = need;
    log(3, "%s: writeData->data = %p\n", "LibNet_writeData", static_cast<void*>(rx->data));
    log(3, "%s: writeData->length = %d\n", "LibNet_writeData", static_cast<int>(rx->length));
    return n;
}

int LibNet_getFile(const char* url, const LibNetProxy* proxy, uint8_t** data, int* length,
                   ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    if (!g_initialised) return LIBNET_NOT_INITIALIZED;
    if (!url || !data || !length) return LIBNET_BAD_ARGUMENT;
    int rc = libnet_detail::transfer("LibNet_getFile", url, proxy, data, length, progress, log,
                                     false);
    if (rc != LIBNET_OK) {
        log(0, "network error: %d\n", rc);
        if (const std::string cause = LibNet_failureCause(rc); !cause.empty()) log(0, "LibNet_getFile: %s\n", cause.c_str());
    }
    return rc;
}

int LibNet_getFileOnServerByPath(const char* path, const LibNetProxy* proxy, uint8_t** data,
                                 int* length, ProgressCallback progress, LogCallback log) {
    log = klog::orSilent(log);
    if (!g_initialised) return LIBNET_NOT_INITIALIZED;
    if (!path || !data || !length) return LIBNET_BAD_ARGUMENT;
    char url[libnet_detail::kMaxUrl + 1];
    std::snprintf(url, sizeof url, "%s%s%s%s", libnet_detail::schemeFor(g_settings->serverHost),
                  g_settings->serverHost, path[0] == '/' ? "" : "/", path);
    log(3, "%s: generated url = %s\n", "LibNet_getFileOnServerByPath", url);
    const char* name = path[0] == '/' ? path + 1 : path;
    int rc = libnet_detail::beforeServerFetch(name, proxy, log);
    if (rc != LIBNET_OK) {
        *data = nullptr;
        *length = 0;
        return rc;
    }
    rc = LibNet_getFile(url, proxy, data, length, progress, log);
    if (rc == LIBNET_OK) rc = libnet_detail::verifyServerBody(name, proxy, data, length, log);
    return rc;
}

const char* LibNet_errorString(int code) {
    switch (code) {
    case 0: return "Success";
    case 5: return "Could not resolve proxy server";
    case 6:
    case 7: return "Network connection error";
    case 28: return "Connection timed out";
    case 37:
    case 56:
    case 78:
    case 90: return "No additional updates available";
    case 63: return "Download larger than the size limit";
    case 67: return "Access Denied";
    case LIBNET_UNSIGNED: return "The update server's content is not signed";
    case LIBNET_BAD_SIGNATURE: return "The update server's content has no valid signature";
    case LIBNET_ROLLBACK: return "The update server offers older content than before";
    case LIBNET_NOT_IN_MANIFEST: return "The file is not in the update server's signed manifest";
    case LIBNET_CONTENT_MISMATCH: return "The file does not match the update server's signed manifest";
    default: return nullptr;
    }
}

std::string LibNet_failureCause(int code) {
    FailureRecord& r = lastFailure();
    std::lock_guard<std::mutex> lock(r.mutex);
    return code != 0 && r.code == code ? r.cause : std::string();
}
