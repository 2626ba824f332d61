// An update server over HTTP or HTTPS that serves a directory (tests, the demo, mirrors).
//
// Under --root it serves firmware/<path> (tools.xml, firmware files), bootmedia/<path>
// (Core.iso, flarn), the firmware information answer of firmware/fum.php from the
// catalog file, the encrypted folder listing of firmware/flood.php?d=DIR, and the
// signed manifest of the content (manifest, manifest.sig) that the content tool wrote. Paths
// never leave the root. Every request is logged with its query. Faults set per path
// make it answer with a given status, after a delay, without a length (chunked), or
// with a body cut short, for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kserver {

struct Fault {
    int status = 0;                      // answer with this status instead (0: none)
    int delayMs = 0;                     // wait before answering
    long truncate = -1;                  // send only this many body bytes, then drop the connection
    bool chunked = false;                // no Content-Length: chunked transfer encoding
    std::optional<std::string> listing;  // flood.php: this plain text instead of the folder's
    std::optional<std::string> body;     // answer 200 with exactly these bytes
    std::string redirect;                // answer 302 with this Location (empty: none)
};

// "status:404", "delay:2000", "truncate:100", "chunked", "redirect:/other/path" joined
// with ','; a last item
// "listing:TEXT" or "body:TEXT" takes the rest ("\n" and "\r" written as two
// characters). False for anything else.
bool parseFault(const std::string& spec, Fault* out);
// "PATH=SPEC" (PATH with or without the leading '/').
bool parseFaultOption(const std::string& option, std::string* path, Fault* out);

struct RequestRecord {
    std::string method;
    std::string target;  // as received: path and query
    std::string path;    // decoded path
    std::string query;   // raw text after '?', or empty
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    std::string header(const std::string& name) const;  // case-insensitive; empty if none
};

struct ServerConfig {
    std::string root;              // served directory
    std::string catalog;           // catalog file; empty: <root>/catalog.json
    std::string bind = "127.0.0.1";
    int port = 0;                  // 0: any free port
    std::string logFile;           // request log; empty: none
    std::string certFile;          // PEM certificate chain: serve HTTPS (with keyFile)
    std::string keyFile;           // PEM private key of the certificate
    int maxConnections = 512;      // served at once, a thread each; more wait their turn
    // The newest request records requests() gives, older ones dropped: a long-running
    // server does not grow with what it answered (a few MB at most; a folder listing
    // makes up to 4096 requests). 0 keeps none.
    std::size_t keptRequests = 8192;
};

// IV followed by the plain text, zero-padded to whole blocks (at least one),
// AES-128-CBC encrypted with key. The IV is the first 16 bytes of the text's SHA-256,
// so that a listing has one form that the signed manifest can list.
std::string encryptListing(const std::string& plain, const uint8_t key[16]);

// The plain listing of root/firmware/<dir> as the server sends it ("dNAME" and
// "-NAME" lines, sorted; only entries that the file routes would serve). False when
// dir is empty or not a folder inside root.
bool listingText(const std::string& root, const std::string& dir, std::string* plain);

class UpdateServer {
public:
    explicit UpdateServer(ServerConfig config);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Binds and serves on a thread of its own. False (with a reason) when it cannot.
    bool start(std::string* error);
    void stop();
    int port() const;
    std::string hostPort() const;  // "127.0.0.1:<port>"
    bool tls() const;              // serving HTTPS

    void setFault(const std::string& path, const Fault& fault);
    void clearFaults();
    std::vector<RequestRecord> requests() const;  // the newest ServerConfig::keptRequests, oldest first
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kserver
