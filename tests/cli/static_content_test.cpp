// The demo server's content written out as plain files (kestrum-catalog static) and
// served by a real nginx with the site the content tool writes, beside
// kestrum-update-server on the same content: every answer (status, type, bytes) is the
// same from both, and kestrum-cli updates the same drives the same way from either.
#include <curl/curl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli_fixture.h"
#include "libnet/Manifest.h"
#include "tests/support/nginx.h"

using nlohmann::json;

namespace {

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

// A status of 0 means that no answer came, so a failed transfer can never pass for a 200 or a 404.
// An empty type means the answer had no Content-Type.
struct Answer {
    long status = 0;
    std::string type;
    std::string body;
};

// libcurl calls this once for each piece of the body, so it must add and not assign. Returning
// fewer bytes than it was given would make libcurl abort the transfer.
std::size_t append(char* p, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

Answer get(const std::string& hostPort, const std::string& target) {
    Answer a;
    CURL* c = curl_easy_init();
    if (!c) return a;
    const std::string url = "http://" + hostPort + target;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // The star turns proxies off for every host; otherwise an http_proxy in the environment could
    // take these loopback requests elsewhere.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // A 404 or 400 still counts as CURLE_OK here, because failing on HTTP errors is not switched
    // on. The tests need the status and body of such answers.
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
        char* type = nullptr;
        // The string belongs to the curl handle, so it is copied into the answer before
        // curl_easy_cleanup. It is null when the header is absent.
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
        if (type) a.type = type;
    }
    curl_easy_cleanup(c);
    return a;
}

// A missing file reads as an empty string, so the tests check for text that must be there and do
// not rely on an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same signed content is served twice: kestrum-update-server reads root_ itself, nginx reads
// the plain files made from it. Each side has its own fleet copy and so its own state file, which
// lets the same updates run on both from the same start.
class StaticContent : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        if (ktest::nginxProgram().empty()) GTEST_SKIP() << "nginx is not installed (Debian's nginx-light)";
        const std::string demo = readAll(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        std::ofstream(fleet_) << demo;
        std::ofstream(nginxFleet_) << demo;

        // The demo content as demo/make-server-content writes it, signed with the demo key.
        root_ = dir_ + "/root";
        ASSERT_EQ(runTool({kCatalog, "tools", root_, "pirok", "4.7.0"}), 0);
        // The two options prepare steps of the update test: an older release for /dev/sdb and an
        // image that /dev/sdh refuses, found there by "-rejected" in its folder name.
        ASSERT_EQ(runTool({kCatalog, "fleet", root_, fleet_, "--downgrade", "/dev/sdb", "--reject", "/dev/sdh"}), 0);
        // The two files share a name and a size but not their bytes, so a server that mixed up
        // demo and demo/older would be caught by the comparison.
        ASSERT_TRUE(tmp_.write("root/firmware/demo/KRV_DEMO.bin", std::string(4096, 'Z')));
        ASSERT_TRUE(tmp_.write("root/firmware/demo/older/KRV_DEMO.bin", std::string(4096, 'Y')));
        ASSERT_TRUE(tmp_.write("root/firmware/demo/.hidden", "dot file\n"));
        ASSERT_TRUE(tmp_.write("root/bootmedia/flarn", "#!/bin/sh\necho flarn\n"));
        ASSERT_EQ(runTool({kCatalog, "liveiso", root_ + "/bootmedia/Core.iso"}), 0);
        // Signed only when all files are there, and before the static copy is made, so that both
        // servers hand out the same manifest and signature.
        ASSERT_EQ(runTool({kCatalog, "sign", root_, KESTRUM_SOURCE_DIR "/demo/keys/demo-content.key"}), 0);

        // The port is chosen before the static content is written because the listen address goes
        // into the generated nginx.conf; nginx_.start is then given the same number.
        const int port = ktest::freeLoopbackPort();
        ASSERT_NE(port, 0);
        const ktest::ChildRun st = ktest::runChild(
            kCatalog, {"static", root_, dir_ + "/static", "--listen", "127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(st.exit, 0) << st.err;
        EXPECT_EQ(st.err, "");  // every demo name is served the same way: nothing skipped
        std::string error;
        ASSERT_TRUE(nginx_.start(dir_ + "/static/nginx.conf", port, &error)) << error;
        server_ = serveRoot(root_);
        ASSERT_FALSE(server_.empty());
    }

    // kestrum-cli on the fleet copy that takes its content from nginx.
    CliRun runOnNginxFleet(const std::vector<std::string>& args) {
        // run works on fleet_, so the path is swapped for this one call and put back before
        // returning.
        const std::string own = fleet_;
        fleet_ = nginxFleet_;
        CliRun r = run(args);
        fleet_ = own;
        return r;
    }

    std::string root_;
    // This initializer runs after the CliTest constructor but before SetUp, so dir_ must already
    // have its value by then.
    std::string nginxFleet_ = dir_ + "/fleet-nginx.json";
    ktest::TestNginx nginx_;
    std::string server_;
};

TEST_F(StaticContent, EveryResourceOfTheManifestIsTheSameBytesFromNginxAsFromTheUpdateServer) {
    const std::string text = readAll(root_ + "/manifest");
    kcontent::Manifest m;
    std::string error;
    ASSERT_TRUE(kcontent::parseManifest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &m, &error))
        << error;
    int answers = 0, listings = 0;
    // The manifest and its signature are requested too, but added by hand, since the loop below
    // only brings in what the manifest lists.
    std::vector<std::string> targets = {"/manifest", "/manifest.sig"};
    for (const auto& e : m.entries) {
        targets.push_back("/" + e.name);
        answers += e.name.rfind("firmware/fum.php?", 0) == 0;
        listings += e.name.rfind("firmware/flood.php?", 0) == 0;
    }
    // The two counts keep the test from passing on a manifest that lists few or no query answers.
    EXPECT_GT(answers, 10);
    EXPECT_GE(listings, 3);  // the release folders, demo and demo/older
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        const Answer fromNginx = get(nginx_.hostPort(), t), fromServer = get(server_, t);
        // The update server must answer 200 before the two are compared; without this, two equal
        // error pages would pass.
        EXPECT_EQ(fromServer.status, 200);
        EXPECT_EQ(fromNginx.status, fromServer.status);
        EXPECT_EQ(fromNginx.type, fromServer.type);
        // Compared inside EXPECT_TRUE so that a difference prints the two sizes and not whole
        // binary files.
        EXPECT_TRUE(fromNginx.body == fromServer.body) << fromNginx.body.size() << " bytes against "
                                                       << fromServer.body.size();
        // And both are what was signed.
        if (const kcontent::ManifestEntry* e = m.find(t.substr(1))) {
            // An empty result means that size and hash fit the entry. Checking nginx's body is
            // enough, as it was just compared with the server's.
            EXPECT_EQ(kcontent::entryMismatch(*e, reinterpret_cast<const uint8_t*>(fromNginx.body.data()),
                                              fromNginx.body.size()),
                      "");
        }
    }
}

