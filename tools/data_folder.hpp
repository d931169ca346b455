// The data folder: settings, saves, logs, reports and the translated game live there.
#pragma once

#include <string>

namespace tools {

// The program's own folder when a readable file "portable.txt" is there; else SDL's per-user folder
// for "quarrend-recomp" / "Quarrend" (made when needed). Ends with "/"; empty when neither is
// known (paths then resolve against the working folder). Never fails.
//
// An empty XDG_DATA_HOME counts as unset (the XDG rule; it is removed from the environment, so call
// this before threads start), and so does an empty HOME, so that no folder is ever made at the root
// of the file system.
std::string data_folder();

// The same, with why there is no folder (SDL's reason, or a per-user folder that isn't a folder);
// no_folder is empty when there is one.
struct DataFolder {
    std::string folder;
    std::string no_folder;
};
DataFolder find_data_folder();

// "quarrend: no data folder (<why>): using the current folder <path>/", the line a run without
// one says on standard error.
std::string no_data_folder_line(const std::string& why);

// The same choice made from the two folders given (each ending with "/", or empty).
std::string choose_data_folder(const std::string& program_folder, const std::string& pref_folder);

}  // namespace tools
