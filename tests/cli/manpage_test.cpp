// The manual page documents what the program does: every command of its usage text
// has a section, every exit code of the program is listed, and groff reads the page
// without warnings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli_fixture.h"
#include "tests/support/child.h"

namespace {

std::string manPage() {
    std::ifstream in(KESTRUM_SOURCE_DIR "/cli/kestrum-cli.1");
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
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_NE(page.find("\n.SS " + name), std::string::npos) << name << " has no section";
        ++commands;
    }
    EXPECT_GT(commands, 0) << usage.out;
}

TEST_F(ManPage, ListsTheExitCodesAndRendersCleanly) {
    const std::string page = manPage();
    const std::string exits = page.substr(page.find(".SH EXIT STATUS"));
    for (int code : {0, 2, 3, 4, 5, 6}) EXPECT_NE(exits.find(".B " + std::to_string(code) + "\n"), std::string::npos) << code;
    if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const ktest::ChildRun r =
        ktest::runChild("groff", {"-man", "-Tutf8", "-ww", "-z", KESTRUM_SOURCE_DIR "/cli/kestrum-cli.1"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
