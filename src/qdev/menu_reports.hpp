// The report desk of qdev menu-pages: the scripted code host read from a JSON fixture, the record
// it writes, and the report pages' inputs over them.
#pragma once

#include "tools/settings.hpp"
#include "ui/notices.hpp"
#include "ui/pages/report_pages.hpp"
#include "ui/pages/report_script.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qdev {

// The fixture, a JSON object; every member may be left out:
//   "login": the device flow's steps, each {"step": "asking" | "code" | "refused" | "ran out" |
//            "failed" | "granted", "delay_ms", "code", "address", "reason", "user", "token"};
//   "logged_in": {"user", "token"}, a login kept from an earlier run;
//   "what_happened": the description already written;
//   "sent": {"number", "address", "note", "error", "delay_ms"}, a send's outcome;
//   "last_report": {"number", "address"}, a report sent earlier;
//   "issue": {"ok", "title", "state", "error", "answers": [{"author", "text"}], "log_comments",
//             "delay_ms"}, the sent issue as the code host has it;
//   "zip": the saved zip's path ("" or absent: it can't be written); "forget_error".
// Nothing and the reason when it can't be read.
struct ReportFixture {
    ui::ReportScript script;
    std::string user, token, what_happened, last_address;
    int32_t last_number = 0;
};
std::optional<ReportFixture> read_report_fixture(const std::string& path, std::string& error);

class ReportDesk {
public:
    // `recorded`: the clipboard and the browser noted as calls instead of used (no window). The
    // login file is the data folder's; an empty folder: none.
    ReportDesk(ReportFixture fixture, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
               ui::NoticeBoard& notices, const std::string& data_folder, bool recorded);
    ui::ReportPagesInputs& inputs() { return *inputs_; }
    // The step's end: the desk's threads waited for (when `wait`), the pages refreshed as the
    // main loop does, and what was said and asked since the last step.
    std::vector<std::string> after_step(bool wait);

private:
    void note(const std::string& line);
    std::shared_ptr<ui::ReportState> state_ = std::make_shared<ui::ReportState>();
    std::shared_ptr<ui::ScriptedReports> fake_;
    std::optional<ui::ReportPagesInputs> inputs_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace qdev
