// The code host's REST client: one request routine for the reports and the login (issues,
// comments, the device flow, the login lookup, report uploads), which returns the answer as it
// came or why none came, and the one sentence for an answer the caller can't use.
#pragma once

#include <cstdint>
#include <string>

namespace net::github {

struct Answer {
    std::int32_t status = 0;  // 0: no answer
    std::string body;
    std::string error;  // empty when an answer came
};

inline constexpr std::size_t kMaxAnswer = 16u << 20;

// method "GET" or "POST"; body sent when not empty; content_type and token as headers when not
// empty; upload: held to 256 KiB/s with a time limit that grows with the body, ended at closing.
// Only https addresses are asked; an answer over 16 MiB fails ("GitHub's answer is too big").
Answer request(const std::string& method, const std::string& url, const std::string& body,
               const std::string& content_type, const std::string& token, bool upload);

std::string describe_failure(const Answer& answer);

// The settings, environment first: the REST base, the web base, the reports' repository, the
// OAuth client id.
std::string api_base();
std::string web_base();
std::string report_repo();
std::string client_id();

}  // namespace net::github
