// The program's folders and the shared file steps: see program_folders.hpp.
#include "update/program_folders.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace net::install {

// Works out the program's folders from the running executable's link and holds the small file
// helpers that other update code calls. The link is read here, judged in folders_from_link from
// its bytes and sizes alone, and turned into paths by make_program_folders, so the last two can be
// used without a running program.
std::optional<ProgramFolders> find_program_folders() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return folders_from_link(buffer, long(n), sizeof buffer);
}

std::optional<ProgramFolders> folders_from_link(const char* link, long length, std::size_t buffer_size) {
    // readlink gives -1 on failure, cuts a long path silently and adds no terminator. A length
    // equal to the buffer's can't be told from a cut one: with 4097 bytes, 4096 passes and 4097 is
    // refused.
    if (length <= 0 || std::size_t(length) >= buffer_size) return std::nullopt;
    const std::string path(link, std::size_t(length));
    static constexpr std::string_view deleted = " (deleted)";
    if (path.size() >= deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        return std::nullopt;
    return make_program_folders(path);
}

ProgramFolders make_program_folders(const std::filesystem::path& program) {
    ProgramFolders f;
    f.program = program;
    f.running = program;
    f.program_folder = program.parent_path();
    f.update_folder = f.program_folder / "quarrend-update";
    return f;
}

std::filesystem::path staged_program(const std::filesystem::path& folder) { return folder / kReleaseProgram; }

bool move_file(const std::filesystem::path& source, const std::filesystem::path& target, std::string* failure) {
    if (std::rename(source.c_str(), target.c_str()) == 0) return true;
    // Saved first, because building the message may change errno.
    const int error = errno;
    if (failure) *failure = "couldn't move " + source.filename().string() + ": " + std::strerror(error);
    return false;
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, count as
    // below 0x20 and get names such as "é" refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == '/') return false;
    return true;
}

}  // namespace net::install
