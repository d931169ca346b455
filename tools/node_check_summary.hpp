// The node check's counters and the one line that sums them up at the end of a game (after
// "net: node check: "), also the "node_check" member of the game's numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The check's counters, as the end-of-game summary sums them up.
struct NodeCheckStats {
    std::vector<std::uint64_t> offset_counts = std::vector<std::uint64_t>(2304, 0);  // one per area byte
    std::uint64_t compared = 0, differed = 0, bytes_fixed = 0;
    std::uint64_t taken_as_real = 0, gone_back = 0, sent_again_changed = 0;
    std::uint64_t whole_compared = 0, whole_differed = 0, by_count = 0, sums_left_out = 0;
    std::uint64_t never_paired = 0, none_of_number = 0, other_count = 0, seats_unsent = 0, made_twice = 0;
    std::uint64_t guessed = 0, guessed_wrong = 0, gone_over = 0;
    std::uint64_t waited = 0, never_came = 0;
    double waited_s = 0;
};

// "N packets compared, ...": the line the end of a game prints after "net: node check: ".
std::string node_check_summary(const NodeCheckStats& stats);

}  // namespace tools
