/*
 * Builds the log's text about the computer and its controllers by asking SDL and the platform
 * layer anew at each call. The one thing kept between calls is the GPU's description, stored by
 * set_gpu_name() and read by gpu_line() under a mutex, so describe_system() includes it only if it
 * was set before. SDL's video and audio should be up first, since otherwise the drivers read
 * "none" and no displays are listed. The controller texts serve both the full list and the event
 * watch, so a controller has the same number in both.
 */
#include "tools/system_text.hpp"

#include "platform/system_info.hpp"

#include <SDL.h>

#include <cstdio>
#include <mutex>

namespace tools::report {

namespace {

// `text` is read and written only with `lock` held; empty means no GPU has been named yet.
struct GpuDescription {
    std::mutex lock;
    std::string text;
};

GpuDescription& gpu_description() {
    // Made on first use and deliberately not deleted, so it stays usable by threads or destructors
    // that run while the process exits.
    static GpuDescription* g = new GpuDescription;
    return *g;
}

}  // namespace

const char* controller_type_name(int sdl_type) {
    switch (static_cast<SDL_GameControllerType>(sdl_type)) {
        case SDL_CONTROLLER_TYPE_XBOX360: return "xbox360";
        case SDL_CONTROLLER_TYPE_XBOXONE: return "xboxone";
        case SDL_CONTROLLER_TYPE_PS3: return "ps3";
        case SDL_CONTROLLER_TYPE_PS4: return "ps4";
        case SDL_CONTROLLER_TYPE_PS5: return "ps5";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "switchpro";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "joyconleft";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "joyconright";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "joyconpair";
        case SDL_CONTROLLER_TYPE_VIRTUAL: return "virtual";
        case SDL_CONTROLLER_TYPE_AMAZON_LUNA: return "luna";
        case SDL_CONTROLLER_TYPE_GOOGLE_STADIA: return "stadia";
        case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return "shield";
        // Also takes SDL's unknown type and any value this list doesn't name, so the result is
        // never null.
        default: return "standard";
    }
}

std::string os_version() { return platform::os_description(); }

std::string cpu_and_memory() {
    std::string name = platform::cpu_name();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name + " (" + std::to_string(SDL_GetCPUCount()) + " threads, " + std::to_string(SDL_GetSystemRAM()) +
           " MB memory)";
}

void set_gpu_name(std::string description) {
    auto& g = gpu_description();
    std::lock_guard<std::mutex> hold(g.lock);
    g.text = std::move(description);
}

std::string gpu_line() {
    auto& g = gpu_description();
    std::lock_guard<std::mutex> hold(g.lock);
    // The line is built while the lock is held and returned as a string of its own, so a later
    // set_gpu_name() can't change it under the caller.
    return g.text.empty() ? std::string() : "system: GPU " + g.text + "\n";
}

std::string describe_system() {
    std::string t = "system: " + os_version() + "\n";
    t += "system: " + cpu_and_memory() + "\n";
    SDL_version v;
    // Gives the version of the SDL library running, which can differ from the headers compiled
    // against.
    SDL_GetVersion(&v);
    const char* video = SDL_GetCurrentVideoDriver();
    const char* audio = SDL_GetCurrentAudioDriver();
    t += "system: SDL " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
         ", video " + (video ? video : "none") + ", audio " + (audio ? audio : "none") + "\n";
    t += gpu_line();
    // Negative when SDL can't tell, for instance without video; the loop then doesn't run.
    int displays = SDL_GetNumVideoDisplays();
    for (int i = 0; i < displays; ++i) {
        const char* name = SDL_GetDisplayName(i);
        t += "system: display " + std::to_string(i + 1) + ": " + (name ? name : "?");
        SDL_DisplayMode mode;
        // If the mode can't be read, the display keeps its line with the name alone.
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0)
            t += ", " + std::to_string(mode.w) + "x" + std::to_string(mode.h) + " at " +
                 std::to_string(mode.refresh_rate) + " Hz";
        t += "\n";
    }
    return t;
}

// Id 0 becomes controller 1. SDL's -1 for an index it doesn't know wraps round to 0, a number no
// real controller gets.
unsigned controller_number(int instance_id) { return static_cast<unsigned>(instance_id) + 1; }

// The index is SDL's place in the current device list and can shift when a controller comes or
// goes, unlike the instance id that the number is made from.
std::string describe_controller(int index) {
    const char* name = SDL_JoystickNameForIndex(index);
    char ids[64];
    std::snprintf(ids, sizeof ids, "%04x:%04x version %04x", SDL_JoystickGetDeviceVendor(index),
                  SDL_JoystickGetDeviceProduct(index), SDL_JoystickGetDeviceProductVersion(index));
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    std::string t = "controller " + std::to_string(controller_number(SDL_JoystickGetDeviceInstanceID(index))) +
                    ": \"" + (name ? name : "?") + "\", " + ids + ", GUID " + guid;
    if (SDL_IsGameController(index))
        t += std::string(", a gamepad to SDL (") + controller_type_name(SDL_GameControllerTypeForIndex(index)) + ")";
    else
        t += ", NOT a gamepad to SDL (no mapping: the game can't use it)";
    const char* path = SDL_JoystickPathForIndex(index);
    if (path && *path) t += std::string(", path ") + path;
    // SDL allocates this string for the caller, so it must go back through SDL_free; null means
    // there is no mapping and the line is left out.
    if (char* mapping = SDL_GameControllerMappingForDeviceIndex(index)) {
        t += std::string("\n  its mapping: ") + mapping;
        SDL_free(mapping);
    }
    return t;
}

std::string describe_controllers() {
    int n = SDL_NumJoysticks();
    // SDL reports an error as a negative count, which is shown as no controllers.
    if (n < 0) n = 0;
    std::string t = "controllers connected now: " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) t += "  " + describe_controller(i) + "\n";
    return t;
}

// SDL may call a watch on whichever thread adds the event, not just the main one.
int log_controller_events(void*, SDL_Event* event) {
    switch (event->type) {
        case SDL_JOYDEVICEADDED:
            // In the two "added" events `which` is a device index, so the device can be asked
            // about.
            std::printf("%s: connected\n", describe_controller(event->jdevice.which).c_str());
            break;
        case SDL_JOYDEVICEREMOVED:
            // Here `which` is already the instance id. The device has left the list, so only its
            // number can be given, the same one as when it was connected.
            std::printf("controller %u: removed\n", controller_number(event->jdevice.which));
            break;
        case SDL_CONTROLLERDEVICEADDED:
            std::printf("controller %u: SDL offers it as a gamepad\n",
                        controller_number(SDL_JoystickGetDeviceInstanceID(event->cdevice.which)));
            break;
        default: break;
    }
    return 1;
}

}  // namespace tools::report
