/*
 * Builds the rows and value texts that the settings pages share, and does the arithmetic behind a
 * row's step. The rows keep raw pointers to the menu and the settings, not copies, so these must
 * outlive the rows. A change writes the setting first and marks it or runs the callback
 * afterwards, so whoever is told reads the new value.
 */
#include "ui/pages/shared_rows.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace ui {

MenuItem make_back_item(Menu& menu) {
    Menu* m = &menu;
    return MenuItem("Back", "Back to the previous page.", nullptr, nullptr, [m] { m->back(); });
}

const char* const kReportsText =
    "Any problem the game notices (a crash, the game or its start standing still, network games out of step) is "
    "sent to the project with what's needed to find its cause (the logs, the stacks, a network game's recording), "
    "locked so only the project can open them; and after each network game, its numbers (speed, delay, rollbacks, "
    "how long datagrams take, how busy this PC is) and buttons; and a controller's layout if you set it up "
    "yourself. The numbers carry no names or internet addresses. It helps find and fix problems we can't see here.";

MenuItem make_send_reports_item(int32_t& send_reports, bool& settings_changed) {
    int32_t* s = &send_reports;
    bool* changed = &settings_changed;
    // Only 2 is the user's yes: 1 (asked, not answered) and -1 (never asked) show Off, and a step
    // from either gives the yes.
    return MenuItem("Send reports", kReportsText, [s] { return on_off_text(*s == 2); },
                    [s, changed](int) {
                        *s = *s == 2 ? 0 : 2;
                        *changed = true;
                        std::printf("settings: reports: %s\n", *s == 2 ? "yes (sent by the game)" : "no");
                    });
}

std::string name_or_default(const std::string& name) { return name.empty() ? "Default" : name; }

std::string visibility_text(int visibility) {
    if (visibility == 0) return "This network";
    if (visibility == 1) return "Internet (listed)";
    return "Internet (private)";
}

std::string link_state_text(int state) { return state == 4 ? "NO LINK" : "..."; }

// A MiB is 1048576 bytes, so 1572864 bytes read "1.5".
std::string megabytes_text(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1048576.0);
    return text;
}

int wrap_step(int value, int step, int count) {
    // An empty list has no index to give; leaving here also spares the clamp a range of 0 to -1
    // and the modulo a division by zero.
    if (count <= 0) return 0;
    value = std::clamp(value, 0, count - 1);
    // The step is ±1 from the menu; the double modulo keeps larger ones right too.
    return ((value + step) % count + count) % count;
}

// The product and sum are made in 64 bits, so a large step can't overflow an int before the clamp
// brings it back. Expects lo <= hi.
int clamp_step(int value, int step, int size, int lo, int hi) {
    long long v = (long long)value + (long long)step * size;
    return int(std::clamp<long long>(v, lo, hi));
}

// From 95 with a maximum of 100, one step up gives 100 and one down gives 85: steps add tens, they
// don't snap to them.
int level_step(int value, int steps, int maximum) { return clamp_step(value, steps, 10, 0, maximum); }

int level_pick(int value, int maximum) {
    // Integer division drops the remainder, and the 2 added first makes that a rounding to the
    // nearest 5: 52 becomes 54, then 50; 53 becomes 55 and stays.
    int v = (value + 2) / 5 * 5;
    return std::clamp(v, 0, maximum);
}

MenuItem make_level_slider(std::string label, std::string help, int32_t& setting, int maximum,
                           std::function<void()> applied) {
    int32_t* s = &setting;
    MenuItem item(
        std::move(label), std::move(help), [s] { return std::to_string(*s) + "%"; },
        [s, maximum, applied](int step) {
            *s = level_step(*s, step, maximum);
            if (applied) applied();
        });
    item.slider_max = maximum;
    // A slider up to 200 gets its mark at 100, the unchanged level; with another maximum -1 stands
    // in place of a position.
    item.slider_mark = maximum == 200 ? 100 : -1;
    item.slider_level = [s] { return int(*s); };
    item.set_slider = [s, maximum, applied](int v) {
        *s = level_pick(v, maximum);
        if (applied) applied();
    };
    return item;
}

std::string file_url(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = path.empty() || path[0] != '/' ? "file:///" : "file://";
    // Bytes are taken unsigned, so one above 127 stays positive and its upper half indexes the hex
    // table within 0 to 15. A UTF-8 letter of two bytes becomes two %XX groups.
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c != 0 && std::string_view("/:._-~").find(char(c)) != std::string_view::npos);
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool open_file_url(const std::string& path) { return SDL_OpenURL(file_url(path).c_str()) == 0; }

void say(const std::function<void(const std::string&)>& print, const std::string& line) {
    if (print) {
        print(line);
    } else {
        // The line brings its own newline, as fputs adds none. The flush puts it in the log at
        // once even when the output goes to a file and is buffered.
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace ui
