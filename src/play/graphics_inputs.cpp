#include "play/graphics_inputs.hpp"

ui::GraphicsPageInputs graphics_page_inputs(ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                                            DisplaySetUp& display) {
    DisplaySetUp* d = &display;
    // The set-up hands the quads setting to whichever renderer draws the 3D.
    return {menu, settings, settings_changed, [d] { (*d)(); }, [d] { return d->effective_scale(); },
            [d] { return d->renderer() != nullptr; }};
}
