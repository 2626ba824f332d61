// kestrum-cli against hostile update servers on 127.0.0.1: the real update server
// serves the content tool's signed content for the demo fleet, spoiled one way per
// case. In every case nothing reaches the drive (its state file is unchanged and it
// runs the firmware it had), and the error names the file and the reason.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "common/settings.h"

// POSIX leaves the declaration of environ to the program. startServer hands it to posix_spawn, so
// the update server starts with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

// A file that cannot be opened gives an empty string, not an error. fleetState relies on this:
// with the state file removed, "before" is empty, and a refused update that wrote a state file
// would show as a difference.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed by the end of the statement; a program
// started on the next line reads the whole file.
void spit(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Gives the status of std::system, which is 0 only when the command succeeded; any other value is
// a wait status, not the plain exit code. The parentheses make one subshell, so the redirection
// covers a whole chain of commands and a cd or set -e inside it ends with it.
int sh(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()); }

// Each test gets its own signed content, keys, settings file and record of seen sequences under
// dir_. The tests then spoil the content on disk while the server runs, so changes to root_ are
// meant to be seen by the next request without a restart.
class SignedUpdate : public CliTest {
public:  // the case table reaches in through plain functions
    const std::string& dir() const { return dir_; }
    void SetUp() override {
        CliTest::SetUp();
        // GTEST_SKIP returns from SetUp, but googletest still calls TearDown, so the members
        // TearDown reads need values that are valid before SetUp has finished.
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        // The demo fleet is copied because the drives' state is kept beside the fleet file, as
        // fleet_ plus ".state.json"; the source tree is left as it is.
        spit(fleet_, slurp(KESTRUM_SOURCE_DIR "/demo/fleet.json"));
        root_ = dir_ + "/www";
        key_ = dir_ + "/keys/maker.key";
        fs::create_directories(dir_ + "/keys");
        fs::create_directories(dir_ + "/keys.d");
        chmod((dir_ + "/keys.d").c_str(), 0755);
        ASSERT_EQ(sh(kCatalog + " keygen " + key_), 0);
        // Only the public half goes into keys.d, the folder that the settings name. A key pair
        // that merely lies in keys/ is therefore not trusted, which the stranger key below depends
        // on.
        ASSERT_EQ(sh("cp " + key_ + ".pub " + dir_ + "/keys.d/maker.pub"), 0);
        ASSERT_EQ(sh(kCatalog + " fleet " + root_ + " " + fleet_), 0);
        ASSERT_EQ(sh(kCatalog + " tools " + root_ + " pirok 4.7.0"), 0);
        ASSERT_EQ(sh(kCatalog + " liveiso " + dir_ + "/Core.iso"), 0);
        spit(dir_ + "/flarn", "#!/bin/sh\necho updater\n");
        ASSERT_EQ(sh(kCatalog + " bootmedia " + root_ + " " + dir_ + "/Core.iso " + dir_ + "/flarn"), 0);
        // Signing comes last, after the fleet, tools and boot media content is in place, since the
        // manifest lists those files with their hashes. Sequence 100 leaves room for an older
        // manifest (99) and a newer one (101).
        sign(100);
        // The caller's value has to be saved before useSettings overwrites the variable. The
        // optional keeps "not set" apart from "set but empty", so TearDown can restore either.
        if (const char* old = std::getenv("KESTRUM_SETTINGS")) savedSettings_ = old;
        useSettings("");
    }
    void TearDown() override {
        stopServer();
        if (savedSettings_) setenv("KESTRUM_SETTINGS", savedSettings_->c_str(), 1);
        else unsetenv("KESTRUM_SETTINGS");
        // The variable is put back before this call, so a reload works from the caller's settings
        // and not from the path of this test's file.
        ksettings::reload();
        CliTest::TearDown();
    }

