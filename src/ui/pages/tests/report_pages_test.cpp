// The report desk's pages over the scripted code host: the report page's rows by login and
// description, the text page, the login flow as the page shows it, the answers page's cuts, the
// flags that keep a second send, login or read from starting, the log-out, the main loop's refresh
// on a change, and the token kept out of every page, the log and the clipboard.
#include "ui/pages/report_pages.hpp"

#include "tools/settings.hpp"
#include "ui/pages/report_script.hpp"
#include "ui/pages/tests/page_rows.hpp"
#include "ui/pages/tests/xdg_open_stub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace ui;
using namespace ui::test;

namespace {

using Step = ReportScript::LoginStep;
// A text that turns up nowhere else, so a plain search for it in drawn pages, log lines, the
// clipboard and the fake's calls is enough to find a leak.
constexpr const char* kToken = "gho_T0KEN-never-shown-4f2a";
constexpr const char* kAddress = "https://github.com/login/device";

// Waits for a condition the fake's threads bring about; a hang bound, not a timing.
template <typename F>
bool eventually(F done, const char* what) {
    // 2000 rounds of 5 ms give the 10 s named in the failure. Running out records the failure and
    // returns false, so a caller's ASSERT_TRUE also stops the test there.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "still not " << what << " after 10 s";
    return false;
}

// The code shows in the record before the flow marks it changed: wait for both, or the
// refresh may find nothing to do.
bool has_code_page(ReportState& state) {
    // "..." is what the field reads until a code has come, so any other text means that the code
    // is in the record.
    return login_field_text(state, LoginField::code) != "..." && state.changed.load();
}

// A report page opened over a "Game" page, with all that its inputs refer to kept in one place.
// Tests set the state, press rows, wait for the fake's threads with eventually, then call settle
// to bring the pages up to date. The hooks capture this, so a Desk must stay where it was made and
// outlive the calls made through it.
struct Desk {
    StartedMenu started;
    // Bound to the menu inside started, which therefore has to be declared first.
    Menu& menu = started.menu;
    NoticeBoard notices;
    tools::Settings settings;
    bool changed = false;
    std::shared_ptr<ReportState> state = std::make_shared<ReportState>();
    std::shared_ptr<ScriptedReports> fake;
    // Guards lines, which the fake and the action can both write to through the shared print hook
    // while the test reads it through log().
    std::mutex lines_lock;
    std::string lines, clipboard, opened;
    // Optional because it can only be filled in the constructor's body, once the fake and the
    // action exist.
    std::optional<ReportPagesInputs> in;

    explicit Desk(ReportScript script = {}) {
        auto print = [this](const std::string& l) {
            std::lock_guard<std::mutex> g(lines_lock);
            lines += l;
        };
        // The fake and the action get the same print hook, so log() holds the lines of both in the
        // order they came.
        fake = std::make_shared<ScriptedReports>(std::move(script), print);
        ReportAction action{state, fake, [] { return std::string("quarrend 0.2.1"); }, notices, menu};
        action.print = print;
        action.set_clipboard = [this](const std::string& t) { clipboard = t; };
        in.emplace(ReportPagesInputs{menu, settings, changed, state, fake, action});
        // The action and the pages have separate clipboard hooks. Both write to the same string,
        // so one check covers a copy made by either.
        in->set_clipboard = [this](const std::string& t) { clipboard = t; };
        // Records the address and reports success without starting a browser. Tests that want the
        // real opener set this hook to null.
        in->open_address = [this](const std::string& a) {
            opened = a;
            return true;
        };
        // This page stays at the bottom of the stack, so the report page makes two and a page
        // opened from it makes three; the tests that count pages rely on that.
        menu.open(MenuPage("Game", "", {MenuItem("Report a problem", "")}));
        open_report_page(*in);
    }
    // Writes a login straight into the state without running the flow. The rows on screen aren't
    // rebuilt by this, so tests call rebuild afterwards.
    void logged_in(const std::string& login = "ada") {
        std::lock_guard<std::mutex> g(state->lock);
        state->login = login;
        state->token = kToken;
    }
    void describe(const std::string& text) {
        std::lock_guard<std::mutex> g(state->lock);
        state->what_happened = text;
    }
    // Swaps the page on top for a newly built report page, so the stack keeps its depth. Call it
    // only while the report page is on top, or another page is lost.
    void rebuild() { menu.replace(report_problem_page(*in)); }
    // The main loop's pass after the fake moved on.
    void settle() { refresh_report_pages(*in); }
    // The result refers into the top page, so use it before that page is replaced. When no row
    // matches, the test is marked failed and a static row is returned, which keeps the reference
    // valid.
    const MenuItem& row(const std::string& label) {
        for (const MenuItem& i : menu.top().items)
            if (i.label == label) return i;
        static MenuItem none("<no row>", "");
        ADD_FAILURE() << "no row " << label;
        return none;
    }
    // Goes through selection and activation as a player would, and acts on the top page only.
    void enter(const std::string& label) {
        select(menu, label);
        menu.activate_selected();
    }
    std::string log() {
        std::lock_guard<std::mutex> g(lines_lock);
        return lines;
    }
    // Counts what was really drawn for the code, not what the page asked for; a missing box counts
    // as no rows.
    size_t qr_rows() {
        doc::Element* box = started.element("qrbox");
        return box ? box->children().size() : 0;
    }
};

}  // namespace

