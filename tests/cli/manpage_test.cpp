// The manual page documents what the program does: every command of its usage text
// has a section, every exit code of the program is listed, and groff reads the page
// without warnings. Every page the packages ship is read as lintian reads it: man
// --warnings silent, lexgrog finding its NAME line, the section of .TH matching the
// file's.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "tests/support/child.h"

namespace {

std::string manPage() {
    std::ifstream in(KESTRUM_SOURCE_DIR "/cli/kestrum-cli.8");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ManPage : public CliTest {};

TEST_F(ManPage, HasASectionForEveryCommandOfTheUsage) {
    writeFleet(nlohmann::json::array());
    const CliRun usage = run({"--help"});
    ASSERT_EQ(usage.exit, 0);
    const std::string page = manPage();
    std::istringstream lines(usage.out.substr(usage.out.find("Commands:")));
    std::string line;
    std::getline(lines, line);
    int commands = 0;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        // In "  info PATH" the next space is at index 6, so 6 - 2 = 4 characters give "info".
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_NE(page.find("\n.SS " + name), std::string::npos) << name << " has no section";
        ++commands;
    }
    EXPECT_GT(commands, 0) << usage.out;
}

// The part of the page from the line starting with head to the next heading.
std::string section(const std::string& page, const std::string& head) {
    const size_t at = page.find("\n" + head);
    if (at == std::string::npos) return {};
    const size_t end = page.find("\n.S", at + 1);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Every option the program takes with a command, as its completion lists them (from
// its help texts, kept to what its parser accepts), is described in that command's
// section or among the common options.
TEST_F(ManPage, DescribesEveryOptionOfEveryCommand) {
    writeFleet(nlohmann::json::array());
    const CliRun top = run({"--completion"});
    ASSERT_EQ(top.exit, 0) << top.err;
    const std::string page = manPage();
    const std::string common = section(page, ".SH OPTIONS");
    ASSERT_FALSE(common.empty());
    std::istringstream commands(top.out);
    int options = 0;
    for (std::string line; std::getline(commands, line);) {
        if (line.rfind("command ", 0) != 0 || line == "command help") continue;
        const std::string name = line.substr(8);
        const std::string own = section(page, ".SS " + name);
        EXPECT_FALSE(own.empty()) << name << " has no section";
        const CliRun words = run({"--completion", name});
        ASSERT_EQ(words.exit, 0) << name;
        std::istringstream lines(words.out);
        for (std::string w; std::getline(lines, w);) {
            if (w.rfind("option ", 0) != 0) continue;
            const std::string option = w.substr(7, w.find(' ', 7) - 7);
            // In the page each '-' may be written "\-".
            std::string pattern;
            for (char c : option) pattern += c == '-' ? std::string("\\\\?-") : std::string(1, c);
            const std::regex written("(^|[^a-z\\\\-])" + pattern + "([^a-z-]|$)");
            EXPECT_TRUE(std::regex_search(own, written) || std::regex_search(common, written))
                << name << " " << option << " is described neither in its section nor among the options";
            ++options;
        }
    }
    EXPECT_GT(options, 0) << top.out;
}

TEST_F(ManPage, ListsTheExitCodesAndRendersCleanly) {
    const std::string page = manPage();
    const std::string exits = page.substr(page.find(".SH EXIT STATUS"));
    for (int code : {0, 2, 3, 4, 5, 6, 7, 9, 10}) EXPECT_NE(exits.find(".B " + std::to_string(code) + "\n"), std::string::npos) << code;
    if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const ktest::ChildRun r =
        ktest::runChild("groff", {"-man", "-Tutf8", "-ww", "-z", KESTRUM_SOURCE_DIR "/cli/kestrum-cli.8"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out + r.err, "");
}

// The pages the packages install, with the names their NAME line gives.
struct ShippedPage {
    const char* path;  // from the source tree
    std::vector<std::string> names;
};

const ShippedPage kShippedPages[] = {
    {"cli/kestrum-cli.8", {"kestrum-cli", "flarn"}},
    {"data/kestrum-update-server.8", {"kestrum-update-server"}},
    {"data/kestrum.1", {"kestrum"}},
    {"data/kestrum-catalog.1", {"kestrum-catalog"}},
};

TEST(ShippedManPages, ReadWithoutWarningsAndNameTheirPrograms) {
    for (const char* tool : {"man", "lexgrog"})
        if (system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    const ktest::ChildOptions asLintian{{"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"}, {}, {}, "/dev/null", {}};
    for (const ShippedPage& p : kShippedPages) {
        SCOPED_TRACE(p.path);
        const std::string path = std::string(KESTRUM_SOURCE_DIR "/") + p.path;
        const ktest::ChildRun man = ktest::runChild("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path}, asLintian);
        EXPECT_EQ(man.exit, 0);
        EXPECT_EQ(man.err, "");
        const ktest::ChildRun whatis = ktest::runChild("lexgrog", {path});
        EXPECT_EQ(whatis.exit, 0) << whatis.out << whatis.err;
        for (const std::string& name : p.names)
            EXPECT_NE(whatis.out.find("\"" + name + " - "), std::string::npos) << whatis.out;

        std::ifstream in(path);
        std::string th;
        std::getline(in, th);
        const std::string section = path.substr(path.rfind('.') + 1);
        const std::regex header("^\\.TH [A-Z-]+ ([0-9]) .*");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(th, m, header)) << th;
        EXPECT_EQ(m[1].str(), section) << "the .TH line and the file name give different sections";
    }
}

}  // namespace
