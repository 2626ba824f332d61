// Update server: routes, faults, request log and the encrypted folder listing.
#include "server/lib/UpdateServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/settings.h"
#include "libnet/ContentCrypto.h"
#include "libnet/LibPkg.h"
#include "server/lib/Catalog.h"
#include "server/lib/SafePath.h"

namespace kserver {

namespace {

// Bytes of a file read and sent at a time; one such buffer per answer in flight.
constexpr std::size_t kChunk = 128 * 1024;
// How long a connection may stay silent while its request is read or its answer
// written, and idle between requests on a kept-alive connection (seconds).
constexpr time_t kReadTimeout = 10;
constexpr time_t kWriteTimeout = 10;
constexpr time_t kKeepAliveTimeout = 5;
// A kept connection holds its pool thread between requests; ending it after this many gives the
// thread back to connections that wait.
constexpr std::size_t kKeepAliveRequests = 100;
// Requests of this protocol carry no body; httplib would otherwise read any announced
// length into memory.
constexpr std::size_t kMaxRequestBody = 64 * 1024;

// Connections that may wait to be accepted, as nginx's default: httplib listens with a
// backlog of 5, so a burst of clients would see their connection attempts dropped and
// retried a second or more later.
constexpr int kListenBacklog = 511;

// Each connection gets a thread of its own, up to a limit, so that a client that sends
// its request slowly, or never, holds only its own thread until its read time-out;
// past the limit a connection waits for a free thread, as in a listen backlog.
class ConnectionPool : public httplib::TaskQueue {
public:
    // At least one thread, since with a limit of 0 no job would ever run.
    explicit ConnectionPool(std::size_t limit) : limit_(std::max<std::size_t>(1, limit)) {}
    // The threads use the members below, so they must be joined before those are destroyed.
    ~ConnectionPool() override { shutdown(); }

    // With one idle thread, a first job only wakes it. If a second arrives before that thread has
    // taken the first, two jobs stand against one idle thread and a new thread starts. At the
    // limit the job stays queued until a running one ends.
    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Waiting threads not yet woken still count as idle: start one more only
        // when the jobs outnumber them.
        if (idle_ < jobs_.size() && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
        else cond_.notify_one();
    }

