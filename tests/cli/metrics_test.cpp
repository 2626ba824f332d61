// kestrum-cli metrics read by the real readers: the file it writes is checked with
// promtool and scraped through a prometheus-node-exporter on loopback whose textfile
// collector reads it; the kestrum series are compared by value with the fleet's SMART
// pages and with what `health --json` says of the same drives.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

std::string hexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
}

// Quote, backslash, line feed and a byte that begins no UTF-8 sequence: each needs its
// own treatment in a label value.
const std::string kOddSerial = std::string("KRV\"\\\n\xff") + "77";

const json kDrives = json::parse(R"([
  {"path": "/dev/sda", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV",
   "smart": {"attributes": [{"id": 9, "flags": 50, "current": 98, "worst": 97, "threshold": 0, "raw": 1234},
                            {"id": 5, "flags": 51, "current": 2, "worst": 2, "threshold": 3, "raw": 7},
                            {"id": 194, "flags": 34, "current": 70, "worst": 60, "threshold": 0, "raw": 41}]}},
  {"path": "/dev/sdb", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S10001287", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0",
   "smart": {"attributes": [{"id": 9, "flags": 50, "current": 100, "worst": 100, "threshold": 0, "raw": 77},
                            {"id": 12, "flags": 50, "current": 90, "worst": 5, "threshold": 10, "raw": 3},
                            {"id": 233, "flags": 50, "current": 64, "worst": 64, "threshold": 0, "raw": 64}]}},
  {"path": "/dev/sdc", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 256GB",
   "serial": "KRV0S10002567", "firmware": "3.11", "capacity": "256GB", "torrandConfig": "E31A0"},
  {"path": "/dev/sdf", "family": "QX2", "model": "KRV SSD Quill 256GB", "serial": "KRVQ20002568",
   "firmware": "Q2.10", "capacity": "256GB", "vendorString": "B2A10C05",
   "faults": [{"match": {"command": "0xB0"}, "times": "always", "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sdd", "family": "other", "model": "Othermaker SSD 500GB", "serial": "OM5000A771",
   "firmware": "EXT0AB6Q", "capacity": "500GB"}
])");

// One sample of the text format: name, labels (unescaped) and value.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The samples whose name starts with prefix; a line that does not parse fails the test.
std::vector<Sample> samples(const std::string& text, const std::string& prefix) {
    std::vector<Sample> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        Sample s;
        size_t i = line.find_first_of("{ ");
        s.name = line.substr(0, i);
        if (i != std::string::npos && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                const size_t eq = line.find("=\"", i);
                if (eq == std::string::npos) break;
                const std::string key = line.substr(i, eq - i);
                std::string value;
                for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        ++i;
                        value += line[i] == 'n' ? '\n' : line[i];
                    } else value += line[i];
                }
                s.labels[key] = value;
                i += 1;
                if (i < line.size() && line[i] == ',') ++i;
            }
            if (i >= line.size()) {
                ADD_FAILURE() << "label set not closed: " << line;
                continue;
            }
            ++i;
        }
        s.value = std::stod(line.substr(line.find_first_not_of(' ', i)));
        out.push_back(s);
    }
    return out;
}

std::optional<double> valueOf(const std::vector<Sample>& all, const std::string& name, const std::string& device) {
    for (const Sample& s : all)
        if (s.name == name && s.labels.count("device") && s.labels.at("device") == device) return s.value;
    return std::nullopt;
}

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

class Metrics : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(kDrives);
        const json state = {{"version", 1}, {"drives", {{"/dev/sdc", {{"serial", "?"}, {"serialHex", hexOf(kOddSerial)}}}}}};
        std::ofstream(fleet_ + ".state.json") << state.dump();
        fs::create_directories(textDir_);
    }

    // node_exporter with only its textfile collector, on textDir_: what it serves at
    // /metrics, empty when it did not come up.
    std::string scrape() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string address = "127.0.0.1:" + std::to_string(freePort());
            ktest::Child exporter;
            if (!exporter.start("prometheus-node-exporter",
                                {"--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + textDir_, "--web.listen-address=" + address})) {
                ADD_FAILURE() << exporter.error();
                return "";
            }
            for (int i = 0; i < 200 && exporter.running(); ++i) {
                const ktest::ChildRun r = ktest::runChild("curl", {"-sf", "http://" + address + "/metrics"});
                if (r.exit == 0) return r.out;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Most likely another program took the port between our look and its bind.
        }
        return "";
    }

    std::string textDir_ = dir_ + "/textfile";
    std::string prom_ = textDir_ + "/kestrum.prom";
};

