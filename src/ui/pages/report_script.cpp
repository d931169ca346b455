// The scripted code host: see report_script.hpp.
#include "ui/pages/report_script.hpp"

#include "ui/pages/shared_rows.hpp"

#include <chrono>
#include <thread>

namespace ui {

namespace {

// Serves the report pages' calls from a fixed script: each call that is noted goes into two lists
// under lock_, the scripted delay is slept on the calling thread, and the prepared value is
// returned. A login is the one call that writes elsewhere: its steps go into the shared
// ReportState, under that record's own lock, until a step ends the flow. The script is const after
// construction, so threads read it without a lock.
void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void play_login_step(ReportState& state, const ReportScript::LoginStep& step) {
    using S = ReportScript::LoginStep;
    // Held over the whole switch, so a reader taking the same lock finds the code, its address and
    // the status from one step together.
    std::lock_guard<std::mutex> g(state.lock);
    switch (step.kind) {
        case S::asking: state.login_status = "Asking GitHub for a code..."; break;
        case S::code:
            state.user_code = step.text;
            state.login_address = step.address;
            state.login_status = "Waiting for you to say yes on GitHub's page...";
            break;
        case S::refused: state.login_status = "You said no on GitHub's page: not logged in."; break;
        case S::ran_out: state.login_status = "The code ran out: open this page again."; break;
        case S::failed: state.login_status = "Can't log in: " + step.text; break;
        // A granted login wipes the code, address and status, so the record doesn't show a login
        // and a code to type at once.
        case S::granted:
            state.login = step.text;
            state.token = step.token;
            state.user_code.clear();
            state.login_address.clear();
            state.login_status.clear();
            break;
    }
}

void ScriptedReports::note(std::string call) {
    std::lock_guard<std::mutex> g(lock_);
    // Copied into the first list and moved into the second: the other order would copy from a
    // string already moved from.
    calls_.push_back(call);
    all_.push_back(std::move(call));
}

std::vector<std::string> ScriptedReports::take_calls() {
    std::lock_guard<std::mutex> g(lock_);
    // Empties calls_ alone; all_ keeps its entries for calls().
    return std::exchange(calls_, {});
}

std::vector<std::string> ScriptedReports::calls() const {
    std::lock_guard<std::mutex> g(lock_);
    return all_;
}

IssueAnswers ScriptedReports::read_issue(int32_t number, const std::string& token) {
    // The token is tested for being empty and no more, so its text stays out of the notes.
    note("read issue #" + std::to_string(number) + (token.empty() ? " logged out" : " with the login's token"));
    // note() has already released lock_, so other threads can note calls during the delay.
    sleep_ms(script_.read_delay_ms);
    return script_.issue;
}

void ScriptedReports::login_thread(const std::shared_ptr<ReportState>& state) {
    note("log in");
    for (const ReportScript::LoginStep& step : script_.login) {
        sleep_ms(step.delay_ms);
        play_login_step(*state, step);
        if (step.kind == ReportScript::LoginStep::granted)
            say(print_, "quarrend: logged in to GitHub as " + step.text + "\n");
        // Set after play_login_step has returned, so the step's texts are in the record before the
        // flag says so.
        state->changed = true;
        // asking and code lead on to the next step; the other four kinds end the login. With
        // asking, refused, granted in the script, granted is not played.
        if (step.kind != ReportScript::LoginStep::asking && step.kind != ReportScript::LoginStep::code) break;
    }
}

std::string ScriptedReports::forget_login() {
    note("forget the login");
    return script_.forget_error;
}

std::string ScriptedReports::write_zip(const std::string& what_happened, const std::string&) {
    note("write the zip (" + std::to_string(what_happened.size()) + " bytes said)");
    return script_.zip;
}

ReportBuilder::Issue ScriptedReports::build_issue(const std::string& what_happened, const std::string& system_text) {
    // The title is the first line: "Crash\nin stage 2" gives "Crash". Without a line break find
    // returns npos and substr takes the whole text.
    return {what_happened.substr(0, what_happened.find('\n')), what_happened + "\n\n" + system_text};
}

ReportBuilder::Sent ScriptedReports::send_issue(const Issue& issue, const std::string& token) {
    note("send \"" + issue.title + "\"" + (token.empty() ? " logged out" : " with the login's token"));
    sleep_ms(script_.send_delay_ms);
    return script_.sent;
}

}  // namespace ui
