// The report desk's view of the code host (`ui::ReportService`): issues read back, the device-flow
// login into the report record and the login store, and the login forgotten.
#pragma once

#include <memory>
#include <string>

#include "ui/pages/report_actions.hpp"
#include "ui/pages/report_pages.hpp"

class PlayReportService : public ui::ReportService {
public:
    // login_file: the data folder's "github-login.txt".
    explicit PlayReportService(std::string login_file) : login_file_(std::move(login_file)) {}
    ui::IssueAnswers read_issue(int32_t number, const std::string& token) override;
    void login_thread(const std::shared_ptr<ui::ReportState>& state) override;
    std::string forget_login() override;

private:
    std::string login_file_;
};

// The stored login into the record, on a thread of its own (the Secret Service may take a while);
// changed is set once it is there.
void load_login(const std::shared_ptr<ui::ReportState>& state, const std::string& login_file);
