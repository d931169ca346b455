// The report desk's code host: see report_service.hpp.
#include "play/report_service.hpp"

#include <thread>

#include "update/device_login.hpp"
#include "update/issues.hpp"
#include "update/login_store.hpp"

// Carries the code host's answers and logins into the shapes the pages use. Reading an issue
// returns its result to the caller, while both login paths write the shared report state under its
// lock and raise changed only afterwards, so a reader that sees the flag finds the fields already
// written. The login file links the runs: a granted login is saved there and a later load reads it
// back.
ui::IssueAnswers PlayReportService::read_issue(int32_t number, const std::string& token) {
    const net::github::IssueThread thread = net::github::read_issue(number, token);
    ui::IssueAnswers answers;
    answers.ok = thread.ok;
    answers.title = thread.title;
    answers.state = thread.state;
    answers.error = thread.error;
    for (const auto& c : thread.comments) answers.answers.emplace_back(c.login, c.body);
    answers.log_comments = thread.hidden_logs;
    return answers;
}

void PlayReportService::login_thread(const std::shared_ptr<ui::ReportState>& state) {
    net::github::LoginSink sink;
    sink.status = [&](const std::string& text) {
        {
            std::lock_guard lock(state->lock);
            state->login_status = text;
        }
        state->changed.store(true);
    };
    sink.code = [&](const std::string& code, const std::string& address) {
        {
            std::lock_guard lock(state->lock);
            state->user_code = code;
            state->login_address = address;
        }
        state->changed.store(true);
    };
    sink.granted = [&](const std::string& login, const std::string& token) {
        // A login file that can't be written still leaves the login for this run.
        net::github::save_login(login_file_, login, token);
        {
            // Login and token change under one lock, so a reader holding it never sees a new login
            // with an old token.
            std::lock_guard lock(state->lock);
            state->login = login;
            state->token = token;
            state->user_code.clear();
            state->login_address.clear();
            state->login_status.clear();
        }
        state->changed.store(true);
    };
    // Blocks the calling thread for the whole wait, so the login must not run on the main thread.
    sink.sleep = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    net::github::log_in(sink);
}

std::string PlayReportService::forget_login() { return net::github::forget_login(login_file_); }

void load_login(const std::shared_ptr<ui::ReportState>& state, const std::string& login_file) {
    // The detached thread may outlive the caller, so it holds its own copy of the path and a
    // shared_ptr that keeps the record alive.
    std::thread([state, login_file] {
        const net::github::StoredLogin stored = net::github::load_login(login_file);
        if (stored.login.empty()) return;
        {
            std::lock_guard lock(state->lock);
            state->login = stored.login;
            state->token = stored.token;
        }
        state->changed.store(true);
    }).detach();
}
