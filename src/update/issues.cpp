// Issues, comments and report uploads: see issues.hpp.
#include "update/issues.hpp"

#include "net/formats/json.hpp"
#include "net/lobby/lobby_address.hpp"
#include "platform/web_address.hpp"
#include "update/code_host.hpp"
#include "update/web.hpp"

namespace net {

namespace github {

namespace {

// Talks to two services: GitHub, where an issue is opened and read back, and the lobby's report
// side, which takes uploads. Both go through the same request function, and each caller turns the
// answer into a result struct whose ok stays false until the answer has been checked. The issue
// number from the first answer is what ties the later comment requests, and a later reading, to
// the issue.
std::string issues_address() { return api_base() + "/repos/" + report_repo() + "/issues"; }

// A log is told by shape alone: bold text at the very start and a "```text" fence somewhere after.
// A person's comment that merely starts in bold has no such fence and stays visible.
bool is_log(const std::string& body) {
    return body.size() > 1 && body.compare(0, 2, "**") == 0 && body.find("```text\n") != std::string::npos;
}

}  // namespace

SendResult open_issue(const Issue& issue, const std::string& token) {
    SendResult result;
    Json object = Json::empty_object();
    object.set("title", Json::of_text(issue.title));
    object.set("body", Json::of_text(issue.body));
    const Answer a = request("POST", issues_address(), object.write(), "application/json", token, false);
    const auto json = a.error.empty() ? parse_json(a.body) : std::nullopt;
    // 201 is HTTP's "Created". The number is checked before use because it becomes part of the
    // next address: 42 gives ".../issues/42/comments".
    if (a.status == 201 && json && (*json)["number"].kind == Json::Kind::number && (*json)["number"].number >= 1) {
        result.ok = true;
        result.number = std::int32_t((*json)["number"].number);
        result.url = (*json)["html_url"].string_value();
        for (const auto& log : issue.logs) {
            Json comment = Json::empty_object();
            comment.set("body", Json::of_text(log));
            const Answer c = request("POST", issues_address() + "/" + std::to_string(result.number) + "/comments",
                                     comment.write(), "application/json", token, false);
            // The issue exists by now, so ok stays true and the remaining logs are still tried.
            // error can therefore be filled in a result that is ok, and with several failures it
            // holds the last one.
            if (c.status != 201)
                result.error = "the issue was opened, but a log couldn't be added: " + describe_failure(c);
        }
        return result;
    }
    result.error = a.status == 401 ? "your GitHub login has run out: log in again" : describe_failure(a);
    return result;
}

IssueThread read_issue(std::int32_t number, const std::string& token) {
    IssueThread thread;
    const std::string address = issues_address() + "/" + std::to_string(number);
    const Answer a = request("GET", address, "", "", token, false);
    const auto issue = a.error.empty() && a.status == 200 ? parse_json(a.body) : std::nullopt;
    if (!issue || issue->kind != Json::Kind::object) {
        thread.error = describe_failure(a);
        return thread;
    }
    thread.title = (*issue)["title"].string_value();
    thread.state = (*issue)["state"].string_value();
    const Answer c = request("GET", address + "/comments?per_page=100", "", "", token, false);
    const auto comments = c.error.empty() && c.status == 200 ? parse_json(c.body) : std::nullopt;
    if (!comments || comments->kind != Json::Kind::array) {
        // Title and state are already filled here, so a caller has to go by ok and not by whether
        // there is a title.
        thread.error = describe_failure(c);
        return thread;
    }
    for (const Json& comment : comments->items) {
        const std::string& body = comment["body"].string_value();
        if (is_log(body)) {
            ++thread.hidden_logs;
            continue;
        }
        thread.comments.push_back({comment["user"]["login"].string_value(), body});
    }
    thread.ok = true;
    return thread;
}

}  // namespace github

std::string upload_base() {
    std::string base = env_or("QUARREND_UPLOAD_URL", "");
    if (!base.empty()) return base;
    base = lobby_url();
    if (base.rfind("wss://", 0) == 0) base = "https://" + base.substr(6);
    else if (base.rfind("ws://", 0) == 0) base = "http://" + base.substr(5);
    const std::size_t cut = base.rfind("/lobby");
    if (cut != std::string::npos) base.resize(cut);
    return base;
}

bool reports_can_be_sent(const std::string& report_key) { return !upload_base().empty() && !report_key.empty(); }

SendResult upload(const std::string& collection, const std::string& body, const std::string& content_type,
                  const std::string& version) {
    SendResult result;
    if (transfers_stopping()) {
        result.error = "stopped: the game is closing";
        return result;
    }
    const std::string address = upload_base() + "/" + collection + "?version=" + version;
    if (!platform::is_safe_web_address(address)) {
        result.error = "the report address isn't https";
        return result;
    }
    // The token is empty: the GitHub login must not go to the lobby.
    const github::Answer a = github::request("POST", address, body, content_type, "", true);
    if (!a.error.empty()) {
        result.error = "no connection to the lobby (" + a.error + ")";
    } else if (a.status == 200) {
        result.ok = true;
    } else {
        result.error = "the lobby answered " + std::to_string(a.status);
        // Cut to 200 bytes, so that a long error page doesn't fill the message.
        if (!a.body.empty()) result.error += ": " + a.body.substr(0, 200);
    }
    return result;
}

}  // namespace net
