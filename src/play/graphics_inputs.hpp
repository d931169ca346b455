// The Graphics page's view of the picture set-up: its run asked for after a change, the scale of
// the GPU renderer it keeps (or will) and whether there is one.
#pragma once

#include "play/display_setup.hpp"
#include "ui/pages/graphics_page.hpp"

// Everything named outlives the page's use.
ui::GraphicsPageInputs graphics_page_inputs(ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                                            DisplaySetUp& display);
