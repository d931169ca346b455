// The Saves page: see saves_page.hpp.
#include "ui/pages/saves_page.hpp"

#include "ui/pages/stage_area.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace ui {

namespace {

// Lists the saved states as menu rows and carries out loading and deleting them. Building the page
// copies its inputs into one shared record, which the row actions hold on to after the builder has
// returned. A load checks the file first and closes the menu only if it passes; a delete, or a
// save from another version, goes through a confirm page pushed over the list. After a failed load
// or a delete the list is built anew from the folder instead of being edited in place.
void say(const SavesPageInputs& in, const std::string& line) {
    if (in.print) {
        in.print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

// Takes off the last six characters whatever they are, so it expects an ending of that length, dot
// included: "one.abcde" gives "one.png".
std::string picture_of(const std::string& path) { return path.substr(0, path.size() - 6) + ".png"; }

// The page's inputs outlive the page's actions: each action holds a copy.
using Inputs = std::shared_ptr<const SavesPageInputs>;

void load_from_page(const Inputs& in, const std::string& path, const std::string& title) {
    saves::CheckedState checked = in->check(path);
    if (checked) {
        in->menu.close();
        // The checked state is handed over by move, so the file isn't read again here and
        // `checked` must not be used afterwards.
        in->load(std::move(checked), title);
        return;
    }
    post_notice(in->notices, "CAN'T LOAD: " + checked.error, 5);
    std::error_code ec;
    // The error_code form doesn't throw if the file has gone; without a size nothing is added to
    // the damaged list.
    const uint64_t size = fs::file_size(path, ec);
    if (!ec) saves::add_to_damaged_list(in->saves_folder, path, size);
    in->menu.replace(build_saves_page(*in));
}

void confirm_and_load(const Inputs& in, const saves::SaveEntry& e) {
    // Enter on a damaged save does nothing; its row already says that it can't be loaded.
    if (e.damaged) return;
    // Copies, because the confirm page's action runs after this call has returned and keeps its
    // own path and title.
    const std::string path = e.path, title = save_title(e);
    if (!e.other_version) {
        load_from_page(in, path, title);
        return;
    }
    in->menu.push(build_confirm_page(in->menu, "Another version's save",
                                     "This save is from another version of the game: it may not load as it was.",
                                     "Load it anyway", [in, path, title] { load_from_page(in, path, title); }));
}

void delete_save(const Inputs& in, const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // A save may have no picture, so the result of this removal is ignored.
    fs::remove(picture_of(path), ec);
    // Must come before the page is rebuilt, because the new listing is given this same cache.
    in->cache.forget(path);
    // The callback is optional, and calling an empty std::function would throw.
    if (in->forget_last_save) in->forget_last_save(path);
    say(*in, "quarrend: deleted the save " + path + "\n");
    // The confirm page is on top at this point. Going back first makes the replace below hit the
    // list; without it the old list, still showing the deleted save, would stay underneath.
    in->menu.back();
    in->menu.replace(build_saves_page(*in));
}

}  // namespace

std::string play_time_text(uint64_t frame) {
    // Counts 57.52 frames to a second and drops the fraction: frame 210000 is 3650 s, shown as
    // "1:00:50". Hours have no leading zero and no upper limit.
    const uint64_t s = static_cast<uint64_t>(double(frame) / 57.52);
    char b[64];
    std::snprintf(b, sizeof b, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return b;
}

std::string save_title(const saves::SaveEntry& e) { return "THE STATE FROM FRAME " + std::to_string(e.frame); }

std::string save_situation(const saves::SaveEntry& e) {
    // A stage of 0 means no play was under way if the save carries game info, and is simply
    // unknown if it doesn't. The difficulty is added in any of the three cases, but only within 1
    // to 5.
    std::string out = e.stage != 0       ? stage_area_text(e.stage, e.area)
                      : e.has_game_info ? "Not in play (title or demo)"
                                        : "\u2014";
    if (e.difficulty >= 1 && e.difficulty <= 5) out += "  \u00b7  " + difficulty_name(e.difficulty);
    return out;
}

std::string save_when(const saves::SaveEntry& e) {
    // File times run on a clock with an epoch of its own, so they are converted to system time
    // before to_time_t.
    const auto system_time = std::chrono::file_clock::to_sys(e.time);
    const std::time_t t = std::chrono::system_clock::to_time_t(system_time);
    std::tm local{};
    // Fills the caller's own struct, where plain localtime would share a static one between
    // threads.
    localtime_r(&t, &local);
    char b[64];
    std::strftime(b, sizeof b, "%d %b %Y %H:%M", &local);
    std::string out = b;
    if (e.has_format) out += "  \u00b7  played " + play_time_text(e.frame);
    return out;
}

MenuPage build_confirm_page(Menu& menu, const std::string& title, const std::string& question,
                            const std::string& button, std::function<void()> action) {
    std::vector<MenuItem> rows;
    rows.emplace_back(question, "", nullptr, nullptr, nullptr, true);
    // The page doesn't leave by itself when this button is pressed: the action passed in must
    // close, replace or go back, as delete_save and load_from_page do.
    MenuItem go(button, "", nullptr, nullptr, std::move(action));
    go.button = true;
    rows.push_back(std::move(go));
    Menu* m = &menu;
    MenuItem cancel("Cancel", "", nullptr, nullptr, [m] { m->back(); });
    cancel.button = true;
    rows.push_back(std::move(cancel));
    return MenuPage(title, "", std::move(rows));
}

MenuPage build_saves_page(const SavesPageInputs& inputs) {
    // The caller's inputs may be gone when a row is activated, so the actions share this copy.
    // What it refers to, such as the menu and the cache, must still outlive the page.
    const Inputs in = std::make_shared<const SavesPageInputs>(inputs);
    const std::string& key = in->save_key_text;
    MenuPage page("Saves",
                  key + " saves the game as it is. Enter: load (" + key + " within 5 seconds goes back). Delete: remove.",
                  {});
    // Returns before the saves folder is read, so network play offers no row that could load or
    // delete.
    if (in->network_play) {
        page.items.emplace_back("Saves are for single-player games", "Not in network play.", nullptr, nullptr, nullptr,
                                true);
        return page;
    }
    const std::vector<saves::SaveEntry> listed = saves::list_saves(in->saves_folder, in->fingerprint, in->cache);
    if (listed.empty()) {
        page.items.emplace_back("No saves yet: " + key + " saves the game as it is", "", nullptr, nullptr, nullptr, true);
        return page;
    }
    for (const saves::SaveEntry& e : listed) {
        std::string help =
            e.damaged ? "This save is damaged: it can't be loaded. Delete (pad: Y) removes it."
            : e.other_version
                ? "Made by another version of the game: it may not load as it was. Enter asks first; Delete (pad: Y) removes it."
                : "Enter loads it (the game as it is now is kept a few seconds: " + key +
                      " goes back). Delete (pad: Y) removes it, after asking.";
        // The actions copy the entry and its path, since `listed` is destroyed when this function
        // returns.
        MenuItem row(save_title(e), std::move(help), nullptr, nullptr, [in, e] { confirm_and_load(in, e); }, false,
                     [in, path = e.path] {
                         in->menu.push(build_confirm_page(in->menu, "Delete the save",
                                                          "Delete this save? It can't be brought back.", "Delete",
                                                          [in, path] { delete_save(in, path); }));
                     });
        row.tall = true;
        row.detail = save_situation(e);
        row.detail_below = save_when(e);
        std::error_code ec;
        // An error while looking counts as no picture, and the row is shown without one.
        if (fs::exists(picture_of(e.path), ec)) row.picture = picture_of(e.path);
        // Damage takes precedence over another version, in the badge as in the help text above.
        if (e.damaged) {
            row.badge = "DAMAGED";
            row.badge_colour = 'r';
        } else if (e.other_version) {
            row.badge = "OTHER VERSION";
        }
        page.items.push_back(std::move(row));
    }
    return page;
}

}  // namespace ui
