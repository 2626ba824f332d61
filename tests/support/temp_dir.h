// A private temporary directory (mkdtemp, 0700) removed with everything in it when the
// object goes.
#pragma once

#include <string>

namespace ktest {

class TempDir {
public:
    // prefix: the start of the directory's name under /tmp.
    explicit TempDir(const std::string& prefix = "kestrum-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }
    // Writes data to path()/rel (bytes as given), creating folders; false on failure.
    bool write(const std::string& rel, const std::string& data) const;
    bool mkdirs(const std::string& rel) const;
    // The bytes of path()/rel, empty when it cannot be read.
    std::string read(const std::string& rel) const;

private:
    std::string path_;
};

// The whole content of a file (bytes), empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace ktest
