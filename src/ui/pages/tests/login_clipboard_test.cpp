// The clipboard under an X server of the test's own: "Open the page here" puts the code where
// xclip reads it (while SDL answers the selection) and hands a stub xdg-open exactly the address;
// "Copy its path" puts the saved report's path there.
#include "render/tests/xvfb.hpp"
#include "tools/settings.hpp"
#include "ui/pages/report_script.hpp"
#include "ui/pages/tests/page_rows.hpp"
#include "ui/pages/tests/xdg_open_stub.hpp"

#include <SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace ui;
using namespace ui::test;

namespace {

// xclip's output for the clipboard, while this thread pumps SDL's events (a hang bound of 10 s).
std::string read_clipboard_with_xclip() {
    int out[2];
    if (pipe(out) != 0) return "<no pipe>";
    // The read end must not block: xclip gets the text from this very process, which can answer
    // only while it pumps SDL's events. A blocking read would leave both waiting for each other.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"xclip", "-o", "-selection", "clipboard", nullptr};
    pid_t pid = -1;
    // xclip inherits `environ`, and with it the DISPLAY that the test has set. Errors come back as
    // the return value, not in errno.
    const int rc = posix_spawn(&pid, "/usr/bin/xclip", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the pipe would never report its end after
    // xclip exits.
    close(out[1]);
    std::string text;
    if (rc != 0) {
        close(out[0]);
        return "<xclip didn't start>";
    }
    bool ended = false;
    // 1000 rounds with 10 ms of sleep make the 10 s bound.
    for (int i = 0; i < 1000 && !ended; ++i) {
        SDL_PumpEvents();
        char buf[256];
        // Stops at 0 (the end) as well as at -1 (nothing there yet), so each round takes just what
        // has arrived.
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        // With WNOHANG the result is 0 while xclip runs and its pid once it has ended, which also
        // reaps it.
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        // The second, blocking waitpid reaps the stopped child so that no zombie stays behind.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        text += "<xclip still waiting after 10 s>";
    }
    // xclip may write and exit between the last read and waitpid, so the rest is fetched once
    // more.
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    return text;
}

}  // namespace

TEST(LoginPageWindow, OpenThePageHereCopiesTheCodeAndOpensTheAddress) {
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no xclip here";
    gpu_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb here";
    // Has to come before SDL starts its video, and it also reaches xclip through the environment.
    setenv("DISPLAY", x.display().c_str(), 1);
    // Over the tests' dummy driver in the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    {
        XdgOpenStub stub;
        const std::string address = "https://github.com/login/device?from=quarrend";
        ReportScript script;
        script.login = {{ReportScript::LoginStep::code, 0, "WDJB-MJHT", address}};
        auto fake = std::make_shared<ScriptedReports>(script);
        auto state = std::make_shared<ReportState>();
        StartedMenu m;
        NoticeBoard notices;
        tools::Settings settings;
        bool changed = false;
        const ReportPagesInputs in{m.menu, settings, changed, state, fake,
                                   ReportAction{state, fake, nullptr, notices, m.menu}};
        m.menu.open(report_problem_page(in));
        m.menu.push(github_login_page(in, true));
        // The scripted login runs apart from this thread; 2000 rounds of 5 ms give it up to 10 s.
        for (int i = 0; i < 2000 && state->logging_in; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(state->logging_in);
        // The page was built before the code arrived, so it is refreshed before its row is
        // selected.
        refresh_report_pages(in);
        select(m.menu, "Open the page here");
        m.menu.activate_selected();
        // Must be read while SDL's video is still up, since this process answers for the
        // selection.
        EXPECT_EQ(read_clipboard_with_xclip(), "WDJB-MJHT");
        EXPECT_EQ(stub.call(), "1\n" + address + "\n");
    }
    {
        // "Report saved": "Copy its path" puts the zip's whole path there.
        ReportScript script;
        // The name holds a space, so the comparison below also shows that the path arrives
        // unquoted and uncut.
        script.zip = "/home/ann/.local/share/quarrend/quarrend-report-2027-01-01 12.00.00.zip";
        auto fake = std::make_shared<ScriptedReports>(script);
        auto state = std::make_shared<ReportState>();
        StartedMenu m;
        NoticeBoard notices;
        m.menu.open(MenuPage("Report a problem", "", {MenuItem("Save as a zip", "")}));
        save_report(ReportAction{state, fake, nullptr, notices, m.menu});
        // Checked straight after the call: the saved page must already be on top, or the row below
        // would be looked for on the wrong page.
        ASSERT_EQ(m.menu.top().title, "Report saved");
        select(m.menu, "Copy its path");
        m.menu.activate_selected();
        EXPECT_EQ(read_clipboard_with_xclip(), script.zip);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
