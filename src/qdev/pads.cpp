// qdev pads: the game's list of pads as it changes, each pad's name, type and face labels, and every
// press named as the Controls page names it. Virtual pads can stand in for real ones.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "tools/system_text.hpp"
#include "ui/pads.hpp"
#include "ui/virtual_pads.hpp"

#include <SDL.h>

#include <cstdio>
#include <deque>

namespace {

// "unknown" is SDL's own answer for a pad it can't place; "other" covers the kinds that have no
// case here.
const char* type_name(SDL_GameController* pad) {
    switch (SDL_GameControllerGetType(pad)) {
        case SDL_CONTROLLER_TYPE_XBOX360: return "Xbox 360";
        case SDL_CONTROLLER_TYPE_XBOXONE: return "Xbox One";
        case SDL_CONTROLLER_TYPE_PS3: return "PS3";
        case SDL_CONTROLLER_TYPE_PS4: return "PS4";
        case SDL_CONTROLLER_TYPE_PS5: return "PS5";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "Switch Pro";
        case SDL_CONTROLLER_TYPE_VIRTUAL: return "virtual";
        case SDL_CONTROLLER_TYPE_UNKNOWN: return "unknown";
        default: return "other";
    }
}

void print_list(ui::PadList& list) {
    std::printf("pads: %zu in the game's list\n", list.pads.size());
    for (size_t i = 0; i < list.pads.size(); ++i) {
        SDL_GameController* p = list.pads[i];
        const char* name = SDL_GameControllerName(p);
        // The first number is the place in the list, counted from 1, and is separate from the
        // controller number. Codes 1 to 4 are SDL's buttons 0 to 3, the same shift by one that a
        // printed press uses. SDL may have no name for a pad, hence the fallback.
        std::printf("  %zu: controller %u \"%s\", type %s, faces %s %s %s %s, GUID %s\n", i + 1,
                    tools::report::controller_number(ui::pad_id(p)), name ? name : "Pad", type_name(p),
                    ui::pad_code_name(1, p).c_str(), ui::pad_code_name(2, p).c_str(), ui::pad_code_name(3, p).c_str(),
                    ui::pad_code_name(4, p).c_str(), ui::pad_guid(p).c_str());
    }
    std::fflush(stdout);
}

// Finds a listed pad by its joystick id, or null. The event loop uses it both to pass over pads
// outside the list and to get the pad whose labels name a press.
SDL_GameController* listed(ui::PadList& list, SDL_JoystickID id) {
    for (SDL_GameController* p : list.pads)
        if (ui::pad_id(p) == id) return p;
    return nullptr;
}

struct Options {
    std::vector<std::string> kinds;
    double seconds = 5;
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--virtual", "KIND", "a virtual pad: ps4, switch, xbox or stick", [&o](const std::string& kind) {
         std::string k;
         // The reader made by one_of is called at once, so a refused kind throws before anything
         // is added to the list.
         qdev::one_of(k, {"ps4", "switch", "xbox", "stick"}, "--virtual takes ps4, switch, xbox or stick")(kind);
         o.kinds.push_back(k);
     }).repeated();
    t.value("--seconds", "N", "how long it listens (5 without it)",
            qdev::number(o.seconds, 0, 1e9, "--seconds takes a number of seconds"));
}

