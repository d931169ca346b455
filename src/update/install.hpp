// Installing a staged release over the program's own files so that a kill at any moment leaves
// one whole version: the plan is journalled first ("install.txt": both names and the new and old
// entries' device and inode), every entry then moves in one rename (an exchange over an older
// entry, which then goes to "previous"), and the state file is written last. A journal found at
// the next start without "state.txt" is undone by inode, whatever step the kill came at.
#pragma once

#include <filesystem>
#include <string>

#include "update/program_folders.hpp"

namespace net::install {

// Empty when the release is in place and its state written; otherwise the sentence, with every
// entry back where it was.
std::string install_update(const ProgramFolders& folders, const std::filesystem::path& staged, const std::string& from,
                           const std::string& to);

// What the start found of an install or a going back that a kill cut short.
struct Recovered {
    bool found = false;          // a journal was there
    bool program_moved = false;  // the file at the program's path changed
    std::string from, to;
};
// An "install.txt" without "state.txt" is undone (with it, the install was complete and only the
// journal goes); prints "quarrend: the update to TO was cut short: version FROM is back".
Recovered recover_install(const ProgramFolders& folders);

}  // namespace net::install
