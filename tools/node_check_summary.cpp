/*
 * Turns the check's counters into one line of text, built by appending formatted pieces in a fixed
 * order. The fixed part is printed even when its counters are zero; the list of differing offsets
 * at the end appears only when some offset was counted. It works on the stats object it is handed
 * and changes nothing in it.
 */
#include "tools/node_check_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tools {

std::string node_check_summary(const NodeCheckStats& st) {
    // Each piece is cut at 511 characters, which is why the line is put together from several
    // calls.
    auto piece = [](const char* f, auto... v) {
        char text[512];
        std::snprintf(text, sizeof text, f, v...);
        return std::string(text);
    };
    using ull = unsigned long long;
    std::string out = piece(
        "%llu packets compared, %llu differed; %llu bytes of made records taken from real ones; %llu made packets sent as their real ones, %llu times gone back for one, %llu real ones sent again changed",
        ull(st.compared), ull(st.differed), ull(st.bytes_fixed), ull(st.taken_as_real), ull(st.gone_back),
        ull(st.sent_again_changed));
    out += piece(
        "; whole packets: %llu compared, %llu differed; %llu compared by count (numbered apart); %llu bytes of sums no game reads left out; %llu made with no real one of their count (%llu: none of their number came; %llu: it had another count); %llu of seats no machine sent for; %llu made twice",
        ull(st.whole_compared), ull(st.whole_differed), ull(st.by_count), ull(st.sums_left_out), ull(st.never_paired),
        ull(st.none_of_number), ull(st.other_count), ull(st.seats_unsent), ull(st.made_twice));
    out += piece("; out of the team (spoken): %llu packets guessed, %llu guessed wrong; %llu made in runs gone back over, not compared",
                 ull(st.guessed), ull(st.guessed_wrong), ull(st.gone_over));
    out += piece("; %llu waited for at a switch (%.3f s, %llu never came)", ull(st.waited), st.waited_s, ull(st.never_came));
    std::vector<std::pair<std::uint64_t, std::size_t>> often;
    for (std::size_t i = 0; i < st.offset_counts.size(); ++i)
        if (st.offset_counts[i]) often.emplace_back(st.offset_counts[i], i);
    // Highest count first; equal counts put the higher offset first, so 5 at 0x010 and 5 at 0x020
    // print as +020 (5) +010 (5).
    std::sort(often.begin(), often.end(), [](const auto& a, const auto& b) { return a > b; });
    if (!often.empty()) {
        out += "; most often:";
        for (std::size_t i = 0; i < often.size() && i < 12; ++i) out += piece(" +%03zx (%llu)", often[i].second, ull(often[i].first));
    }
    return out;
}

}  // namespace tools
