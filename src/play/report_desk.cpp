/*
 * Builds problem reports from the data folder and gets them out by three routes: a zip on disk, an
 * issue opened through a pluggable callback, and background uploads. The desk's pages share one
 * state object with the report action, while ReportSending keeps atomics that the sender's
 * permission check reads back through a pointer and callbacks. What is offered depends on the
 * sealing key, the available login and the player's setting, where this code treats 2 as the value
 * that permits sending.
 */
#include "play/report_desk.hpp"

#include "helpers.hpp"
#include "play/report_service.hpp"

#include "ui/pages/game_page.hpp"
#include "tools/reports/issue_text.hpp"
#include "tools/reports/lock.hpp"
#include "tools/reports/outbox.hpp"
#include "tools/reports/pad_report.hpp"
#include "tools/reports/report_zip.hpp"
#include "tools/settings.hpp"
#include "ui/pads.hpp"
#include "update/device_login.hpp"
#include "update/issues.hpp"

#include <SDL.h>

#include <cstdio>

std::string ReportDesk::write_zip(const std::string& what_happened, const std::string& system_text) {
    return tools::report::write_report_bundle(data_, system_text, what_happened);
}

ReportDesk::Issue ReportDesk::build_issue(const std::string& what_happened, const std::string& system_text) {
    tools::report::IssueText t = tools::report::build_issue(data_, system_text, what_happened, version_);
    return Issue{std::move(t.title), std::move(t.body), std::move(t.logs)};
}

// The callback is optional. When it is empty the caller gets issue number 0 with a sentence to
// show, the same shape a failed attempt has.
ReportDesk::Sent ReportDesk::send_issue(const Issue& issue, const std::string& token) {
    if (!open_issue) return Sent{0, "this build can't send reports", "", ""};
    return open_issue(issue, token);
}

std::vector<std::string> pad_names(const ui::PadList& pads) {
    std::vector<std::string> names;
    for (SDL_GameController* pad : pads.pads) {
        const char* name = pad ? SDL_GameControllerName(pad) : nullptr;
        // SDL can return null for a name, and a std::string can't be built from null. An empty
        // name is stored instead, so the list keeps one entry per pad in the same order.
        names.push_back(name ? name : "");
    }
    return names;
}

// Saves a report for pads whose key mapping differs between the two settings. The index runs over
// now.pad_keys and is reused on before.pad_keys and now.pads, so those must be at least as long.
void report_changed_pads(const std::string& data_folder, const tools::Settings& before, const tools::Settings& now,
                         const ui::PadList& pads, const std::string& version) {
    if (now.send_reports != 2) return;
    for (size_t p = 0; p < now.pad_keys.size(); ++p) {
        if (before.pad_keys[p] == now.pad_keys[p] || now.pads[p].empty()) continue;
        for (SDL_GameController* pad : pads.pads) {
            // Settings identify a pad by its GUID, so a changed mapping yields a report only while
            // a matching pad is open.
            if (!pad || ui::pad_guid(pad) != now.pads[p]) continue;
            const std::string json = tools::report::pad_report_json(pad, now.pad_keys[p], version);
            if (!json.empty()) tools::report::save_pad_report(data_folder, now.pads[p], json);
        }
    }
}

// Returns true only if this call handed work to the sender. A sender that already reports itself
// started is left alone, which makes repeated calls harmless.
bool start_background_sender(tools::problems::Sender& sender, const BackgroundSending& how) {
    if (!how.upload || !how.send_reports || how.send_reports->load() != 2 || sender.started()) return false;
    if (how.frames_mode && !how.test_reports) return false;
    const std::atomic<int32_t>* setting = how.send_reports;
    // Captures the pointer and copies of the callbacks, not the how reference, so the check can
    // outlive this call. The atomic behind the pointer must outlive the sender's use of it.
    // Reading it afresh lets a changed setting, closing or a network game turn the answer to no
    // later on.
    auto allowed = [setting, closing = how.closing, network_game = how.network_game] {
        return !(closing && closing()) && !(network_game && network_game()) && setting->load() == 2;
    };
    if (!allowed()) return false;
    sender.send(how.data_folder, how.upload, allowed, true);
    return true;
}

ReportReach report_reach() {
    ReportReach reach;
    // Without a sealing key both routes keep their default values, and neither login nor upload
    // availability is asked about.
    if (!tools::report::report_sealing_key()) return reach;
    reach.issues = net::github::login_available();
    reach.uploads = net::reports_can_be_sent(tools::report::report_key_source().text);
    return reach;
}

bool upload_report_quiet(const std::string& collection, const std::string& body, const std::string& content_type) {
    const net::SendResult r = net::upload(collection, body, content_type, program_version);
    if (!r.ok) std::printf("reports: not sent: %s\n", r.error.c_str());
    return r.ok;
}

