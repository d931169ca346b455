// The report desk's pages: see report_pages.hpp.
#include "ui/pages/report_pages.hpp"

#include "platform/web_address.hpp"
#include "tools/settings.hpp"
#include "ui/pages/shared_rows.hpp"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ui {

namespace {

// Each pair is the longest text shown whole and the bytes kept of a longer one. The second is 3
// less than the first, which leaves room for "...": 55 + 3 = 58. Change them together.
constexpr size_t kTitleBytes = 58, kTitleCut = 55;
constexpr size_t kAnswerValueBytes = 34, kAnswerValueCut = 31;
constexpr size_t kAnswerHelpBytes = 700, kAnswerHelpCut = 697;

// The answers' cuts count bytes and may split a character; the title's backs up to one's start.
std::string cut_bytes(const std::string& text, size_t most, size_t cut) {
    // With the pair 34 and 31, a text of 34 bytes stays whole and one of 35 becomes 31 bytes and
    // "...", 34 again.
    return text.size() <= most ? text : text.substr(0, cut) + "...";
}

std::string cut_title(const std::string& title) {
    if (title.size() <= kTitleBytes) return title;
    // `title[at]` is the first byte dropped. In UTF-8 a byte of the form 10xxxxxx continues a
    // character, so the cut moves back to that character's first byte. With a two-byte character
    // at 54 and 55, `at` goes from 55 to 54 and the whole character is dropped.
    size_t at = kTitleCut;
    while (at > 0 && (uint8_t(title[at]) & 0xC0) == 0x80) --at;
    return title.substr(0, at) + "...";
}

// Each line break byte becomes a space of its own, so the length stays the same and "\r\n" gives
// two spaces.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Changes ASCII letters alone. The bytes of other UTF-8 characters fall outside 'a' to 'z' and
// pass through unaltered.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The value is fixed when the row is built; showing another one takes a rebuilt page. Rows that
// must follow the record use a getter that reads it instead.
MenuItem info_row(std::string label, std::string value) {
    return MenuItem(std::move(label), "", [value = std::move(value)] { return value; }, nullptr, nullptr, true);
}

void start_login(const std::shared_ptr<ReportState>& state, const std::shared_ptr<ReportService>& service) {
    if (state->logging_in.exchange(true)) return;  // a flow runs: its texts show here
    // The thread holds its own shared pointers, so the record and the service live until the login
    // ends, whatever happens to the page.
    std::thread([state, service] {
        service->login_thread(state);
        state->logging_in = false;
    }).detach();
}

// "Open the page here": the code onto the clipboard and the page into the browser, both copied
// under the lock and used after it.
void open_login_page_here(const ReportPagesInputs& in) {
    std::string code, address;
    {
        std::lock_guard<std::mutex> g(in.state->lock);
        code = in.state->user_code;
        address = in.state->login_address;
    }
    // Until the login thread has written an address there is nothing to open, and the clipboard is
    // left alone.
    if (address.empty()) return;
    // An address that isn't one to open gets no code copied either.
    if (platform::is_safe_web_address(address)) {
        if (in.set_clipboard)
            in.set_clipboard(code);
        else
            SDL_SetClipboardText(code.c_str());
    }
    if (in.open_address)
        in.open_address(address);
    else
        platform::open_web_address(address);
}

}  // namespace

std::string describe_what_happened(ReportState& state) {
    std::lock_guard<std::mutex> g(state.lock);
    if (state.what_happened.empty()) return "(not written)";
    // With no newline `find` gives `npos`, and `substr` then takes the whole text.
    const std::string line = state.what_happened.substr(0, state.what_happened.find('\n'));
    // A line of 28 bytes is shown whole; one of 29 becomes 25 bytes and "...", 28 in all.
    return line.size() >= 29 ? line.substr(0, 25) + "..." : line;
}

std::string sending_text(ReportState& state) {
    // The lock is for `login`, which the login thread can write; `sending` is atomic and would not
    // need it.
    std::lock_guard<std::mutex> g(state.lock);
    return state.sending ? "Sending..." : "as @" + state.login;
}

std::string login_field_text(ReportState& state, LoginField field) {
    std::lock_guard<std::mutex> g(state.lock);
    // A reference into the record, valid while the lock is held. The return value is a copy made
    // before the lock is released.
    const std::string& text = field == LoginField::address ? state.login_address : state.user_code;
    return text.empty() ? "..." : text;
}