    // Signs root_ as it stands now, with key_ unless another key is given. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    void sign(int sequence, const std::string& key = "") {
        ASSERT_EQ(sh(kCatalog + " sign " + root_ + " " + (key.empty() ? key_ : key) + " --sequence " +
                     std::to_string(sequence)),
                  0);
    }
    // The settings every child gets: our keys folder and state file, plus extra.
    void useSettings(const std::string& extra) {
        // The same file is rewritten on each call, and the programs started afterwards find it
        // through the environment. A test can thus change a setting between two runs while the
        // server stays up. The mode is set explicitly so that it does not depend on the umask.
        const std::string path = dir_ + "/settings.conf";
        spit(path, "update.keys_dir = " + dir_ + "/keys.d\nupdate.trusted_keys =\nupdate.state_file = " + dir_ +
                       "/state/sequence\n" + extra);
        chmod(path.c_str(), 0600);
        setenv("KESTRUM_SETTINGS", path.c_str(), 1);
    }
    // Port 0 lets the kernel pick a free port, which the server reports through the port file. An
    // old port file is removed first, or the loop would take the port of an earlier server. The
    // wait is at most 200 times 25 ms, 5 s in all. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::string startServer(const std::vector<std::string>& extra = {}) {
        const std::string portFile = dir_ + "/port";
        fs::remove(portFile);
        std::vector<std::string> args = {kServer, "--root", root_, "--port", "0", "--port-file", portFile};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must not change between this loop
        // and the spawn. posix_spawn needs the null pointer at the end.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        std::string port;
        for (int i = 0; i < 200 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream(portFile) >> port;
        }
        EXPECT_FALSE(port.empty()) << "the update server did not start";
        return port;
    }
    void stopServer() {
        // The test for a positive pid matters: kill with -1 would signal every process this user
        // may signal. Setting server_ back to -1 makes a second call do nothing, and waitpid makes
        // sure the server is gone and leaves no zombie.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }
    // Every firmware image of the content, each with one bit flipped.
    void flipImages() {
        for (const auto& e : fs::recursive_directory_iterator(root_ + "/firmware")) {
            if (!e.is_regular_file() || e.path().filename() == "tools.xml") continue;
            std::string data = slurp(e.path());
            // One bit of the middle byte changes and the length stays, so a check of the size
            // alone would not notice; only the hash differs. The manifest is not signed again and
            // its signature stays valid. The file must not be empty.
            data[data.size() / 2] ^= 0x20;
            spit(e.path(), data);
        }
    }
    std::string fleetState() const { return slurp(fleet_ + ".state.json"); }
    std::string firmwareOf(const std::string& path) const {
        // A missing or non-string firmware field makes get throw, which googletest reports as a
        // failure of the test.
        return run({"info", path, "--json"}).json()["drive"]["firmware"].get<std::string>();
    }

    std::string root_, key_;
    pid_t server_ = -1;
    std::optional<std::string> savedSettings_;
};

// One way to spoil the content: what labels the trace, spoil changes the files under root_, and
// reason and file must both appear in the error text.
struct Hostile {
    const char* what;
    std::function<void(SignedUpdate&)> spoil;
    const char* reason;  // in the error, with the file
    const char* file;    // the refused file: the manifest itself, or one it lists
};