bool upload_report_logged(const std::string& collection, const std::string& body, const std::string& content_type) {
    const net::SendResult r = net::upload(collection, body, content_type, program_version);
    std::printf("reports: %s %s\n", collection.c_str(), r.ok ? "sent" : r.error.c_str());
    return r.ok;
}

// A failure always carries number 0 and a non-empty sentence, with a fallback when the service
// gave none.
ReportDesk::Sent open_issue_on_code_host(const ReportDesk::Issue& issue, const std::string& token) {
    const net::SendResult r = net::github::open_issue({issue.title, issue.body, issue.logs}, token);
    // Opened with a log left out is still sent: the sentence goes beside the number.
    if (r.ok) return ReportDesk::Sent{r.number, "", r.url, r.error};
    return ReportDesk::Sent{0, r.error.empty() ? "the issue wasn't opened" : r.error, "", ""};
}

ReportSending::ReportSending(std::string data_folder, bool frames_mode, bool test_reports,
                             tools::problems::Upload upload) {
    how_.data_folder = std::move(data_folder);
    how_.send_reports = &send_reports_;
    how_.frames_mode = frames_mode;
    how_.test_reports = test_reports;
    // These callbacks and the send_reports pointer refer to this very object, so it must stay at
    // the same address while a sender may still call them.
    how_.closing = [this] { return closing_.load(); };
    how_.network_game = [this] { return network_game_.load(); };
    how_.upload = std::move(upload);
}

void ReportSending::start() { start_background_sender(sender_, how_); }

// Starts the sender on the pass where a network game ends. With network_game going false, true,
// true, false, only the fourth pass calls start(). The atomics are stored first because start()
// checks them through how_.
void ReportSending::pass(int32_t send_reports, bool network_game) {
    send_reports_ = send_reports;
    network_game_ = network_game;
    const bool ended = network_seen_ && !network_game;
    network_seen_ = network_game;
    if (ended) start();
}

void ReportSending::send_at_close(int32_t send_reports, tools::problems::Upload upload) {
    if (!how_.test_reports || send_reports != 2 || !how_.upload) return;
    // Passes an empty permission check rather than the usual one, which would refuse once closing_
    // is set. The stored upload only gates this call; the one used is the parameter.
    sender_.send(how_.data_folder, std::move(upload), {}, true);
}

void make_report_desk_pages(ReportDeskPages& out, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                            ui::NoticeBoard& notices, const std::string& data_folder, const std::string& version,
                            std::function<std::vector<std::string>()> pad_names,
                            std::shared_ptr<ui::ReportService> service, ReportDesk::OpenIssue open_issue) {
    out.desk = std::make_shared<ReportDesk>(data_folder, version);
    // Must be set before can_send is worked out below, which tests the desk's copy because the
    // parameter has been moved from.
    out.desk->open_issue = std::move(open_issue);
    ui::ReportAction action{out.state, out.desk,
                            [pad_names = std::move(pad_names), version] {
                                return tools::report::report_header_text(pad_names ? pad_names()
                                                                                   : std::vector<std::string>{},
                                                                         version);
                            },
                            notices,
                            menu,
                            nullptr,
                            [](const std::string& folder) { ui::open_data_folder(folder); },
                            nullptr};
    // Worked out before service is moved into the page inputs; afterwards the pointer would be
    // null and can_send would be false.
    const bool can_send = service && out.desk->open_issue && tools::report::report_sealing_key();
    out.pages.emplace(ui::ReportPagesInputs{menu, settings, settings_changed, out.state, std::move(service),
                                            std::move(action), data_folder + "github-login.txt"});
    out.pages->can_send = can_send;
}

void wire_report_desk(ReportDeskPages& out, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                      ui::NoticeBoard& notices, const std::string& data_folder,
                      std::function<std::vector<std::string>()> pad_names, const ReportReach& reach) {
    // Plain concatenation, so data_folder must end with a separator: "data/" gives
    // "data/github-login.txt". make_report_desk_pages builds the same path, and the two must stay
    // equal.
    const std::string login_file = data_folder + "github-login.txt";
    std::shared_ptr<ui::ReportService> code_host;
    if (reach.issues) code_host = std::make_shared<PlayReportService>(login_file);
    make_report_desk_pages(out, menu, settings, settings_changed, notices, data_folder, program_version,
                           std::move(pad_names), code_host,
                           reach.issues ? ReportDesk::OpenIssue(open_issue_on_code_host) : nullptr);
    if (code_host) load_login(out.state, login_file);
}

// Selects an issue and returns its answers page; desk.pages must already be filled. Going from
// issue 7 to 9 clears issue_read, while asking for 9 again leaves it as it was. The inner scope
// releases the lock before the page is built.
ui::MenuPage report_number_page(const ReportDeskPages& desk, int32_t number) {
    {
        std::lock_guard<std::mutex> g(desk.state->lock);
        if (desk.state->issue_number != number) {
            desk.state->issue_number = number;
            desk.state->issue_read = false;
        }
    }
    return ui::issue_answers_page(*desk.pages);
}
