// The Update page over the recording updater: why a copy can't install, the rows of each download
// state and what each does, the last start's try, "What's new" through a stub xdg-open (unsafe
// addresses open nothing), the top page's version row, and the main loop's watch of the download
// (its notices, and the page drawn again only when the whole percentage moves).
#include "ui/pages/update_page.hpp"

#include "tools/settings.hpp"
#include "ui/pages/tests/page_rows.hpp"
#include "ui/pages/tests/update_fake.hpp"
#include "ui/pages/tests/xdg_open_stub.hpp"
#include "ui/top_page.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace ui;
using test::key;
using test::labels;
using test::value_of;

namespace {

// The release each fixture starts with. Its version is part of the row labels the tests search
// for, and its size of 12'345'678 bytes is the "12.3 MB" in the expected texts, a megabyte being
// 1'000'000 bytes.
net::Release a_release() {
    net::Release r;
    r.version = "1.2.3";
    r.page_url = "https://github.com/quarrend/quarrend/releases/tag/v1.2.3";
    r.asset_name = "quarrend-1.2.3-linux-x86_64.tar.gz";
    r.download_url = "https://github.com/quarrend/quarrend/releases/download/v1.2.3/" + r.asset_name;
    r.size = 12'345'678;
    r.digest = "sha256:" + std::string(64, 'a');
    r.signature_url = r.download_url + ".sig";
    return r;
}

// Compares field by field, so a field added to net::Release goes unchecked until it is added here
// too.
bool same_release(const net::Release& a, const net::Release& b) {
    return a.version == b.version && a.page_url == b.page_url && a.asset_name == b.asset_name &&
           a.download_url == b.download_url && a.size == b.size && a.digest == b.digest &&
           a.signature_url == b.signature_url;
}

// The help of both "Install now" and "Restart as version 1.2.3" ends with this text, so a change
// of its wording on the page has to be made here once.
const std::string kKept =
    "Your settings, saves, rankings and the translated game are kept. A game in progress isn't: Save state (F9) "
    "keeps your place first. The version before is kept too: Game > Go back.";

// One menu, one recording updater and the inputs of both pages. `in` and `top` are built from the
// members above them, so they have to stay declared after those, and `top` keeps the address of
// `in`, so the fixture has to stay where it was made.
struct UpdateFixture {
    test::StartedMenu started;
    tools::Settings settings;
    PadList pads;
    std::atomic<bool> running{true};
    int restart_request = 0;
    test::RecordingUpdates updates;
    UpdatePageInputs in{started.menu, updates, running, restart_request, settings, pads, "0.2.1"};
    TopPageInputs top{started.menu, running};
    UpdateFixture() {
        updates.found = a_release();
        top.update = &in;
    }
    Menu& menu() { return started.menu; }
    // Row `i` of the page on top of the stack. at() throws on an index past the end, and the
    // reference is good only until that page is replaced or left.
    const MenuItem& row(size_t i) { return menu().pages.back().items.at(i); }
    // As the player gets there: Esc, then the version row.
    void open() {
        // The row is found by its label, so the release still has to be version 1.2.3 at this
        // point. Whatever shapes the rows (status, path, last try) is set before this call, since
        // the update page is built when the row is activated.
        open_top_page(top);
        test::select(menu(), "Version 1.2.3 is out");
        menu().activate_selected();
    }
};

// Each case puts one obstacle in the way, or two to show which is named first. With both a build
// that can't install and a network game the build's reason wins, because the end of the game
// wouldn't help.
TEST(UpdatePage, WhyThisCopyCantInstall) {
    struct Case {
        const char* name;
        // Either one alone gives the same row: a build that can't install, or one that can with
        // installs switched off.
        bool can_install, installs_off;
        const char* asset_name;
        const char* path;
        const char* target_problem;
        bool network;
        const char* row;  // the one install row, an info row unless it is "Install now"
    };
    const Case cases[] = {
        {"this build can't", false, false, "q.tar.gz", "/opt/quarrend/quarrend", "", false,
         "This build can't install updates itself."},
        {"QUARREND_UPDATE_INSTALL=0", true, true, "q.tar.gz", "/opt/quarrend/quarrend", "", false,
         "This build can't install updates itself."},
        {"no download for this computer", true, false, "", "/opt/quarrend/quarrend", "", false,
         "The release has no download for this computer."},
        {"no program path", true, false, "q.tar.gz", "", "", false, "The game can't find where its program is."},
        {"a folder that can't take it", true, false, "q.tar.gz", "/opt/quarrend/quarrend", "the folder is read-only",
         false, "Can't install here: the folder is read-only."},
        {"the build's problem before the network game's", false, false, "q.tar.gz", "/opt/quarrend/quarrend", "",
         true, "This build can't install updates itself."},
        {"in a network game", true, false, "q.tar.gz", "/opt/quarrend/quarrend", "", true,
         "Install it after the network game"},
        {"nothing in the way", true, false, "q.tar.gz", "/opt/quarrend/quarrend", "", false, "Install now"},
    };
    for (const Case& c : cases) {
        UpdateFixture f;
        f.updates.can_install = c.can_install;
        f.in.installs_off = c.installs_off;
        f.updates.found->asset_name = c.asset_name;
        f.updates.path = c.path;
        f.updates.target_problem = c.target_problem;
        f.in.network_game = [&] { return c.network; };
        f.open();
        EXPECT_EQ(f.menu().top().title, "Update to 1.2.3") << c.name;
        EXPECT_EQ(f.menu().top().note, "This is version 0.2.1.") << c.name;
        EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{c.row, "What's new", "Back"})) << c.name;
        // An info row can't hold the cursor, so with a reason in row 0 the cursor starts on
        // "What's new" in row 1; only "Install now" gets it at 0.
        const bool install = std::string(c.row) == "Install now";
        EXPECT_EQ(f.row(0).info, !install) << c.name;
        EXPECT_EQ(f.menu().cursor, install ? 0 : 1) << c.name;
        if (std::string(c.row) == "Install it after the network game") {
            EXPECT_EQ(f.row(0).help, "Restarting would take you out of the room.");
        }
        // The folder is checked only once everything before it allows an install.
        const bool checked = !f.updates.calls.empty() && f.updates.calls[0] == "check /opt/quarrend";
        // The dereferences test for a non-empty string. The network game is left out on purpose:
        // in that case the folder is still expected to be checked, and it is the program path
        // without its last part.
        EXPECT_EQ(checked, c.can_install && !c.installs_off && *c.asset_name && *c.path) << c.name;
    }
}

