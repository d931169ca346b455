// The mouse on the menu's page: hover selects, a click activates or steps, a press or drag on a
// slider sets its level, and on a code page the keys light and press.
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <cmath>
#include <cstdlib>

namespace ui {

namespace {

// Turns the document's mouse events into menu actions. process_event climbs from the event's
// target to the nearest enclosing element of a class and reads a key or row index from that
// element's id. A code page takes the event first and returns before any row handling. On other
// pages the row is selected before anything acts on it, because activate_selected and
// change_with_wrap are given no row.
doc::Element* up_to_class(doc::Element* e, const char* cls) {
    for (; e; e = e->parent())
        if (e->is_class_set(cls)) return e;
    return nullptr;
}

// Skips the id's first character: "r12" gives 12, and an id of one character or none gives 0.
int index_of(const doc::Element* e) {
    const std::string& id = e->id();
    return id.size() > 1 ? std::atoi(id.c_str() + 1) : 0;
}

// The parameter as a number whatever type it was stored with.
bool number_of(const doc::Parameter& p, double& out) {
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                char* end = nullptr;
                out = std::strtod(v.c_str(), &end);
                return end != v.c_str();
            } else {
                out = double(v);
                return true;
            }
        },
        p);
}

}  // namespace

void MenuListener::process_event(doc::Event& event) {
    Menu* m = menu;
    if (!m || m->pages.empty()) return;
    const std::string& type = event.type();
    doc::Element* t = event.target();

    if (m->top().code) {
        doc::Element* key = up_to_class(t, "ckey");
        if (!key) return;
        int k = index_of(key);
        if (type == "click") {
            m->press_key(k);
        } else if (m->mouse_used && k != m->top().code->key_cursor) {
            m->top().code->key_cursor = k;
            m->render_code_box();
        }
        return;
    }

    doc::Element* slider = up_to_class(t, "slider");
    doc::Element* row = up_to_class(t, "row");
    if (!row || row->is_class_set("info")) return;
    int i = index_of(row);
    uint32_t buttons = m->mouse_buttons ? m->mouse_buttons() : SDL_GetMouseState(nullptr, nullptr);
    bool left_held = (buttons & SDL_BUTTON_LMASK) != 0;
    bool move = type == "mousemove";
    if (move && !(slider && left_held)) return;
    m->select_row(i);

    const auto& items = m->top().items;
    if (size_t(i) >= items.size()) return;
    const MenuItem& item = items[size_t(i)];
    bool usable_slider = slider && item.set_slider && item.slider_max > 0 && item.slider_level;
    if (usable_slider && (type == "mousedown" || move)) {
        float left = slider->absolute_left();
        float w = std::max(slider->offset_width(), 1.0f);
        double x = left;
        if (const doc::Parameter* p = event.parameter("mouse_x")) {
            if (!number_of(*p, x)) x = left;
        }
        float f = std::clamp(float((x - left) / w), 0.0f, 1.0f);
        // With slider_max 10, a press 46% along gives 4.6, rounded to 5. The clamp above keeps a
        // drag past either end within 0 to 10.
        int level = int(std::lround(float(item.slider_max) * f));
        if (level != item.slider_level()) {
            // Called through a copy: a setter that rebuilds the pages would destroy item, and with
            // it the function being run.
            auto set = item.set_slider;
            set(level);
            // Read after the setter has run, since a setter can close the menu.
            if (m->menu_open) m->render_page();
        }
        return;
    }
    if (slider && usable_slider) return;  // a click on a slider does nothing more
    if (type != "click") return;
    if (item.activate) {
        m->activate_selected();
    } else if (item.change) {
        m->change_with_wrap(t && t->is_class_set("back") ? -1 : 1);
    }
}

}  // namespace ui