TEST(ReportPage, RowsFollowTheLoginAndTheDescription) {
    struct Case {
        const char* what;
        const char* login;
        std::string description;
        std::vector<std::string> rows;
        std::string first_value;  // "What happened"
        std::string send_value;   // "" with no Send row value to check
        bool send_selectable;
    };
    // The two lists differ in one place: logged out there is a login row above the send row,
    // logged in there is a log-out row below the zip row. Tests that pick a row by its index
    // depend on this order.
    const std::vector<std::string> out = {"What happened", "Detailed logging", "Log in to GitHub", "Send to GitHub",
                                          "Save as a zip", "Back"};
    const std::vector<std::string> in = {"What happened", "Detailed logging", "Send to GitHub", "Save as a zip",
                                         "Log out of GitHub", "Back"};
    // Only the first line is shown, and up to 28 bytes stay whole. At 29 the value is cut to 25
    // bytes plus "...", which is 28 again. The cut counts bytes, not characters: 24 x's and the
    // first byte of a two-byte letter make 25, so a lone \xC3 stays before the dots. A description
    // that starts with a new line has an empty first line, which shows as an empty value and not
    // as "(not written)".
    const Case cases[] = {
        {"logged out, nothing written", "", "", out, "(not written)", "log in first", false},
        {"logged in, nothing written", "ada", "", in, "(not written)", "as @ada: write what happened first", false},
        {"logged in, written", "ada", "It froze", in, "It froze", "as @ada", true},
        {"a first line of 28 bytes", "", std::string(28, 'a') + "\nmore", out, std::string(28, 'a'), "log in first",
         false},
        {"a first line of 29 bytes", "", std::string(29, 'b'), out, std::string(25, 'b') + "...", "log in first", false},
        {"a leading new line", "", "\nthen this", out, "", "log in first", false},
        {"a cut inside a character", "", std::string(24, 'x') + "\xC3\xA9" + "tail", out,
         std::string(24, 'x') + "\xC3...", "log in first", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desk d;
        // An empty login leaves the state as it was made, which is logged out.
        if (*c.login) d.logged_in(c.login);
        d.describe(c.description);
        d.rebuild();
        EXPECT_EQ(labels(d.menu), c.rows);
        EXPECT_EQ(value_of(d.menu, "What happened"), c.first_value);
        EXPECT_EQ(value_of(d.menu, "Send to GitHub"), c.send_value);
        // A send row that can't be used is an info row; it becomes selectable only with both a
        // login and a description.
        EXPECT_EQ(!d.row("Send to GitHub").info, c.send_selectable);
        // The cut character draws (and is clean under the address sanitizer).
        d.menu.draw_menu_frame(nullptr, nullptr, 1280, 720);
    }
}

TEST(ReportPage, ABuildThatCantSendOffersTheZipOnly) {
    // Run logged out and logged in, since the rows must come out the same: neither the login row
    // nor the log-out row is offered when sending is off.
    for (const char* login : {"", "ada"}) {
        SCOPED_TRACE(login);
        ReportScript script;
        script.zip = "/data/quarrend-report-1.zip";
        Desk d(script);
        if (*login) d.logged_in(login);
        d.describe("It froze");
        // The constructor has already built the page with sending allowed, so the rebuild below is
        // needed for this to show.
        d.in->can_send = false;
        d.rebuild();
        EXPECT_EQ(labels(d.menu), (std::vector<std::string>{"What happened", "Detailed logging", "Send to GitHub",
                                                             "Save as a zip", "Back"}));
        EXPECT_EQ(drawn_value(d.started, "Send to GitHub"), "not from this build");
        EXPECT_TRUE(d.row("Send to GitHub").info);
        // What the note line shows on the zip's row (a row's help stands in for the page's note).
        select(d.menu, "Save as a zip");
        // Only the first 38 bytes, up to and including the colon, are compared; the wording after
        // it is free to change.
        EXPECT_EQ(d.started.inner("note").substr(0, 38), "Reports can't be sent from this build:");
        d.enter("Save as a zip");
        EXPECT_EQ(d.menu.top().title, "Report saved");
    }
}

TEST(ReportPage, DetailedLoggingFlipsEitherWay) {
    Desk d;
    select(d.menu, "Detailed logging");
    // The direction doesn't matter: a step left turns the setting on from off, and the step right
    // below turns it off again. changed must be set as well as the setting.
    d.menu.change_selected(-1);
    EXPECT_TRUE(d.settings.detailed_log);
    EXPECT_TRUE(d.changed);
    EXPECT_EQ(drawn_value(d.started, "Detailed logging"), "On");
    d.menu.change_selected(1);
    EXPECT_FALSE(d.settings.detailed_log);
}

TEST(ReportPage, ASendShowsSendingThenTheLastReport) {
    ReportScript script;
    // Long enough for the second press and the look at "Sending..." to happen while the first send
    // is still under way.
    script.send_delay_ms = 1500;
    // Number, error, address and a note. With an empty error this is a success, and the note ends
    // up in brackets after the issue number.
    script.sent = {42, "", "https://github.com/quarrend/quarrend/issues/42", "a log couldn't be added"};
    Desk d(script);
    d.logged_in();
    d.describe("It froze at the bridge");
    d.rebuild();
    d.enter("Send to GitHub");
    d.menu.activate_selected();  // a second press while the first is sent: nothing
    EXPECT_EQ(drawn_value(d.started, "Send to GitHub"), "Sending...");
    ASSERT_TRUE(eventually([&] { return !d.state->sending; }, "sent"));
    d.settle();
    // A single recorded call proves that the second press started nothing. The fake writes "the
    // login's token" in place of the token itself.
    EXPECT_EQ(d.fake->calls(), std::vector<std::string>{"send \"It froze at the bridge\" with the login's token"});
    // A send that worked clears the description, and that in turn makes the send row an info row
    // again, as checked below.
    EXPECT_EQ(value_of(d.menu, "What happened"), "(not written)");
    EXPECT_EQ(value_of(d.menu, "Last report"), "Issue #42 (a log couldn't be added)");
    EXPECT_TRUE(d.row("Send to GitHub").info);
    EXPECT_EQ(d.log(), "quarrend: report: sent as issue #42\n");
}

TEST(ReportPage, AFailedSendKeepsTheTextAndSaysWhyOnce) {
    ReportScript script;
    // Number 0 with an error text is a send that failed; the text becomes the notice, in capitals.
    script.sent = {0, "your GitHub login has run out: log in again", "", ""};
    Desk d(script);
    d.logged_in();
    d.describe("It froze");
    d.rebuild();
    d.enter("Send to GitHub");
    ASSERT_TRUE(eventually([&] { return !d.state->sending; }, "sent"));
    d.settle();
    EXPECT_EQ(notice_now(d.notices), "NOT SENT: YOUR GITHUB LOGIN HAS RUN OUT: LOG IN AGAIN");
    // The text is kept so the player can try again without typing it anew, the opposite of what a
    // successful send does.
    EXPECT_EQ(value_of(d.menu, "What happened"), "It froze");
    EXPECT_FALSE(d.row("Send to GitHub").info);  // offered again
    std::lock_guard<std::mutex> g(d.state->lock);
    EXPECT_EQ(d.state->send_error, "");  // taken by the notice
}

TEST(ReportPage, TheTextPageStoresOnEnterAndKeepsTheOldTextOnEsc) {
    Desk d;
    d.describe("old");
    d.rebuild();
    d.enter("What happened");
    ASSERT_EQ(d.menu.top().title, "What happened");
    EXPECT_EQ(d.menu.top().text->typed, "old");
    EXPECT_EQ(d.menu.top().text->max_bytes, 4000u);
    // Three presses remove the three letters of "old", so the new text starts from an empty field.
    d.menu.handle_event(key(SDL_SCANCODE_BACKSPACE));
    d.menu.handle_event(key(SDL_SCANCODE_BACKSPACE));
    d.menu.handle_event(key(SDL_SCANCODE_BACKSPACE));
    d.menu.handle_event(text_event("it froze"));
    // Return with Shift adds a line and the page stays open; Return alone, further down, stores
    // the text and closes it.
    d.menu.handle_event(key(SDL_SCANCODE_RETURN, false, KMOD_LSHIFT));
    d.menu.handle_event(text_event("at the bridge"));
    d.menu.handle_event(key(SDL_SCANCODE_ESCAPE));  // dropped
    EXPECT_EQ(d.menu.top().title, "Report a problem");
    EXPECT_EQ(value_of(d.menu, "What happened"), "old");

    d.enter("What happened");
    // The field opens with the stored text in it, so it is emptied before typing.
    d.menu.top().text->typed.clear();
    d.menu.handle_event(text_event("it froze"));
    d.menu.handle_event(key(SDL_SCANCODE_RETURN, false, KMOD_LSHIFT));
    d.menu.handle_event(text_event("at the bridge"));
    d.menu.handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(d.menu.top().title, "Report a problem");
    // Storing takes the text page off the stack, leaving Game and the report page.
    EXPECT_EQ(d.menu.pages.size(), 2u);
    // The row shows the first line only, while the state holds both lines.
    EXPECT_EQ(value_of(d.menu, "What happened"), "it froze");
    {
        std::lock_guard<std::mutex> g(d.state->lock);
        EXPECT_EQ(d.state->what_happened, "it froze\nat the bridge");
    }

    d.enter("What happened");
    // 3998 bytes leave room for two more: "ab" brings the text to the limit of 4000 and "c" is
    // dropped. The input is cut at the limit, not refused whole, and the "d" that follows finds no
    // room either.
    d.menu.top().text->typed = std::string(3998, 'z');
    d.menu.handle_event(text_event("abc"));  // the "c" would pass 4,000 bytes: the typing ends there
    d.menu.handle_event(text_event("d"));
    EXPECT_EQ(d.menu.top().text->typed, std::string(3998, 'z') + "ab");
}

TEST(LoginPage, TheFlowAsThePageShowsIt) {
    struct Case {
        const char* what;
        Step end;
        std::string status;  // the last row once the flow has ended
        bool back_on_report_page;
    };
    // The four ways a flow can end. A step holds its kind, its delay, a text (the error or the
    // login here), an address and a token. The first three ends leave the login page up with the
    // reason in its last row; only a grant leaves it.
    const Case cases[] = {
        {"refused", {Step::refused}, "You said no on GitHub's page: not logged in.", false},
        {"ran out", {Step::ran_out}, "The code ran out: open this page again.", false},
        {"failed", {Step::failed, 0, "GitHub: bad_verification_code"}, "Can't log in: GitHub: bad_verification_code",
         false},
        {"granted", {Step::granted, 0, "ada", "", kToken}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportScript script;
        // Generous gaps: each step's page is looked at before the next step comes.
        script.login = {{Step::asking, 0}, {Step::code, 1500, "WDJB-MJHT", kAddress}, c.end};
        // Replaces the delay of whichever end the case gave, so the code stays on the page for 1.5
        // s before the flow ends.
        script.login.back().delay_ms = 1500;
        Desk d(script);
        d.enter("Log in to GitHub");
        ASSERT_EQ(d.menu.top().title, "Log in to GitHub");
        // Each settle takes the changed flag, so a later wait on it sees the next step and not
        // this one again.
        ASSERT_TRUE(eventually([&] { return d.state->changed.load(); }, "asking"));
        d.settle();
        EXPECT_EQ(value_of(d.menu, "Go to"), "...");
        EXPECT_EQ(value_of(d.menu, "Type the code"), "...");
        EXPECT_EQ(value_of(d.menu, ""), "Asking GitHub for a code...");
        EXPECT_EQ(d.qr_rows(), 0u);
        d.enter("Open the page here");  // no address yet: nothing
        EXPECT_EQ(d.opened, "");

        ASSERT_TRUE(eventually([&] { return has_code_page(*d.state); }, "a code"));
        d.settle();
        // On a slow run a granted flow may already have ended by this settle, which leaves the
        // report page on top. The code is looked at only while the login page is still there.
        if (d.menu.top().title == "Log in to GitHub") {
            EXPECT_EQ(value_of(d.menu, "Go to"), kAddress);
            EXPECT_EQ(value_of(d.menu, "Type the code"), "WDJB-MJHT");
            EXPECT_EQ(d.menu.top().qr, kAddress);
        }
        ASSERT_TRUE(eventually([&] { return !d.state->logging_in; }, "ended"));
        d.settle();
        // A grant brings the report page back without a key press, already showing the new login.
        if (c.back_on_report_page) {
            EXPECT_EQ(d.menu.top().title, "Report a problem");
            EXPECT_EQ(value_of(d.menu, "Send to GitHub"), "as @ada: write what happened first");
            EXPECT_EQ(d.log(), "quarrend: logged in to GitHub as ada\n");
        } else {
            EXPECT_EQ(d.menu.top().title, "Log in to GitHub");
            EXPECT_EQ(value_of(d.menu, ""), c.status);
            EXPECT_EQ(value_of(d.menu, "Type the code"), "WDJB-MJHT");  // kept
            d.settle();  // nothing changed: no new flow either
            // One recorded login shows that neither the refreshes nor an ended flow started
            // another.
            EXPECT_EQ(d.fake->calls(), std::vector<std::string>{"log in"});
        }
    }
}

TEST(LoginPage, ASecondOpeningJoinsTheFlowAndAPageLeftShowsTheOutcome) {
    ReportScript script;
    // The code comes at once and the grant 1.5 s later, which leaves time to go out of the page
    // and into it again while the flow runs.
    script.login = {{Step::asking, 0}, {Step::code, 0, "WDJB-MJHT", kAddress}, {Step::granted, 1500, "ada", "", kToken}};
    Desk d(script);
    d.enter("Log in to GitHub");
    ASSERT_TRUE(eventually([&] { return has_code_page(*d.state); }, "a code"));
    d.settle();
    d.menu.back();
    d.enter("Log in to GitHub");  // while the flow runs: its code, no second flow
    // Read without a settle in between: the page opened the second time takes the code from the
    // shared state as it is built.
    EXPECT_EQ(value_of(d.menu, "Type the code"), "WDJB-MJHT");
    EXPECT_EQ(d.menu.top().qr, kAddress);
    d.menu.back();  // left mid-flow: the login still takes effect
    ASSERT_TRUE(eventually([&] { return !d.state->logging_in; }, "ended"));
    d.settle();
    EXPECT_EQ(d.menu.top().title, "Report a problem");
    // Index 4 is the log-out row in the logged-in order, so the login took effect though its page
    // was gone.
    EXPECT_EQ(labels(d.menu)[4], "Log out of GitHub");
    EXPECT_EQ(d.fake->calls(), std::vector<std::string>{"log in"});
}

TEST(LoginPage, OnlyAnHttpsAddressIsOpenedOrDrawn) {
    // Two addresses have the wrong scheme for a web page, one is plain http, and the last three
    // start with https but hold a space, a new line or shell characters. So a check of the scheme
    // alone wouldn't pass this test.
    const std::string addresses[] = {"http://github.com/login/device", "file:///etc/passwd",
                                     "javascript:alert(1)",            "https://github.com/login device",
                                     "https://github.com/\nlogin",     "https://github.com/$(id)"};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        ReportScript script;
        // The script ends with the code step, so the flow is over as soon as the code has come and
        // the wait below is short.
        script.login = {{Step::code, 0, "WDJB-MJHT", address}};
        Desk d(script);
        // With the hook empty the page uses its own opener, so the refusal seen below comes from
        // the real check and not from the Desk.
        d.in->open_address = nullptr;  // the real opener
        d.enter("Log in to GitHub");
        ASSERT_TRUE(eventually([&] { return !d.state->logging_in; }, "ended"));
        d.settle();
        EXPECT_EQ(d.menu.top().qr, "");
        EXPECT_EQ(d.qr_rows(), 0u);
        testing::internal::CaptureStderr();
        d.enter("Open the page here");
        // The line says why but leaves the address out, so text from the other side doesn't reach
        // the terminal.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarrend: not opened (not an https address)\n");
        // A refused address doesn't copy the code either; an address that does open puts the code
        // on the clipboard.
        EXPECT_EQ(d.clipboard, "");
    }
}

TEST(LoginPage, OpenThePageHereHandsTheOpenerExactlyTheAddress) {
    XdgOpenStub stub;
    // The question mark, ampersand and brackets mean something to a shell. They have to reach the
    // opener unchanged, in one piece.
    const std::string address = "https://github.com/login/device?x=1&y=[2]";
    ReportScript script;
    script.login = {{Step::code, 0, "WDJB-MJHT", address}};
    Desk d(script);
    d.in->open_address = nullptr;
    d.enter("Log in to GitHub");
    ASSERT_TRUE(eventually([&] { return !d.state->logging_in; }, "ended"));
    d.settle();
    d.enter("Open the page here");
    EXPECT_EQ(stub.call(), "1\n" + address + "\n");
    // Opening the page also copies the code, ready to be pasted there.
    EXPECT_EQ(d.clipboard, "WDJB-MJHT");
}

TEST(AnswersPage, TheIssueItsCutsAndItsCounts) {
    // Either side of the title's limit: 58 bytes stay whole, and 59 are cut to 55 plus "...",
    // which is 58 again.
    const std::string title58(58, 't'), title59(59, 'u');
    const std::string e = "\xC3\xA9";  // two bytes
    struct Case {
        const char* what;
        IssueAnswers issue;
        std::vector<std::pair<std::string, std::string>> rows;  // label, value
        std::vector<std::string> helps;                         // the answers' helps
    };
    const auto answer = [](std::string who, std::string text) { return std::make_pair(who, text); };
    // An answer's row keeps 34 bytes, or 31 plus "..."; its help keeps 700, or 697 plus "...".
    // Each \n and \r becomes a space, so "one\ntwo\r\n" gives nine bytes and leaves 22 of the b's
    // in the row. In the 701-byte answer 30 y's, two bytes of the letter and 665 z's make the 697.
    // The title's cut would fall inside the letter at byte 55 and backs up to 54, while an
    // answer's row may keep half a letter.
    const Case cases[] = {
        {"a 58-byte title, no answers, open",
         {true, title58, "open", "", {}, 0},
         {{"State", "Open"}, {"", title58}, {"", "No answers yet."}},
         {}},
        {"a 59-byte title, closed",
         {true, title59, "closed", "", {}, 0},
         {{"State", "Closed"}, {"", std::string(55, 'u') + "..."}, {"", "No answers yet."}},
         {}},
        {"the title's cut backs up to a character's start",
         {true, std::string(54, 'a') + e + "bbbb", "open", "", {}, 0},
         {{"State", "Open"}, {"", std::string(54, 'a') + "..."}, {"", "No answers yet."}},
         {}},
        {"34- and 35-byte answers over lines, one log comment",
         {true, "T", "open", "",
          {answer("ada", std::string(34, 'a')), answer("bob", "one\ntwo\r\n" + std::string(26, 'b'))}, 1},
         {{"State", "Open"},
          {"", "T"},
          {"@ada", std::string(34, 'a')},
          {"@bob", "one two  " + std::string(22, 'b') + "..."},
          {"The game's logs", "1 comments"}},
         {std::string(34, 'a'), "one two  " + std::string(26, 'b')}},
        {"700- and 701-byte answers, a cut inside a character",
         {true, "T", "open", "",
          {answer("a", std::string(700, 'x')), answer("b", std::string(30, 'y') + e + std::string(669, 'z'))}, 0},
         {{"State", "Open"}, {"", "T"}, {"@a", std::string(31, 'x') + "..."}, {"@b", std::string(30, 'y') + "\xC3..."}},
         {std::string(700, 'x'), std::string(30, 'y') + e + std::string(665, 'z') + "..."}},
        {"a read that failed",
         {false, "", "", "GitHub answered 404", {}, 0},
         {{"", "Can't read it: GitHub answered 404"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportScript script;
        script.issue = c.issue;
        script.read_delay_ms = 1000;  // the page is built while the read is under way
        Desk d(script);
        {
            // Fills in by hand what a successful send would have left, so the page has a "Last
            // report" row to open. The lock is let go before rebuild, which builds the page from
            // this state.
            std::lock_guard<std::mutex> g(d.state->lock);
            d.state->issue_number = 7;
            d.state->last_report = "Issue #7";
            d.state->last_report_address = "https://github.com/quarrend/quarrend/issues/7";
        }
        d.rebuild();
        d.enter("Last report");
        EXPECT_EQ(d.menu.top().title, "Report #7");
        // The page comes up before the read has finished, with this text in its place until settle
        // swaps in the result.
        EXPECT_EQ(value_of(d.menu, ""), "Asking GitHub...");
        ASSERT_TRUE(eventually([&] { return !d.state->asking; }, "read"));
        d.settle();
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::string> helps;
        for (const MenuItem& i : d.menu.top().items) {
            // These two rows are on the page whatever the read gave, so they are left out of the
            // comparison.
            if (i.label == "Refresh" || i.label == "Back") continue;
            rows.emplace_back(i.label, i.value ? i.value() : "");
            // Of the remaining rows the answers are the selectable ones, so this gathers the full
            // texts behind their shortened values.
            if (!i.info) helps.push_back(i.help);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(helps, c.helps);
        // Every row selected and drawn: the split characters draw, cleanly under the sanitizers.
        for (size_t r = 0; r < d.menu.top().items.size(); ++r) {
            d.menu.select_row(int(r));
            d.menu.draw_menu_frame(nullptr, nullptr, 1280, 720);
        }
    }
}

TEST(AnswersPage, TitlesAndAnswersAreTextNotMarkup) {
    ReportScript script;
    // The answer holds the end of a div and a row id like the page's own. If it were put in as
    // markup it would break up the rows; as text it must come back letter for letter.
    script.issue = {true, "<b>bold</b> & <img src=x>", "open", "", {{"eve", "</div><div id=\"r0\">x"}}, 0};
    Desk d(script);
    {
        std::lock_guard<std::mutex> g(d.state->lock);
        d.state->issue_number = 3;
        d.state->last_report_address = "https://github.com/quarrend/quarrend/issues/3";
    }
    d.rebuild();
    d.enter("Last report");
    ASSERT_TRUE(eventually([&] { return !d.state->asking; }, "read"));
    d.settle();
    EXPECT_EQ(drawn_value(d.started, "@eve"), "</div><div id=\"r0\">x");
    // r1 is the second row, the title's, which comes after the state row.
    EXPECT_NE(d.started.inner("r1").find("<b>bold</b> & <img src=x>"), std::string::npos);
}

TEST(AnswersPage, TwoQuickRefreshesStartOneRead) {
    ReportScript script;
    script.read_delay_ms = 1500;
    script.issue = {true, "T", "open", "", {}, 0};
    Desk d(script);
    {
        std::lock_guard<std::mutex> g(d.state->lock);
        d.state->issue_number = 9;
        d.state->last_report_address = "https://github.com/quarrend/quarrend/issues/9";
    }
    d.rebuild();
    // Opening the page starts the read by itself, so both refreshes below come while it is still
    // under way and must not add another.
    d.enter("Last report");
    d.enter("Refresh");
    d.enter("Refresh");
    EXPECT_EQ(d.menu.top().title, "Report #9");
    ASSERT_TRUE(eventually([&] { return !d.state->asking; }, "read"));
    d.settle();
    EXPECT_EQ(value_of(d.menu, "State"), "Open");
    // Reading an issue works without a login, which the fake notes as "logged out".
    EXPECT_EQ(d.fake->calls(), std::vector<std::string>{"read issue #9 logged out"});
    EXPECT_EQ(d.menu.pages.size(), 3u);  // Game, Report a problem, Report #9: replaced, not pushed
}

TEST(ReportPage, LoggingOutForgetsTheLoginEverywhere) {
    struct Case {
        const char* what;
        bool file;         // a login file there
        bool stuck;        // it can't be removed
        std::string forget_error;
        bool notice;
    };
    // Two different things can go wrong: the file can't be removed, or the store refuses to
    // forget. Either gives a notice and a log line; having no file at all is no error.
    const Case cases[] = {
        {"with the file", true, false, "", false},
        {"no file", false, false, "", false},
        {"a file that stays", true, true, "", true},
        {"the store refuses", false, false, "the keyring is locked", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportScript script;
        script.forget_error = c.forget_error;
        Desk d(script);
        const std::string folder = testsupport::fresh_folder("report-logout");
        d.in->login_file = folder + "github-login.txt";
        if (c.stuck) {
            // std::filesystem::remove fails on a folder that isn't empty, which gives a removal
            // error without changing any permissions.
            std::filesystem::create_directory(d.in->login_file);  // a folder with something in: no removal
            std::ofstream(d.in->login_file + "/keep") << "x";
        } else if (c.file) {
            std::ofstream(d.in->login_file) << "ada\n" << kToken << "\n";
        }
        d.logged_in();
        d.rebuild();
        d.enter("Log out of GitHub");
        // Index 2 is the login row in the logged-out order. It is there right after the press,
        // with no settle.
        EXPECT_EQ(labels(d.menu)[2], "Log in to GitHub");
        EXPECT_EQ(value_of(d.menu, "Send to GitHub"), "log in first");
        // The store is asked to forget in every case, also when the file is missing or can't be
        // removed.
        EXPECT_EQ(d.fake->calls(), std::vector<std::string>{"forget the login"});
        {
            std::lock_guard<std::mutex> g(d.state->lock);
            // The token leaves memory even when the file or the store kept its copy.
            EXPECT_EQ(d.state->token, "");
        }
        if (!c.stuck) EXPECT_FALSE(std::filesystem::exists(d.in->login_file));
        EXPECT_EQ(notice_now(d.notices).empty(), !c.notice);
        // A find that gives 0 means the log begins with this line, so cases without a notice must
        // not begin with it.
        EXPECT_EQ(d.log().find("quarrend: the GitHub login couldn't be removed: ") == 0, c.notice) << d.log();
        EXPECT_EQ(d.log().find(kToken), std::string::npos);
    }
}

TEST(ReportPages, TheTokenIsNeverShownLoggedOrCopied) {
    ReportScript script;
    // The whole way from login to answers runs in one Desk, so a token kept by one page would
    // still be caught on a later one.
    script.login = {{Step::asking}, {Step::code, 0, "WDJB-MJHT", kAddress}, {Step::granted, 0, "ada", "", kToken}};
    script.sent = {5, "", "https://github.com/quarrend/quarrend/issues/5", ""};
    script.issue = {true, "It froze", "open", "", {{"dev", "Thanks!"}}, 2};
    Desk d(script);
    std::string seen;
    // Every row of the page on top selected and drawn: its rows, values and note.
    auto look = [&] {
        for (size_t r = 0; r < d.menu.top().items.size(); ++r) {
            d.menu.select_row(int(r));
            d.menu.draw_menu_frame(nullptr, nullptr, 1280, 720);
            // The text in the drawn code is added by hand, since inner_text gives only the page's
            // words.
            seen += d.started.menu.ui.page->inner_text() + d.menu.top().qr + "\n";
        }
    };
    d.enter("Log in to GitHub");
    ASSERT_TRUE(eventually([&] { return !d.state->logging_in; }, "logged in"));
    d.settle();
    look();
    d.describe("It froze");
    d.rebuild();
    d.enter("Send to GitHub");
    ASSERT_TRUE(eventually([&] { return !d.state->sending; }, "sent"));
    d.settle();
    look();
    d.enter("Last report");
    ASSERT_TRUE(eventually([&] { return !d.state->asking; }, "read"));
    d.settle();
    look();
    d.menu.back();
    d.enter("What happened");
    look();
    // Shows that look() really gathered the pages; without it an empty string would pass the
    // search for the token.
    EXPECT_NE(seen.find("as @ada"), std::string::npos);
    EXPECT_EQ(seen.find(kToken), std::string::npos);
    EXPECT_EQ(d.log().find(kToken), std::string::npos);
    EXPECT_EQ(d.clipboard.find(kToken), std::string::npos);
    for (const std::string& call : d.fake->calls()) EXPECT_EQ(call.find(kToken), std::string::npos);
}

TEST(ReportPages, TheRefreshOnAChangeRedrawsOtherPagesOnly) {
    Desk d;
    d.enter("Save as a zip");  // the zip can't be written: the report page stays
    // The row's value is a function run at each draw, so this page can show the new description
    // without being rebuilt. The capture is a pointer to the Desk, which outlives the page.
    d.menu.push(MenuPage("Other", "", {MenuItem("Row", "", [d = &d] { return describe_what_happened(*d->state); })}));
    d.describe("now written");
    d.state->changed = true;
    const uint64_t written = d.menu.rows_written;
    d.settle();
    EXPECT_EQ(d.menu.top().title, "Other");
    // The page has one row, so one more row written means exactly one redraw.
    EXPECT_EQ(d.menu.rows_written, written + 1);
    EXPECT_EQ(drawn_value(d.started, "Row"), "now written");
    EXPECT_FALSE(d.state->changed);
    d.settle();  // nothing new: nothing drawn
    EXPECT_EQ(d.menu.rows_written, written + 1);

    d.menu.close();
    d.state->changed = true;
    d.settle();  // closed: taken, nothing drawn
    // The flag is taken even with the menu closed, so an old change doesn't wait for the next
    // opening.
    EXPECT_FALSE(d.state->changed);
}
