// The diagnostic log writer.
#include "log/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <QByteArray>
#include <QStringDecoder>

LogCallback logCallback = nullptr;

namespace {

// Read by worker threads while the GUI thread may flip them; relaxed is enough, a
// message racing a toggle may go either way.
std::atomic<bool> g_enabled{false};
std::atomic<int> g_maxLevel{0};
std::atomic<LogClock> g_clock{nullptr};

QDateTime now() {
    const LogClock clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : QDateTime::currentDateTime();
}

QByteArray formatMessage(const char* format, va_list ap) {
    char small[512];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    QByteArray out;
    if (n < 0) {
        // An encoding error in the arguments: keep what the format itself says.
        out = QByteArray(format);
    } else if (static_cast<size_t>(n) < sizeof small) {
        out = QByteArray(small, n);
    } else {
        out.resize(n);
        std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
    return out;
}

// Text built on Linux is UTF-8 and becomes Latin-1 (characters beyond it turn into
// '?'); bytes that are not UTF-8, such as raw drive strings, are taken as Latin-1
// already and pass unchanged.
QByteArray toLatin1(const QByteArray& text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return text;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(text);
    if (utf8.hasError()) return text;
    return decoded.toLatin1();
}

// CR LF line ends, as a text-mode file on the support desk's systems expects.
QByteArray toCrLf(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + text.count('\n'));
    for (char c : text) {
        if (c == '\n') out.append('\r');
        out.append(c);
    }
    return out;
}

void writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= n;
    }
}

// The tool runs as root, in whatever directory it was started from: the day's file
// is never reached through a link (O_NOFOLLOW), a FIFO does not hang the open
// (O_NONBLOCK), and a file that is not a regular file of our own with one name (one
// planted, or a hard link to another file) is not written.
int openLogFile(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void setLogging(bool enabled, int maxLevel) {
    g_enabled.store(enabled, std::memory_order_relaxed);
    g_maxLevel.store(maxLevel, std::memory_order_relaxed);
    logCallback = &logMessage;
}

void setLogClock(LogClock clock) { g_clock.store(clock, std::memory_order_relaxed); }

void logMessage(int level, const char* format, ...) {
    if (!g_enabled.load(std::memory_order_relaxed) || !format) return;

    // One reading of the clock for name and stamp, so a message at midnight lands in
    // the file of the day its stamp belongs to. The name is relative: it resolves
    // against the working directory at the time of the message.
    const QDateTime stamp = now();
    const QByteArray name = "Kestrum" + stamp.toString(QStringLiteral("MMddyyyy")).toLatin1() + ".log";
    const int fd = openLogFile(name.constData());
    if (fd < 0) return;
    if (level > g_maxLevel.load(std::memory_order_relaxed)) {
        ::close(fd);
        return;
    }

    va_list ap;
    va_start(ap, format);
    const QByteArray message = formatMessage(format, ap);
    va_end(ap);

    const QByteArray line = stamp.toString(QStringLiteral("hh:mm:ss.zzz ")).toLatin1() + toLatin1(message);
    // One write per message, so lines of threads logging at once do not interleave.
    writeAll(fd, toCrLf(line));
    ::close(fd);
}
