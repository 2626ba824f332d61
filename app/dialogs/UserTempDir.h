// The per-user directory that holds small settings files such as "ToolProxy.txt".
//
// The program runs as root and reads the proxy that firmware is downloaded through
// from that file, so the directory must be one only this user can write: a shared
// /tmp would let any local user plant the file.
#pragma once

#include <QString>

namespace usertemp {

// True when path names an existing directory owned by the effective user that
// neither its group nor others may write.
bool isPrivateDirectory(const QString& path);

// The temporary directory (TMPDIR, else /tmp) when it is private; else
// XDG_RUNTIME_DIR when set and private; else XDG_CACHE_HOME or ~/.cache, created
// with mode 0700 when missing and below a directory of this user. Empty when none
// of these is private.
QString userTempDirectory();

// True when the open file is a regular file owned by the effective user that its
// group and others cannot write.
bool isTrustedFile(int fd);

}  // namespace usertemp
