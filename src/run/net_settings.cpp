// A network game's settings at its start: see net_settings.hpp.
#include "run/net_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

NetSettings network_settings(std::optional<uint64_t> fixed_rollback, std::optional<uint64_t> fixed_delay,
                             bool spectator, double far_ms) {
    NetSettings s;
    if (fixed_rollback)
        s.rollback_asked = *fixed_rollback;
    else
        s.rollback_asked = !spectator && far_ms > 10 ? 12 : 0;
    if (fixed_delay) {
        s.input_delay = std::min<uint64_t>(*fixed_delay, 8);
    } else {
        // The game's frame period as the single-precision value it was always held in.
        constexpr double kFrameMs = static_cast<double>(17.384f);
        s.input_delay = far_ms <= 8 ? 0 : static_cast<uint64_t>(std::ceil((far_ms - 8) / kFrameMs));
        // With a rollback, a guess covers what the delay would have waited for.
        if (s.rollback_asked != 0) s.input_delay = std::min<uint64_t>(s.input_delay / 2, 2);
    }
    return s;
}

std::string network_settings_line(const NetSettings& s, double far_ms) {
    const std::string mode =
        s.rollback_asked ? "rollback over " + std::to_string(s.rollback_asked) + " frames" : "waiting for inputs";
    char line[200];
    std::snprintf(line, sizeof line,
                  "quarrend: network settings: %s, input delay %llu (the furthest player %d ms away one way)\n",
                  mode.c_str(), static_cast<unsigned long long>(s.input_delay), static_cast<int>(far_ms));
    return line;
}
