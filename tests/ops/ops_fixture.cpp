// Scripted user, log and progress capture, and the server-and-drives fixture.
#include "ops_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "libnet/LibNet.h"
#include "server/lib/Catalog.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/platform/machine.h"
#include "tests/support/fleet.h"

namespace opstest {

// Gives flow tests a scripted user, a local server and simulated drives. SetUp starts the server
// and then points LibNet at it; a test loads drives, writes images and catalog releases, queues
// answers and calls runFlow, which hands back the text the user would see. The scripted user
// records each box before answering, so cancelled ones are in the list too. When the queue is
// empty, ask answers yes, and a test that wants a refusal must queue it.
bool ScriptedUser::ask(const kops::Asked& q) {
    const kops::MessageText m = kops::questionText(q);
    boxes.push_back({"ask", m.title, m.text, m.informative});
    asked.push_back(q.id);
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

void ScriptedUser::tell(kops::Notice n) {
    const kops::MessageText m = kops::noticeText(n);
    boxes.push_back({"tell", m.title, m.text, m.informative});
}

bool ScriptedUser::askText(const std::string& title, const std::string& label, std::string* text) {
    boxes.push_back({"text", title, label, ""});
    // Cancelling leaves the caller's text untouched.
    if (textCancelled) return false;
    *text = textAnswer;
    return true;
}

bool ScriptedUser::chooseFile(const std::string& title, const std::string& filter, std::string* path) {
    boxes.push_back({"file", title, filter, ""});
    *path = fileAnswer;
    // An empty fileAnswer plays a user who closes the dialog: the path is set to empty and the
    // result is false.
    return !fileAnswer.empty();
}

bool ScriptedUser::chooseBootMedia(int* kind, std::string* target) {
    boxes.push_back({"boot", "", "", ""});
    *kind = 0;
    *target = bootTarget;
    // The kind and target are filled in even when the choice is declined, so the return value has
    // to be checked first.
    return bootAccepted;
}

std::vector<std::string> ScriptedUser::titles() const {
    std::vector<std::string> t;
    for (const Box& b : boxes) t.push_back(b.title);
    return t;
}

void FlowTest::SetUp() {
    ASSERT_FALSE(root_.empty());
    write("firmware/tools.xml", "<tools><pirok><minver>4.7.0</minver></pirok></tools>");
    std::string error;
    ASSERT_TRUE(test_.start(&error)) << error;
    server_ = &test_.server();
    ASSERT_TRUE(test_.useForLibNet(&error)) << error;
    // Proxy settings inherited from the shell could send requests for the local server elsewhere.
    for (const char* v : {"UseProxy", "ProxyType", "ProxyAddr", "ProxyPort", "http_proxy", "no_proxy"}) unsetenv(v);
    // The captured log and progress are shared by the tests, so they are emptied before each one.
    log::clear();
    progress::clear();
}

void FlowTest::TearDown() {
    // LibNet is released while the server it was pointed at is still running.
    LibNet_cleanup(nullptr);
    test_.stop();
    ktest::uninstallMachine();
}

void FlowTest::loadDrives(const std::string& drivesJson) {
    std::string error;
    sim_ = ktest::installFleet(ktest::fleetJson(drivesJson, 0.0001), &error);
    // A fatal check leaves this function only; the calling test goes on, with sim_ null.
    ASSERT_NE(sim_, nullptr) << error;
}

// The record the front ends read, with the system-drive state the case wants.
kops::DriveRecord FlowTest::drive(const std::string& path, int systemDrive) {
    kops::DriveRecord d = kops::readDrive(path, 0, nullptr);
    EXPECT_TRUE(d.valid) << path;
    d.systemDrive = systemDrive;
    return d;
}

std::string FlowTest::reportedRevision(const std::string& path) {
    IdentifyData id{};
    EXPECT_EQ(SSDInterface::getIdentifyData(path.c_str(), &id, nullptr), 0);
    // Zeroed, so it is a terminated string even if nothing is written into it.
    char rev[FWREV_STR_SIZE] = {};
    SSDUtil::getFWRevStr(&id, rev, nullptr);
    std::string s = rev;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void FlowTest::write(const std::string& rel, const std::string& data) const {
    EXPECT_TRUE(test_.write(rel, data)) << rel;
}

void FlowTest::writeImage(const std::string& rel, kfwimage::ImageKind kind, const std::string& revision,
                          size_t size, const std::string& stampedModel) const {
    kfwimage::ImageSpec s;
    s.kind = kind;
    s.revision = revision;
    s.size = size;
    s.stampedModel = stampedModel;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(kfwimage::writeImage(s, &image, &error)) << error;
    write(rel, std::string(image.begin(), image.end()));
}

// Loads the catalog, adds one release and saves it, so repeated calls add up. isD and isI must not
// be null, because std::string is built from them.
void FlowTest::release(const std::string& target, const std::string& ver, const std::string& dir, const char* isD,
                       const char* isI) const {
    kserver::Catalog c;
    std::string error;
    ASSERT_TRUE(kserver::loadCatalog(root_ + "/catalog.json", &c, &error)) << error;
    c.add(target, {ver, dir, std::string(isD), std::string(isI)});
    ASSERT_TRUE(kserver::saveCatalog(root_ + "/catalog.json", c, &error)) << error;
}

std::string FlowTest::runFlow(kops::UpdateState& state, const kops::DriveRecord& d, int mode, int netStatus,
                              int kind, kops::InlineSteps* given) {
    // A test that needs to steer or inspect the steps passes its own; otherwise this local one
    // serves and reports to the shared progress capture.
    kops::InlineSteps plain(progress::capture);
    kops::InlineSteps& steps = given ? *given : plain;
    kops::UpdateDriver driver(state, user_, steps);
    // Replaces the pause for the drive to settle, so the flow does not wait in real time.
    driver.setSettleSleep([] {});
    driver.start(d, kind, mode, netStatus, log::capture);
    // The steps run inside start(), so the flow is over when it returns and the report can be read
    // at once.
    EXPECT_TRUE(steps.hasEnded);
    EXPECT_FALSE(driver.running());
    const kops::UpdateReport& r = driver.report();
    // A run that ended in Prepared without a text still gets a string to compare: "(quiet)" if the
    // user cancelled or declined, "(stopped)" for another reason.
    if (steps.how == kops::UpdateEnd::Prepared && r.text.empty())
        return r.reason == kops::UpdateReason::Cancelled || r.reason == kops::UpdateReason::Declined ? "(quiet)"
                                                                                                     : "(stopped)";
    return r.text;
}

}  // namespace opstest
