// The menu's model: a page is a title, a note and rows; a row carries its texts, its decorations and
// the functions that give its value and carry out what it does. Pages are values that builders return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

union SDL_Event;

namespace ui {

struct MenuItem {
    MenuItem() = default;
    MenuItem(std::string label, std::string help, std::function<std::string()> value = {},
             std::function<void(int)> change = {}, std::function<void()> activate = {}, bool info = false,
             std::function<void()> remove = {})
        : label(std::move(label)), help(std::move(help)), value(std::move(value)), change(std::move(change)),
          activate(std::move(activate)), info(info), remove(std::move(remove)) {}

    std::string label;
    std::string help;                    // shown in the note area while selected; empty: the page's note
    std::function<std::string()> value;  // the value text right of the label
    std::function<void(int)> change;     // a step of -1 or +1; present: arrows around the value
    bool wraps = false;                  // change goes round by itself: an arrow's click is one step
    std::function<void()> activate;      // Enter, the pad's south button, a click
    bool info = false;                   // never selected, skipped by cursor moves, clicks ignored
    std::function<void()> remove;        // Delete, the pad's north button
    std::string flag;                    // two-letter country code
    int ping_ms = -1;                    // signal bars and "~N ms"; -1 none
    int watchers = 0;                    // spectators: an eye and the count
    bool tall = false;                   // a picture and two lines
    std::string picture;                 // the tall row's picture path
    std::string detail;                  // the tall row's second line
    std::string detail_below;            // a third line below it (the row grows)
    bool dim = false;                    // greyed, still selectable
    int progress = -1;                   // percent of a bar before the value; -1 none
    char progress_colour = 0;            // 'g', 'r', else yellow
    std::string badge;                   // a pill at the row's right end
    char badge_colour = 0;               // its colour letter; 0 plain
    bool button = false;                 // a centred pill button
    bool on = false;                     // a lit button
    int slider_max = 0;                  // steps of a slider bar; 0 none
    int slider_mark = -1;                // the level past which the fill is drawn "over"
    std::function<int()> slider_level;
    std::function<void(int)> set_slider;
};

// A text page's box: what was typed and what may be.
struct TextInput {
    std::string typed;
    size_t max_bytes = 0;
    bool multi_line = false;
    std::string allowed;  // one-byte characters accepted; empty: any
    std::function<void(const std::string&)> done;
};

// A code page's slots and on-screen keyboard: keys 0..n-1 are the alphabet's, n DELETE, n+1 the ready key.
struct CodeInput {
    std::string alphabet;
    size_t slots = 0;
    size_t minimum = 0;
    std::string action;
    std::string entered;
    int key_cursor = 0;
    std::function<void(const std::string&)> submit;
};

struct MenuPage {
    MenuPage() = default;
    MenuPage(std::string title, std::string note, std::vector<MenuItem> items)
        : title(std::move(title)), note(std::move(note)), items(std::move(items)) {}

    std::string title;
    std::string note;
    std::vector<MenuItem> items;
    std::shared_ptr<CodeInput> code;
    std::shared_ptr<TextInput> text;
    std::string qr;                            // a QR code of this text beside the rows
    std::function<std::string(int)> side;      // a side box for the selected row
    std::function<std::string(int)> side_fx;   // its effects layer, replaced only when its text changes
};

// A key wait takes the event and answers whether it is finished.
using KeyWait = std::function<bool(const SDL_Event&)>;

// One seat's line of the seat panel.
struct SeatLine {
    std::string label;
    std::string country;
    std::string name;
    std::string status;
    int32_t level = -1;
    int32_t ping = -1;
    uint8_t kind = 1;  // 0 you, 1 player, 2 fresh, 3 dim
    std::string platform;
    std::string mode;
    int32_t rollback = -1;
    int32_t progress = -1;
};

struct SeatListHead {
    int32_t spectators = 0;
    int32_t difficulty = -1;
    std::string status_text;
    int32_t status_percent = -1;
    char status_colour = 'g';
};

}  // namespace ui
