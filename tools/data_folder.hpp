// The data folder: settings, saves, logs, reports and the translated game live there.
#pragma once

#include <string>

namespace tools {

// The program's own folder when a readable file "portable.txt" is there; else SDL's per-user folder
// for "quarrend-recomp" / "Quarrend" (made when needed). Ends with "/"; empty when neither is
// known (paths then resolve against the working folder). Never fails.
std::string data_folder();

// The same choice made from the two folders given (each ending with "/", or empty).
std::string choose_data_folder(const std::string& program_folder, const std::string& pref_folder);

}  // namespace tools