TEST_F(SignedUpdate, NothingFromAHostileServerReachesTheDrive) {
    // One server runs for all the cases. The client records the sequence it has seen under host
    // and port, so a new port for each case would leave the replayed manifest with nothing to be
    // older than.
    const std::string host = "127.0.0.1:" + startServer();
    // Each case starts from the signed content (sequence 100, seen once below).
    ASSERT_EQ(run({"update", "/dev/sdd", "--server", host, "--yes", "--force", "--json"}).exit, 0);
    // Only the drives' state is removed. The recorded sequence lives in dir_/state and stays, so
    // 99 counts as older from here on, while 100 is still accepted.
    fs::remove(fleet_ + ".state.json");  // the drive back to its own firmware
    const std::string pristine = dir_ + "/pristine";
    ASSERT_EQ(sh("cp -a " + root_ + " " + pristine), 0);

    const Hostile cases[] = {
        {"flipped byte in the image", [](SignedUpdate& t) { t.flipImages(); }, "its SHA-256 differs", "firmware/"},
        {"manifest signed by another key",
         [](SignedUpdate& t) {
             // The new public key is never copied to keys.d. Sequence 101 is above the recorded
             // 100, so age cannot be the cause of the refusal; only the key can.
             ASSERT_EQ(sh(kCatalog + " keygen " + t.dir() + "/keys/stranger.key"), 0);
             t.sign(101, t.dir() + "/keys/stranger.key");
         },
         "not made by a trusted key", "manifest: "},
        {"entry changed after signing",
         [](SignedUpdate& t) {
             std::string m = slurp(t.root_ + "/manifest");
             // The text searched for is 6 characters long, so at is the first digit of the size.
             // The next line always changes it and keeps it a digit: 4096 becomes 9096, 9096
             // becomes 8096. The manifest still has its form and length, but its signature no
             // longer fits.
             const std::size_t at = m.find("\nfile ") + 6;  // the first entry's size
             m[at] = m[at] == '9' ? '8' : '9';
             spit(t.root_ + "/manifest", m);
         },
         "not made by a trusted key", "manifest: "},
        {"older manifest replayed", [](SignedUpdate& t) { t.sign(99); }, "is older than one it sent before",
         "manifest: "},
        {"no signature", [](SignedUpdate& t) { fs::remove(t.root_ + "/manifest.sig"); },
         "has no signature of its manifest", "manifest: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The content is put back whole before each case, so no case sees what the one before it
        // did.
        ASSERT_EQ(sh("rm -rf " + root_ + " && cp -a " + pristine + " " + root_), 0);
        c.spoil(*this);
        // Taken anew for each case and compared before firmwareOf runs, so nothing the info
        // command might write can disturb the comparison.
        const std::string before = fleetState();
        const CliRun r = run({"update", "/dev/sdd", "--server", host, "--yes", "--force"});
        EXPECT_NE(r.exit, 0);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_EQ(fleetState(), before);
        EXPECT_EQ(firmwareOf("/dev/sdd"), "3.11");
    }
}

// A replayed older manifest is refused whatever --yes says, and the refusal names the
// option that takes it; with the option the update goes on for that run, and the
// higher sequence stays recorded.
TEST_F(SignedUpdate, OlderContentIsUsedOnlyWithItsOption) {
    const std::string host = "127.0.0.1:" + startServer();
    ASSERT_EQ(run({"update", "/dev/sdd", "--server", host, "--yes", "--force", "--json"}).exit, 0);  // 100 seen
    fs::remove(fleet_ + ".state.json");
    // The line break is part of the text looked for; without it "100" would also match a record
    // such as 1000.
    const std::string recorded = host + " 100\n";
    ASSERT_NE(slurp(dir_ + "/state/sequence").find(recorded), std::string::npos) << slurp(dir_ + "/state/sequence");
    // Same files, same trusted key, only a lower sequence: age is the one thing left to refuse.
    sign(99);

    const std::string before = fleetState();
    CliRun r = run({"update", "/dev/sdd", "--server", host, "--yes", "--force"});
    EXPECT_EQ(r.exit, 6) << r.err;
    EXPECT_NE(r.err.find("manifest: the update server's manifest (sequence 99) is older than one it sent before "
                         "(sequence 100)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--allow-older-content"), std::string::npos) << r.err;
    EXPECT_EQ(fleetState(), before);
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.11");
    EXPECT_NE(slurp(dir_ + "/state/sequence").find(recorded), std::string::npos);

    r = run({"update", "/dev/sdd", "--server", host, "--yes", "--force", "--allow-older-content"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("WARNING: The update server offers older content"), std::string::npos) << r.out;
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.13");
    // The record must still say 100. If the permitted run had lowered it to 99, the same old
    // manifest would afterwards pass without the option.
    EXPECT_NE(slurp(dir_ + "/state/sequence").find(recorded), std::string::npos) << slurp(dir_ + "/state/sequence");
}

// The demo as scripts/demo runs it: the demo content signed with the demo key, which
// the settings trust, and signatures required (the default). It updates; one changed
// byte of the same content is refused.
TEST_F(SignedUpdate, TheDemoContentIsSignedAndCheckedEndToEnd) {
    const std::string demo = dir_ + "/demo";
    ASSERT_EQ(sh(std::string(KESTRUM_SOURCE_DIR) + "/demo/make-server-content " + KESTRUM_BINARY_DIR + " " + demo), 0);
    // startServer and flipImages both work on root_, so it has to point to the demo content before
    // either is called.
    root_ = demo;
    const std::string host = "127.0.0.1:" + startServer();
    const std::string path = dir_ + "/demo-settings.conf";
    // Unlike useSettings, this file names no trusted_keys and no require_signature, so the
    // defaults of both apply.
    spit(path, std::string("update.keys_dir = ") + KESTRUM_SOURCE_DIR + "/demo/keys\nupdate.state_file = " + dir_ +
                   "/state/sequence\n");
    chmod(path.c_str(), 0600);
    setenv("KESTRUM_SETTINGS", path.c_str(), 1);

    CliRun r = run({"update", "/dev/sdd", "--server", host, "--yes", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.json().contains("unsignedContent"), false) << r.out;
    EXPECT_EQ(r.err.find("not signed"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.13");
    // Only the host and the blank are looked for, since the number is chosen by the script that
    // makes the content.
    EXPECT_NE(slurp(dir_ + "/state/sequence").find(host + " "), std::string::npos);  // its sequence seen

    // With its state removed the drive is back at 3.11 and has an update to take again; otherwise
    // the second run might fetch no image and never meet the flipped byte.
    fs::remove(fleet_ + ".state.json");
    flipImages();
    const std::string before = fleetState();
    r = run({"update", "/dev/sdd", "--server", host, "--yes"});
    EXPECT_EQ(r.exit, 6) << r.err;
    EXPECT_NE(r.err.find("its SHA-256 differs from the signed manifest"), std::string::npos) << r.err;
    EXPECT_EQ(fleetState(), before);
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.11");
}

TEST_F(SignedUpdate, AFlippedByteInTheUpdaterBuildsNoBootMedium) {
    const std::string host = "127.0.0.1:" + startServer();
    std::string flarn = slurp(root_ + "/bootmedia/flarn");
    // flipImages covers only the firmware folder, so the updater is changed by hand: one bit, same
    // length, and the manifest left as signed.
    flarn[2] ^= 0x01;
    spit(root_ + "/bootmedia/flarn", flarn);
    const std::string iso = dir_ + "/update.iso";
    const CliRun r = run({"boot-media", "/dev/sda", "--iso", iso, "--server", host});
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("bootmedia/flarn: its SHA-256 differs"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(iso));
}

TEST_F(SignedUpdate, WithoutASignatureTheSettingDecidesAndTheCommandLineWarns) {
    fs::remove(root_ + "/manifest.sig");
    const std::string host = "127.0.0.1:" + startServer();
    CliRun r = run({"update", "/dev/sdd", "--server", host, "--yes"});
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find("not signed"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.11");

    // The server and its content stay the same; only the setting changes. The "not signed" text is
    // expected in both runs, so the exit code and the firmware tell the refusal from the warning.
    useSettings("update.require_signature = 0\n");
    r = run({"update", "/dev/sdd", "--server", host, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("not signed"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.13");
}

TEST_F(SignedUpdate, OverHttpsTheSignedContentUpdatesAndAnUntrustedPeerDoesNot) {
    if (sh("openssl version") != 0) GTEST_SKIP() << "the openssl tool is not installed";
    const std::string d = dir_;
    ASSERT_EQ(sh("cd " + d + " && set -e; for ca in ca other-ca; do openssl req -x509 -newkey ec -pkeyopt "
                 "ec_paramgen_curve:prime256v1 -nodes -keyout $ca.key -out $ca.pem -days 2 -subj /CN=$ca; done; "
                 "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr "
                 "-subj /CN=localhost; printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > srv.ext; "
                 "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out srv.pem "
                 "-extfile srv.ext"),
              0);
    const std::string host = "https://127.0.0.1:" + startServer({"--cert", d + "/srv.pem", "--key", d + "/srv.key"});
    // other-ca is a well-formed authority that did not sign srv.pem, so the refusal comes from
    // trust and not from an unreadable file. The second run changes this one setting and must
    // succeed.
    useSettings("update.ca_file = " + d + "/other-ca.pem\n");
    const std::string before = fleetState();
    CliRun r = run({"update", "/dev/sdd", "--server", host, "--yes"});
    EXPECT_NE(r.exit, 0);
    EXPECT_EQ(fleetState(), before);
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.11");

    useSettings("update.ca_file = " + d + "/ca.pem\n");
    r = run({"update", "/dev/sdd", "--server", host, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.13");
}

}  // namespace

namespace {

// A package chosen as a file: its FILE.sig decides, and without one the update goes on
// with the note that the file is unsigned.
TEST_F(SignedUpdate, APackageIsCheckedAgainstItsDetachedSignature) {
    const std::string image = dir() + "/sf1.bin", pkg = dir() + "/FW.pkg";
    ASSERT_EQ(sh(kCatalog + " image sf1 1.3.5 262144 " + image), 0);
    ASSERT_EQ(sh(kCatalog + " package " + image + " 1A0103KRV " + pkg), 0);

    // Unsigned: used, and said.
    CliRun r = run({"update", "/dev/sdb", "--package", pkg, "--yes", "--force"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("this file has no signature"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.5");

    // Signed, then a byte flipped: refused before the package is read, the drive untouched.
    ASSERT_EQ(sh(kCatalog + " image sf1 1.3.6 262144 " + image), 0);
    // The new package carries 1.3.6 while the drive runs 1.3.5, so a package wrongly accepted
    // would show in the firmware.
    ASSERT_EQ(sh(kCatalog + " package " + image + " 1A0103KRV " + pkg), 0);
    ASSERT_EQ(sh(kCatalog + " sign-file " + key_ + " " + pkg), 0);
    std::string bytes = slurp(pkg);
    // The flip comes after sign-file, so the signature belongs to the unchanged bytes. The length
    // stays the same.
    bytes[bytes.size() - 100] ^= 0x01;
    spit(pkg, bytes);
    const std::string before = fleetState();
    r = run({"update", "/dev/sdb", "--package", pkg, "--yes", "--force"});
    EXPECT_EQ(r.exit, 6) << r.err;
    EXPECT_NE(r.err.find(pkg + ": its SHA-256 differs"), std::string::npos) << r.err;
    EXPECT_EQ(fleetState(), before);
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.5");

    // Signed and whole: updated, with no note.
    ASSERT_EQ(sh(kCatalog + " package " + image + " 1A0103KRV " + pkg), 0);
    // Writing the package again replaced the spoiled bytes, and signing again makes the signature
    // fit the file as it now is.
    ASSERT_EQ(sh(kCatalog + " sign-file " + key_ + " " + pkg), 0);
    r = run({"update", "/dev/sdb", "--package", pkg, "--yes", "--force"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.find("no signature"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.6");
}

}  // namespace
