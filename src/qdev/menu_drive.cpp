// qdev menu-drive: the menu's test stack driven by a script of events (and, in a window, by the
// real mouse, keyboard and pads), printing what the menu shows after each.
#include "qdev/args.hpp"
#include "qdev/menu_script.hpp"
#include "qdev/qdev.hpp"
#include "ui/pads.hpp"
#include "ui/test_stack.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Options {
    // -1 frames means --frames wasn't given, as the option itself takes 1 or more.
    int w = 1280, h = 720, frames = -1;
    std::string page = "rows", script, out;
    bool window = false;
};

// The rows' places in window coordinates, for tools that drive a window's pointer.
void print_places(ui::Menu& menu, float density) {
    // The positions read below come from the layout, so it has to be up to date first.
    menu.ui.page->update_layout();
    auto print = [&](const std::string& name, ui::doc::Element* e) {
        if (!e || !e->is_visible()) return;
        // Layout is in pixels and pointers move in window coordinates: at a density of 2, a row
        // 200 pixels down is printed as 100.
        std::printf("place %s %d %d %d %d\n", name.c_str(), int(e->absolute_left() / density),
                    int(e->absolute_top() / density), int(e->offset_width() / density), int(e->offset_height() / density));
    };
    for (size_t i = 0; i < menu.top().items.size(); ++i) {
        // Rows are found by the ids r0, r1 and so on, in the order of the top page's items. A row
        // that isn't there is skipped without ending the loop.
        std::string id = "r";
        id += std::to_string(i);
        ui::doc::Element* row = menu.ui.page->get_element_by_id(id);
        print(id, row);
        if (!row) continue;
        for (auto& c : row->children()) {
            if (c->is_class_set("slider")) print(id + ".slider", c.get());
            if (c->is_class_set("value"))
                for (auto& v : c->children())
                    if (v->is_class_set("back")) print(id + ".back", v.get());
        }
    }
    std::fflush(stdout);
}

void table(qdev::OptionTable& t, Options& o) {
    t.value("--size", "WxH", "the menu's size, from 16x16 to 8192x8192 (1280x720 without it)",
            qdev::size(o.w, o.h, 16, 8192, "--size takes WxH, from 16x16 to 8192x8192"));
    t.value("--page", "PAGE", "the page it opens: rows (the default), text, code, qr or room", o.page);
    t.value("--script", "FILE", "the events, one a line: key, pad, axis, click, move, press, release, wheel, text, wait", o.script);
    t.value("--out", "DIR", "writes each step's picture there", o.out);
    t.flag("--window", "in a real window, driven also by the mouse, keyboard and pads", o.window);
    t.value("--frames", "N", "frames drawn a step (in a window: frames shown before it ends)",
            qdev::count(o.frames, 1, INT32_MAX, "--frames takes a count of at least 1"));
}

// Plays the script against a test stack of the menu, one draw and one report a line, then hands
// over to the window's loop. Returns 1 if something couldn't be read, started or drawn, and 2 for
// an unknown page or a bad script line.
int menu_drive(Options& o) {
    std::error_code made;
    if (!o.out.empty()) std::filesystem::create_directories(o.out, made);
    bool ok = true;
    // Read before SDL starts, so an unreadable script returns with nothing to shut down.
    std::vector<std::string> lines = qdev::script_lines(o.script, ok);
    if (!ok) {
        std::fprintf(stderr, "menu-drive: can't read the script %s\n", o.script.c_str());
        return 1;
    }
    // Without a window SDL's video runs on its dummy driver: keys then have their key codes.
    if (!o.window) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER | SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "menu-drive: SDL didn't start (%s)\n", SDL_GetError());
        return 1;
    }

    ui::NoticeBoard notices;
    int rc = 0;
    {
        // The stack and the surface are built on the menu, so it is declared first and destroyed
        // last. The block around the three ends their lives before SDL_Quit.
        ui::Menu menu;
        ui::TestStack stack{menu, notices};
        qdev::MenuSurface surface(menu, "qdev menu-drive", o.w, o.h, o.window, o.frames);
        std::string error;
        if (!surface.start(error)) {
            std::fprintf(stderr, "menu-drive: %s\n", error.c_str());
            // Setup failures set rc instead of returning, so the pads are still closed and SDL is
            // still shut down at the end.
            rc = 1;
        } else if (!ui::open_test_stack(stack, o.page)) {
            std::fprintf(stderr, "menu-drive: no page named %s (rows, text, code, qr, room)\n", o.page.c_str());
            rc = 2;
        }
        if (rc == 0) {
            ui::show_test_overlay(stack, true);
            menu.refresh_page();
            post_notice(notices, "A NOTICE FOR A FEW SECONDS", 3);
            int step = 0;
            // A failed drawing is remembered in rc but doesn't stop the script, so the states of
            // later steps are still printed.
            auto draw = [&] {
                menu.show_notice(notices);
                if (!surface.draw(step, o.out)) rc = 1;
            };
            auto report = [&](const std::string& what) {
                std::printf("step %d (%s): %s\n", step, what.c_str(), ui::test_stack_state(stack).c_str());
                std::fflush(stdout);
            };
            // Esc on a closed menu opens it again, as the game's main loop does.
            auto give = [&](const SDL_Event& e) {
                // Pads are offered the event first, then the menu, and the first to take it ends
                // its way. Esc thus reaches the last test only if the menu didn't want it.
                if (ui::handle_pad_event(stack.pads, e, stack.menu_button_held_by)) return;
                if (menu.handle_event(e)) return;
                // Key repeats are left out, so that holding down the Esc that closed the menu
                // doesn't open it again.
                if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && !e.key.repeat)
                    ui::open_test_stack(stack, "rows");
            };
            draw();
            report("start");
            // Printed once, after the first drawing: the places are those of the page it starts
            // with, not of pages opened later.
            print_places(menu, menu.pixel_density());
            for (const std::string& line : lines) {
                std::string error;
                // The whole line is turned into events before one is given, so a line with an
                // error has no part of it applied.
                std::vector<SDL_Event> events = qdev::script_events(line, error, surface.buttons);
                if (!error.empty()) {
                    std::fprintf(stderr, "menu-drive: %s\n", error.c_str());
                    rc = 2;
                    break;
                }
                ++step;
                for (const SDL_Event& e : events) {
                    give(e);
                    // Cleared after the menu got the release, so the events of later lines are
                    // made with no button held.
                    if (e.type == SDL_MOUSEBUTTONUP) surface.buttons = 0;
                }
                // However many events a line makes, it gets one drawing and one report, showing
                // the state after the last of them.
                draw();
                report(line);
            }
            // Real events take the same path through give as scripted ones, and their step numbers
            // go on from the script's.
            surface.run_window(give, [&](const SDL_Event& e) {
                ++step;
                report(e.type == SDL_MOUSEMOTION ? "mouse moved" : "event");
            });
        }
        // The open controllers belong to the stack's list, so they are closed while it still
        // exists and before SDL_Quit.
        for (SDL_GameController* p : stack.pads.pads) SDL_GameControllerClose(p);
    }
    SDL_Quit();
    return rc;
}

}  // namespace

QDEV_COMMAND("menu-drive", "the menu's test stack driven by events, its state printed after each", Options, table,
             menu_drive);