void read_issue_thread(std::shared_ptr<ReportState> state, std::shared_ptr<ReportService> service, int32_t number,
                       std::string token) {
    // Called without the lock, so the pages can go on reading the record while the answer is
    // awaited.
    IssueAnswers read = service->read_issue(number, token);
    {
        std::lock_guard<std::mutex> g(state->lock);
        // The whole result is stored whether or not the read worked, so an error from an earlier
        // read is replaced too.
        state->issue_read = read.ok;
        state->issue_title = std::move(read.title);
        state->issue_state = std::move(read.state);
        state->issue_error = std::move(read.error);
        state->answers = std::move(read.answers);
        state->log_comments = read.log_comments;
    }
    // `asking` goes first. With the order reversed, the main loop could take `changed` and rebuild
    // the answers page while `asking` was still true; a failed read would then stay at "Asking
    // GitHub..." with no further change to correct it.
    state->asking = false;
    state->changed = true;
}

void start_issue_read(const std::shared_ptr<ReportState>& state, const std::shared_ptr<ReportService>& service) {
    // Claims the read in one atomic step, so two calls close together start one thread.
    // `read_issue_thread` gives the claim back.
    if (state->asking.exchange(true)) return;
    int32_t number;
    std::string token;
    {
        // Number and token are copied together; the thread works from these copies and doesn't
        // look at the record again until it has a result.
        std::lock_guard<std::mutex> g(state->lock);
        number = state->issue_number;
        token = state->token;
    }
    std::thread(read_issue_thread, state, service, number, std::move(token)).detach();
}

void open_last_report(const ReportPagesInputs& in) {
    // Started before the page is built, so the page finds `asking` set and shows "Asking
    // GitHub..." instead of an old error. Answers read earlier stay visible until the new ones
    // arrive.
    start_issue_read(in.state, in.service);
    in.menu.push(issue_answers_page(in));
}

void log_out(const ReportPagesInputs& in) {
    {
        // The record is emptied first, so the rebuilt page shows the user as logged out even when
        // a removal below fails.
        std::lock_guard<std::mutex> g(in.state->lock);
        in.state->login.clear();
        in.state->token.clear();
    }
    // A login left behind while the page says logged out would be worse than the notice.
    std::string problem;
    // A file that does not exist (`ENOENT`) counts as removed. `errno` is examined only after
    // `remove` has reported a failure.
    if (!in.login_file.empty() && std::remove(in.login_file.c_str()) != 0 && errno != ENOENT)
        problem = in.login_file + ": " + std::strerror(errno);
    // Asked even when the file could not be removed: the two stores are independent, and both
    // reasons then go into one log line, joined by "; ".
    if (const std::string why = in.service->forget_login(); !why.empty())
        problem += (problem.empty() ? "" : "; ") + why;
    if (!problem.empty()) {
        say(in.action.print, "quarrend: the GitHub login couldn't be removed: " + problem + "\n");
        post_notice(in.action.notices, "THE GITHUB LOGIN COULDN'T BE REMOVED FROM THIS COMPUTER: SEE THE LOG", 8);
    }
    in.menu.replace(report_problem_page(in));
}

