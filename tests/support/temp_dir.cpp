// Private temporary directories.
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace ktest {

// Creates a uniquely named directory under /tmp, gives tests reads and writes inside it by
// relative name, and deletes the whole tree on destruction. A failed mkdtemp leaves path_ empty,
// which is how callers learn of it and why the destructor checks it.
TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the Xs in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool TempDir::mkdirs(const std::string& rel) const {
    std::error_code ec;
    std::filesystem::create_directories(file(rel), ec);
    return !ec;
}

bool TempDir::write(const std::string& rel, const std::string& data) const {
    const std::filesystem::path p = file(rel);
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string TempDir::read(const std::string& rel) const { return readFile(file(rel)); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace ktest