int pads(Options& o) {
    const std::vector<std::string>& kinds = o.kinds;
    const double seconds = o.seconds;
    // Comes before SDL_Init because SDL reads joystick hints while its subsystems start.
    ui::set_pad_hints();
    if (SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "pads: SDL didn't start (%s)\n", SDL_GetError());
        return 1;
    }
    SDL_AddEventWatch(tools::report::log_controller_events, nullptr);
    ui::PadList list;
    std::optional<SDL_JoystickID> held;
    // A deque leaves the pads already in it at their addresses while more are added.
    std::deque<ui::VirtualPad> virtuals;
    for (const std::string& k : kinds) {
        virtuals.push_back(ui::attach_virtual_pad(k));
        if (virtuals.back().device_index < 0) std::fprintf(stderr, "pads: no virtual %s pad (%s)\n", k.c_str(), SDL_GetError());
    }
    // Empties SDL's event queue, updates the list and prints what changed. It has to run
    // repeatedly, since neither list changes nor presses show up between calls.
    auto pump = [&] {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            size_t before = list.pads.size();
            // A handled event alone doesn't print the list: its size must have changed, or the
            // event must be a removal. The size is taken first because the call may alter the
            // list.
            bool changed = ui::handle_pad_event(list, e, held) &&
                           (list.pads.size() != before || e.type == SDL_CONTROLLERDEVICEREMOVED);
            if (changed) print_list(list);
            if (e.type == SDL_CONTROLLERBUTTONDOWN && listed(list, e.cbutton.which))
                std::printf("controller %u: %s\n", tools::report::controller_number(e.cbutton.which),
                            ui::pad_code_name(e.cbutton.button + 1, listed(list, e.cbutton.which)).c_str());
            // Only a push beyond 24000 of 32767, about 73%, is printed, which leaves out drift and
            // small moves. The code is 1000 plus twice the axis, plus 1 for the positive side:
            // axis 2 pushed right gives 1005, pushed left 1004.
            if (e.type == SDL_CONTROLLERAXISMOTION && listed(list, e.caxis.which) &&
                (e.caxis.value > 24000 || e.caxis.value < -24000))
                std::printf("controller %u: %s (%d)\n", tools::report::controller_number(e.caxis.which),
                            ui::pad_code_name(1000 + 2 * e.caxis.axis + (e.caxis.value > 0), listed(list, e.caxis.which)).c_str(),
                            e.caxis.value);
            std::fflush(stdout);
        }
    };
    // Lets the newly attached pads reach the list before they press anything, as presses from
    // unlisted pads aren't printed.
    pump();
    // Each virtual pad presses its face buttons and the D-pad, then pushes its right stick right.
    for (ui::VirtualPad& v : virtuals) {
        // A virtual pad of the plain joystick type has its D-pad as a hat, so number 12, D-pad
        // down, goes through hat 0 below instead of a button.
        bool stick = SDL_JoystickGetType(v.stick) != SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        for (int b : {0, 1, 2, 3, 12}) {
            if (stick && b == 12) {
                SDL_JoystickSetVirtualHat(v.stick, 0, SDL_HAT_DOWN);
                // SDL takes up a virtual hat's state only on an update. Without one between the
                // two settings, the centre would overwrite the press and no event would come.
                SDL_JoystickUpdate();
                SDL_JoystickSetVirtualHat(v.stick, 0, SDL_HAT_CENTERED);
                SDL_JoystickUpdate();
                continue;
            }
            ui::press_virtual_button(v, b, true);
            ui::press_virtual_button(v, b, false);
        }
        // The return to 0 stays under the threshold, so the push prints and the release doesn't.
        ui::move_virtual_axis(v, 2, 32767);
        ui::move_virtual_axis(v, 2, 0);
        // Pumping after each pad keeps its lines together.
        pump();
    }
    // The time starts after the virtual presses, and 2.5 seconds become 2500 ms. With 0 the loop
    // is skipped, but the virtual pads have still pressed.
    uint64_t end = SDL_GetTicks64() + uint64_t(seconds * 1000);
    while (SDL_GetTicks64() < end) {
        pump();
        SDL_Delay(10);
    }
    // The order matters: the pump after detaching handles and prints the removals, then the pads
    // still listed are closed while SDL is running. The event watch is removed with the same
    // function and null pointer it was added with.
    for (ui::VirtualPad& v : virtuals) ui::detach_virtual_pad(v);
    pump();
    for (SDL_GameController* p : list.pads) SDL_GameControllerClose(p);
    SDL_DelEventWatch(tools::report::log_controller_events, nullptr);
    SDL_Quit();
    return 0;
}

}  // namespace

QDEV_COMMAND("pads", "the game's pads, their names and presses", Options, table, pads);
