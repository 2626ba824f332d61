// The data-loss question on a terminal: kestrum-cli on a pseudo-terminal asks it, naming
// the drive and what is mounted from it, even under --yes, and only a Yes erases.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

struct TerminalRun {
    int exit = -1;
    std::string screen;  // everything the program wrote to the terminal
};

class ConsentOnTerminal : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        std::ifstream in(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        std::stringstream s;
        s << in.rdbuf();
        json demo = json::parse(s.str());
        json drives = json::array();
        for (const json& d : demo["drives"])
            if (d["path"] == "/dev/sdd") drives.push_back(d);
        writeFleet(drives);
    }

    // Runs the program with stdin, stdout and stderr on a new pseudo-terminal; answer is
    // typed once the question's "[y/N]" has appeared. At most a minute.
    TerminalRun onTerminal(const std::vector<std::string>& args, const std::string& answer) const {
        TerminalRun t;
        // Everything the child needs is made before the fork.
        std::vector<std::string> env = {"KESTRUM_SIM_FLEET=" + fleet_};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KESTRUM_SIM_FLEET=", 18) != 0) env.push_back(*e);
        std::vector<char*> envp, argv;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        argv.push_back(const_cast<char*>(KESTRUM_CLI));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return t;
        }
        if (pid == 0) {
            execve(KESTRUM_CLI, argv.data(), envp.data());
            _exit(127);
        }
        bool answered = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;  // the program closed the terminal
                t.screen.append(buf, static_cast<size_t>(n));
            }
            if (!answered && t.screen.find("[y/N]") != std::string::npos) {
                const std::string line = answer + "\n";
                EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
                answered = true;
            }
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "no end after a minute:\n" << t.screen;
                kill(pid, SIGKILL);
                break;
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        t.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        EXPECT_TRUE(answered) << "no question asked:\n" << t.screen;
        return t;
    }
};

TEST_F(ConsentOnTerminal, TheEraseAsksEvenUnderYesAndOnlyAYesErases) {
    const char* question = "WARNING: This will destroy all data on the drive /dev/sdd (KRV SSD Ostrel S1 128GB, "
                           "KRV0S10001287). Mounted from it: /dev/sdd1 on /srv/ostrel.";
    TerminalRun t = onTerminal({"erase", "/dev/sdd", "--yes"}, "n");
    EXPECT_EQ(t.exit, 4) << t.screen;
    EXPECT_NE(t.screen.find(question), std::string::npos) << t.screen;
    EXPECT_NE(t.screen.find("Secure erase was not confirmed."), std::string::npos) << t.screen;
    EXPECT_EQ(driveState("/dev/sdd").value("erased", false), false);

    t = onTerminal({"erase", "/dev/sdd", "--yes"}, "y");
    EXPECT_EQ(t.exit, 0) << t.screen;
    EXPECT_NE(t.screen.find("Secure Erase Completed Successfully."), std::string::npos) << t.screen;
    EXPECT_EQ(driveState("/dev/sdd").value("erased", false), true);
}

}  // namespace