// Which rows exist, and which form the Send row takes, is settled here from one copy of the
// record. A login, a finished send or a newly written description therefore needs a new page, not
// just a refresh; the getters cover only the values within a row.
MenuPage report_problem_page(const ReportPagesInputs& in) {
    std::string login, last_report, last_address;
    bool written;
    {
        std::lock_guard<std::mutex> g(in.state->lock);
        login = in.state->login;
        last_report = in.state->last_report;
        last_address = in.state->last_report_address;
        written = !in.state->what_happened.empty();
    }
    // The rows keep the address of the inputs, not a copy, so a temporary must not be passed here.
    const ReportPagesInputs* p = &in;
    ReportState* state = in.state.get();
    std::vector<MenuItem> rows;
    rows.emplace_back("What happened", "What you did, what you expected and what happened. Enter: write it.",
                      [state] { return describe_what_happened(*state); }, nullptr,
                      [p] { what_happened_page(*p); });
    tools::Settings* s = &in.settings;
    bool* changed = &in.settings_changed;
    rows.emplace_back("Detailed logging",
                      "The network and timing lines in the game's log too. Turn it on, start the game again, make the "
                      "problem happen, then report it.",
                      [s] { return on_off_text(s->detailed_log); },
                      [s, changed](int) {
                          // The number passed in is ignored: a step in either direction flips the
                          // setting.
                          s->detailed_log = !s->detailed_log;
                          *changed = true;
                      });
    // The first case that applies wins: no sending in this build, then no login, then no
    // description. The row that really sends is added only when all three are met, so
    // `send_report` is not reached from here with an empty token or text.
    if (!in.can_send) {
        // Nothing to log in for: only the zip, which the user attaches by hand. Every row has a help
        // text, which the note line shows instead of the page's note: the row says it.
        rows.push_back(info_row("Send to GitHub", "not from this build"));
    } else if (login.empty()) {
        rows.emplace_back("Log in to GitHub", "To send the report from here (a GitHub account, free).", nullptr,
                          nullptr, [p] { p->menu.push(github_login_page(*p, true)); });
        rows.push_back(info_row("Send to GitHub", "log in first"));
    } else if (!written) {
        rows.push_back(info_row("Send to GitHub", "as @" + login + ": write what happened first"));
    } else {
        // The value is read from the record each time it is asked for, so the refresh in
        // `send_report` is enough to show "Sending...".
        rows.emplace_back("Send to GitHub",
                          "Opens the report as your issue on the project's page: you get the answers there.",
                          [state] { return sending_text(*state); }, nullptr, [p] { send_report(p->action); });
    }
    rows.emplace_back("Save as a zip",
                      in.can_send ? "The same files, and a crash's full record, in one zip in the game's data folder."
                                  : "Reports can't be sent from this build: the same files, and a crash's full record, "
                                    "in one zip in the game's data folder, to attach yourself to an issue on the "
                                    "project's page.",
                      nullptr, nullptr, [p] { save_report(p->action); });
    // The address, not the number, decides whether there is a last report. The row's text is the
    // copy taken above and changes with the next rebuild.
    if (!last_address.empty())
        rows.emplace_back("Last report", "Enter: it and its answers, as GitHub has them now.",
                          [last_report] { return last_report; }, nullptr, [p] { open_last_report(*p); });
    if (!login.empty() && in.can_send)
        rows.emplace_back("Log out of GitHub", "Forgets your GitHub login on this computer.", nullptr, nullptr,
                          [p] { log_out(*p); });
    rows.push_back(make_back_item(in.menu));
    if (!in.can_send)
        return MenuPage("Report a problem",
                        "Reports can't be sent from this build. Save it as a zip and attach it yourself to an issue on "
                        "the project's page (internet addresses and your user name left out).",
                        std::move(rows));
    return MenuPage("Report a problem",
                    "Logged in to GitHub, the report becomes a public issue on the project's page (internet addresses, "
                    "your user name and game files left out). Or save it as a zip and attach it yourself.",
                    std::move(rows));
}

void open_report_page(const ReportPagesInputs& in) { in.menu.push(report_problem_page(in)); }

void what_happened_page(const ReportPagesInputs& in) {
    auto input = std::make_shared<TextInput>();
    {
        std::lock_guard<std::mutex> g(in.state->lock);
        // The editor starts from the stored text, so opening the page again continues the
        // description.
        input->typed = in.state->what_happened;
    }
    input->max_bytes = 4000;
    input->multi_line = true;
    const ReportPagesInputs* p = &in;
    input->done = [p](const std::string& text) {
        {
            // The inner block releases the lock before the menu calls. `report_problem_page` takes
            // the same mutex, which is not recursive, so holding it there would deadlock.
            std::lock_guard<std::mutex> g(p->state->lock);
            p->state->what_happened = text;
        }
        // Closing the text page brings the report page back on top, and `replace` then rebuilds
        // that one. In the opposite order the text page would be replaced and the report page
        // below would keep its old Send row.
        p->menu.back();
        p->menu.replace(report_problem_page(*p));
    };
    MenuPage page("What happened", "Type it. Enter: done (Shift+Enter: a new line). Ctrl+V: paste. Esc: back.", {});
    page.text = std::move(input);
    in.menu.push(std::move(page));
}

MenuPage github_login_page(const ReportPagesInputs& in, bool opening) {
    MenuPage page("Log in to GitHub",
                  "On your phone: scan the code below, or go to the address, then type the code and say yes. GitHub's "
                  "own page asks you: the game never sees your password, and may only open issues on this project's "
                  "page, as you.",
                  {});
    {
        // The QR code is fixed at build time, and on a first opening the address has usually not
        // arrived. `refresh_report_pages` builds the page anew after each change, which is how the
        // code appears later.
        std::lock_guard<std::mutex> g(in.state->lock);
        // Only an address that may be opened is offered to a phone.
        if (platform::is_safe_web_address(in.state->login_address)) page.qr = in.state->login_address;
    }
    ReportState* state = in.state.get();
    const ReportPagesInputs* p = &in;
    page.items.emplace_back("Go to", "", [state] { return login_field_text(*state, LoginField::address); }, nullptr,
                            nullptr, true);
    page.items.emplace_back("Type the code", "", [state] { return login_field_text(*state, LoginField::code); },
                            nullptr, nullptr, true);
    page.items.emplace_back("Open the page here",
                            "Opens GitHub's page in your browser, the code copied (paste it there). Or: the address "
                            "above on your phone, and type the code.",
                            nullptr, nullptr, [p] { open_login_page_here(*p); });
    // The progress text comes straight from the record, copied under the lock because the login
    // thread writes it.
    page.items.emplace_back("", "",
                            [state] {
                                std::lock_guard<std::mutex> g(state->lock);
                                return state->login_status;
                            },
                            nullptr, nullptr, true);
    page.items.push_back(make_back_item(in.menu));
    // Comes after the block that held the lock, and only for a page the user opened. Rebuilds pass
    // false.
    if (opening) start_login(in.state, in.service);
    return page;
}

