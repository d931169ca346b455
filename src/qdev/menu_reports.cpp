// qdev menu-pages' report desk: see menu_reports.hpp.
#include "qdev/menu_reports.hpp"

#include "net/formats/json.hpp"
#include "platform/web_address.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace qdev {

namespace {

// Reads a JSON fixture into a ReportFixture, then runs the report pages against a scripted code
// host fed from it. ReportDesk copies the fixture's login and last report into the shared
// ReportState, hands the script to ScriptedReports and builds the pages' inputs over both.
// Callbacks add lines to a record guarded by lock_, and after_step waits for pending work,
// refreshes the pages and empties that record.
int number_of(const net::Json& j, const char* key) { return int(j[key].number); }
// The string is returned by reference, so a caller that keeps it must copy it while the parsed
// document still exists.
const std::string& text_of(const net::Json& j, const char* key) { return j[key].string_value(); }

}  // namespace

std::optional<ReportFixture> read_report_fixture(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A failed open leaves in's fail bit set, which is tested here. An empty file sets the bit on
    // ss instead, so it passes this test and goes on to the parse.
    if (!in) {
        error = "can't read " + path;
        return std::nullopt;
    }
    const std::optional<net::Json> json = net::parse_json(ss.str());
    if (!json || json->kind != net::Json::Kind::object) {
        error = path + " is not a JSON object";
        return std::nullopt;
    }
    using Step = ui::ReportScript::LoginStep;
    static const std::pair<const char*, Step::Kind> kinds[] = {{"asking", Step::asking},   {"code", Step::code},
                                                               {"refused", Step::refused}, {"ran out", Step::ran_out},
                                                               {"failed", Step::failed},   {"granted", Step::granted}};
    ReportFixture f;
    for (const net::Json& s : (*json)["login"].items) {
        Step step;
        bool known = false;
        for (const auto& [name, kind] : kinds)
            if (text_of(s, "step") == name) {
                step.kind = kind;
                known = true;
            }
        // One unrecognised name rejects the whole fixture rather than skipping the step. The match
        // is exact, so "ran out" needs its space and "ran_out" is refused.
        if (!known) {
            error = path + ": no login step named \"" + text_of(s, "step") + "\"";
            return std::nullopt;
        }
        step.delay_ms = number_of(s, "delay_ms");
        // One field carries a different member for each kind: a "code" step takes "code", a
        // "failed" step takes "reason", and the other kinds take "user".
        step.text = step.kind == Step::code ? text_of(s, "code")
                    : step.kind == Step::failed ? text_of(s, "reason")
                                                : text_of(s, "user");
        step.address = text_of(s, "address");
        step.token = text_of(s, "token");
        f.script.login.push_back(std::move(step));
    }
    const net::Json& kept = (*json)["logged_in"];
    f.user = text_of(kept, "user");
    f.token = text_of(kept, "token");
    f.what_happened = text_of(*json, "what_happened");
    if (const net::Json& s = (*json)["sent"]; s.kind == net::Json::Kind::object) {
        // Filled by position: number, error, address, note. Three of these are strings, so a
        // swapped pair would still compile.
        f.script.sent = {number_of(s, "number"), text_of(s, "error"), text_of(s, "address"), text_of(s, "note")};
        f.script.send_delay_ms = number_of(s, "delay_ms");
    }
    const net::Json& last = (*json)["last_report"];
    f.last_number = number_of(last, "number");
    f.last_address = text_of(last, "address");
    if (const net::Json& i = (*json)["issue"]; i.kind == net::Json::Kind::object) {
        f.script.issue.ok = i["ok"].number != 0;
        f.script.issue.title = text_of(i, "title");
        f.script.issue.state = text_of(i, "state");
        f.script.issue.error = text_of(i, "error");
        for (const net::Json& a : i["answers"].items)
            f.script.issue.answers.emplace_back(text_of(a, "author"), text_of(a, "text"));
        f.script.issue.log_comments = number_of(i, "log_comments");
        f.script.read_delay_ms = number_of(i, "delay_ms");
    }
    f.script.zip = text_of(*json, "zip");
    f.script.forget_error = text_of(*json, "forget_error");
    return f;
}

// The state is filled before the inputs that share it are built. The callbacks capture this, so
// the desk must outlive whatever may still call them.
ReportDesk::ReportDesk(ReportFixture f, ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                       ui::NoticeBoard& notices, const std::string& data_folder, bool recorded) {
    state_->login = f.user;
    state_->token = f.token;
    state_->what_happened = f.what_happened;
    state_->issue_number = f.last_number;
    state_->last_report_address = f.last_address;
    // last_report stays untouched without an address, even if a number was given. With an address,
    // number 42 gives "Issue #42".
    if (!f.last_address.empty()) state_->last_report = "Issue #" + std::to_string(f.last_number);
    // Drops the line's last character, so "sent\n" is recorded as "sent". For an empty line the
    // length wraps to npos and substr still gives an empty string.
    auto say = [this](const std::string& line) { note(line.substr(0, line.size() - 1)); };
    fake_ = std::make_shared<ui::ScriptedReports>(std::move(f.script), say);
    ui::ReportAction action{state_, fake_, [] { return std::string("qdev menu-pages"); }, notices, menu};
    action.print = say;
    // These must be set before action is moved into the inputs below.
    if (recorded) {
        action.set_clipboard = [this](const std::string& text) { note("clipboard: " + text); };
        action.open_folder = [this](const std::string& folder) { note("open folder " + folder); };
    }
    // The folder and file name are joined as they are, so data_folder must end in a separator:
    // "data/" gives "data/github-login.txt".
    inputs_.emplace(ui::ReportPagesInputs{menu, settings, settings_changed, state_, fake_, std::move(action),
                                          data_folder.empty() ? std::string() : data_folder + "github-login.txt"});
    if (recorded) {
        inputs_->set_clipboard = [this](const std::string& text) { note("clipboard: " + text); };
        // Nothing is opened here. The address check's verdict is recorded and returned, and a
        // refused address is left out of the note.
        inputs_->open_address = [this](const std::string& address) {
            const bool safe = platform::is_safe_web_address(address);
            note(safe ? "open " + address : std::string("not opened (not an https address)"));
            return safe;
        };
    }
}

void ReportDesk::note(const std::string& line) {
    // Print callbacks may come from a desk thread while after_step is emptying the list.
    std::lock_guard<std::mutex> g(lock_);
    lines_.push_back(line);
}

std::vector<std::string> ReportDesk::after_step(bool wait) {
    // A generous bound: the fixture's delays are the only waits.
    for (int i = 0; wait && i < 12000 && (state_->sending || state_->logging_in || state_->asking); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Refreshed after the wait, so the pages show finished work, and before lock_ is taken: a
    // callback run by the refresh would call note, which locks the same non-recursive mutex.
    ui::refresh_report_pages(*inputs_);
    std::vector<std::string> out;
    // Code host calls come first and noted lines after them, so the result doesn't show how the
    // two interleaved in time.
    for (std::string& call : fake_->take_calls()) out.push_back("code host: " + call);
    std::lock_guard<std::mutex> g(lock_);
    for (std::string& line : lines_) out.push_back(std::move(line));
    lines_.clear();
    return out;
}

}  // namespace qdev
