// The GUI's diagnostic log writer: time-stamped lines appended to a dated file in the
// current working directory while the user has logging switched on.
//
// Called from the GUI thread and from worker threads without a lock: the settings are
// written only on the GUI thread, and every message opens, appends and closes the file.
#pragma once

#include <QDateTime>

#include "common/log_callback.h"

// The callback the GUI hands to every drive-core and network call. Null until the
// first setLogging, which points it at logMessage.
extern LogCallback logCallback;

// Stores the switch and the maximum level (a message is written when level <= maxLevel)
// and sets logCallback to logMessage.
void setLogging(bool enabled, int maxLevel);

// The log writer (LogCallback shape). Appends "hh:mm:ss.zzz " and the printf-formatted
// message to "Kestrum" + MMddyyyy + ".log" in the current working directory, with each
// "\n" written as CR LF and the text in Latin-1. A null format is ignored; failures to
// open the file lose the message silently.
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The clock behind the time stamp and the file name; null restores local time now.
using LogClock = QDateTime (*)();
void setLogClock(LogClock now);
