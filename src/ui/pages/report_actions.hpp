// The "Report a problem" page's two actions: "Save as a zip" writes the report into the data
// folder and shows where it is, with a copy of its path and its folder opened on request; "Send to
// GitHub" builds the report as an issue and sends it on a thread of its own, one report at a time.
// What goes into a report and how it is sent are the report builder's.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ui {

// The report pages' shared state, held through shared pointers by the pages' actions and the
// threads they start.
struct ReportState {
    std::mutex lock;            // guards the texts
    std::string what_happened;  // the player's description
    std::string token;          // the code-hosting login's token; empty without one
    std::atomic<bool> sending{false};
    std::atomic<bool> changed{false};  // moved on since the main loop last looked (a send ended)
};

// The report builders.
class ReportBuilder {
public:
    struct Issue {
        std::string title, body;
    };
    struct Sent {
        int number = 0;     // the issue's number when it was sent
        std::string error;  // why not, otherwise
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
    std::function<void(const std::string& path)> set_clipboard;
    std::function<void(const std::string& folder)> open_folder;  // the system's file manager
    std::function<void(const std::string& line)> print;          // null: standard output
};

void save_report(const ReportAction& action);
void send_report(const ReportAction& action);
// Puts the whole path on the clipboard and says so.
void copy_report_path(const std::string& path, const std::function<void(const std::string&)>& set_clipboard,
                      NoticeBoard& notices);

}  // namespace ui