TEST_F(StaticContent, QueriesWithOtherKeysAndRequestsForWhatIsNotThereAreAnsweredAlike) {
    // Read from disk, because neither server hands it out: /catalog.json is one of the 404 cases
    // below.
    const json catalog = json::parse(readAll(root_ + "/catalog.json"));
    const std::string target = catalog["targets"].begin().key();
    const std::string dir = catalog["targets"].begin().value()[0]["dir"];
    // For fum.php a missing or empty d or f gives 400, while values that name nothing give 404.
    // flood.php answers 404 even when d is missing, and "demo/" is not taken for "demo".
    struct Case {
        std::string target;
        long status;
    } cases[] = {
        // What the client sends besides d and f does not change the answer.
        {"/firmware/fum.php?d=latest&f=" + target + "&v=1.0&c=consumer&n=krv&m=KRV_SSD_240&s=S1", 200},
        {"/firmware/fum.php?v=0&f=" + target + "&d=" + dir, 200},
        {"/firmware/flood.php?d=demo&x=1", 200},
        {"/firmware/demo/KRV_DEMO.bin?cache=no", 200},
        {"/firmware/fum.php?d=latest", 400},
        {"/firmware/fum.php?f=" + target, 400},
        {"/firmware/fum.php?d=&f=" + target, 400},
        {"/firmware/fum.php?d=latest&f=NO_SUCH_TARGET", 404},
        {"/firmware/fum.php?d=no-such-folder&f=" + target, 404},
        {"/firmware/flood.php?d=no-such-folder", 404},
        {"/firmware/flood.php", 404},
        {"/firmware/flood.php?d=demo/", 404},
        {"/firmware/", 404},
        {"/firmware/demo", 404},
        {"/bootmedia/", 404},
        {"/catalog.json", 404},
        {"/firmware/demo/missing.bin", 404},
        {"/.kestrum-answers/fum/000001.xml", 404},  // nginx's internal route to the answers
        {"/", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Answer fromNginx = get(nginx_.hostPort(), c.target), fromServer = get(server_, c.target);
        // Both are held to the status in the table and then to each other in type and body, so
        // even the error pages have to be identical.
        EXPECT_EQ(fromServer.status, c.status);
        EXPECT_EQ(fromNginx.status, c.status);
        EXPECT_EQ(fromNginx.type, fromServer.type);
        EXPECT_EQ(fromNginx.body, fromServer.body);
    }
}

TEST_F(StaticContent, KestrumCliUpdatesTheSameDrivesTheSameWayFromNginx) {
    // The steps run in order and share state: the second update of /dev/sdd has nothing to do only
    // because the first one worked. An exit of -1 stands for any failure, and an empty argument is
    // a gap filled with the name of the rejected folder.
    struct Step {
        std::vector<std::string> args;  // the server is added
        int exit;
    } steps[] = {
        {{"update", "/dev/sdd", "--yes", "--json"}, 0},
        {{"update", "/dev/sdd", "--yes", "--json"}, 0},  // nothing left to do
        {{"update", "/dev/sdf", "--yes", "--json"}, 0},
        {{"update", "/dev/sdh", "--folder", "", "--yes", "--json"}, -1},  // the refused image; folder below
        {{"update", "/dev/sdb", "--folder", "1A0103KRV_1.3.1", "--yes", "--allow-downgrade", "--json"}, 0},
        {{"update", "/dev/sda", "--yes", "--json"}, 4},  // the system drive is not flashed in place
        {{"bridge-update", "/dev/sdi", "--yes", "--json"}, 0},
    };
    const json catalog = json::parse(readAll(root_ + "/catalog.json"));
    std::string rejected;
    for (const auto& [name, releases] : catalog["targets"].items())
        for (const auto& r : releases)
            if (r["dir"].get<std::string>().find("-rejected") != std::string::npos) rejected = r["dir"];
    // Without such a folder the gap in the /dev/sdh step would stay empty and the step would test
    // something else.
    ASSERT_FALSE(rejected.empty());
    for (Step& s : steps) {
        for (auto& a : s.args)
            if (a.empty()) a = rejected;
        SCOPED_TRACE(s.args[0] + " " + s.args[1] + " " + s.args[2]);
        std::vector<std::string> viaServer = s.args, viaNginx = s.args;
        // The option goes in after the command and the drive: update /dev/sdd --yes becomes update
        // /dev/sdd --server HOST --yes.
        viaServer.insert(viaServer.begin() + 2, {"--server", server_});
        viaNginx.insert(viaNginx.begin() + 2, {"--server", nginx_.hostPort()});
        const CliRun a = run(viaServer), b = runOnNginxFleet(viaNginx);
        if (s.exit >= 0) EXPECT_EQ(a.exit, s.exit) << a.out << a.err;
        else EXPECT_NE(a.exit, 0) << a.out;
        EXPECT_EQ(b.exit, a.exit) << b.out << b.err;
        // The same document but for the server named in the echoed arguments.
        json da = a.json(), db = b.json();
        da["kestrum"].erase("arguments");
        db["kestrum"].erase("arguments");
        EXPECT_EQ(db, da);
        // Standard error is compared as it is, so in these steps no message may name the server's
        // address.
        EXPECT_EQ(b.err, a.err);
    }
    // Both fleets' drives end with the same firmware, and nginx did serve the flow.
    const json viaServer = json::parse(readAll(fleet_ + ".state.json"));
    const json viaNginx = json::parse(readAll(nginxFleet_ + ".state.json"));
    // The loop below walks only the update server's drives; equal counts rule out further ones on
    // the nginx side.
    ASSERT_EQ(viaNginx["drives"].size(), viaServer["drives"].size());
    for (const auto& [path, drive] : viaServer["drives"].items())
        for (const char* field : {"firmware", "biosVersion", "sasRevision"})
            EXPECT_EQ(viaNginx["drives"][path][field], drive[field]) << path << " " << field;
    // A fixed version is checked as well, since two fleets that both stayed unchanged would also
    // be equal.
    EXPECT_EQ(viaServer["drives"]["/dev/sdd"]["firmware"], "3.13");
    EXPECT_NE(readAll(nginx_.accessLogPath()).find("GET /firmware/fum.php?d=latest"), std::string::npos);
}

}  // namespace

