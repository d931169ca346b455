// libFuzzer target for the markup and style parser: the input is split at the first NUL into a style
// sheet and markup, loaded as a document and laid out. Built by scripts/fuzz-ui.sh.
#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ui::Menu* menu = [] {
        auto* m = new ui::Menu;
        m->start_menu_ui(std::make_unique<ui::doc::CpuRaster>(64, 36), nullptr, 64, 36);
        return m;
    }();
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    std::string sheet = nul == std::string::npos ? "" : in.substr(0, nul);
    std::string body = nul == std::string::npos ? in : in.substr(nul + 1);
    ui::doc::Context* ctx = menu->ui.context;
    if (!ctx) return 0;
    ui::doc::Document* d = ctx->load_document_from_memory("<rml><head><style>" + sheet + "</style></head><body>" + body +
                                                          "</body></rml>", "fuzz");
    if (d) {
        d->show();
        ctx->update(0.5);
        ctx->process_mouse_move(10, 10);
        ctx->render();
        ctx->unload_document(d);
    }
    return 0;
}
