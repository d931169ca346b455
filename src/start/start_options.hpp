// The command line and the environment that start-up reads. Pass 1 only looks for "--version" and
// the four options by which an updater hands over; pass 2 reads every option. There is no help
// text and no error for an unknown option: an argument that is not an option is the ROM set's path.
#pragma once

#include "command_line.hpp"

#include <string>
#include <vector>

namespace tools {
struct Settings;
}

// Pass 1: the hand-over options and "remaining". True when "--version" was asked for (anywhere,
// but not as a hand-over option's value).
bool read_handover_options(const std::vector<std::string>& args, StartOptions& options);

// Pass 2: every option. "--no-idle-skip" and "--no-net-idle-skip" act at once on the switches.
void read_options(const std::vector<std::string>& args, StartOptions& options);

// The picture grid and the scale from the board count, and frames_mode.
void finish_options(StartOptions& options);

// The command line's overrides of the settings (render scale, quads, smooth motion, the 3D
// renderer, the two volumes).
void apply_option_overrides(const StartOptions& options, tools::Settings& settings);

using EnvGetter = const char* (*)(const char* name);
StartEnv read_start_env(EnvGetter get);
StartEnv read_start_env();
