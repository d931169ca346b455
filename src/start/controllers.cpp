#include "start/controllers.hpp"

#include "helpers.hpp"
#include "platform/files.hpp"
#include "tools/pad_layouts.hpp"
#include "tools/system_text.hpp"

#include <SDL.h>

#include <cstdio>

namespace {

// The community's whole list is under 1 MB.
constexpr std::uint64_t kLayoutFileBytes = 16u << 20;

}  // namespace

void start_controllers(const std::string& data_folder) {
    SDL_AddEventWatch(tools::report::log_controller_events, nullptr);
    // SDL2 carries its own layout database; the program adds none of its own beside it.
    std::string db = data_folder + "gamecontrollerdb.txt";
    std::string text;
    platform::FileRead read = platform::read_regular_file(db, kLayoutFileBytes, text);
    if (read) {
        SDL_RWops* rw = SDL_RWFromConstMem(text.data(), static_cast<int>(text.size()));
        int n = rw ? SDL_GameControllerAddMappingsFromRW(rw, 1) : -1;
        std::printf("controllers: %d layouts from %s\n", n, db.c_str());
    } else if (!read.missing) {
        std::printf("controllers: %s: no layouts read from it\n", read.error.c_str());
    }
    tools::add_generic_layouts();
}

void print_banner() {
    std::printf("quarrend: version %s\n%s%s", program_version, tools::report::describe_system().c_str(),
                tools::report::describe_controllers().c_str());
}
