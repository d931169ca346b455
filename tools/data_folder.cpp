#include "tools/data_folder.hpp"

#include <SDL.h>

#include <cstdlib>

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

DataFolder find_data_folder() {
    DataFolder found;
    std::string base;
    if (char* p = SDL_GetBasePath()) {
        base = p;
        SDL_free(p);
    }
    if (!base.empty() && readable_file(base + "portable.txt")) {
        found.folder = base;
        return found;
    }
    // SDL would take an empty value as the root folder and make ours there.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && !*xdg) unsetenv("XDG_DATA_HOME");
    xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string pref;
    if (!xdg && (!home || !*home)) {
        found.no_folder = "neither XDG_DATA_HOME nor HOME is set";
    } else if (char* p = SDL_GetPrefPath("quarrend-recomp", "Quarrend")) {
        pref = p;
        SDL_free(p);
        // SDL takes an existing name for a made folder, even when it is a file.
        struct stat st {};
        if (stat(pref.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            found.no_folder = pref.substr(0, pref.size() - 1) + " isn't a folder";
            pref.clear();
        }
    } else {
        found.no_folder = SDL_GetError();
        if (found.no_folder.empty()) found.no_folder = "the system gave no per-user folder";
    }
    found.folder = choose_data_folder(base, pref);
    return found;
}

std::string data_folder() { return find_data_folder().folder; }

std::string no_data_folder_line(const std::string& why) {
    std::string here;
    if (char* cwd = getcwd(nullptr, 0)) {
        here = cwd;
        std::free(cwd);
    }
    if (here.empty() || here.back() != '/') here += '/';
    return "quarrend: no data folder (" + why + "): using the current folder " + here;
}

}  // namespace tools
