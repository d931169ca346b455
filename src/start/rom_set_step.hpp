// Start-up's ROM set step: check the set named on the command line or in the settings, read it,
// verify every file, and say in the user's words what is wrong with it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "m3/rom/rom_set.hpp"

struct RomSetStepInput {
    std::optional<std::string> plain_argument;  // the command line's ROM set path, when given
    std::string rom_path_setting;               // the settings' rom_path
    // The chooser page: given the problem, the path the user chose, or nothing when they left.
    // Empty while there is no chooser: a run without a usable set then ends (with 0, as if the user
    // had left the chooser) with a line saying so.
    std::function<std::optional<std::string>(const std::string& problem)> choose;
    // Called before each set is read (the step note and the "reading" page); may be empty.
    std::function<void()> reading = {};
};

struct RomSetStepResult {
    int exit_code = -1;  // -1: the set is good, start-up goes on; else the run ends with this value
    m3::RomSet rom;
    std::string path;            // the good set's path (UTF-8)
    bool store_setting = false;  // the path should become the rom_path setting (no plain argument given)
};

RomSetStepResult run_rom_set_step(const RomSetStepInput& input);
