// The shared request set-up: see web.hpp.
#include "update/web.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/web_address.hpp"

#ifndef QUARREND_GITHUB_API_BASE
// An empty API base leaves UpdateCheck::start without a fallback feed, and the check then ends
// with an error text and sends no request.
#define QUARREND_GITHUB_API_BASE ""
#endif
#ifndef QUARREND_GITHUB_WEB_BASE
#define QUARREND_GITHUB_WEB_BASE ""
#endif
#ifndef QUARREND_GITHUB_CLIENT_ID
#define QUARREND_GITHUB_CLIENT_ID ""
#endif

namespace net {

namespace {

// Only stop_transfers writes this flag, and nothing clears it, so stopping holds for the rest of
// the process.
std::atomic<bool> closing{false};
std::atomic<int> under_way{0};

// The variable is read on first use and kept, so later changes to it have no effect and the
// message is printed at most once. An empty result means the system's certificates stay in use.
const std::string& test_ca() {
    static const std::string file = [] {
        const char* v = std::getenv("QUARREND_TEST_CA");
        if (!v || !*v) return std::string();
        std::printf("quarrend: QUARREND_TEST_CA in place of the system's certificates: %s\n", v);
        std::fflush(stdout);
        return std::string(v);
    }();
    return file;
}

}  // namespace

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

void stop_transfers() { closing.store(true); }
bool transfers_stopping() { return closing.load(); }

void init_web() {
    static std::once_flag once;
    // Threads that arrive together wait here until the first has finished the set-up.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool prepare_request(CURL* curl, const std::string& url) {
    if (!platform::is_safe_web_address(url)) return false;
    // libcurl copies string options, so url needn't outlive this call.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quarrend-recomp");
    // Keeps libcurl from using signals for its timeouts, which isn't reliable when requests run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!test_ca().empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, test_ca().c_str());
    return true;
}

RequestUnderWay::RequestUnderWay() { under_way.fetch_add(1); }
RequestUnderWay::~RequestUnderWay() { under_way.fetch_sub(1); }

bool wait_for_requests(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Polls every 10 ms, so the wait can run slightly past ms. The count is tested first: with no
    // request under way the answer is true even for 0 ms.
    while (under_way.load() > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string built_api_base() { return QUARREND_GITHUB_API_BASE; }
std::string built_web_base() { return QUARREND_GITHUB_WEB_BASE; }
std::string built_client_id() { return QUARREND_GITHUB_CLIENT_ID; }

}  // namespace net