TEST(UpdatePage, RowsOfEachDownloadState) {
    struct Case {
        // Raw numbers, so that a value outside the known states can be tried: 0 is nothing under
        // way, then 1 downloading, 2 checking, 3 ready and 4 failed. With 5 the page offers no
        // install row at all.
        int state;
        uint64_t done, total;
        std::vector<std::string> labels;
        // These belong to row 0, whichever row that is; for state 5 it is "What's new". Progress
        // is the whole percentage rounded down, 3'000'000 of 12'345'678 being 24.3 and so 24. It
        // is 0 when the total is 0, and -1 on a row that isn't downloading.
        std::string help, value;
        int progress;
    };
    const std::string error = "the signature doesn't match";
    const Case cases[] = {
        {0, 0, 0, {"Install now", "What's new", "Back"},
         "Downloads version 1.2.3 (12.3 MB), checks it, then restarts the game as it. " + kKept, "", -1},
        {1, 3'000'000, 12'345'678, {"Downloading", "What's new", "Back"}, "Enter stops it.", "3.0 of 12.3 MB", 24},
        {1, 0, 0, {"Downloading", "What's new", "Back"}, "Enter stops it.", "0.0 of 0.0 MB", 0},
        {2, 12'345'678, 12'345'678, {"Checking the download...", "What's new", "Back"},
         "Its size, its SHA-256, the project's signature, and that it starts.", "", -1},
        {3, 12'345'678, 12'345'678, {"Restart as version 1.2.3", "What's new", "Back"},
         "Downloaded and checked. The game closes and starts again as version 1.2.3. " + kKept, "", -1},
        {4, 1'000, 12'345'678, {"Try again", "Failed: " + error, "What's new", "Back"}, "It failed: " + error + ".",
         "", -1},
        {5, 0, 0, {"What's new", "Back"}, "Opens its page on GitHub: what changed, and the downloads.", "", -1},
    };
    for (const Case& c : cases) {
        UpdateFixture f;
        f.updates.status = DownloadStatus{c.state, c.done, c.total, c.state == 4 ? error : ""};
        f.open();
        const std::string name = "state " + std::to_string(c.state);
        EXPECT_EQ(labels(f.menu()), c.labels) << name;
        EXPECT_EQ(f.row(0).help, c.help) << name;
        // A row without a value has an empty function here, and calling that would throw.
        EXPECT_EQ(f.row(0).value ? f.row(0).value() : "", c.value) << name;
        EXPECT_EQ(f.row(0).progress, c.progress) << name;
        EXPECT_FALSE(f.row(0).info) << name;
        EXPECT_EQ(f.menu().cursor, 0) << name;
        if (c.state == 4) {
            EXPECT_TRUE(f.row(1).info);
        }
        // State 1 comes twice, and the text expected here is that of the case with a total. It is
        // read from the drawn menu, not from the row's own function.
        if (c.state == 1 && c.total) {
            EXPECT_EQ(test::drawn_value(f.started, "Downloading"), "3.0 of 12.3 MB");
        }
    }
}

