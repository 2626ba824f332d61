// Log and progress capture for tests: a LogCallback and a ProgressCallback that keep
// what they are given, from any thread, until cleared. One capture per test program.
#pragma once

#include <string>
#include <vector>

namespace ktest {

struct LogLine {
    int level;
    std::string text;  // formatted, with its newline
};

// A LogCallback.
void captureLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::vector<LogLine> loggedLines();
void clearLog();
// True when exactly this line (with its newline) was logged at this level.
bool logged(int level, const std::string& text);
bool loggedStartingWith(const std::string& prefix);
// Every line logged, joined (levels dropped).
std::string logText();

// A ProgressCallback.
void captureProgress(float percent);
std::vector<float> progressValues();
void clearProgress();

}  // namespace ktest
