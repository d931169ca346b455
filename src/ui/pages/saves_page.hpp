// The Saves page: the saves folder's states, newest first, each with its picture, where and when it
// was taken and its mark (damaged, another version's); Enter loads one (after asking, for another
// version's), Delete removes one after asking. A load that fails joins the damaged list and the
// page is rebuilt in place. The page only reads headers; the check and the load itself are the
// program's, handed in.
#pragma once

#include "saves/save_check.hpp"
#include "saves/save_list.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

struct SavesPageInputs {
    Menu& menu;
    NoticeBoard& notices;
    saves::SaveInfoCache& cache;
    std::string saves_folder{};  // ends with its separator
    uint64_t fingerprint = 0;  // this run's
    bool network_play = false;
    std::string save_key_text{};  // hotkey_text of the Save hotkey
    // check_save_file for the running game.
    std::function<saves::CheckedState(const std::string& path)> check{};
    // Takes a checked state to load once the menu has closed (the program's load with the undo).
    std::function<void(saves::CheckedState checked, const std::string& title)> load{};
    // Empties F10's last save when it is this path.
    std::function<void(const std::string& path)> forget_last_save{};
    std::function<void(const std::string& line)> print{};  // null: standard output
};

MenuPage build_saves_page(const SavesPageInputs& in);
// A page of one question: its button runs the action, "Cancel" goes back.
MenuPage build_confirm_page(Menu& menu, const std::string& title, const std::string& question,
                            const std::string& button, std::function<void()> action);

// The row's texts, for the page and its tests.
std::string save_title(const saves::SaveEntry& e);
std::string save_situation(const saves::SaveEntry& e);
std::string save_when(const saves::SaveEntry& e);
// "%llu:%02llu:%02llu" of the frames at the game's 57.52 a second.
std::string play_time_text(uint64_t frame);

}  // namespace ui
