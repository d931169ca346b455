// Going back to the version before the last update: each kept entry in "previous" comes back by
// one exchange with the installed one, which then goes to "failed". The moves are journalled in
// "back.txt" first; a start that finds the journal finishes them.
#pragma once

#include <string>
#include <vector>

#include "update/install.hpp"
#include "update/program_folders.hpp"

namespace net::install {

// Whether going back would find everything it needs (the running program's own file among it).
bool can_go_back(const ProgramFolders& folders);
// Empty when the version before is in place.
std::string go_back(const ProgramFolders& folders);
// Goes back and starts the program with args + "--went-back-from" and the version taken out.
std::string go_back_and_restart(const ProgramFolders& folders, const std::vector<std::string>& args);
// Finishes a going back that a kill cut short.
Recovered finish_go_back(const ProgramFolders& folders);

}  // namespace net::install
