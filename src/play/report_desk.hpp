// The report desk behind the Report a problem page: the zip the user saves and the issue text,
// built from the data folder on the main thread, and the issue's sending over the code host's
// client when the build has one. Without a report key or a code host the page offers only the zip.
#pragma once

#include "tools/reports/sender.hpp"
#include "ui/pages/report_pages.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tools {
struct Settings;
}
namespace ui {
struct PadList;
}

class ReportDesk final : public ui::ReportBuilder {
public:
    using OpenIssue = std::function<Sent(const Issue& issue, const std::string& token)>;
    ReportDesk(std::string data_folder, std::string version) : data_(std::move(data_folder)), version_(std::move(version)) {}

    std::string write_zip(const std::string& what_happened, const std::string& system_text) override;
    Issue build_issue(const std::string& what_happened, const std::string& system_text) override;
    // On the sender's thread, over open_issue; without it, nothing is sent and the reason comes back.
    Sent send_issue(const Issue& issue, const std::string& token) override;

    OpenIssue open_issue;  // the code host's client; empty: this build sends no issues

private:
    std::string data_, version_;
};

// What the game's menu needs of the desk: the shared state, the desk, and the pages' inputs.
struct ReportDeskPages {
    std::shared_ptr<ui::ReportState> state = std::make_shared<ui::ReportState>();
    std::shared_ptr<ReportDesk> desk;
    std::optional<ui::ReportPagesInputs> pages;
};

// The game's pads by SDL's names ("" for one without), for the report's first block.
std::vector<std::string> pad_names(const ui::PadList& pads);

// After the menu closed: each player whose pad bindings changed, with the user's yes to reports
// (2), gets a controller report in the outbox for each connected pad of that player's GUID.
void report_changed_pads(const std::string& data_folder, const tools::Settings& before, const tools::Settings& now,
                         const ui::PadList& pads, const std::string& version);

// What the background sender is started with.
struct BackgroundSending {
    std::string data_folder;
    // The setting as it is now, mirrored by the main thread (the sender's thread reads it).
    const std::atomic<int32_t>* send_reports = nullptr;
    bool frames_mode = false;
    bool test_reports = false;             // QUARREND_TEST_REPORTS: a --frames run may send
    std::function<bool()> closing;         // the program is closing
    std::function<bool()> network_game;    // a network game runs
    tools::problems::Upload upload;        // the code host's upload; empty: this build sends nothing
};
// Starts the report sender (once a run; later calls do nothing) only with the user's yes to
// reports (2), not in a --frames run unless QUARREND_TEST_REPORTS is set, and with an upload. It
// stops between two items once the program closes, a network game starts or the yes is taken
// back. Returns whether it was started now.
bool start_background_sender(tools::problems::Sender& sender, const BackgroundSending& how);

// What this build and run can send, each only with a well-formed report key: issues under the
// user's login (the code host's login is configured) and uploads to the project (an upload base).
struct ReportReach {
    bool issues = false;
    bool uploads = false;
};
ReportReach report_reach();

// The report sender's uploads over the code host's client, with this program's version: the quiet
// one logs only a failure (a refused address too), the logged one every item.
bool upload_report_quiet(const std::string& collection, const std::string& body, const std::string& content_type);
bool upload_report_logged(const std::string& collection, const std::string& body, const std::string& content_type);
// The issue opened under the token's login, its logs as comments.
ReportDesk::Sent open_issue_on_code_host(const ReportDesk::Issue& issue, const std::string& token);

// The run's report sender and the flags its allowed check reads on its thread, which the main
// thread mirrors once a pass. It starts at the start of the game and again once a network game
// has ended (only the first start of a run sends).
class ReportSending {
public:
    // upload: empty when this build uploads nothing.
    ReportSending(std::string data_folder, bool frames_mode, bool test_reports, tools::problems::Upload upload);
    ~ReportSending() { sender_.wait(); }
    void start();
    // Once a pass: the setting as it is now and whether a network game runs.
    void pass(int32_t send_reports, bool network_game);
    // From now on nothing more is sent in the background.
    void closing() { closing_ = true; }
    // At the close of a network game, with the test switch and the user's yes (and an upload in
    // this build): what the game left, sent now through upload (the logged one) whatever the flags.
    void send_at_close(int32_t send_reports, tools::problems::Upload upload);
    void wait() { sender_.wait(); }
    bool started() const { return sender_.started(); }

private:
    std::atomic<int32_t> send_reports_{0};
    std::atomic<bool> closing_{false}, network_game_{false};
    bool network_seen_ = false;
    BackgroundSending how_;
    tools::problems::Sender sender_;  // last: its thread ends before the flags go
};

// Makes the pages' inputs. pad_names gives the game's pads for the report's first block; service
// is the code host and open_issue its issue sending (either empty: this build sends no issues).
void make_report_desk_pages(ReportDeskPages& out, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                            ui::NoticeBoard& notices, const std::string& data_folder, const std::string& version,
                            std::function<std::vector<std::string>()> pad_names,
                            std::shared_ptr<ui::ReportService> service, ReportDesk::OpenIssue open_issue = {});
// The same over what the build can reach: with issues, the code host's client behind the desk and
// the stored login read off the main thread.
void wire_report_desk(ReportDeskPages& out, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                      ui::NoticeBoard& notices, const std::string& data_folder,
                      std::function<std::vector<std::string>()> pad_names, const ReportReach& reach);
// "Report #N": the sent issue's page for that number.
ui::MenuPage report_number_page(const ReportDeskPages& desk, int32_t number);