TEST(UpdatePage, InstallStopTryAgainAndRestart) {
    UpdateFixture f;
    f.open();
    ASSERT_EQ(f.menu().pages.size(), 2u);
    // Opening the page has already recorded a folder check; clearing leaves only what the key
    // press causes.
    f.updates.calls.clear();
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));  // Install now
    // The start comes first, then the check made while the page is built again for the new state.
    EXPECT_EQ(f.updates.calls,
              (std::vector<std::string>{"start 1.2.3 into /opt/quarrend/quarrend-update", "check /opt/quarrend"}));
    ASSERT_TRUE(f.updates.started);
    EXPECT_TRUE(same_release(*f.updates.started, a_release()));
    // Built again in the page's place, not over it.
    EXPECT_EQ(f.menu().pages.size(), 2u);
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Downloading", "What's new", "Back"}));
    // The fake's start sets 0 bytes done of the release's size, which the rebuilt row reads back.
    EXPECT_EQ(value_of(f.menu(), "Downloading"), "0.0 of 12.3 MB");

    f.updates.calls.clear();
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));  // stops it
    // The fake's stop puts back a default status, so the rebuilt page offers "Install now" again.
    EXPECT_EQ(f.updates.calls, (std::vector<std::string>{"stop", "check /opt/quarrend"}));
    EXPECT_EQ(labels(f.menu()).at(0), "Install now");

    // A failure: "Try again" starts the same release into the same folder from the beginning.
    f.updates.status = DownloadStatus{DownloadStatus::failed, 5'000'000, 12'345'678, "the connection dropped"};
    // The status was changed behind the menu's back, and the rows are chosen when a page is built,
    // so the page has to be built again to show it.
    f.menu().replace(build_update_page(f.in));
    ASSERT_EQ(labels(f.menu()).at(0), "Try again");
    f.updates.calls.clear();
    // Emptied so that the release seen below can only come from the second start.
    f.updates.started.reset();
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.updates.calls.at(0), "start 1.2.3 into /opt/quarrend/quarrend-update");
    ASSERT_TRUE(f.updates.started);
    EXPECT_TRUE(same_release(*f.updates.started, a_release()));
    EXPECT_EQ(labels(f.menu()).at(0), "Downloading");
    EXPECT_EQ(f.menu().cursor, 0);

    // Checking: Enter does nothing.
    f.updates.status = DownloadStatus{DownloadStatus::checking, 12'345'678, 12'345'678, ""};
    f.menu().replace(build_update_page(f.in));
    // Cleared after the page is built, as building may record a folder check. An empty list then
    // means that Enter neither started nor stopped anything.
    f.updates.calls.clear();
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.updates.calls, std::vector<std::string>{});
    EXPECT_TRUE(f.menu().menu_open);

    // Ready: the shutdown is asked to start the new version.
    f.updates.status.state = DownloadStatus::ready;
    f.menu().replace(build_update_page(f.in));
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    // Three things have to happen together: the request tells the shutdown to start the new
    // version, the menu closes, and the cleared `running` ends the main loop.
    EXPECT_EQ(f.restart_request, 1);
    EXPECT_FALSE(f.menu().menu_open);
    EXPECT_FALSE(f.running);
}

