// usage: game_window_harness ROMSET [quarrend's options]
#include "play/tests/harness/game_window.hpp"

#include <dlfcn.h>

int main(int argc, char** argv) {
    // SDL loads its X11 extensions and its OpenGL renderer's libraries itself and unloads them at
    // SDL_Quit, after which the leak checker takes the few records they still point to for leaks
    // and can't name them. Held loaded, those records stay reachable.
    for (const char* name : {"libXcursor.so.1", "libXi.so.6", "libXfixes.so.3", "libXrandr.so.2", "libXss.so.1",
                             "libxkbcommon.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                             "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(name, RTLD_NOW | RTLD_NODELETE);
    return run_game_in_window(std::vector<std::string>(argv + 1, argv + argc));
}
