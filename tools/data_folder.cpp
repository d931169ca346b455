#include "tools/data_folder.hpp"

#include <SDL.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

static bool readable_file(const std::string& path) {
    // A folder of that name does not count, though open() would take it.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string choose_data_folder(const std::string& program_folder, const std::string& pref_folder) {
    if (!program_folder.empty() && readable_file(program_folder + "portable.txt")) return program_folder;
    return pref_folder;
}

std::string data_folder() {
    std::string base;
    if (char* p = SDL_GetBasePath()) {
        base = p;
        SDL_free(p);
    }
    if (!base.empty() && readable_file(base + "portable.txt")) return base;
    std::string pref;
    if (char* p = SDL_GetPrefPath("quarrend-recomp", "Quarrend")) {
        pref = p;
        SDL_free(p);
    }
    return choose_data_folder(base, pref);
}

}  // namespace tools