MenuPage issue_answers_page(const ReportPagesInputs& in) {
    bool read;
    std::string title, state_text, error;
    std::vector<std::pair<std::string, std::string>> answers;
    int32_t log_comments, number;
    {
        // Everything is copied in one go, so the title, state and answers come from the same read,
        // and the rows are built without holding up the reader's thread.
        std::lock_guard<std::mutex> g(in.state->lock);
        read = in.state->issue_read;
        title = in.state->issue_title;
        state_text = in.state->issue_state;
        error = in.state->issue_error;
        answers = in.state->answers;
        log_comments = in.state->log_comments;
        number = in.state->issue_number;
    }
    const bool asking = in.state->asking;
    std::vector<MenuItem> rows;
    if (read) {
        // Any state other than "closed" is shown as open.
        rows.push_back(info_row("State", state_text == "closed" ? "Closed" : "Open"));
        rows.push_back(info_row("", cut_title(title)));
        if (answers.empty()) rows.push_back(info_row("", "No answers yet."));
        for (const auto& [author, body] : answers) {
            const std::string text = one_line(body);
            // One answer, two cuts: a body of 900 bytes gives a row value of 31 bytes and "...",
            // and a help text of 697 bytes and "...".
            rows.emplace_back("@" + author, cut_bytes(text, kAnswerHelpBytes, kAnswerHelpCut),
                              [v = cut_bytes(text, kAnswerValueBytes, kAnswerValueCut)] { return v; }, nullptr,
                              [] {});
        }
        if (log_comments != 0) rows.push_back(info_row("The game's logs", std::to_string(log_comments) + " comments"));
    } else {
        // An empty error with nothing read means no result has come yet, so it reads as asking.
        // While a new read runs, the error of the last one is hidden.
        rows.push_back(info_row("", asking || error.empty() ? "Asking GitHub..." : "Can't read it: " + error));
    }
    const ReportPagesInputs* p = &in;
    // The read starts before the rebuild, so the new page sees it under way. When one is already
    // running, the press just rebuilds the page.
    rows.emplace_back("Refresh", "Asks GitHub again.", nullptr, nullptr, [p] {
        start_issue_read(p->state, p->service);
        p->menu.replace(issue_answers_page(*p));
    });
    rows.push_back(make_back_item(in.menu));
    // `refresh_report_pages` recognises this page by the start of its title, "Report #". Change
    // the two together, as with the titles of the report and login pages.
    return MenuPage("Report #" + std::to_string(number),
                    "The answers on the project's GitHub page. Select one: more of it below.", std::move(rows));
}

void refresh_report_pages(const ReportPagesInputs& in) {
    // The flag is taken before the record is read, so a change that a thread makes during this
    // pass sets it again and is handled on the next one.
    if (!in.state->changed.exchange(false) || !in.menu.menu_open || in.menu.pages.empty()) return;
    std::string error;
    bool logged_in;
    {
        std::lock_guard<std::mutex> g(in.state->lock);
        error = std::move(in.state->send_error);
        // A moved-from string has no guaranteed content; clearing it makes sure the same failure
        // is announced once.
        in.state->send_error.clear();
        logged_in = !in.state->login.empty();
    }
    if (!error.empty()) post_notice(in.action.notices, upper("NOT SENT: " + error), 8);
    // Once logged in, `back` uncovers the page the login was opened from, and the checks below
    // then rebuild it with the Send row. Otherwise the login page is rebuilt with false: true
    // could start another login after one that had ended without success.
    if (in.menu.top().title == "Log in to GitHub") {
        if (logged_in)
            in.menu.back();
        else
            in.menu.replace(github_login_page(in, false));
    }
    // The `back` above may have closed the last page, and `top` needs one.
    if (in.menu.pages.empty()) return;
    // Taken after the login step, since that may change which page is on top. It refers into the
    // page itself, so it must not be read once `replace` has run; the branches compare first and
    // replace last.
    const std::string& title = in.menu.top().title;
    if (title == "Report a problem")
        in.menu.replace(report_problem_page(in));
    else if (title.rfind("Report #", 0) == 0)
        in.menu.replace(issue_answers_page(in));
    else
        in.menu.refresh_page();
}

}  // namespace ui
