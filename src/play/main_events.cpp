// The main loop's events: see main_events.hpp.
#include "play/main_events.hpp"

#include "tools/settings.hpp"
#include "tools/system_text.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/top_page.hpp"

#include <cstdio>

namespace {

bool is_pad_button(const SDL_Event& e) { return e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP; }

bool players_pad(const std::array<SDL_GameController*, 2>& players, SDL_JoystickID id) {
    for (SDL_GameController* p : players)
        if (p && ui::pad_id(p) == id) return true;
    return false;
}

SDL_GameController* pad_of(const ui::PadList& list, SDL_JoystickID id) {
    for (SDL_GameController* p : list.pads)
        if (ui::pad_id(p) == id) return p;
    return nullptr;
}

}  // namespace

// False without a link or outside a room, so a quit is held back only for a room whose game has
// begun.
bool room_game_started(const ui::LinkRooms* link) { return link && link->in_room() && link->view().started; }

// Without top the menu is dereferenced here, so callers test menu_ first.
void MainEvents::open_menu() {
    if (top)
        ui::open_top_page(*top);
    else
        ui::open_top_page({*menu_, running_, nullptr, nullptr});
}

// The order of the steps is their priority: an event the menu takes returns before it can reach
// Esc, the hotkeys or the seat keys, and window events come last because key presses have ended by
// then.
void MainEvents::handle(const SDL_Event& e) {
    // 1. A close request ends the loop after this pass, unless the arcade link's room plays: a quit
    // there ends the game for every cabinet, so the menu asks first (and the loop goes on).
    if (e.type == SDL_QUIT && !(leave && ui::hold_quit_for_room_game(*leave, room_game_started(link))))
        running_ = false;
    // 2-4. Pads coming and going; the Controls page names its device (and whether any pad is
    // there) from the list, so it shows the change at once.
    if (ui::handle_pad_event(pads_, e, menu_pad) && menu_ && menu_->menu_open && menu_->top().title == "Controls")
        menu_->refresh_page();

    // 5. The menu first.
    if (menu_ && menu_->ui.page) {
        // Logged before the menu sees the event; otherwise the presses it takes would be absent
        // from the log.
        if (menu_->menu_open && menu_->top().title == "Controls") log_raw_controls(e);
        // Goes ahead of the page's own handling, so the menu button closes an open menu instead of
        // acting on a row.
        if (menu_pad_button(e)) return;
        if (menu_->menu_open && menu_->handle_event(e)) return;
        if (e.type == SDL_CONTROLLERBUTTONDOWN) {
            SDL_GameController* pad = pad_of(pads_, e.cbutton.which);
            // Either button may go down first: the press of the second finds both held. A pad that
            // isn't in the list can't give this pair, only the Guide or touchpad button.
            const bool back_start = pad && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) &&
                                    SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_START);
            if (back_start || e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE ||
                e.cbutton.button == SDL_CONTROLLER_BUTTON_TOUCHPAD)
                open_menu();
        }
    }

    // 6. Esc opens the menu, or without one ends the loop.
    if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        // An open menu that takes Esc has returned above, so this is reached when it is closed or
        // left the key alone.
        if (menu_ && menu_->ui.page)
            open_menu();
        else
            running_ = false;
    }

    // 7. The hotkeys.
    if (save && ui::hotkey_pressed(e, 0, settings_, pads_)) save();
    // The hotkeys don't return, so a key bound to one of them still reaches the seat keys below.
    if (load && ui::hotkey_pressed(e, 1, settings_, pads_)) load();
    if (screenshot && ui::hotkey_pressed(e, 2, settings_, pads_)) screenshot();

    // 8. The seat keys end the chain for every key press. Choosing the watched seat waits for
    // network play.
    if (e.type == SDL_KEYDOWN) {
        const SDL_Scancode k = e.key.keysym.scancode;
        // F5 to F8 have consecutive scancodes, so F6 gives seat 1 (counted from 0). With two
        // boards F7 gives 2, which isn't below 2, and is ignored.
        if (k >= SDL_SCANCODE_F5 && k <= SDL_SCANCODE_F8 && uint64_t(k - SDL_SCANCODE_F5) < boards_)
            input_seat = uint64_t(k - SDL_SCANCODE_F5);
        return;
    }

    // 10. The picture follows the window's size.
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
        (settings_.render_scale == 0 || settings_.picture_shape == 1) && display_setup)
        display_setup();

    // 11, 12. The window's place, for the settings (not in a --frames run).
    if (frames_mode_ || e.type != SDL_WINDOWEVENT) return;
    switch (e.window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: window_changed(SDL_GetWindowFromID(e.window.windowID)); break;
        default: break;
    }
}

