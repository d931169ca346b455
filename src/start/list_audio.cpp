/*
 * Starts SDL's audio part alone, prints a line for each output and one for the default, then shuts
 * SDL down.
 */
#include "start/list_audio.hpp"

#include <SDL.h>

#include <cstdio>

int list_audio() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
    int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        SDL_AudioSpec spec{};
        // An output whose format SDL can't tell is still listed, with 0 channels.
        int channels = SDL_GetAudioDeviceSpec(i, 0, &spec) == 0 ? spec.channels : 0;
        std::printf("%s: %d channels\n", name ? name : "?", channels);
    }
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
        std::printf("(the default output: %d channels)\n", spec.channels);
        SDL_free(name);
    }
    SDL_Quit();
    return 0;
}
