// A controller's report for the project, made when a player binds a gamepad's buttons away from the
// defaults: what SDL knows of it, how it is reached, whether it needed our generic layout, and the
// bindings chosen, as one line of JSON.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct _SDL_GameController;

namespace tools::report {

// The report, or "" without a gamepad or with the default bindings (Settings::pad_keys' order);
// version is the program's version text.
std::string pad_report_json(_SDL_GameController* pad, const std::array<int32_t, 10>& bindings,
                            const std::string& version);
// "xinput", "hid", "evdev", "other", or "" without a path.
std::string reached_by(const std::string& path);

}  // namespace tools::report