TEST(UpdatePage, TheLastStartsTry) {
    struct Case {
        const char* version;
        bool shown;
    };
    // The try is shown only when its version is that of the release found: one for 1.2.2 says
    // nothing about 1.2.3, and an empty version stands for no try.
    for (const Case c : {Case{"1.2.3", true}, Case{"1.2.2", false}, Case{"", false}}) {
        UpdateFixture f;
        f.updates.tried = {c.version, "it didn't start (exit code 1)"};
        f.open();
        const std::vector<std::string> with = {"Install now", "Tried at the last start: it didn't start (exit code 1)",
                                               "What's new", "Back"};
        const std::vector<std::string> without = {"Install now", "What's new", "Back"};
        EXPECT_EQ(labels(f.menu()), c.shown ? with : without) << c.version;
        if (c.shown) {
            EXPECT_TRUE(f.row(1).info);
        }
    }
}

TEST(UpdatePage, WhatsNewOpensOnlyASafeAddress) {
    test::XdgOpenStub stub;
    const char* unsafe[] = {"http://github.com/quarrend", "file:///etc/passwd", "javascript:alert(1)",
                            "https://github.com/a b", "https://github.com/a\nb", "https://github.com/$(id)", ""};
    // The refusals are told only on stderr, so it is captured around the whole loop and read once
    // after it.
    testing::internal::CaptureStderr();
    for (const char* address : unsafe) {
        UpdateFixture f;
        f.updates.found->page_url = address;
        f.open();
        test::select(f.menu(), "What's new");
        f.menu().activate_selected();
        EXPECT_TRUE(f.menu().menu_open);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    size_t refusals = 0;
    // Each search starts one character past the last match, so no message is counted twice; seven
    // addresses have to give seven messages.
    for (size_t at = 0; (at = said.find("quarrend: not opened (not an https address)\n", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, std::size(unsafe)) << said;

    // In every download state the same address, as one argument.
    for (int state = 0; state <= 4; ++state) {
        // The stub's file from the state before would satisfy call() at once, so it is removed and
        // call() waits for this run.
        std::filesystem::remove(stub.seen);
        UpdateFixture f;
        f.updates.status.state = state;
        f.open();
        test::select(f.menu(), "What's new");
        f.menu().activate_selected();
        EXPECT_EQ(stub.call(), "1\n" + a_release().page_url + "\n") << state;
    }
}

TEST(UpdatePage, TopPagesVersionRow) {
    struct Case {
        int state;
        uint64_t done, total;
        const char* value;
    };
    // Without a total there is no percentage to give, so the value is empty and not "0%". A state
    // outside the known ones, here 9, leaves it empty too.
    const Case cases[] = {{0, 0, 0, ""},          {1, 0, 0, ""},         {1, 3'000'000, 12'345'678, "24%"},
                          {2, 1, 1, "Checking"}, {3, 1, 1, "Ready"},    {4, 1, 1, "Failed"},
                          {9, 1, 1, ""}};
    for (const Case& c : cases) {
        UpdateFixture f;
        f.updates.status = DownloadStatus{c.state, c.done, c.total, ""};
        open_top_page(f.top);
        EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Resume", "Version 1.2.3 is out", "Quit"}));
        EXPECT_EQ(f.row(1).help,
                  "This is version 0.2.1. Install it from here, or see what's new. Players need the same version to "
                  "play together.");
        EXPECT_EQ(value_of(f.menu(), "Version 1.2.3 is out"), c.value) << c.state;
    }
    // With no release found the top page has no version row at all.
    UpdateFixture f;
    f.updates.found.reset();
    open_top_page(f.top);
    EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Resume", "Quit"}));
}

TEST(UpdatePage, TheMainLoopsWatch) {
    UpdateFixture f;
    NoticeBoard notices;
    DownloadWatch watch;
    f.open();
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));  // Install now
    f.menu().select_row(1);                           // What's new
    // One turn of the main loop with `done` bytes received; true when the watch made the menu draw
    // itself again, seen by the menu's count of such calls.
    const auto pass = [&](uint64_t done) {
        f.updates.status.done = done;
        const uint64_t before = f.menu().inner_rml_calls;
        watch_download(watch, f.in, notices);
        return f.menu().inner_rml_calls != before;
    };
    EXPECT_TRUE(pass(5'061'928));   // 0 % to 41 %
    EXPECT_FALSE(pass(5'100'000));  // still 41 %
    // The first byte count that reaches 42 %: 42 % of 12'345'678 is 5'185'184.76. One byte more,
    // or 5'200'000 (42.1 %), stays at 42 and draws nothing.
    EXPECT_TRUE(pass(5'185'185));   // 42 %
    EXPECT_FALSE(pass(5'185'186));
    EXPECT_FALSE(pass(5'200'000));
    EXPECT_EQ(value_of(f.menu(), "Downloading"), "5.2 of 12.3 MB");
    EXPECT_EQ(f.row(0).progress, 42);
    EXPECT_EQ(f.menu().cursor, 1) << "the cursor stays where it was";
    EXPECT_EQ(notice_now(notices), "");

    f.updates.status.state = DownloadStatus::checking;
    EXPECT_TRUE(pass(12'345'678));
    EXPECT_EQ(labels(f.menu()).at(0), "Checking the download...");
    EXPECT_EQ(notice_now(notices), "");
    f.updates.status.state = DownloadStatus::ready;
    // Done equals the total both before and after, so the percentage stays at 100 and the change
    // of state alone has to cause this drawing.
    EXPECT_TRUE(pass(12'345'678));
    EXPECT_EQ(labels(f.menu()).at(0), "Restart as version 1.2.3");
    EXPECT_EQ(notice_now(notices), "VERSION 1.2.3 IS READY: RESTART AS IT IN THE MENU (ESC)");

    // Under another page the open page is only drawn again; with the menu closed, nothing is.
    f.menu().back();
    ASSERT_EQ(f.menu().top().title, "");
    // The top page was built with 1.2.3 in its label. Finding that old label below, with the new
    // value "Failed", shows that the page was drawn again and not rebuilt, while the notice takes
    // the new version, in capitals.
    f.updates.found->version = "1.2.3-rc1";
    f.updates.status = DownloadStatus{DownloadStatus::failed, 0, 0, "no room on the disk"};
    EXPECT_TRUE(pass(0));
    EXPECT_EQ(f.menu().top().title, "");
    EXPECT_EQ(test::drawn_value(f.started, "Version 1.2.3 is out"), "Failed");
    EXPECT_EQ(notice_now(notices), "THE UPDATE TO 1.2.3-RC1 FAILED: SEE THE MENU (ESC)");
    f.menu().close();
    // The watch keeps its record up to date even with the menu closed: 5 of 10 bytes is seen as 50
    // %, though nothing is drawn.
    f.updates.status = DownloadStatus{DownloadStatus::downloading, 0, 10, ""};
    EXPECT_FALSE(pass(5));
    EXPECT_EQ(watch.state_seen, DownloadStatus::downloading);
    EXPECT_EQ(watch.percent_seen, 50u);

    // Without a release found nothing is posted.
    NoticeBoard quiet;
    f.updates.found.reset();
    // The watch last saw downloading, so this is a change to ready, which posted a notice above
    // while there was a release. A fresh board keeps the earlier notices out of the answer.
    f.updates.status.state = DownloadStatus::ready;
    watch_download(watch, f.in, quiet);
    EXPECT_EQ(notice_now(quiet), "");
}

}  // namespace
