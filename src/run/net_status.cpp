// The network status block: see net_status.hpp.
#include "run/net_status.hpp"

#include "run/shared.hpp"
#include "tools/input_table.hpp"

#include <cstdio>

// The status text is put together from single reads of the run's shared values; the short form
// takes the latest wait and the clock and hands both to the long one.
std::string network_status(const Shared* shared) {
    return network_status(shared, tools::InputTable::last_wait(), std::chrono::steady_clock::now());
}

std::string network_status(const Shared* shared,
                           const std::pair<std::string, std::chrono::steady_clock::time_point>& last_wait,
                           std::chrono::steady_clock::time_point now) {
    if (!shared) return "(the game not set up yet)\n";
    std::string text = "input delay " + std::to_string(shared->input_delay.load()) +
                       (shared->one_board ? ", one board here" : ", every board here") +
                       ", the shown board at frame " + std::to_string(shared->frame_now.load());
    if (const uint64_t room = shared->room_id.load(); room != 0) {
        // Sixteen digits and the end zero fit in 20 bytes; room 0x2a reads 000000000000002a.
        char id[20];
        std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(room));
        text += ", room " + std::string(id);
    }
    text += "\n";
    const auto& [wait, at] = last_wait;
    // A wait exactly 15 s old still shows; one stamped later than `now` has a negative age and
    // shows too.
    if (!wait.empty() && now - at <= std::chrono::seconds(15)) text += wait + "\n";
    return text;
}
