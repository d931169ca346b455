// The ROM set page: the zip in use and the translated game's size, and the file and folder dialogs
// that choose another zip and another folder for the next start. The dialogs answer on threads of
// their own into the choice record; the main loop takes the answers on each pass.
#pragma once

#include "platform/file_dialog.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tools {
struct Settings;
}

namespace ui {

// One dialog's answer: no value while it is open (or was never asked), then the path chosen, or
// "" when it was cancelled or failed.
struct PendingChoice {
    std::mutex lock;
    std::optional<std::string> chosen;
};

// The dialog's answer handler: the chosen path, else "".
void store_dialog_choice(PendingChoice& slot, const platform::FileDialogAnswer& answer);
// The answer waiting, emptied from the slot; none while no answer is there.
std::optional<std::string> take_dialog_choice(PendingChoice& slot);

// The main loop's record for the program's life. The two texts replace the page's "In use" and
// "Translated game" values once a choice has been taken; both are the main thread's own.
struct RomSetChoices {
    PendingChoice zip, folder;
    std::string in_use_text, translated_text;
    // Last, so that a dialog still open is ended before the slots its answer goes to.
    platform::FileDialog zip_dialog, folder_dialog;
};

struct RomSetPageInputs {
    Menu& menu;
    RomSetChoices& choices;
    NoticeBoard& notices;    // a dialog that can't be shown says why here
    std::string rom_path{};  // the set the game was read from
    std::string cache_folder{};  // the translation's folder in use; empty: no cache kept
};

MenuPage build_rom_set_page(const RomSetPageInputs& in);
void open_rom_set_page(const RomSetPageInputs& in);

// The main loop's pass: a chosen zip is checked (a good one becomes `rom_path`, a bad one's problem
// the "In use" text), a chosen folder becomes `jit_cache`; each is logged, and the open page drawn
// again. Empty answers (a cancel) change nothing.
void take_rom_set_choices(RomSetChoices& choices, tools::Settings& settings, bool& settings_changed, Menu* menu,
                          const std::function<void(const std::string&)>& print = {});

}  // namespace ui
