// The player's name and its page: see player_name.hpp.
#include "ui/pages/player_name.hpp"

#include "tools/settings.hpp"

#include <cstdlib>
#include <memory>

namespace ui {

std::string current_player_name(const tools::Settings& settings, const EnvironmentLookup& lookup) {
    // This exit comes first, so with a stored name neither the lookup nor the environment is
    // consulted.
    if (!settings.player_name.empty()) return settings.player_name;
    for (const char* variable : {"USERNAME", "USER"}) {
        // A lookup that is given replaces `getenv` completely: when it returns null, the process's
        // own environment is not tried after it.
        const char* value = lookup ? lookup(variable) : std::getenv(variable);
        // Unset and set-to-nothing count alike. The null test has to come before the dereference
        // and before the value is turned into a string.
        if (!value || !*value) continue;
        std::string name = tools::clean_player_name(value);
        // A value with nothing left after the name rules does not end the search: a USERNAME like
        // that still lets USER be tried, and then the fallback.
        if (!name.empty()) return name;
    }
    return kPlayerNameFallback;
}

void save_player_name(Menu& menu, tools::Settings& settings, bool& settings_changed, const std::string& typed) {
    std::string name = tools::clean_player_name(typed);
    if (!name.empty()) {
        settings.player_name = std::move(name);
        settings_changed = true;
    }
    menu.back();
}

MenuPage build_player_name_page(Menu& menu, tools::Settings& settings, bool& settings_changed,
                                const EnvironmentLookup& lookup) {
    MenuPage page("Player name",
                  "The name the other players see (up to 10: A-Z, 0-9, space, - _ .). Type it, or pick its letters "
                  "below. Backspace / Y: delete. Enter / Start: OK.",
                  {});
    auto input = std::make_shared<CodeInput>();
    input->alphabet = kPlayerNameLetters;
    input->slots = 10;
    input->minimum = 1;
    input->action = "OK";
    input->entered = current_player_name(settings, lookup);
    // The callback below keeps plain addresses, so the menu too must outlive the page.
    Menu* m = &menu;
    tools::Settings* s = &settings;
    bool* changed = &settings_changed;
    input->submit = [m, s, changed](const std::string& typed) { save_player_name(*m, *s, *changed, typed); };
    page.code = std::move(input);
    return page;
}

void open_player_name_page(tools::Settings& settings, bool& settings_changed, Menu& menu) {
    menu.push(build_player_name_page(menu, settings, settings_changed));
}

std::string seat_label(const std::vector<std::string>& seat_names, size_t seat) {
    const std::string number = std::to_string(seat + 1) + "P";
    // A seat beyond the end of the list is allowed and counts as nameless: seat 4 with two names
    // gives "5P".
    const std::string name = seat < seat_names.size() ? tools::clean_player_name(seat_names[seat]) : std::string();
    return name.empty() ? number : name + " (" + number + ")";
}

}  // namespace ui
