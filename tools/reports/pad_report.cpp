/*
 * Describes one controller as JSON, from what SDL reports and the player's bindings.
 * pad_report_json first rules out the cases without a report, then collects the values and joins
 * them in a fixed order, with reached_by sorting the device path into a few words. Text values go
 * through quote_json, so a quote in a controller's name can't break the result.
 */
#include "tools/reports/pad_report.hpp"

#include "tools/pad_layouts.hpp"
#include "tools/reports/outbox.hpp"
#include "tools/settings.hpp"
#include "tools/system_text.hpp"

#include <SDL.h>

#include <cstdio>

namespace tools::report {

std::string reached_by(const std::string& path) {
    if (path.empty()) return "";
    // The tests run in order and heed case: "/dev/input/event5" has neither "XInput" at its start
    // nor "HID" in it, so it reaches the third and gives "evdev".
    if (path.compare(0, 6, "XInput") == 0) return "xinput";
    if (path.find("HID") != std::string::npos) return "hid";
    if (path.compare(0, 10, "/dev/input") == 0) return "evdev";
    return "other";
}

std::string pad_report_json(_SDL_GameController* pad, const std::array<int32_t, 10>& bindings,
                            const std::string& version) {
    if (!pad || bindings == Settings{}.pad_keys[0]) return "";
    SDL_Joystick* stick = SDL_GameControllerGetJoystick(pad);
    // 32 digits and the closing zero; it stays empty when SDL gives no joystick.
    char guid[33] = {};
    if (stick) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(stick), guid, sizeof guid);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", SDL_GameControllerGetVendor(pad), SDL_GameControllerGetProduct(pad));
    const char* path = SDL_GameControllerPath(pad);
    const char* name = SDL_GameControllerName(pad);
    const SDL_GameControllerType type = SDL_GameControllerGetType(pad);
    std::string mapping;
    // SDL allocates this string for the caller, so it is copied and then freed.
    if (char* m = SDL_GameControllerMapping(pad)) {
        mapping = m;
        SDL_free(m);
    }
    const bool generic = generic_layout_guids().count(guid) > 0;
    std::string out = "{\"kind\":\"pad\",\"version\":" + quote_json(version) +
                      ",\"os\":" + quote_json(os_version()) + ",\"name\":" + quote_json(name ? name : "") +
                      ",\"ids\":" + quote_json(ids) + ",\"guid\":" + quote_json(guid) +
                      ",\"reached\":" + quote_json(reached_by(path ? path : "")) +
                      ",\"generic\":" + (generic ? "true" : "false") + ",\"type\":" +
                      quote_json(type == SDL_CONTROLLER_TYPE_UNKNOWN ? "" : controller_type_name(type)) +
                      ",\"mapping\":" + quote_json(mapping) + ",\"actions\":{";
    // Names and bindings are paired by index, so kInputNames must follow the order of the
    // bindings.
    for (size_t i = 0; i < bindings.size(); ++i)
        out += (i ? "," : "") + quote_json(kInputNames[i]) + ":" + std::to_string(bindings[i]);
    return out + "}}";
}

}  // namespace tools::report
