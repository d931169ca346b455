/*
 * Builds the menu's root page as a list of rows, each holding the function that runs when it is
 * chosen, and opens it if the menu is ready and closed. Optional sections add a row only when
 * their inputs are present. The list is settled at build time, so a later change in a game or an
 * update shows only when the page is built again.
 */
#include "ui/top_page.hpp"

namespace ui {

// The rows outlive this call, so they capture pointers to the menu and the running flag, and
// copies of most sections' inputs, rather than the inputs struct itself. The menu and the flag
// must outlive the page.
MenuPage build_top_page(const TopPageInputs& in) {
    Menu* menu = &in.menu;
    std::atomic<bool>* running = &in.running;
    std::vector<MenuItem> rows;
    if (in.network && in.network->games.has_game()) rows.push_back(make_your_room_row(*in.network));
    rows.emplace_back("Resume", "Back to the game.", nullptr, nullptr, [menu] { menu->close(); });
    // The row needs both the inputs and a found release. Its state text is a function, so the
    // download state is read when it is called, not fixed here.
    if (in.update)
        if (const std::optional<net::Release> found = in.update->update.release())
            rows.emplace_back("Version " + found->version + " is out",
                              "This is version " + in.update->version +
                                  ". Install it from here, or see what's new. Players need the same version to play "
                                  "together.",
                              [u = &in.update->update] { return update_state_text(u->download()); }, nullptr,
                              [p = *in.update] { open_update_page(p); });
    if (in.network) rows.push_back(make_network_play_row(*in.network));
    if (in.display)
        rows.emplace_back("Display",
                          "Fullscreen, the picture's shape, the widescreen HUD, the frame rate and the network status.",
                          nullptr, nullptr, [d = *in.display] { open_display_page(d); });
    if (in.graphics)
        rows.emplace_back("Graphics",
                          "How sharp the 3D is: render scale, antialiasing, quads, the 3D renderer, smooth motion.",
                          nullptr, nullptr, [g = *in.graphics] { open_graphics_page(g); });
    if (in.filters)
        rows.emplace_back("Filters",
                          "The arcade picture's look: CRT colours, the screen filter, the 2D's scaling and softness.",
                          nullptr, nullptr, [f = *in.filters] { open_filters_page(f); });
    if (in.sound)
        rows.emplace_back("Sound", "The volumes, and the speakers: stereo, or the cabinet's front and rear apart.",
                          nullptr, nullptr, [p = *in.sound] { open_sound_page(p); });
    if (in.controls)
        rows.emplace_back("Controls", "Your keys or pad buttons.", nullptr, nullptr,
                          [c = *in.controls] { open_controls_page(c); });
    // The callback may be unset, which counts as no network game started; testing it first avoids
    // calling an empty function.
    if (in.game && !(in.game->network_game_started && in.game->network_game_started()))
        rows.emplace_back("Game", "Reset, the arcade's test menu, a service credit.", nullptr, nullptr,
                          [g = *in.game] { open_game_page(g); });
    rows.emplace_back("Quit", "Saves the settings and closes the game.", nullptr, nullptr, [menu, running] {
        // The settings are written as the menu closes.
        menu->close();
        // Cleared last, so the main loop isn't told to stop before close() has returned.
        running->store(false);
    });
    return MenuPage("", "", std::move(rows));
}

void open_top_page(const TopPageInputs& in) {
    if (!in.menu.ui.page || in.menu.menu_open) return;
    in.menu.open(build_top_page(in));
}

}  // namespace ui
