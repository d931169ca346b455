// The code host's REST client: see code_host.hpp.
#include "update/code_host.hpp"

#include <curl/curl.h>

#include "net/formats/json.hpp"
#include "update/web.hpp"

namespace net::github {

namespace {

// Sends one HTTPS request with libcurl and hands back either the status and body or the reason why
// no answer came. request blocks its caller until the transfer ends. During it, libcurl calls
// append_answer to collect the body through a Received on request's stack, and, for uploads,
// transfer_progress to learn whether to give up. describe_failure turns an unusable Answer into a
// sentence, and the settings at the end take an environment variable before the built-in value.
struct Received {
    std::string* body;
    bool too_big = false;
};

std::size_t append_answer(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Received*>(user);
    const std::size_t n = size * count;
    // Checked before the append, so the body never grows past kMaxAnswer. Returning 0 for a
    // non-empty block makes libcurl end the transfer with a write error, and too_big tells request
    // the real cause.
    if (r.body->size() + n > kMaxAnswer) {
        r.too_big = true;
        return 0;
    }
    r.body->append(data, n);
    return n;
}

// libcurl aborts the transfer when this returns anything but 0.
int transfer_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return transfers_stopping() ? 1 : 0; }

}  // namespace

Answer request(const std::string& method, const std::string& url, const std::string& body,
               const std::string& content_type, const std::string& token, bool upload) {
    init_web();
    Answer answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
        answer.error = "no connection";
        return answer;
    }
    if (!prepare_request(curl, url)) {
        curl_easy_cleanup(curl);
        answer.error = "not an https address";
        return answer;
    }
    RequestUnderWay under_way;
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    if (!content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "X-GitHub-Api-Version: 2022-11-28");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    if (upload) {
        // The body's sending time at the capped rate plus a minute: 25 MiB needs 100 s at 262144
        // bytes a second, so the limit is 160 s. Changing the rate means changing both numbers.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L + long(std::int32_t(body.size()) / 262144));
        curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(262144));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, transfer_progress);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    }
    if (!body.empty()) {
        // libcurl keeps the pointer and doesn't copy, so body has to outlive the transfer. The
        // size is given because the body may hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    Received received{&answer.body};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        answer.error = received.too_big ? "GitHub's answer is too big" : curl_easy_strerror(result);
        // Part of an answer may have arrived before the failure; callers get none of it, and
        // status stays 0.
        answer.body.clear();
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        answer.status = std::int32_t(status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

std::string describe_failure(const Answer& answer) {
    if (!answer.error.empty()) return "no connection to GitHub (" + answer.error + ")";
    // The host's own message is preferred; a body that isn't a JSON object, or has no message
    // text, leaves just the status number.
    if (const auto json = parse_json(answer.body); json && json->kind == Json::Kind::object) {
        const Json& message = (*json)["message"];
        if (message.kind == Json::Kind::string && !message.text.empty()) return "GitHub: " + message.text;
    }
    return "GitHub answered " + std::to_string(answer.status);
}

std::string api_base() { return env_or("QUARREND_GITHUB_API", built_api_base()); }
std::string web_base() { return env_or("QUARREND_GITHUB_WEB", built_web_base()); }
std::string report_repo() { return env_or("QUARREND_REPORT_REPO", "kestrelhollow/quarrend-recomp"); }
std::string client_id() { return env_or("QUARREND_GITHUB_CLIENT_ID", built_client_id()); }

}  // namespace net::github
