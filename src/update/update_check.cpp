// The update check: see update_check.hpp.
#include "update/update_check.hpp"

#include <curl/curl.h>

#include <thread>

#include "net/formats/json.hpp"
#include "update/release_list.hpp"
#include "update/web.hpp"

namespace net {

// started_ is a plain bool, so calls to start must not race each other. The detached thread gets
// its own shared pointer to the state and copies of both strings, and may therefore outlive this
// object.
void UpdateCheck::start(std::string running, std::string feed) {
    if (started_) return;
    started_ = true;
    // Done before the thread exists, so libcurl's global set-up is finished when the thread asks
    // for a handle.
    init_web();
    feed = env_or("QUARREND_UPDATE_URL", feed);
    if (feed.empty() && !built_api_base().empty())
        feed = built_api_base() + "/repos/kestrelhollow/quarrend-recomp/releases?per_page=30";
    std::thread(check_releases, state_, std::move(running), std::move(feed)).detach();
}

std::optional<Release> UpdateCheck::release() const {
    std::lock_guard lock(state_->mutex);
    return state_->release;
}

std::string UpdateCheck::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

void check_releases(const std::shared_ptr<UpdateCheck::State>& state, const std::string& running,
                    const std::string& feed) {
    std::optional<Release> release;
    std::string error;
    if (feed.empty()) {
        error = "this build names no release feed";
    } else if (CURL* curl = curl_easy_init(); !curl) {
        error = "no connection";
    } else {
        // Declared before the handle's clean-up in the same block, so the count drops only after
        // curl_easy_cleanup has returned.
        RequestUnderWay under_way;
        std::string text;
        if (!prepare_request(curl, feed)) {
            error = "the release feed isn't an https address";
        } else {
            // libcurl keeps only a pointer to this list, so it is freed after the transfer.
            curl_slist* headers = curl_slist_append(nullptr, "Accept: application/vnd.github+json");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_release_list);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
            const CURLcode result = curl_easy_perform(curl);
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            // The order matters: a failed transfer may have no status at all, and the body is
            // worth parsing only when the status is 200.
            if (result != CURLE_OK) {
                error = curl_easy_strerror(result);
            } else if (status != 200) {
                error = "GitHub answered " + std::to_string(status);
            } else if (const auto list = parse_json(text); !list || list->kind != Json::Kind::array) {
                error = "GitHub's answer couldn't be read";
            } else {
                release = pick_release(*list, running);
            }
            curl_slist_free_all(headers);
        }
        curl_easy_cleanup(curl);
    }
    {
        std::lock_guard lock(state->mutex);
        state->release = std::move(release);
        state->error = std::move(error);
    }
    // Set last, after the lock is released: whoever sees done() return true finds the release and
    // the error final.
    state->done.store(true);
}

}  // namespace net