namespace {

using StaticContentTool = CliTest;

TEST_F(StaticContentTool, WritesOnlyIntoANewFolderAndSaysWhichNamesItCannotMap) {
    if (access(kCatalog.c_str(), X_OK) != 0) GTEST_SKIP() << "the content tool is not built";
    const std::string root = dir_ + "/root", image = dir_ + "/image.bin";
    ASSERT_TRUE(tmp_.write("image.bin", std::string(512, 'x')));
    // The two names differ only in the blank, so the skipped one and the mapped one are easily
    // told apart in the output.
    ASSERT_EQ(runTool({kCatalog, "add", root, "KRV PLAIN", "1.0", "rel-1.0", image}), 0);  // a blank in the name
    ASSERT_EQ(runTool({kCatalog, "add", root, "KRV_PLAIN", "1.1", "rel-1.1", image}), 0);

    ktest::ChildRun r = ktest::runChild(kCatalog, {"static", root, dir_ + "/out"});
    // A name that cannot be mapped is reported on standard error but does not make the tool fail.
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find("skipped fum.php?d=latest&f=KRV PLAIN"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped fum.php?d=rel-1.0&f=KRV PLAIN"), std::string::npos) << r.err;
    const std::string conf = readAll(dir_ + "/out/nginx.conf");
    // The keys in the generated map are the d value, an ampersand and the f value. A folder
    // listing has no f, so its key ends at the ampersand, as in the next check.
    EXPECT_NE(conf.find("\"latest&KRV_PLAIN\" fum/"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\"rel-1.1&\" flood/"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("KRV PLAIN"), std::string::npos);
    // The file of a name nginx cannot map is still served by its path.
    EXPECT_EQ(readAll(dir_ + "/out/htdocs/firmware/rel-1.0/KRV PLAIN"), std::string(512, 'x'));

    // An output folder that holds anything, or a link planted in its place, is refused.
    ASSERT_TRUE(tmp_.write("used/keep", "mine"));
    ASSERT_EQ(symlink((dir_ + "/used").c_str(), (dir_ + "/link").c_str()), 0);
    // Three ways to be occupied: a folder with a file in it, a link to that folder, and the tool's
    // own output from the run above, which it will not overwrite either.
    for (const char* out : {"/used", "/link", "/out"}) {
        SCOPED_TRACE(out);
        r = ktest::runChild(kCatalog, {"static", root, dir_ + out});
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("must be a new or empty folder"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readAll(dir_ + "/used/keep"), "mine");
    // Nothing was written through the link either: the folder behind it has no nginx.conf.
    EXPECT_EQ(tmp_.read("used/nginx.conf"), "");
}

}  // namespace
