// A sample of every kind of menu content, for the developers' tool, the golden images, the browser
// comparison and the benchmark: rows with values, a long value, a slider and bars, flags, a scrolled
// list, the room ring with its link lines, the seat panel and the loading screen.
#pragma once

#include "ui/menu_ui.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// The rows markup of a page of n rows with row `selected` selected (as the page writer makes it).
std::string test_rows(int n, int selected, float dp_ratio, const std::set<std::string>& flags);
std::string test_ring();           // a room ring of four seats with three measured links
std::string test_seats(float dp_ratio, const std::set<std::string>& flags);

// A picture for under the menu (RGBA, opaque), so that its translucent parts show.
void draw_test_picture(std::vector<uint8_t>& rgba, int width, int height);

// Fills the started menu's documents with the named test page ("rows", "loading") and shows them.
bool fill_test_page(Menu& menu, const std::string& page, int rows = 17);

}  // namespace ui
