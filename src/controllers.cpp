/*
 * Sets up game-controller logging and button layouts at start-up, and prints a banner describing
 * the program, the system and its controllers.
 */
#include "controllers.hpp"

#include "helpers.hpp"
#include "tools/pad_layouts.hpp"
#include "tools/system_text.hpp"

#include <SDL.h>

#include <cstdio>
#include <sys/stat.h>

void start_controllers(const std::string& data_folder) {
    SDL_AddEventWatch(tools::report::log_controller_events, nullptr);
    // SDL2 carries its own layout database; the program adds none of its own beside it.
    std::string db = data_folder + "gamecontrollerdb.txt";
    struct stat st {};
    // The file is optional. The folder name is joined as it stands, so it must end with a
    // separator; n is -1 when SDL can't read the file.
    if (stat(db.c_str(), &st) == 0) {
        int n = SDL_GameControllerAddMappingsFromFile(db.c_str());
        std::printf("controllers: %d layouts from %s\n", n, db.c_str());
    }
    tools::add_generic_layouts();
}

void print_banner() {
    std::printf("quarrend: version %s\n%s%s", program_version, tools::report::describe_system().c_str(),
                tools::report::describe_controllers().c_str());
}
