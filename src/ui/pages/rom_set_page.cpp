// The ROM set page: see rom_set_page.hpp.
#include "ui/pages/rom_set_page.hpp"

#include "m3/rom/rom_check.hpp"
#include "tools/settings.hpp"
#include "ui/pages/game_choice.hpp"
#include "ui/pages/shared_rows.hpp"

#include <cstdio>
#include <filesystem>

namespace ui {

namespace {

// The last component, a trailing "/" aside ("/" itself stays).
std::string last_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/roms/set/" arrives here as "/roms/set" and gives "set". A lone "/" has size 1 and is
    // returned whole, since the part after its slash would be empty.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::string parent_of(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/a/b/" gives "/a" and a bare "b" gives ".". For "/a" the slash is at 0, where substr would
    // return an empty string, so "/" is returned instead.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Changes ASCII letters only; the bytes of longer UTF-8 characters pass through whole.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Each dialog's handler: the answer into its slot; a dialog that couldn't be shown says why.
std::function<void(platform::FileDialogAnswer)> answer_into(PendingChoice& slot, NoticeBoard& notices) {
    // The handler keeps pointers, not copies, and runs when the dialog answers, perhaps long after
    // this function has returned: the slot and the notice board must both still exist then.
    return [slot = &slot, notices = &notices](platform::FileDialogAnswer answer) {
        store_dialog_choice(*slot, answer);
        if (!answer.problem.empty()) post_notice(*notices, upper(answer.problem), 5);
    };
}

}  // namespace

void store_dialog_choice(PendingChoice& slot, const platform::FileDialogAnswer& answer) {
    std::lock_guard<std::mutex> g(slot.lock);
    // A failure stores "" rather than leaving the slot without a value, so the main loop still
    // sees that the dialog has ended. An answer not yet taken is overwritten.
    slot.chosen = answer.problem.empty() ? answer.path : std::string();
}

std::optional<std::string> take_dialog_choice(PendingChoice& slot) {
    std::lock_guard<std::mutex> g(slot.lock);
    std::optional<std::string> chosen = std::move(slot.chosen);
    // A moved-from optional still holds a value, so without this reset the next pass would take
    // the same dialog's answer a second time.
    slot.chosen.reset();
    return chosen;
}

// The rows outlive `in`, so they capture pointers to the choices and notices and copies of the
// strings. The record and the board must live as long as the page.
MenuPage build_rom_set_page(const RomSetPageInputs& in) {
    RomSetChoices* c = &in.choices;
    NoticeBoard* notices = &in.notices;
    std::vector<MenuItem> rows;
    // The name is fixed when the page is built, but in_use_text is looked up at each call, so a
    // choice taken later shows without a new page.
    rows.emplace_back("In use", "", [c, name = last_name(in.rom_path)] { return c->in_use_text.empty() ? name : c->in_use_text; },
                      nullptr, nullptr, true);
    rows.emplace_back("Choose the zip file", "tolvenix.zip. Used from the next start.", nullptr, nullptr, [c, notices] {
        c->zip_dialog.open("Choose the ROM set (tolvenix.zip)", platform::zip_file_filters(),
                           answer_into(c->zip, *notices));
    });
    // The folder is read once per build; the page is built afresh each time it is opened.
    rows.emplace_back("Translated game", "",
                      [c, size = translated_game_size(std::nullopt, in.cache_folder)] {
                          return c->translated_text.empty() ? size : c->translated_text;
                      },
                      nullptr, nullptr, true);
    std::string help = "Where the game translated from the ROM set is kept (about 12 MB)";
    // The parent is shown, not the cache folder itself: "/data/cache/x" reads as "/data/cache".
    // Without a cache folder the help leaves this part out.
    if (!in.cache_folder.empty()) help += ", now " + parent_of(in.cache_folder);
    help += ". Used from the next start, translated there again.";
    rows.emplace_back("Choose its folder", help, nullptr, nullptr, [c, notices] {
        c->folder_dialog.open_folder("Choose the translated game's folder", answer_into(c->folder, *notices));
    });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("ROM set", "", std::move(rows));
}

void open_rom_set_page(const RomSetPageInputs& in) { in.menu.push(build_rom_set_page(in)); }

// Must run on the main thread, which owns the two texts it writes. The zip and the folder are
// taken independently, so one pass can handle both. settings_changed is only ever raised here,
// never cleared, so the caller can gather changes from several places in it.
void take_rom_set_choices(RomSetChoices& choices, tools::Settings& settings, bool& settings_changed, Menu* menu,
                          const std::function<void(const std::string&)>& print) {
    // Does nothing without a menu, with the menu closed or with no page up; the rows look up the
    // new texts when they are next asked.
    const auto redraw = [menu] {
        if (menu && menu->menu_open && menu->ui.page) menu->refresh_page();
    };
    // Taking the answer empties the slot even when it is "", so a cancel is used up here without
    // touching the settings.
    if (const std::optional<std::string> zip = take_dialog_choice(choices.zip); zip && !zip->empty()) {
        // Going through u8string makes the path from UTF-8 bytes, whatever the platform's own
        // narrow encoding is.
        const std::string problem = m3::check_rom_set(std::filesystem::path(std::u8string(zip->begin(), zip->end())));
        if (problem.empty()) {
            settings.rom_path = *zip;
            settings_changed = true;
            choices.in_use_text = last_name(*zip) + ", from the next start";
        } else {
            // A refused set leaves settings.rom_path as it was; only the row's text changes, to
            // the reason.
            choices.in_use_text = problem;
        }
        say(print, "quarrend: ROM set chosen: " + *zip + " (" + (problem.empty() ? "good" : problem) + ")\n");
        redraw();
    }
    if (const std::optional<std::string> folder = take_dialog_choice(choices.folder); folder && !folder->empty()) {
        // The folder is stored as chosen, with no check here, unlike the zip.
        settings.jit_cache = *folder;
        settings_changed = true;
        choices.translated_text = last_name(*folder) + ", from the next start";
        say(print, "quarrend: the translation's folder chosen: " + *folder + "\n");
        redraw();
    }
}

}  // namespace ui
