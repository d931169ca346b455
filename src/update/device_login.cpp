// The device-flow login: see device_login.hpp.
#include "update/device_login.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "net/formats/json.hpp"
#include "update/code_host.hpp"

namespace net::github {

namespace {

// Logs a user in by the OAuth device flow: it gets a code, shows it, and polls until the host
// grants or refuses a token. log_in drives the steps on the caller's thread and reports through
// the sink, which also does the waiting. ask_device_code and poll_token read their answers through
// object_of, which gives nothing for a failed request or a body that isn't a JSON object. A
// granted token is then used once by fetch_login, because the sink gets the token only together
// with the login name.
std::optional<Json> object_of(const Answer& a) {
    if (!a.error.empty()) return std::nullopt;
    auto json = parse_json(a.body);
    if (!json || json->kind != Json::Kind::object) return std::nullopt;
    return json;
}

std::int32_t whole(const Json& value, std::int32_t fallback) {
    if (value.kind != Json::Kind::number) return fallback;
    // Clamped while still a double, since converting an out-of-range double to an integer is
    // undefined: 3000000000 becomes 2147483647.
    return std::int32_t(std::clamp(value.number, -2147483648.0, 2147483647.0));
}

}  // namespace

bool login_available() { return !web_base().empty() && !api_base().empty() && !client_id().empty(); }

DeviceCode ask_device_code() {
    DeviceCode code;
    const Answer a = request("POST", web_base() + "/login/device/code", "client_id=" + client_id(),
                             "application/x-www-form-urlencoded", "", false);
    const auto json = object_of(a);
    // A 200 alone isn't enough: an answer without a device code leaves nothing to poll with, so it
    // counts as a failure.
    if (a.status == 200 && json && !(*json)["device_code"].string_value().empty()) {
        code.device_code = (*json)["device_code"].string_value();
        code.user_code = (*json)["user_code"].string_value();
        code.verification_uri = (*json)["verification_uri"].string_value();
        code.interval = whole((*json)["interval"], 5);
        code.expires_in = whole((*json)["expires_in"], 900);
    } else {
        code.error = describe_failure(a);
    }
    return code;
}

TokenPoll poll_token(const std::string& device_code) {
    TokenPoll poll;
    const Answer a = request("POST", web_base() + "/login/oauth/access_token",
                             "client_id=" + client_id() + "&device_code=" + device_code +
                                 "&grant_type=urn:ietf:params:oauth:grant-type:device_code",
                             "application/x-www-form-urlencoded", "", false);
    const auto json = object_of(a);
    // The HTTP status isn't looked at here, as the body tells the outcome: a flow still waiting is
    // reported in the error field.
    if (!json) {
        poll.error = describe_failure(a);
        return poll;
    }
    if (const std::string& token = (*json)["access_token"].string_value(); !token.empty()) {
        poll.state = TokenState::Granted;
        poll.token = token;
        return poll;
    }
    const std::string& error = (*json)["error"].string_value();
    if (error == "authorization_pending") poll.state = TokenState::Pending;
    else if (error == "slow_down") poll.state = TokenState::SlowDown;
    else if (error == "access_denied") poll.state = TokenState::Denied;
    else if (error == "expired_token") poll.state = TokenState::Expired;
    else {
        const std::string& description = (*json)["error_description"].string_value();
        // state keeps its default, Failed, for an error word not listed above.
        poll.error = "GitHub: " + (description.empty() ? error : description);
    }
    return poll;
}

std::string fetch_login(const std::string& token, std::string* failure) {
    const Answer a = request("GET", api_base() + "/user", "", "", token, false);
    if (a.error.empty() && a.status == 200) {
        // An empty name counts as failure for the caller, so log_in tests the name and not the
        // status.
        if (const auto json = parse_json(a.body)) return (*json)["login"].string_value();
    }
    if (failure) *failure = describe_failure(a);
    return {};
}

void log_in(const LoginSink& sink) {
    sink.status("Asking GitHub for a code...");
    const DeviceCode code = ask_device_code();
    if (!code.error.empty()) return sink.status("Can't log in: " + code.error);
    sink.code(code.user_code, code.verification_uri);
    sink.status("Waiting for you to say yes on GitHub's page...");
    // Held to sane bounds: a host's answer must neither spin us nor keep a thread for days.
    int interval = std::clamp(code.interval, 5, 60);
    const auto lifetime = std::chrono::seconds(std::clamp(code.expires_in, 0, 1800));
    // Adds up the waits asked for and reads no clock, so a sink whose sleep returns at once still
    // goes through the whole flow. With a lifetime of 900 s and an interval of 5 s there are at
    // most 180 polls.
    std::chrono::seconds waited{0};
    while (waited < lifetime) {
        sink.sleep(interval);
        waited += std::chrono::seconds(interval);
        const TokenPoll poll = poll_token(code.device_code);
        switch (poll.state) {
        case TokenState::Pending:
            continue;
        case TokenState::SlowDown:
            // The longer interval holds for the rest of the flow, as RFC 8628 asks: two such
            // answers take 5 s to 10 and then 15, up to 60.
            interval = std::min(interval + 5, 60);
            continue;
        case TokenState::Granted: {
            std::string failure;
            const std::string login = fetch_login(poll.token, &failure);
            // Without a name the token is dropped and granted isn't called.
            if (login.empty()) return sink.status("Can't log in: " + failure);
            sink.granted(login, poll.token);
            std::printf("quarrend: logged in to GitHub as %s\n", login.c_str());
            std::fflush(stdout);
            return;
        }
        case TokenState::Denied:
            return sink.status("You said no on GitHub's page: not logged in.");
        case TokenState::Expired:
            return sink.status("The code ran out: open this page again.");
        case TokenState::Failed:
            return sink.status("Can't log in: " + poll.error);
        }
    }
}

}  // namespace net::github
