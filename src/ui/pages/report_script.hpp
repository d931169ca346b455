// A stand-in for the code host and the report builder, played from a script: the login flow's
// steps with their delays, a send's outcome, the sent issue and its answers. It writes the report
// record as the real threads do and notes each call it gets (never a token). `qdev menu-pages`
// and the pages' tests drive the report pages over it.
#pragma once

#include "ui/pages/report_pages.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace ui {

struct ReportScript {
    struct LoginStep {
        enum Kind { asking, code, refused, ran_out, failed, granted } kind = asking;
        int delay_ms = 0;      // before the step shows
        std::string text;      // code: the code to type; failed: the reason; granted: the user name
        std::string address;   // code: the page to type it on
        std::string token;     // granted
    };
    std::vector<LoginStep> login;
    ReportBuilder::Sent sent{1, "", "https://github.com/quarrend/quarrend/issues/1", ""};
    int send_delay_ms = 0;
    IssueAnswers issue;
    int read_delay_ms = 0;
    std::string zip;           // the saved zip's path; empty: it can't be written
    std::string forget_error;  // why the stored login couldn't be removed; empty: it was
};

// The texts a login step leaves in the record, as the device flow writes them.
void play_login_step(ReportState& state, const ReportScript::LoginStep& step);

class ScriptedReports final : public ReportService, public ReportBuilder {
public:
    explicit ScriptedReports(ReportScript script, std::function<void(const std::string&)> print = {})
        : script_(std::move(script)), print_(std::move(print)) {}

    IssueAnswers read_issue(int32_t number, const std::string& token) override;
    void login_thread(const std::shared_ptr<ReportState>& state) override;
    std::string forget_login() override;
    std::string write_zip(const std::string& what_happened, const std::string& system_text) override;
    Issue build_issue(const std::string& what_happened, const std::string& system_text) override;
    Sent send_issue(const Issue& issue, const std::string& token) override;

    // The calls so far, emptied.
    std::vector<std::string> take_calls();
    // Every call since the start.
    std::vector<std::string> calls() const;

private:
    void note(std::string call);
    const ReportScript script_;
    std::function<void(const std::string&)> print_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_, all_;
};

}  // namespace ui
