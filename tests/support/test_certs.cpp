// Certificates for HTTPS tests, through the openssl tool with an argument vector.
#include "tests/support/test_certs.h"

#include <fstream>
#include <vector>

#include "tests/support/child.h"

namespace ktest {

namespace {

// Runs the openssl tool inside a given folder to make a short-lived CA and two server certificates
// signed by it. makeTestCertificates chains the steps with &&, so the first failing command ends
// the work and its exit code and stderr reach *error. The child's working directory is dir, so the
// file names in the arguments are relative to it.
bool openssl(const std::string& dir, const std::vector<std::string>& args, std::string* error) {
    ChildOptions o;
    o.cwd = dir;
    const ChildRun r = runChild("openssl", args, o);
    if (r.exit == 0) return true;
    *error = "openssl " + args[0] + " exited with " + std::to_string(r.exit) + ": " + r.err;
    return false;
}

bool signedBy(const std::string& dir, const std::string& name, const std::string& cn, const std::string& san,
              std::string* error) {
    // The temporary stream closes at the end of this statement, so the extension file is complete
    // before openssl reads it through -extfile.
    std::ofstream(dir + "/" + name + ".ext") << "subjectAltName=" << san << "\n";
    return openssl(dir,
                   {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn},
                   error) &&
           openssl(dir,
                   {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "2", "-out", name + ".pem", "-extfile", name + ".ext"},
                   error);
}

}  // namespace

bool haveOpenssl() { return runChild("openssl", {"version"}).exit == 0; }

bool makeTestCertificates(const std::string& dir, std::string* error) {
    // The CA comes first because signedBy signs with its ca.pem and ca.key.
    return openssl(dir,
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=ca"},
                   error) &&
           signedBy(dir, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1", error) &&
           signedBy(dir, "elsewhere", "other.example", "DNS:other.example", error);
}

}  // namespace ktest
