// Certificates for HTTPS tests, made by the openssl tool in a given folder: a CA
// (ca.pem), a server certificate from it for localhost and 127.0.0.1
// (localhost.pem/.key), and one from it for another name only (elsewhere.pem/.key,
// other.example), so that a peer with the wrong name fails verification.
#pragma once

#include <string>

namespace ktest {

// Whether the openssl tool is installed.
bool haveOpenssl();
// Makes the files in dir; false with *error.
bool makeTestCertificates(const std::string& dir, std::string* error);

}  // namespace ktest