TEST_F(Metrics, FileIsValidAndTheExporterServesEachDrivesValues) {
    if (::access("/usr/bin/promtool", X_OK) != 0 || ::access("/usr/bin/prometheus-node-exporter", X_OK) != 0)
        GTEST_SKIP() << "promtool or prometheus-node-exporter is not installed (Debian packages prometheus, "
                        "prometheus-node-exporter)";
    const CliRun r = run({"metrics", "--output", prom_, "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.json()["drives"].size(), 4u);  // the maker drives only
    struct stat st{};
    ASSERT_EQ(::lstat(prom_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // node_exporter runs as its own user

    ktest::ChildOptions in;
    in.stdinFile = prom_;
    const ktest::ChildRun check = ktest::runChild("promtool", {"check", "metrics"}, in);
    EXPECT_EQ(check.exit, 0) << check.out << check.err << ktest::readFile(prom_);

    const std::string page = scrape();
    ASSERT_FALSE(page.empty()) << "prometheus-node-exporter did not serve its page";
    const std::vector<Sample> scraped = samples(page, "kestrum_");
    const std::vector<Sample> written = samples(ktest::readFile(prom_), "kestrum_");
    EXPECT_EQ(scraped.size(), written.size()) << page;
    EXPECT_NE(page.find("node_textfile_scrape_error 0"), std::string::npos) << page;

    struct Expect {
        const char* metric;
        const char* device;
        std::optional<double> value;  // none: no sample
    };
    const Expect cases[] = {
        {"kestrum_drive_info", "/dev/sda", 1},
        {"kestrum_drive_smart_read_success", "/dev/sda", 1},
        {"kestrum_drive_health_verdict", "/dev/sda", 2},
        {"kestrum_drive_temperature_celsius", "/dev/sda", 41},
        {"kestrum_drive_power_on_seconds", "/dev/sda", 1234 * 3600},
        {"kestrum_drive_life_left_percent", "/dev/sda", std::nullopt},  // its table has no such attribute
        {"kestrum_drive_health_verdict", "/dev/sdb", 1},
        {"kestrum_drive_life_left_percent", "/dev/sdb", 64},
        {"kestrum_drive_power_on_seconds", "/dev/sdb", 77 * 3600},
        {"kestrum_drive_temperature_celsius", "/dev/sdb", std::nullopt},
        {"kestrum_drive_health_verdict", "/dev/sdc", 0},
        // SMART refused: the drive is listed, no verdict is made up for it.
        {"kestrum_drive_info", "/dev/sdf", 1},
        {"kestrum_drive_smart_read_success", "/dev/sdf", 0},
        {"kestrum_drive_health_verdict", "/dev/sdf", std::nullopt},
        {"kestrum_drive_info", "/dev/sdd", std::nullopt},  // another maker's drive
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(std::string(c.metric) + " " + c.device);
        EXPECT_EQ(valueOf(scraped, c.metric, c.device), c.value);
        EXPECT_EQ(valueOf(written, c.metric, c.device), c.value);
    }

    // The labels reach the reader as the drive gave them: the revision, and the serial
    // with its quote, backslash and line feed, its stray byte as U+FFFD.
    for (const Sample& s : scraped) {
        if (s.name != "kestrum_drive_info") continue;
        SCOPED_TRACE(s.labels.at("device"));
        EXPECT_EQ(s.labels.size(), 4u);
        if (s.labels.at("device") == "/dev/sdc") {
            EXPECT_EQ(s.labels.at("serial"), "KRV\"\\\n\xEF\xBF\xBD" "77");
            EXPECT_EQ(s.labels.at("model"), "KRV SSD Ostrel S1 256GB");
            EXPECT_EQ(s.labels.at("firmware"), "3.11");
        }
        if (s.labels.at("device") == "/dev/sda") {
            EXPECT_EQ(s.labels.at("serial"), "KRV2VR0002401");
        }
    }
}

// The same values as health gives, drive by drive, on the demo fleet.
TEST_F(Metrics, DemoFleetAgreesWithHealth) {
    std::ifstream demo(KESTRUM_SOURCE_DIR "/demo/fleet.json");
    std::stringstream s;
    s << demo.rdbuf();
    std::ofstream(fleet_) << s.str();
    fs::remove(fleet_ + ".state.json");
    const CliRun m = run({"metrics", "--output", "-"});
    ASSERT_EQ(m.exit, 0) << m.err;
    const std::vector<Sample> got = samples(m.out, "kestrum_");
    const json health = run({"health", "--all", "--json"}).json();
    ASSERT_FALSE(health["drives"].empty());
    int judged = 0;
    for (const json& d : health["drives"]) {
        const std::string device = d["device"];
        SCOPED_TRACE(device);
        EXPECT_EQ(valueOf(got, "kestrum_drive_info", device), 1);
        const json& h = d["health"];
        if (h.is_null() || !h["thresholdsRead"].get<bool>()) {
            EXPECT_EQ(valueOf(got, "kestrum_drive_smart_read_success", device), 0);
            EXPECT_FALSE(valueOf(got, "kestrum_drive_health_verdict", device).has_value());
            continue;
        }
        ++judged;
        EXPECT_EQ(valueOf(got, "kestrum_drive_health_verdict", device), h["verdictCode"].get<double>());
        struct Measure {
            const char* metric;
            const char* key;
            double scale;
        };
        const Measure measures[] = {
            {"kestrum_drive_temperature_celsius", "temperatureC", 1},
            {"kestrum_drive_life_left_percent", "lifeLeftPercent", 1},
            {"kestrum_drive_power_on_seconds", "powerOnHours", 3600},
        };
        for (const Measure& x : measures) {
            SCOPED_TRACE(x.metric);
            if (h[x.key].is_null()) {
                EXPECT_FALSE(valueOf(got, x.metric, device).has_value());
            } else {
                EXPECT_EQ(valueOf(got, x.metric, device), h[x.key].get<double>() * x.scale);
            }
        }
    }
    EXPECT_GT(judged, 5);
}

TEST_F(Metrics, APlantedLinkIsReplacedNotFollowedAndAMissingFolderIsAnError) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, prom_);
    CliRun r = run({"metrics", "--output", prom_});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ktest::readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(prom_));
    EXPECT_NE(ktest::readFile(prom_).find("# TYPE kestrum_drive_health_verdict gauge"), std::string::npos);
    // Nothing but the file itself is left in the collector's folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(textDir_)) entries += e.path() != prom_;
    EXPECT_EQ(entries, 0);

    r = run({"metrics", "--output", dir_ + "/no/such/folder/kestrum.prom", "--json"});
    EXPECT_EQ(r.exit, 6);
    EXPECT_NE(r.json()["message"].get<std::string>().find(dir_ + "/no/such/folder/kestrum.prom"), std::string::npos);

    r = run({"metrics", "/dev/sda"});
    EXPECT_EQ(r.exit, 2);
    r = run({"metrics", "--output", "-", "--json"});
    EXPECT_EQ(r.exit, 2);
}

// The packaged units: systemd reads them without a complaint, and the service's command
// line, run as written (the built program for the installed one, a test file for the
// default), writes the metrics and prints nothing.
TEST_F(Metrics, TheTimersServiceRunsTheProgramAsWritten) {
    const std::string unit = ktest::readFile(KESTRUM_BINARY_DIR "/data/kestrum-metrics.service");
    ASSERT_FALSE(unit.empty());
    const size_t at = unit.find("\nExecStart=");
    ASSERT_NE(at, std::string::npos);
    std::istringstream line(unit.substr(at + 11, unit.find('\n', at + 1) - at - 11));
    std::vector<std::string> args;
    for (std::string word; line >> word;) args.push_back(word);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(fs::path(args[0]).filename(), "kestrum-cli");
    args.erase(args.begin());
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--output") {
            EXPECT_EQ(args[i + 1], "/var/lib/prometheus/node-exporter/kestrum.prom");
            args[i + 1] = prom_;
        }
    const CliRun r = run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(ktest::readFile(prom_).find("kestrum_drive_info{device=\"/dev/sda\""), std::string::npos);

    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string units = dir_ + "/units";
    fs::create_directories(units);
    std::string service = unit;
    service.replace(at + 11, service.find(' ', at + 11) - at - 11, KESTRUM_CLI);
    std::ofstream(units + "/kestrum-metrics.service") << service;
    fs::copy_file(KESTRUM_SOURCE_DIR "/data/kestrum-metrics.timer", units + "/kestrum-metrics.timer");
    const ktest::ChildRun verify = ktest::runChild(
        "systemd-analyze", {"verify", "--man=no", units + "/kestrum-metrics.timer", units + "/kestrum-metrics.service"});
    EXPECT_EQ(verify.exit, 0) << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");
}

