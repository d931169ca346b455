// The report desk's pages: "Report a problem" (what happened, the detailed log, the login, sending
// or saving the report, the last report, logging out), the "What happened" text page, "Log in to
// GitHub" with the device flow's address, code and progress, and "Report #N" with the sent issue's
// state and answers. Everything they show lives in the `ReportState`; the work runs on detached
// threads that hold the record and the service by shared pointer, so a page closed meanwhile
// loses nothing. The main loop rebuilds whichever of them is on top when the record changes.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/report_actions.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tools {
struct Settings;
}

namespace ui {

// A sent issue as the code host has it now.
struct IssueAnswers {
    bool ok = false;
    std::string title, state, error;                           // error: why it couldn't be read
    std::vector<std::pair<std::string, std::string>> answers;  // (author, text), not the game's own logs
    int32_t log_comments = 0;                                  // the game's own log comments
};

// The code host as the report desk uses it.
class ReportService {
public:
    virtual ~ReportService() = default;
    // On the reader's thread. The token may be empty (logged out).
    virtual IssueAnswers read_issue(int32_t number, const std::string& token) = 0;
    // The device-flow login, on the login page's thread: each step's texts (`login_status`, then
    // `user_code` and `login_address`) written under the record's lock and `changed` set after
    // each; granted, `login` and `token` set, the three login texts emptied and the login kept in
    // the service's login store. `logging_in` is the caller's.
    virtual void login_thread(const std::shared_ptr<ReportState>& state) = 0;
    // Removes the login kept on this computer; empty when it is gone (or there was none), else why not.
    virtual std::string forget_login() = 0;
};

// What the game hands the report pages; everything outlives the menu.
struct ReportPagesInputs {
    Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    std::shared_ptr<ReportState> state;
    std::shared_ptr<ReportService> service;
    ReportAction action;       // "Send to GitHub" and "Save as a zip"
    std::string login_file{};  // the data folder's "github-login.txt", removed on log-out; empty: none
    // Seams: the clipboard (null: SDL's) and the browser (null: the one opener of web addresses).
    std::function<void(const std::string&)> set_clipboard{};
    std::function<bool(const std::string&)> open_address{};
    // False: this build can't send reports (no key to seal them to, or no code host to send to):
    // the page says so and offers only the zip.
    bool can_send = true;
};

MenuPage report_problem_page(const ReportPagesInputs& in);
void open_report_page(const ReportPagesInputs& in);
// `opening`: pushed by "Log in to GitHub", which starts a login unless one runs; a rebuild starts none.
MenuPage github_login_page(const ReportPagesInputs& in, bool opening);
MenuPage issue_answers_page(const ReportPagesInputs& in);
// The "What happened" text page, pushed; Enter stores the text and rebuilds the report page.
void what_happened_page(const ReportPagesInputs& in);

// "What happened"'s value: "(not written)", or the first line, cut to 25 bytes and "..." from 29.
std::string describe_what_happened(ReportState& state);
// The Send row's value: "Sending..." while a send is under way, else "as @" and the login.
std::string sending_text(ReportState& state);
enum class LoginField { address, code };
// The login page's "Go to" and "Type the code" values, "..." while the flow hasn't them.
std::string login_field_text(ReportState& state, LoginField field);

// A read of the sent issue on a thread of its own, unless one is under way.
void start_issue_read(const std::shared_ptr<ReportState>& state, const std::shared_ptr<ReportService>& service);
// The reader's body: the answers into the record, then `asking` cleared and `changed` set.
void read_issue_thread(std::shared_ptr<ReportState> state, std::shared_ptr<ReportService> service, int32_t number,
                       std::string token);
// "Last report": a read started (at most one at a time) and the answers page pushed.
void open_last_report(const ReportPagesInputs& in);
// "Log out of GitHub": the login forgotten here, in the login file and in the service's store.
void log_out(const ReportPagesInputs& in);

// The main loop's pass: when the record changed and the menu is open, a failed send's reason as a
// notice, then the report page on top rebuilt (the login page left once logged in).
void refresh_report_pages(const ReportPagesInputs& in);

}  // namespace ui
