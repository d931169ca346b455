#include "play/graphics_inputs.hpp"

ui::GraphicsPageInputs graphics_page_inputs(ui::Menu& menu, tools::Settings& settings, bool& settings_changed,
                                            DisplaySetUp& display) {
    DisplaySetUp* d = &display;
    // A change only asks for the set-up, which the main loop's next pass runs once however many
    // changes came (each run may build the GPU renderer's programs); until then the rows show what
    // it will choose. The set-up hands the quads setting to whichever renderer draws the 3D.
    return {menu, settings, settings_changed, [d] { d->pending = true; },
            [d] {
                if (!d->pending) return d->effective_scale();
                const DisplayChoice c = d->planned();
                return c.gpu_3d ? c.effective : 0;
            },
            [d] { return d->pending ? d->planned().gpu_3d : d->renderer() != nullptr; }};
}
