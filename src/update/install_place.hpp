// Whether this copy can install updates at all, and whether its folder is a place to install
// into. On Linux only two places are: a portable copy (a "portable.txt" beside the program) and
// the data folder's "program/" folder; the folder and every folder above it must belong to the
// user or root and be writable by nobody else (a sticky folder excepted), since whoever can write
// there could swap the program the next start runs, and the file system must swap two entries in
// one rename.
#pragma once

#include <string>
#include <string_view>

#include "update/program_folders.hpp"

namespace net::install {

// A signing key and a platform name are there.
bool self_update_available(std::string_view key_text);

// Empty when updates may be installed into the program's folder; else why not, a sentence that
// the Update page shows after "Can't install here: ". data_folder ends with "/" (may be empty).
std::string check_install_folder(const ProgramFolders& folders, const std::string& data_folder);

}  // namespace net::install