// True means the event is used up. The setting holds the button's number plus one, so 5 matches
// button 4 and 0 means no button. menu_pad remembers the pad whose press was acted on until its
// release; menu_ must not be null.
bool MainEvents::menu_pad_button(const SDL_Event& e) {
    if (settings_.pad_menu_button <= 0 || !is_pad_button(e) || e.cbutton.button + 1 != settings_.pad_menu_button)
        return false;
    const SDL_JoystickID id = e.cbutton.which;
    const bool release = e.type == SDL_CONTROLLERBUTTONUP;
    // Tested before the players' pads, so the release clears menu_pad even when the pad has
    // stopped being a player's in between.
    if (release && menu_pad == id) {
        menu_pad.reset();
        return true;
    }
    // Another pad's press isn't used up and goes on to the menu as an ordinary button.
    if (!players_pad(ui::players_pads(pads_, settings_), id)) return false;
    if (release || menu_pad == id) return true;
    // While the menu waits for a key, the press is swallowed without opening or closing anything;
    // menu_pad stays unset, and the release is swallowed by the line above.
    if (!menu_->key_wait) {
        menu_pad = id;
        if (menu_->menu_open)
            menu_->close();
        else
            open_menu();
    }
    return true;
}

void MainEvents::log_raw_controls(const SDL_Event& e) {
    switch (e.type) {
        case SDL_JOYBUTTONDOWN:
            std::printf("controls: %u raw button %d\n", tools::report::controller_number(e.jbutton.which),
                        int(e.jbutton.button));
            break;
        case SDL_CONTROLLERBUTTONDOWN: {
            const char* name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(e.cbutton.button));
            // SDL gives null for a button it has no name for, which printf's %s must not receive.
            std::printf("controls: %u pad %s\n", tools::report::controller_number(e.cbutton.which), name ? name : "?");
            break;
        }
        case SDL_JOYHATMOTION: {
            const int v = e.jhat.value;
            // The directions are bits and can combine, so a diagonal prints as "up right "; only 0
            // is centred.
            std::printf("controls: %u raw hat %d: %s%s%s%s%s\n", tools::report::controller_number(e.jhat.which),
                        int(e.jhat.hat), v & SDL_HAT_UP ? "up " : "", v & SDL_HAT_DOWN ? "down " : "",
                        v & SDL_HAT_LEFT ? "left " : "", v & SDL_HAT_RIGHT ? "right " : "", v == 0 ? "centred" : "");
            break;
        }
        case SDL_JOYAXISMOTION: ui::log_axis("raw axis", e.jaxis.which, e.jaxis.axis, e.jaxis.axis, e.jaxis.value); break;
        case SDL_CONTROLLERAXISMOTION: {
            const char* name = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(e.caxis.axis));
            // The 100 keeps a pad axis apart from the raw axis of the same number: raw axis 2 goes
            // in as 2, pad axis 2 as 102.
            ui::log_axis(name ? name : "pad axis", e.caxis.which, e.caxis.axis + 100, e.caxis.axis, e.caxis.value);
            break;
        }
        default: break;
    }
}

void MainEvents::window_changed(SDL_Window* window) {
    if (!window) return;
    const uint32_t flags = SDL_GetWindowFlags(window);
    // In these states the size and place aren't those of the normal window, so the settings keep
    // what they had.
    if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return;
    window_moved = true;
    settings_.window_maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    // Maximized, only the flag is stored: a 1280 x 720 window keeps that size and its place in the
    // settings, and they are read afresh at a later event once it is no longer maximized.
    if (settings_.window_maximized) return;
    SDL_GetWindowPosition(window, &settings_.window_x, &settings_.window_y);
    SDL_GetWindowSize(window, &settings_.window_w, &settings_.window_h);
}
