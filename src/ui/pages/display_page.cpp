/*
 * Builds the display rows over the live settings: a step writes the setting, calls the game's hook
 * if there is one, and marks the settings changed. The row texts read the settings again when
 * asked. The HUD row depends on the sides in effect at build time, so a new picture shape replaces
 * the whole page, while the other rows change in place.
 */
#include "ui/pages/display_page.hpp"

#include "ui/pages/shared_rows.hpp"

namespace ui {

// The position is the stored picture_shape value, so a new order would change what existing
// settings mean. The count is repeated in the wrap_step call below.
const char* const kPictureShapeNames[5] = {"Arcade", "The window's", "16:10", "16:9", "21:9"};

MenuPage build_display_page(const DisplayPageInputs& in) {
    tools::Settings* s = &in.settings;
    bool* changed = &in.settings_changed;
    Menu* menu = &in.menu;
    std::vector<MenuItem> rows;
    rows.emplace_back(
        "Fullscreen", "Play fullscreen or in a window.", [s] { return on_off_text(s->fullscreen); },
        [s, changed, in](int) {
            s->fullscreen = !s->fullscreen;
            // Called after the flip, so the window is given the new value.
            if (in.set_fullscreen) in.set_fullscreen(s->fullscreen);
            *changed = true;
        });
    rows.emplace_back(
        "Picture shape",
        std::string("Arcade: the screen as the cabinet's. Wider shapes open the gameplay's 3D out to the sides (the "
                    "same height") +
            "); the 2D (scores, text) stays in the middle, its plain edges carried across. The game decides what's "
            "there for its own screen, so things can appear late at the far sides.",
        [s] { return std::string(choice_text(kPictureShapeNames, s->picture_shape)); },
        [s, changed, menu, in](int step) {
            s->picture_shape = wrap_step(s->picture_shape, step, 5);
            *changed = true;
            // The sides first: the rebuilt page shows the HUD row only when they exist.
            if (in.apply_picture) in.apply_picture();
            // The callback holds its own copy of the inputs, whose references still lead to the
            // same menu and settings, so the page can be built again from here. It stays last,
            // since it replaces the page this row belongs to.
            menu->replace(build_display_page(in));
        });
    // Tested once per build: without the hook, or with zero extra pixels, the row is left out.
    if (in.side_pixels && in.side_pixels() > 0)
        rows.emplace_back(
            "Widescreen HUD",
            "With a wider picture shape: the game's energy bars, scores, credits, the other players and the radar "
            "moved out to the corners, the time and the messages left in the middle. Off: where the arcade's "
            "screen has them.",
            [s] { return on_off_text(s->hud_corners); },
            [s, changed, in](int) {
                s->hud_corners = !s->hud_corners;
                *changed = true;
                // The HUD's place goes through the same hook as the shape, after the setting is
                // written, because the hook reads the settings.
                if (in.apply_picture) in.apply_picture();
            });
    rows.emplace_back(
        "Show FPS", "The frames shown a second, in the top right corner (the arcade's are 57.5).",
        [s] { return on_off_text(s->show_fps); },
        [s, changed, menu](int) {
            s->show_fps = !s->show_fps;
            // Switching off blanks the line at once, as the last text would otherwise stay.
            // Switching on only sets the flag.
            if (!s->show_fps) menu->show_fps("");
            *changed = true;
        });
    rows.emplace_back(
        "Network status",
        "In a network game, each seat under the frame rate: the players, their connection (bars and round trip), "
        "and who joined, left or dropped.",
        [s] { return on_off_text(s->show_net); },
        [s, changed](int) {
            s->show_net = !s->show_net;
            *changed = true;
        });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Display", "", std::move(rows));
}

void open_display_page(const DisplayPageInputs& in) { in.menu.push(build_display_page(in)); }

}  // namespace ui
