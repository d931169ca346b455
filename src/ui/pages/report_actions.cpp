// The report page's two actions: see report_actions.hpp.
#include "ui/pages/report_actions.hpp"

#include "ui/pages/shared_rows.hpp"

#include <SDL.h>

#include <cstdio>
#include <thread>

namespace ui {

void copy_report_path(const std::string& path, const std::function<void(const std::string&)>& set_clipboard,
                      NoticeBoard& notices) {
    if (set_clipboard)
        set_clipboard(path);
    else
        SDL_SetClipboardText(path.c_str());
    post_notice(notices, "THE ZIP'S PATH COPIED", 4);
}

// Runs wholly on the caller's thread, the zip's writing included. A failure ends in a notice and
// no page; a success pushes a page whose rows keep their own copies of the path and its parts.
void save_report(const ReportAction& a) {
    std::string what;
    {
        // Held just for the copy, so that nothing else needing the record waits while the zip is
        // written.
        std::lock_guard<std::mutex> g(a.state->lock);
        what = a.state->what_happened;
    }
    const std::string path = a.builder->write_zip(what, a.system_text ? a.system_text() : std::string());
    if (path.empty()) {
        post_notice(a.notices, "CAN'T WRITE THE REPORT IN THE DATA FOLDER", 6);
        return;
    }
    say(a.print, "quarrend: report written: " + path + "\n");
    // "/data/reports/r.zip" has its last slash at 13: the name is "r.zip" and the folder
    // "/data/reports/", slash kept. A path with no slash is all name, with an empty folder.
    const size_t cut = path.find_last_of('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::vector<MenuItem> rows;
    rows.emplace_back("File", "", [name] { return name; }, nullptr, nullptr, true);
    rows.emplace_back("In", "", [folder] { return folder; }, nullptr, nullptr, true);
    // The rows can be used after this call returns, so they capture the board's address and copies
    // of the functions, not the reference `a`.
    NoticeBoard* notices = &a.notices;
    rows.emplace_back("Copy its path", "The zip's whole path, to paste where you attach it.", nullptr, nullptr,
                      [path, clip = a.set_clipboard, notices] { copy_report_path(path, clip, *notices); });
    rows.emplace_back("Open its folder", "In the system's file manager.", nullptr, nullptr, [folder, open = a.open_folder] {
        if (open) open(folder);
    });
    Menu* menu = &a.menu;
    rows.emplace_back("Back", "Back to the previous page.", nullptr, nullptr, [menu] { menu->back(); });
    a.menu.push(MenuPage("Report saved",
                         "Attach the zip to a bug report on the project's GitHub page (Issues > New issue), and say "
                         "what happened. Your last network game's recording, if any, is in it locked: only the "
                         "project's owner can open it.",
                         std::move(rows)));
}

// `sending` is tested and set in one atomic step, and the thread started below clears it at its
// end. An early return added between the two must clear it as well, or no later report could be
// sent.
void send_report(const ReportAction& a) {
    // One report at a time: a second press while one is sent does nothing.
    if (a.state->sending.exchange(true)) return;
    std::string what, token;
    {
        std::lock_guard<std::mutex> g(a.state->lock);
        what = a.state->what_happened;
        token = a.state->token;
    }
    // The report is put together here, on the caller's thread, so `system_text` is never called
    // from the sender's.
    ReportBuilder::Issue issue = a.builder->build_issue(what, a.system_text ? a.system_text() : std::string());
    a.menu.refresh_page();  // the row reads "Sending..." at once
    // The thread owns all it uses: shared pointers to the record and the builder, its own issue,
    // token and print function. It touches neither the menu nor the notices; its outcome reaches
    // the pages through the record.
    std::thread([state = a.state, builder = a.builder, issue = std::move(issue), token = std::move(token),
                 print = a.print]() mutable {
        const ReportBuilder::Sent sent = builder->send_issue(issue, token);
        {
            std::lock_guard<std::mutex> g(state->lock);
            // An empty `error` is what marks success, not the number.
            if (sent.error.empty()) {
                state->last_report = "Issue #" + std::to_string(sent.number) +
                                     (sent.note.empty() ? std::string() : " (" + sent.note + ")");
                state->last_report_address = sent.address;
                state->issue_number = sent.number;
                // What was read back belongs to the previous issue. Left in place, its title and
                // answers would appear under the new number until the next read.
                state->issue_read = false;
                state->issue_title.clear();
                state->issue_state.clear();
                state->issue_error.clear();
                state->answers.clear();
                state->log_comments = 0;
                state->what_happened.clear();
            } else {
                // `what_happened` is kept on this branch, so the user can send again without
                // retyping it.
                state->send_error = sent.error;
            }
        }
        say(print, "quarrend: report: " +
                       (sent.error.empty() ? "sent as issue #" + std::to_string(sent.number) : "not sent: " + sent.error) +
                       "\n");
        // Cleared before `changed` is set, so a page redrawn because of the change no longer finds
        // a send under way.
        state->sending = false;
        state->changed = true;
    }).detach();
}

}  // namespace ui