// Whether an update waits, as the update server answers it: every drive of the demo
// fleet is offered newer firmware until it runs it; a server that cannot be asked is a
// gauge of its own, with no answer made up; --no-update-check asks nothing.
TEST_F(Metrics, UpdateAvailableFollowsTheServerAndAServerThatCannotBeAskedIsAGauge) {
    const std::string catalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
    if (::access(catalog.c_str(), X_OK) != 0) GTEST_SKIP() << "the content tool is not built";
    std::ifstream demo(KESTRUM_SOURCE_DIR "/demo/fleet.json");
    std::stringstream s;
    s << demo.rdbuf();
    std::ofstream(fleet_) << s.str();
    fs::remove(fleet_ + ".state.json");
    ASSERT_EQ(runTool({catalog, "fleet", dir_ + "/root", fleet_}), 0);
    const std::string host = serveRoot(dir_ + "/root");
    ASSERT_FALSE(host.empty());

    CliRun r = run({"metrics", "--server", host, "--output", prom_});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<Sample> got = samples(ktest::readFile(prom_), "kestrum_");
    for (const char* device : {"/dev/sda", "/dev/sdd", "/dev/sdh"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(valueOf(got, "kestrum_drive_update_check_success", device), 1);
        EXPECT_EQ(valueOf(got, "kestrum_drive_update_available", device), 1);
    }
    // Vendor data this program cannot use: nothing could be installed, nothing is said.
    EXPECT_FALSE(valueOf(got, "kestrum_drive_update_check_success", "/dev/sdk").has_value());
    EXPECT_FALSE(valueOf(got, "kestrum_drive_update_available", "/dev/sdk").has_value());

    ASSERT_EQ(run({"update", "/dev/sdd", "--server", host, "--yes"}).exit, 0);
    ASSERT_EQ(run({"metrics", "--server", host, "--output", prom_}).exit, 0);
    got = samples(ktest::readFile(prom_), "kestrum_");
    EXPECT_EQ(valueOf(got, "kestrum_drive_update_available", "/dev/sdd"), 0);
    EXPECT_EQ(valueOf(got, "kestrum_drive_update_available", "/dev/sdh"), 1);
    for (const Sample& x : got) {
        if (x.name == "kestrum_drive_info" && x.labels.at("device") == "/dev/sdd") {
            EXPECT_EQ(x.labels.at("firmware"), "3.13");
        }
    }

    // Nothing listens on this port: every drive's check failed, none has an answer.
    const std::string closed = "127.0.0.1:" + std::to_string(freePort());
    r = run({"metrics", "--server", closed, "--output", prom_, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    got = samples(ktest::readFile(prom_), "kestrum_");
    EXPECT_EQ(valueOf(got, "kestrum_drive_update_check_success", "/dev/sdh"), 0);
    int answers = 0, failed = 0;
    for (const Sample& x : got) {
        answers += x.name == "kestrum_drive_update_available";
        failed += x.name == "kestrum_drive_update_check_success" && x.value == 0;
    }
    EXPECT_EQ(answers, 0);
    EXPECT_GT(failed, 5);
    EXPECT_EQ(r.json()["drives"][0]["updateCheck"], "failed");

    r = run({"metrics", "--no-update-check", "--output", "-"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.find("kestrum_drive_update_check_success{"), std::string::npos);
    EXPECT_EQ(run({"metrics", "--no-update-check", "--server", host, "--output", "-"}).exit, 2);

    // Last, so that a machine without promtool says it skipped this and nothing else.
    if (::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus): the file of failed checks is not validated";
    ktest::ChildOptions in;
    in.stdinFile = prom_;
    EXPECT_EQ(ktest::runChild("promtool", {"check", "metrics"}, in).exit, 0);
}

}  // namespace
