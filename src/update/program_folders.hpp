// Where the program lives and where the updater keeps its own files (the state, the version before,
// the download), with the few file steps every update operation shares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace net::install {

struct ProgramFolders {
    std::filesystem::path program;         // what a restart starts
    std::filesystem::path running;         // the running program's file; its name is the installed name
    std::filesystem::path program_folder;  // holds running; installs write here
    std::filesystem::path update_folder;   // program_folder / "quarrend-update"
};

// A release's program file, inside the archive and in the staged folder.
inline constexpr const char* kReleaseProgram = "quarrend";

// From /proc/self/exe; none when the system won't say, when the file was deleted under us (the
// link then ends " (deleted)") or when the path fills the buffer (cut).
std::optional<ProgramFolders> find_program_folders();
// The same from what readlink gave (length bytes into a buffer of buffer_size).
std::optional<ProgramFolders> folders_from_link(const char* link, long length, std::size_t buffer_size);
ProgramFolders make_program_folders(const std::filesystem::path& program);

// folder / "quarrend": the program inside an unpacked release.
std::filesystem::path staged_program(const std::filesystem::path& folder);

// Renames source to target in one step, replacing a file there; between file systems it fails
// (nothing is copied). On failure, failure (when given) gets "couldn't move NAME: REASON" with the
// source's last component.
bool move_file(const std::filesystem::path& source, const std::filesystem::path& target, std::string* failure);

// The file's bytes, or empty when it can't be read.
std::string read_whole_file(const std::filesystem::path& path);

// True when name is one path component that a state or journal line may carry: not empty, not "."
// or "..", no "/", no byte below 0x20.
bool is_plain_name(const std::string& name);

}  // namespace net::install
