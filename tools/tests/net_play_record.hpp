// A play record with its input table, its log kept and the session's callbacks into it, for the
// tests of what it keeps between the seats.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

namespace net_play_test {

struct Play {
    tools::InputTable table;
    // The backup sender's thread logs too.
    mutable std::mutex log_lock;
    std::vector<std::string> logged;
    tools::NetPlay play{table, 1, [this](const std::string& t) {
        std::lock_guard lock(log_lock);
        logged.push_back(t);
    }};
    net::Session::Callbacks c = play.session_callbacks();

    // The first `seats` seats' inputs for frames 0 .. end - 1.
    void inputs_to(uint64_t end, uint64_t seats = 2) {
        for (uint8_t s = 0; s < seats; ++s)
            for (uint64_t f = 0; f < end; ++f) c.on_input(s, f, {1, 0, 0, 0});
    }
    void wrong_from(uint64_t frame) {
        std::lock_guard lock(table.mutex);
        table.wrong_from = frame;
    }
    int logs(const std::string& part) const {
        std::lock_guard lock(log_lock);
        return int(std::count_if(logged.begin(), logged.end(),
                                 [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::string list_of(uint8_t seat, uint64_t frame) {
        const tools::NetPlay::StateAsk a{seat, frame};
        std::lock_guard lock(play.requests_lock);
        auto in = [&](const std::vector<tools::NetPlay::StateAsk>& l) { return std::count(l.begin(), l.end(), a) != 0; };
        if (in(play.pending_requests)) return "waiting";
        if (in(play.deferred_requests)) return "deferred";
        if (in(play.gone_by_requests)) return "gone by";
        return "none";
    }
};

}  // namespace net_play_test
