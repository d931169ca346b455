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

// Makes the pages' inputs. pad_names gives the game's pads for the report's first block; service
// is the code host (null: none, so no sending).
void make_report_desk_pages(ReportDeskPages& out, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                            ui::NoticeBoard& notices, const std::string& data_folder, const std::string& version,
                            std::function<std::vector<std::string>()> pad_names,
                            std::shared_ptr<ui::ReportService> service);
