// Problem reports out of the program: an issue opened under the user's login with its logs as
// comments, the issue read back with its answers, and uploads to the lobby service's report side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace net {

struct SendResult {
    bool ok = false;
    std::int32_t number = 0;
    std::string url;
    std::string error;
};

namespace github {

struct Issue {
    std::string title, body;
    std::vector<std::string> logs;
};
struct Comment {
    std::string login, body;
};
struct IssueThread {
    bool ok = false;
    std::string title, state, error;
    std::vector<Comment> comments;
    std::int32_t hidden_logs = 0;
};

SendResult open_issue(const Issue& issue, const std::string& token);
IssueThread read_issue(std::int32_t number, const std::string& token);

}  // namespace github

// The upload base (QUARREND_UPLOAD_URL, else from the lobby's address) and the report key are set.
bool reports_can_be_sent(const std::string& report_key);
// The report base + "/" + collection + "?version=" + version; only to an https address.
SendResult upload(const std::string& collection, const std::string& body, const std::string& content_type,
                  const std::string& version);
std::string upload_base();

}  // namespace net
