// The main loop's events: every SDL event goes through one chain of checks that decides what ends
// the program, what opens the menu, which keys and pad buttons the menu sees before the game, the
// hotkeys, the seat keys, the Controls page's raw log, and the window place the settings remember.
// The cabinet controls are not read here: the controls reader samples them once a pass.
#pragma once

#include "ui/pads.hpp"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace ui {
class Menu;
class LinkRooms;
struct LeaveGameContext;
struct TopPageInputs;
}
namespace tools {
struct Settings;
}

// The arcade link's room has started its game (null: no room).
bool room_game_started(const ui::LinkRooms* link);

class MainEvents {
public:
    MainEvents(std::atomic<bool>& running, ui::Menu* menu, ui::PadList& pads, tools::Settings& settings,
               uint64_t boards, bool frames_mode)
        : running_(running), menu_(menu), pads_(pads), settings_(settings), boards_(boards), frames_mode_(frames_mode) {}

    void handle(const SDL_Event& event);

    std::function<void()> screenshot;     // the screenshot hotkey
    std::function<void()> save, load;     // the Save and Load hotkeys
    std::function<void()> display_setup;  // the picture's shape or scale follows the window
    uint64_t input_seat = 0;              // the board the local keyboard and pads drive
    bool window_moved = false;
    std::optional<SDL_JoystickID> menu_pad;  // the pad whose menu button last opened or closed the menu
    const ui::TopPageInputs* top = nullptr;  // the menu's sections; null: only Resume and Quit
    // Network play's: the arcade link's room and "Leave the game?", which a close request shows
    // instead of quitting while the room's game runs. Null: every close request quits.
    ui::LinkRooms* link = nullptr;
    const ui::LeaveGameContext* leave = nullptr;

private:
    bool menu_pad_button(const SDL_Event& e);
    void open_menu();
    void log_raw_controls(const SDL_Event& e);
    void window_changed(SDL_Window* window);

    std::atomic<bool>& running_;
    ui::Menu* menu_;
    ui::PadList& pads_;
    tools::Settings& settings_;
    uint64_t boards_;
    bool frames_mode_;
};
