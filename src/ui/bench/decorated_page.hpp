// A page of n rows of every kind the page writer knows, for the benchmarks that time its writing.
#pragma once

#include "ui/menu_page.hpp"

#include <string>
#include <vector>

namespace ui::bench {

// n rows of every kind in turn: a setting, a slider, an info line, a listed game with its flag, speed
// and spectators, a save, a download with its bar and badge, a button, a dim row.
inline ui::MenuPage decorated_page(int n, int& level) {
    std::vector<ui::MenuItem> rows;
    for (int i = 0; i < n; ++i) {
        ui::MenuItem item("Row " + std::to_string(i), "Help for row " + std::to_string(i));
        switch (i % 8) {
            case 0:
                item.value = [] { return std::string("16:9 (WIDE)"); };
                item.change = [](int) {};
                break;
            case 1:
                item.value = [&level] { return std::to_string(level / 2) + "%"; };
                item.change = [](int) {};
                item.slider_max = 200;
                item.slider_mark = 100;
                item.slider_level = [&level] { return level; };
                item.set_slider = [&level](int v) { level = v; };
                break;
            case 2:
                item.info = true;
                item.value = [] { return std::string("on this network"); };
                break;
            case 3:
                item.flag = "au";
                item.ping_ms = 20 * i;
                item.watchers = i;
                item.activate = [] {};
                break;
            case 4:
                item.tall = true;
                item.detail = "Stage 4 - today 10:42";
                break;
            case 5:
                item.value = [] { return std::string("64%"); };
                item.progress = 64;
                item.progress_colour = 'g';
                item.badge = "READY";
                item.badge_colour = 'g';
                break;
            case 6:
                item.button = true;
                item.on = i % 16 == 6;
                item.activate = [] {};
                break;
            default:
                item.dim = true;
                item.value = [] { return std::string("n/a"); };
                break;
        }
        rows.push_back(std::move(item));
    }
    return ui::MenuPage("Display", "The page's note.", std::move(rows));
}

}  // namespace ui::bench
