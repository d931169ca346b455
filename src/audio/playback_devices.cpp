#include "audio/playback_devices.hpp"

#include "audio/alsa_messages.hpp"

#include <SDL.h>

namespace audio {

std::vector<std::string> sdl_playback_device_names() {
    route_alsa_messages();
    std::vector<std::string> names;
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        names.emplace_back(name ? name : "");
    }
    return names;
}

namespace {

// SDL's answer for the device at `at` (kDefaultDevice: the default output). Out of line, and
// reading the answer after the call, so that a stack through SDL (built without frame pointers)
// still shows sdl_device_channels, which the thread checker's suppressions name.
[[gnu::noinline]] int channels_sdl_gives(int at) {
    SDL_AudioSpec spec{};
    const int got =
        at == kDefaultDevice ? SDL_GetDefaultAudioInfo(nullptr, &spec, 0) : SDL_GetAudioDeviceSpec(at, 0, &spec);
    return got == 0 ? int(spec.channels) : 0;
}

}  // namespace

[[gnu::noinline]] int sdl_device_channels(const std::string& name) {
    int at = kDefaultDevice;
    if (!name.empty())
        for (int i = SDL_GetNumAudioDevices(0); i-- > 0;) {
            const char* n = SDL_GetAudioDeviceName(i, 0);
            if (n && name == n) {
                at = i;
                break;
            }
        }
    return channels_sdl_gives(at);
}

int find_playback_device(const std::string& name, const std::vector<std::string>& devices) {
    if (name.empty()) return kDefaultDevice;
    for (std::size_t i = devices.size(); i-- > 0;)
        if (devices[i] == name) return int(i);
    return kDefaultDevice;
}

std::string device_to_open(const std::string& name, const std::vector<std::string>& devices) {
    const int i = find_playback_device(name, devices);
    return i == kDefaultDevice ? std::string() : devices[std::size_t(i)];
}

}  // namespace audio
