// What every request of the update code shares: https only (redirects too), the system's CA bundle
// or the test's (QUARREND_TEST_CA, logged once), the program's user agent, libcurl set up once, the
// closing flag that ends uploads at shutdown, and a count of requests under way, which the shell
// waits for at its end (OpenSSL's exit handler frees what their threads still use).
#pragma once

#include <string>

typedef void CURL;

namespace net {

// The variable's value when set and not empty, else fallback.
std::string env_or(const char* name, const std::string& fallback);

void stop_transfers();
bool transfers_stopping();

// libcurl's global set-up, once per process.
void init_web();
// url's address and the shared options on a fresh handle. False (nothing set) when url isn't a
// safe https address.
bool prepare_request(CURL* curl, const std::string& url);

// Held while a request is under way.
class RequestUnderWay {
public:
    RequestUnderWay();
    ~RequestUnderWay();
    RequestUnderWay(const RequestUnderWay&) = delete;
    RequestUnderWay& operator=(const RequestUnderWay&) = delete;
};
// Waits up to ms for every request to end; false when some still run.
bool wait_for_requests(int ms);

// A build setting's text (empty by default).
std::string built_api_base();
std::string built_web_base();
std::string built_client_id();

}  // namespace net
