// The "Report a problem" page's two actions: "Save as a zip" writes the report into the data
// folder and shows where it is, with a copy of its path and its folder opened on request; "Send to
// GitHub" builds the report as an issue and sends it on a thread of its own, one report at a time.
// What goes into a report and how it is sent are the report builder's.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// The report desk's record, one for the run: the report, login and answers pages read it, and the
// threads that send, log in and read a sent report's answers write it, all holding it through
// shared pointers. The texts and numbers are under `lock`; the four flags are used without it.
struct ReportState {
    std::mutex lock;
    std::string what_happened;        // the player's description; emptied by a send that went
    std::string last_report;          // "Issue #N", and " (note)" when the sender gave one
    std::string send_error;           // why the last send failed; the main loop takes it
    std::string last_report_address;  // the sent issue's page; not empty: there is a last report
    int32_t issue_number = 0;
    // The sent issue as last read back.
    bool issue_read = false;
    std::string issue_title, issue_state, issue_error;
    std::vector<std::pair<std::string, std::string>> answers;  // (author, text), the host's order
    int32_t log_comments = 0;  // the game's own log comments, counted, not listed
    std::atomic<bool> asking{false};  // a read of the issue is under way
    std::string login;  // the code host's user name; empty: not logged in
    std::string token;  // that login's token: never logged, shown or copied
    // A device-flow login under way: the code to type, the page to type it on, its progress.
    std::string user_code, login_address, login_status;
    std::atomic<bool> sending{false};
    std::atomic<bool> logging_in{false};
    std::atomic<bool> changed{false};  // something the pages show moved on; the main loop takes it
};

// The report builders.
class ReportBuilder {
public:
    struct Issue {
        std::string title, body;
        std::vector<std::string> logs;  // posted as the issue's first comments, in order
    };
    struct Sent {
        int number = 0;       // the issue's number when it was sent
        std::string error;    // why not, otherwise
        std::string address;  // the issue's page
        std::string note;     // said beside the number (a log that couldn't be added); may be empty
    };
    virtual ~ReportBuilder() = default;
    // The zip's path in the data folder; empty when it can't be written.
    virtual std::string write_zip(const std::string& what_happened, const std::string& system_text) = 0;
    virtual Issue build_issue(const std::string& what_happened, const std::string& system_text) = 0;
    // Runs on the sender's thread.
    virtual Sent send_issue(const Issue& issue, const std::string& token) = 0;
};

struct ReportAction {
    std::shared_ptr<ReportState> state;
    std::shared_ptr<ReportBuilder> builder;
    std::function<std::string()> system_text;  // the version, the computer and its controllers
    NoticeBoard& notices;
    Menu& menu;
    std::function<void(const std::string& path)> set_clipboard;  // null: SDL's clipboard
    std::function<void(const std::string& folder)> open_folder;  // the system's file manager
    std::function<void(const std::string& line)> print;          // null: standard output
};

void save_report(const ReportAction& action);
void send_report(const ReportAction& action);
// Puts the whole path on the clipboard (null: SDL's) and says so.
void copy_report_path(const std::string& path, const std::function<void(const std::string&)>& set_clipboard,
                      NoticeBoard& notices);

}  // namespace ui