    // May run twice, once from httplib and once from the destructor: joined threads are no longer
    // joinable and are passed over.
    void shutdown() override {
        {
            // The block ends the lock before the joins, because the workers need the mutex to
            // finish.
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock, so a worker cannot test the flag, miss the change and then go to
            // sleep after the wake-up.
            stopping_ = true;
        }
        cond_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    // Holds the mutex except while a job runs or the thread waits. Stopping does not drop queued
    // jobs: a worker leaves only when the queue is empty.
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // A loop, because a wait can end without a notification, or another worker may have
            // taken the job first.
            while (jobs_.empty() && !stopping_) {
                ++idle_;
                cond_.wait(lock);
                --idle_;
            }
            if (jobs_.empty()) return;  // stopping, and every connection taken
            // Moved out under the lock, as the queue may change once it is released.
            std::function<void()> fn = std::move(jobs_.front());
            jobs_.pop_front();
            // Released while the connection is served; otherwise one slow client would block new
            // connections and the other workers.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;  // only added to while running; joined at shutdown
    // Threads inside wait, counting those already notified that have not got the mutex back yet.
    // Guarded by mutex_.
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// Request paths start with '/', so fault paths are brought to that form: "manifest" becomes
// "/manifest", and "" becomes "/".
std::string normalPath(const std::string& p) { return p.empty() || p[0] != '/' ? "/" + p : p; }

// Accepts a whole non-negative decimal number: "12x" stops at the x and fails, as does "-1". *out
// is untouched on failure.
bool parseNumber(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

// What a route answers with: bytes in memory or a file.
struct Payload {
    std::string contentType = "application/octet-stream";
    std::string body;
    std::string file;  // when not empty, the body is this file's content
    // Set for files only; a body in memory has its own size.
    std::size_t size = 0;
};

}  // namespace

// Works through the items from left to right into a local Fault, so *out changes only when the
// whole text is valid. "delay:200,truncate:10" splits at the comma into two items that both apply;
// for a repeated kind the last one wins. An empty item, such as after a trailing comma, matches no
// kind and fails.
bool parseFault(const std::string& spec, Fault* out) {
    Fault f;
    std::size_t start = 0;
    while (start <= spec.size()) {
        std::size_t comma = spec.find(',', start);
        std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::size_t colon = item.find(':');
        std::string kind = item.substr(0, colon);
        // A missing colon and an empty value both give "", so the branches that care look at colon
        // itself: "chunked" must have none, "body:" may be empty.
        std::string value = colon == std::string::npos ? "" : item.substr(colon + 1);
        long n = 0;
        if (kind == "status" && parseNumber(value, &n) && n >= 100 && n <= 599) {
            f.status = static_cast<int>(n);
        } else if (kind == "delay" && parseNumber(value, &n) && n <= 600000) {
            f.delayMs = static_cast<int>(n);
        } else if (kind == "truncate" && parseNumber(value, &n)) {
            f.truncate = n;
        } else if (kind == "redirect" && !value.empty()) {
            f.redirect = value;
        } else if (kind == "chunked" && colon == std::string::npos) {
            f.chunked = true;
        } else if ((kind == "listing" || kind == "body") && colon != std::string::npos) {
            // Rest of the fault text is the body; "\n" written as the two characters.
            std::string text = spec.substr(start + colon + 1);
            std::string plain;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // Only \n and \r are replaced; a backslash before another character is kept as it
                // is.
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                    plain += '\n';
                    ++i;
                } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
                    plain += '\r';
                    ++i;
                } else {
                    plain += text[i];
                }
            }
            (kind == "listing" ? f.listing : f.body) = plain;
            // The text took the rest of the spec, commas included, so a listing or body has to be
            // the last item.
            break;
        } else {
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *out = f;
    return true;
}

// Splits at the first '=', so later ones, as in a redirect's query, stay in the fault. An option
// without a path before it is refused.
bool parseFaultOption(const std::string& option, std::string* path, Fault* out) {
    std::size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    if (!parseFault(option.substr(eq + 1), out)) return false;
    *path = normalPath(option.substr(0, eq));
    return true;
}

// Header names compare without regard to case and the first match wins. A missing header and an
// empty one both give "".
std::string RequestRecord::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

// The result is a 16-byte head, the first half of the text's SHA-256, followed by the encrypted
// text. The head is computed from the text alone, so equal listings get equal heads.
std::string encryptListing(const std::string& plain, const uint8_t key[16]) {
    // Rounds up to whole 16-byte blocks, with at least one: 20 bytes become 32, and an empty
    // listing still takes 16. With the head, 20 bytes of text give 48 bytes in all.
    std::size_t padded = std::max<std::size_t>(16, (plain.size() + 15) / 16 * 16);
    // Filled with zeros, which serve as the padding after the text.
    std::string out(16 + padded, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    const kcontent::Digest d = kcontent::sha256(plain.data(), plain.size());
    std::copy_n(d.begin(), 16, bytes);
    // The text is placed behind the head first and then encrypted where it lies.
    std::copy(plain.begin(), plain.end(), out.begin() + 16);
    LibPkg_encryptBuffer(key, bytes, 128, kLibPkgNoRestart, bytes + 16, padded);
    return out;
}

// Gives one line per entry, 'd' before a folder's name and '-' before a file's. False when dir is
// empty, does not resolve to a folder under firmware/ or cannot be opened; an empty folder is true
// with empty text.
bool listingText(const std::string& root, const std::string& dir, std::string* plain) {
    auto real = resolveInside(root, "firmware/" + dir);
    struct stat st {};
    if (dir.empty() || !real || stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR* d = opendir(real->c_str());
    if (!d) return false;
    std::vector<std::string> lines;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Only entries that the file routes would serve (no escape by symlink).
        auto inside = resolveInside(root, "firmware/" + dir + "/" + name);
        struct stat es {};
        if (!inside || stat(inside->c_str(), &es) != 0) continue;
        if (S_ISDIR(es.st_mode)) lines.push_back("d" + name);
        else if (S_ISREG(es.st_mode)) lines.push_back("-" + name);
    }
    closedir(d);
    // readdir has no fixed order. As '-' sorts before 'd', the files come before the folders.
    std::sort(lines.begin(), lines.end());
    plain->clear();
    for (const auto& l : lines) *plain += l + "\n";
    return true;
}

// cfg, server, port and log are set by the constructor and start() before the serving thread
// begins, and the handlers only read them. faults, records and writes to the log change while
// requests run on several threads, so they are used under mutex.
struct UpdateServer::Impl {
    ServerConfig cfg;
    std::unique_ptr<httplib::Server> server;
    int listenFd = -1;  // the listening socket, once bound
    std::thread thread;
    int port = -1;
    mutable std::mutex mutex;
    std::map<std::string, Fault> faults;
    std::deque<RequestRecord> records;  // at most cfg.keptRequests
    FILE* log = nullptr;

    // Returns a copy, so the request goes on with it unlocked while setFault or clearFaults change
    // the map. A path without an entry gets a default Fault.
    Fault faultFor(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = faults.find(path);
        return it == faults.end() ? Fault{} : it->second;
    }

    std::string catalogPath() const {
        return cfg.catalog.empty() ? cfg.root + "/catalog.json" : cfg.catalog;
    }

    // A regular file under root/<rel>.
    int fileRoute(const std::string& rel, Payload* p) {
        auto real = resolveInside(cfg.root, rel);
        struct stat st {};
        if (!real || stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 404;
        // Only the path and size are taken here; send opens the file later.
        p->file = *real;
        p->size = static_cast<std::size_t>(st.st_size);
        // rel still has its folder in front but no leading slash, as in "firmware/a/info.xml".
        if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".xml") == 0) p->contentType = "text/xml";
        return 200;
    }

    int firmwareInfoRoute(const httplib::Request& req, Payload* p) {
        const std::string dir = req.get_param_value("d");
        const std::string target = req.get_param_value("f");
        if (dir.empty() || target.empty()) return 400;
        // Read anew for each request, so an edited catalog takes effect without a restart, and a
        // broken one gives 500 only while it is broken.
        Catalog catalog;
        std::string error;
        if (!loadCatalog(catalogPath(), &catalog, &error)) {
            logLine("catalog: " + error);
            return 500;
        }
        const Release* r = catalog.find(target, dir);
        if (!r) return 404;
        p->body = firmwareInfoXml(*r);
        p->contentType = "text/xml";
        return 200;
    }

    int listingRoute(const httplib::Request& req, const Fault& fault, Payload* p) {
        std::string plain;
        // A listing fault replaces the text before encryption, so the client still gets a
        // well-formed encrypted answer. The folder asked for is not looked at then.
        if (fault.listing) {
            plain = *fault.listing;
        } else if (!listingText(cfg.root, req.get_param_value("d"), &plain)) {
            return 404;
        }
        uint8_t key[16];
        if (!ksettings::bytes("libnet.listing.key", key, sizeof key)) {
            logLine("listing: the listing key setting is not 16 hex bytes");
            return 500;
        }
        p->body = encryptListing(plain, key);
        return 200;
    }

    // Compares the path without its query. The two php names must come before the /firmware/
    // prefix, which would otherwise look for files of those names. Whatever the prefix lets
    // through is still checked by resolveInside in fileRoute.
    int route(const httplib::Request& req, const Fault& fault, Payload* p) {
        const std::string& path = req.path;
        if (path == "/firmware/fum.php") return firmwareInfoRoute(req, p);
        if (path == "/firmware/flood.php") return listingRoute(req, fault, p);
        if (path == "/manifest" || path == "/manifest.sig") return fileRoute(path.substr(1), p);
        if (path.rfind("/firmware/", 0) == 0 || path.rfind("/bootmedia/", 0) == 0)
            return fileRoute(path.substr(1), p);
        return 404;
    }

    // Has three ways out: a whole body from memory, a chunked answer, or one with a declared
    // length. The last two pull their bytes through read after this method has returned, which is
    // why they share src instead of using p.
    void send(httplib::Response& res, const Payload& p, const Fault& fault) {
        const std::size_t total = p.file.empty() ? p.body.size() : p.size;
        const std::size_t limit =
            fault.truncate >= 0 ? std::min(total, static_cast<std::size_t>(fault.truncate)) : total;
        // A truncate value at or above the size changes nothing, so such a body takes this short
        // way too.
        if (p.file.empty() && limit == total && !fault.chunked) {
            res.set_content(p.body, p.contentType);
            return;
        }
        // A file is sent from the file a chunk at a time, never held whole. Shared by
        // the provider calls; closed and freed when httplib releases the provider.
        struct Source {
            int fd = -1;
            std::string body;
            std::unique_ptr<char[]> buf;
        };
        auto src = std::make_shared<Source>();
        src->body = p.body;
        if (!p.file.empty()) {
            src->fd = ::open(p.file.c_str(), O_RDONLY | O_CLOEXEC);
            if (src->fd < 0) {
                res.status = 404;
                return;
            }
            // Only a hint to the kernel to read ahead; the answer does not depend on it.
            posix_fadvise(src->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        // Bytes at offset, at most n of them and one chunk; null at the end or on error.
        auto read = [src](std::size_t offset, std::size_t n, std::size_t* got) -> const char* {
            n = std::min(n, kChunk);
            // No descriptor means that the content is the body in memory, whose bytes are handed
            // out without a copy.
            if (src->fd < 0) {
                if (offset >= src->body.size()) return nullptr;
                *got = std::min(n, src->body.size() - offset);
                return src->body.data() + offset;
            }
            // Allocated at the first read, so a body from memory never needs it.
            if (!src->buf) src->buf.reset(new char[kChunk]);
            // Reads at the offset httplib asks for, with no file position to keep in step.
            const ssize_t r = ::pread(src->fd, src->buf.get(), n, static_cast<off_t>(offset));
            // A file that became shorter than the size found earlier ends here, and the null makes
            // the provider fail instead of sending too little as if it were complete.
            if (r <= 0) return nullptr;
            *got = static_cast<std::size_t>(r);
            return src->buf.get();
        };
        // Source has no destructor that closes the descriptor, so this callback does it; setting
        // -1 keeps a second call from closing it again.
        auto release = [src](bool) {
            if (src->fd >= 0) ::close(src->fd);
            src->fd = -1;
            src->buf.reset();
        };
        if (fault.chunked) {
            res.set_chunked_content_provider(
                p.contentType,
                [read, total, limit](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= limit) {
                        // With 1000 bytes and truncate 10, the provider fails at offset 10 without
                        // calling done, so the closing chunk is not sent and the client can tell
                        // that the answer is incomplete.
                        if (limit < total) return false;  // cut short: drop the connection
                        sink.done();
                        return true;
                    }
                    std::size_t n = 0;
                    const char* bytes = read(offset, limit - offset, &n);
                    return bytes && sink.write(bytes, n);
                },
                release);
        } else {
            // The declared length is total even when limit is smaller: with 1000 bytes and
            // truncate 10 the client is promised 1000, gets 10 and then loses the connection.
            res.set_content_provider(
                total, p.contentType,
                [read, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset >= limit) return false;
                    std::size_t n = 0;
                    // httplib's length is what remains of the declared total, so it has to be cut
                    // to limit as well.
                    const char* bytes = read(offset, std::min(length, limit - offset), &n);
                    return bytes && sink.write(bytes, n);
                },
                release);
        }
    }

    // Recorded before the answer leaves, so a client that has its answer finds its
    // request in the record.
    void handle(const httplib::Request& req, httplib::Response& res) {
        answer(req, res);
        record(req, res);
    }

    // The order decides which fault wins: the delay applies to whatever follows, then status,
    // redirect and body are tried in turn. Truncate and chunked act in send, so they change only
    // answers that would be 200.
    void answer(const httplib::Request& req, httplib::Response& res) {
        const Fault fault = faultFor(req.path);
        // Sleeps without the mutex, so it holds up only this connection's thread.
        if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        if (fault.status) {
            res.status = fault.status;
            res.set_content("fault " + std::to_string(fault.status) + "\n", "text/plain");
            return;
        }
        if (!fault.redirect.empty()) {
            res.set_redirect(fault.redirect, 302);
            res.set_content("redirect\n", "text/plain");
            return;
        }
        Payload p;
        int status = 200;
        // A body fault skips the routes, so it also answers paths that do not exist.
        if (fault.body) p.body = *fault.body;
        else status = route(req, fault, &p);
        if (status != 200) {
            res.status = status;
            res.set_content(status == 404 ? "not found\n" : status == 400 ? "bad request\n" : "server error\n",
                            "text/plain");
            return;
        }
        res.status = 200;
        send(res, p, fault);
    }

    // Takes the mutex itself, so it must not be called with it held. The lock keeps lines from
    // different threads whole.
    void logLine(const std::string& line) {
        if (!log) return;
        std::lock_guard<std::mutex> lock(mutex);
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm tm {};
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
        std::fprintf(log, "%s %s\n", stamp, line.c_str());
        // Written out at once, so the line can be read while the server runs.
        std::fflush(log);
    }

    void record(const httplib::Request& req, const httplib::Response& res) {
        RequestRecord r;
        r.method = req.method;
        r.target = req.target;
        r.path = req.path;
        std::size_t q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        r.status = res.status;
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        const std::string ua = r.header("User-Agent");
        const std::string via = r.header("Via");
        // Logged before the lock below is taken: logLine locks the same mutex, which is not
        // recursive, and would block for ever.
        logLine(req.remote_addr + " " + req.method + " " + req.target + " " +
                std::to_string(res.status) + " \"" + ua + "\"" + (via.empty() ? "" : " via \"" + via + "\""));
        std::lock_guard<std::mutex> lock(mutex);
        // With a limit of 0 the next line would call pop_front on an empty deque. The request has
        // been logged all the same.
        if (cfg.keptRequests == 0) return;
        // The oldest record makes room, so the size never passes keptRequests.
        if (records.size() >= cfg.keptRequests) records.pop_front();
        records.push_back(std::move(r));
    }
};

UpdateServer::UpdateServer(ServerConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->cfg = std::move(config);
}

UpdateServer::~UpdateServer() {
    // The serving thread may still write to the log, so it has to end before the file is closed.
    stop();
    if (impl_->log) std::fclose(impl_->log);
}

// Checks the settings and sets up the server, binds in the caller's thread so that a failure can
// be returned, and only then starts the thread that accepts. A failure leaves no serving thread
// behind.
bool UpdateServer::start(std::string* error) {
    Impl& m = *impl_;
    struct stat st {};
    if (stat(m.cfg.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "root " + m.cfg.root + " is not a directory";
        return false;
    }
    // Opened for appending and kept until destruction, so a start after a stop goes on with the
    // same file.
    if (!m.cfg.logFile.empty() && !m.log) {
        m.log = std::fopen(m.cfg.logFile.c_str(), "a");
        if (!m.log) {
            if (error) *error = "cannot open log " + m.cfg.logFile;
            return false;
        }
    }
    // True when exactly one of the two is given; with neither the server speaks plain HTTP.
    if (m.cfg.certFile.empty() != m.cfg.keyFile.empty()) {
        if (error) *error = "HTTPS needs both a certificate and its key";
        return false;
    }
    if (!m.cfg.certFile.empty()) {
        auto ssl = std::make_unique<httplib::SSLServer>(m.cfg.certFile.c_str(), m.cfg.keyFile.c_str());
        if (!ssl->is_valid()) {
            if (error) *error = "cannot use certificate " + m.cfg.certFile + " with key " + m.cfg.keyFile;
            return false;
        }
        m.server = std::move(ssl);
    } else {
        m.server = std::make_unique<httplib::Server>();
    }
    httplib::Server& svr = *m.server;
    // One handler takes every GET path, so faults, routing and recording all go through handle.
    svr.Get(".*", [&m](const httplib::Request& req, httplib::Response& res) { m.handle(req, res); });
    const std::size_t limit = static_cast<std::size_t>(std::max(1, m.cfg.maxConnections));
    // httplib takes ownership of the returned pool and deletes it. The limit is captured by value
    // because this runs after start has moved on.
    svr.new_task_queue = [limit] { return new ConnectionPool(limit); };
    svr.set_read_timeout(kReadTimeout);
    svr.set_write_timeout(kWriteTimeout);
    svr.set_keep_alive_timeout(kKeepAliveTimeout);
    svr.set_keep_alive_max_count(kKeepAliveRequests);
    // Head and body go out in separate writes: without this a kept connection waits for
    // the client's delayed ACK (about 40 ms) before every answer's body.
    svr.set_tcp_nodelay(true);
    svr.set_payload_max_length(kMaxRequestBody);
    // A callback of one's own replaces httplib's, so the default options are set here by hand. It
    // is also where the listening descriptor becomes known, which the longer backlog below needs.
    svr.set_socket_options([&m](socket_t sock) {
        httplib::default_socket_options(sock);
        m.listenFd = sock;
    });
    // Port 0 lets the system choose a free port; m.port then holds the real one, which port() and
    // hostPort() report.
    if (m.cfg.port == 0) {
        m.port = svr.bind_to_any_port(m.cfg.bind);
    } else {
        m.port = svr.bind_to_port(m.cfg.bind, m.cfg.port) ? m.cfg.port : -1;
    }
    if (m.port <= 0) {
        if (error) *error = "cannot bind " + m.cfg.bind + ":" + std::to_string(m.cfg.port);
        return false;
    }
    // httplib listens with a backlog of 5; listening again only sets a longer one.
    if (m.listenFd >= 0) ::listen(m.listenFd, kListenBacklog);
    // svr refers to the object m.server owns, so that must stay in place until stop() has joined
    // this thread.
    m.thread = std::thread([&svr] { svr.listen_after_bind(); });
    // stop() only takes effect once the loop runs.
    for (int i = 0; i < 500 && !svr.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m.logLine("serving " + m.cfg.root + " on " + m.cfg.bind + ":" + std::to_string(m.port) +
              (m.cfg.certFile.empty() ? "" : " (HTTPS)"));
    return true;
}

// Does nothing when no thread runs, so it may be called before start, twice, or again by the
// destructor. On return the accept loop has ended.
void UpdateServer::stop() {
    if (impl_->thread.joinable()) {
        impl_->server->stop();
        impl_->thread.join();
    }
}

int UpdateServer::port() const { return impl_->port; }

bool UpdateServer::tls() const { return !impl_->cfg.certFile.empty(); }

// The port is the one bound, not the one configured; before a successful start it is -1.
std::string UpdateServer::hostPort() const {
    return impl_->cfg.bind + ":" + std::to_string(impl_->port);
}

// Replaces an earlier fault for the path. A request that has already taken its copy keeps the old
// one.
void UpdateServer::setFault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults[normalPath(path)] = fault;
}

void UpdateServer::clearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

// A copy, oldest first, that later requests do not change.
std::vector<RequestRecord> UpdateServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return {impl_->records.begin(), impl_->records.end()};
}

void UpdateServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->records.clear();
}

}  // namespace kserver
