// The update check: once a run, a thread fetches the release list, lets the release picker choose
// the newest release this copy may move to, and publishes it or why the check failed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/formats/releases.hpp"

namespace net {

class UpdateCheck {
public:
    struct State {
        std::atomic<bool> done{false};
        std::mutex mutex;
        std::optional<Release> release;
        std::string error;
    };

    // Once per object: the feed is QUARREND_UPDATE_URL, else feed, else the build's REST base's
    // release list (none: "this build names no release feed").
    void start(std::string running, std::string feed);
    bool done() const { return state_->done.load(); }
    std::optional<Release> release() const;
    std::string error() const;

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool started_ = false;
};

// The thread's body; blocks.
void check_releases(const std::shared_ptr<UpdateCheck::State>& state, const std::string& running,
                    const std::string& feed);

inline bool update_check_available() { return true; }

}  // namespace net
