// The report page's two actions over a fake report builder: the zip's page and its path on the
// clipboard, the zip that can't be written, and two quick sends that send one report.
#include "ui/pages/report_actions.hpp"

#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace ui;

namespace {

// Stands in for the real report builder. write_zip answers from a field, while send_issue blocks
// until a test sets release, so a send stays under way for as long as the test needs. send_issue
// touches sends and release under lock because it runs beside the test's own thread.
struct FakeBuilder final : ReportBuilder {
    std::string zip;  // what write_zip gives
    std::string written_with;
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    int sends = 0;
    Sent outcome{12, ""};
    std::string write_zip(const std::string& what, const std::string& system) override {
        written_with = what + " / " + system;
        return zip;
    }
    Issue build_issue(const std::string& what, const std::string& system) override { return {what, system}; }
    Sent send_issue(const Issue&, const std::string& token) override {
        std::unique_lock<std::mutex> g(lock);
        ++sends;
        // The condition is checked before sleeping, so a test that sets release beforehand needs
        // no notify.
        cv.wait(g, [&] { return release; });
        Sent s = outcome;
        // A success turns into an error unless the token is "tok", so seeing issue #12 also proves
        // that the state's token reached the builder. An outcome that is already an error passes
        // unchanged.
        if (s.error.empty() && token != "tok") s.error = "the token was " + token;
        return s;
    }
};

struct Fixture {
    test::StartedMenu started;
    NoticeBoard notices;
    std::shared_ptr<ReportState> state = std::make_shared<ReportState>();
    std::shared_ptr<FakeBuilder> builder = std::make_shared<FakeBuilder>();
    std::string clipboard, opened;
    std::mutex lines_lock;
    std::string lines;
    // Each call makes a new action over the same state and builder, so two sends see the same
    // flags. The hooks capture this, so the fixture must outlive them.
    ReportAction action() {
        ReportAction a{state, builder, [] { return std::string("quarrend 0.2.1"); }, notices, started.menu};
        a.set_clipboard = [this](const std::string& p) { clipboard = p; };
        a.open_folder = [this](const std::string& f) { opened = f; };
        a.print = [this](const std::string& l) {
            std::lock_guard<std::mutex> g(lines_lock);
            lines += l;
        };
        return a;
    }
};

}  // namespace

TEST(ReportActions, TheZipsPageShowsNameAndFolderAndCopiesTheWholePath) {
    Fixture f;
    f.state->what_happened = "it froze";
    f.builder->zip = "/data/quarrend/reports/report-1.zip";
    f.started.menu.open(MenuPage("", "", {MenuItem("Report", "")}));
    save_report(f.action());
    EXPECT_EQ(f.builder->written_with, "it froze / quarrend 0.2.1");
    EXPECT_EQ(f.lines, "quarrend: report written: /data/quarrend/reports/report-1.zip\n");
    const MenuPage& page = f.started.menu.top();
    EXPECT_EQ(page.title, "Report saved");
    ASSERT_EQ(page.items.size(), 5u);
    // The path is split after its last slash: the folder keeps the slash and the name has none.
    EXPECT_EQ(page.items[0].value(), "report-1.zip");
    EXPECT_EQ(page.items[1].value(), "/data/quarrend/reports/");
    page.items[2].activate();
    EXPECT_EQ(f.clipboard, "/data/quarrend/reports/report-1.zip");
    EXPECT_EQ(notice_now(f.notices), "THE ZIP'S PATH COPIED");
    page.items[3].activate();
    EXPECT_EQ(f.opened, "/data/quarrend/reports/");

    // An empty path from write_zip stands for a failed write and gives a notice.
    f.builder->zip.clear();
    save_report(f.action());
    EXPECT_EQ(notice_now(f.notices), "CAN'T WRITE THE REPORT IN THE DATA FOLDER");
}

TEST(ReportActions, TwoQuickSendsSendOneReport) {
    Fixture f;
    f.state->token = "tok";
    // release is still false, so this call has to return while the builder waits; a send on the
    // test's thread would hang here.
    send_report(f.action());
    send_report(f.action());  // while the first is under way: nothing
    {
        // Setting release under the lock keeps the waiter from missing the notify between its
        // check and its sleep.
        std::lock_guard<std::mutex> g(f.builder->lock);
        f.builder->release = true;
    }
    f.builder->cv.notify_all();
    // At most 2000 waits of 5 ms, about 10 s, and it ends as soon as the change shows.
    for (int i = 0; i < 2000 && !f.state->changed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(f.state->changed);
    EXPECT_FALSE(f.state->sending);
    EXPECT_EQ(f.builder->sends, 1);
    std::lock_guard<std::mutex> g(f.lines_lock);
    EXPECT_EQ(f.lines, "quarrend: report: sent as issue #12\n");
}

TEST(ReportActions, ASendThatFailsSaysWhy) {
    Fixture f;
    f.builder->release = true;
    f.builder->outcome = {0, "GitHub didn't answer"};
    send_report(f.action());
    for (int i = 0; i < 2000 && !f.state->changed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> g(f.lines_lock);
    EXPECT_EQ(f.lines, "quarrend: report: not sent: GitHub didn't answer\n");
}
