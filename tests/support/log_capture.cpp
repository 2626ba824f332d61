// Log and progress capture.
#include "tests/support/log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ktest {
namespace {

std::mutex g_mutex;
std::vector<LogLine> g_lines;
std::vector<float> g_progress;

}  // namespace

void captureLog(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* text = nullptr;
    const int n = vasprintf(&text, format, ap);
    va_end(ap);
    std::string line = n >= 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    std::free(text);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, std::move(line)});
}

std::vector<LogLine> loggedLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void clearLog() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

bool logged(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const LogLine& l : g_lines)
        if (l.level == level && l.text == text) return true;
    return false;
}

bool loggedStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const LogLine& l : g_lines)
        if (l.text.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string logText() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string s;
    for (const LogLine& l : g_lines) s += l.text;
    return s;
}

void captureProgress(float percent) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_progress.push_back(percent);
}

std::vector<float> progressValues() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_progress;
}

void clearProgress() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_progress.clear();
}

}  // namespace ktest
