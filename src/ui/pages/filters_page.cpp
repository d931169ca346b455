/*
 * Builds the rows for colours, screen filter and 2D scaling, and sends each change on through two
 * small helpers. One helper sends colours and filter together, the other sends the scaling kind
 * with that kind's own softness, and both read the settings when called, so a row writes its value
 * first and calls the helper after. A change of scaling kind builds the page again, because the
 * softness row exists only for some kinds.
 */
#include "ui/pages/filters_page.hpp"

#include "ui/pages/shared_rows.hpp"

#include <algorithm>

namespace ui {

// In these three tables the position is the stored setting, and each length is repeated in the
// matching wrap_step call, so an entry added here needs the count raised there too.
const char* const kCrtColourNames[6] = {"Off",          "Arcade (9300 K)",  "Sony PVM (9300 K)", "NTSC Japan (9300 K)",
                                        "NTSC US (6500 K)", "PAL (6500 K)"};
const char* const kScreenFilterNames[3] = {"Off", "Scanlines", "CRT"};
const char* const kScalingNames[5] = {"Sharp", "Sharp-smooth", "Smooth", "Bicubic", "Biquintic"};

namespace {

// Keeps the kind usable as an index into layers_2d_softness whatever the settings hold: 7 becomes
// 4, and -1 becomes 0.
int kind_of(const tools::Settings& s) { return std::clamp(int(s.layers_2d), 0, 4); }

}  // namespace

MenuPage build_filters_page(const FiltersPageInputs& in) {
    tools::Settings* s = &in.settings;
    bool* changed = &in.settings_changed;
    Menu* menu = &in.menu;
    // Captures the settings pointer and a copy of the inputs, so it still works from a row's
    // callback after the build has returned.
    auto look = [s, in] {
        if (in.set_look) in.set_look(s->crt_colours, s->screen_filter);
    };
    auto scaling = [s, in] {
        // Sharp is sent with the softness stored in slot 0, although the page has no row to change
        // that one.
        if (in.set_2d_scaling) in.set_2d_scaling(kind_of(*s), s->layers_2d_softness[size_t(kind_of(*s))]);
    };
    std::vector<MenuItem> rows;
    rows.emplace_back(
        "CRT colours",
        std::string("The colours as an arcade monitor showed them") +
            ": Arcade is a Japanese cabinet's, bluer whites and richer reds; then a Sony studio monitor and the TV "
            "standards of Japan, the US and Europe. Off: the game's colours as they are.",
        [s] { return std::string(choice_text(kCrtColourNames, s->crt_colours)); },
        [s, changed, look](int step) {
            s->crt_colours = wrap_step(s->crt_colours, step, 6);
            look();
            *changed = true;
        });
    rows.emplace_back(
        "Screen filter",
        "Scanlines: the dark lines between the arcade monitor's rows. CRT: those, its red, green and blue stripes "
        "and slightly darker corners. The lines need a large window or fullscreen to show.",
        [s] { return std::string(choice_text(kScreenFilterNames, s->screen_filter)); },
        [s, changed, look](int step) {
            s->screen_filter = wrap_step(s->screen_filter, step, 3);
            look();
            *changed = true;
        });
    rows.emplace_back(
        "2D scaling",
        "How the arcade's 2D (the score, the text, the title and map screens) is enlarged to the window, its 496 x "
        "384 pixels drawn far larger. Sharp-smooth: every pixel a crisp block of the same size, its edges blended, "
        "also over the 3D. Sharp: each window pixel the arcade pixel it falls in, uneven where the scale isn't a "
        "whole number. Smooth: blended all over, softer. Bicubic: softer still. Biquintic: smooth, a little crisper "
        "than Smooth.",
        [s] { return std::string(choice_text(kScalingNames, s->layers_2d)); },
        [s, changed, menu, scaling, in](int step) {
            s->layers_2d = wrap_step(s->layers_2d, step, 5);
            // Sent before the page is replaced, so the picture already has the new kind when the
            // new rows appear.
            scaling();
            *changed = true;
            // The softness row comes and goes with Sharp.
            menu->replace(build_filters_page(in));
        });
    // Decided at build time, which is why the scaling row above replaces the page instead of only
    // changing its value.
    if (kind_of(*s) != 0)
        rows.emplace_back(
            "2D softness",
            "How soft the 2D scaling is, kept for each kind. Sharp-smooth: how wide the blend between two pixels is "
            "(25%: one screen pixel; 0%: as Sharp; 100%: close to Smooth). Smooth, Bicubic, Biquintic: how much of "
            "the filter is used (100%: all of it; less: crisper). Not used with Sharp.",
            [s]() -> std::string {
                // The kind is read afresh on every call, so the percentage shown belongs to the
                // kind now set, not to the one at build time.
                const int k = kind_of(*s);
                if (k == 0) return "-";
                return std::to_string(s->layers_2d_softness[size_t(k)]) + "%";
            },
            [s, changed, scaling](int step) {
                const int k = kind_of(*s);
                // Leaves without marking the settings, since nothing changed.
                if (k == 0) return;
                // A reference to this kind's slot alone, so a step on Smooth leaves the value kept
                // for Bicubic as it was.
                int32_t& soft = s->layers_2d_softness[size_t(k)];
                // Moves in fives between 0 and 100, and is written through the reference before
                // scaling() reads the slot.
                soft = clamp_step(soft, step, 5, 0, 100);
                scaling();
                *changed = true;
            });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Filters", "", std::move(rows));
}

void open_filters_page(const FiltersPageInputs& in) { in.menu.push(build_filters_page(in)); }

}  // namespace ui
