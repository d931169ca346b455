// A new version's trial: the old program starts it and waits for its window, every start that
// doesn't reach a first picture counts, and the third start after two such goes back. The started
// program learns what happened from the hand-over options.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update/program_folders.hpp"

namespace net::install {

enum class StartProgress { WindowOpen = 0, FirstPicture = 1 };

inline constexpr double kTestStartSeconds = 60;

// Starts program with args and waits until the state says its window opened (empty), it ended
// ("it stopped as it started") or the limit passed ("it didn't open its window"; it is killed).
std::string test_start(const ProgramFolders& folders, const std::filesystem::path& program,
                       const std::vector<std::string>& args, double limit_seconds);
void clean_update_folder(const ProgramFolders& folders);
void record_start_progress(const ProgramFolders& folders, StartProgress progress);
// True when it went back and started the version before: this run then ends at once.
bool check_start_health(const ProgramFolders& folders, const std::vector<std::string>& args);
std::string install_and_restart(const ProgramFolders& folders, const std::filesystem::path& staged,
                                const std::string& running_version, const std::string& new_version,
                                const std::vector<std::string>& args);

// At start, before clean_update_folder: an install or a going back that a kill cut short is
// undone or finished; when that moved the program's file, the program at its path is started
// (with "--update-failed V --update-why ..." or "--went-back-from V") and true says this run ends.
bool recover_update(const ProgramFolders& folders, const std::vector<std::string>& args);

}  // namespace net::install
