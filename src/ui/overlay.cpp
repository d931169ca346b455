// The overlay document's parts (frame rate, watching bar, switch cover, notice, loading screen) and
// the drawing of both documents into each frame.
#include "ui/menu_ui.hpp"

#include "ui/notices.hpp"
#include "ui/render_backend.hpp"

#include <SDL.h>

#include <chrono>

namespace ui {

namespace {

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_display(doc::Document* d, const char* id, bool shown) {
    if (!d) return;
    // An id that the document lacks is skipped without a word.
    if (doc::Element* e = d->get_element_by_id(id)) e->set_property("display", shown ? "block" : "none");
}

}  // namespace

void Menu::update_overlay() {
    if (!ui.overlay) return;
    // The parts share one document, so it must stay visible while at least one flag is set. A
    // part's flag has to be updated before this is called.
    if (fps_shown || net_shown || loading_shown || watching_shown || cover_shown || notice_shown) ui.overlay->show();
    else ui.overlay->hide();
}

void Menu::show_fps(const std::string& text) {
    if (!ui.overlay) return;
    set_inner(ui.overlay, "fps", escape_html(text));
    set_display(ui.overlay, "fps", !text.empty());
    fps_shown = !text.empty();
    update_overlay();
}

void Menu::set_version_line(const std::string& text) { set_inner(ui.page, "ver", escape_html(text)); }

void Menu::show_watching_bar(const std::string& name, const std::string& message) {
    if (!ui.overlay) return;
    bool shown = !name.empty() || !message.empty();
    // A message takes the place of the name when both are given. With both empty the old markup
    // stays in the element, which is then hidden.
    if (!message.empty())
        set_inner(ui.overlay, "watchb", "<span class=\"pill\">" + escape_html(message) + "</span>");
    else if (!name.empty())
        set_inner(ui.overlay, "watchb",
                  "<span class=\"pill\">WATCHING " + escape_html(name) +
                      "&nbsp;&nbsp;<span class=\"key\">LEFT</span><span class=\"key\">RIGHT</span> / <span "
                      "class=\"key\">LB</span><span class=\"key\">RB</span>&nbsp;another player</span>");
    set_display(ui.overlay, "watchb", shown);
    watching_shown = shown;
    update_overlay();
}

void Menu::show_switch_cover(const std::string& text) {
    if (!ui.overlay) return;
    set_inner(ui.overlay, "swtext", escape_html(text));
    set_display(ui.overlay, "swcover", !text.empty());
    cover_shown = !text.empty();
    update_overlay();
}

void Menu::show_notice(NoticeBoard& board) {
    if (!ui.overlay) return;
    std::string text = notice_now(board);
    // The markup is written only when the text differs from the last one drawn, so this can be
    // called again and again at little cost. An expired notice reads as empty, which counts as a
    // change and hides the element.
    if (text != notice_text_) {
        notice_text_ = text;
        set_inner(ui.overlay, "notice", text.empty() ? std::string() : "<span class=\"pill\">" + escape_html(text) + "</span>");
        set_display(ui.overlay, "notice", !text.empty());
    }
    if (notice_shown != !text.empty()) {
        notice_shown = !text.empty();
        update_overlay();
    }
}

bool Menu::overlay_drawing() const {
    return ui.context && (menu_open || fps_shown || net_shown || loading_shown || watching_shown || cover_shown ||
                          notice_shown);
}

void Menu::draw_menu_frame(gpu::CommandBuffer* command_buffer, gpu::Texture* texture, unsigned width, unsigned height) {
    if (!overlay_drawing()) return;
    // Size and pixel ratio go in before the update, so that the frame is laid out for the texture
    // it is drawn to. The ratio is 1 at a height of 720, and 1.5 at 1080.
    ui.context->set_dimensions(int(width), int(height));
    ui.dp_ratio = float(height) / 720.0f;
    ui.context->set_density_independent_pixel_ratio(ui.dp_ratio);
    int64_t now = clock_ns ? clock_ns() : steady_ns();
    // A negative start means that no frame has been drawn yet. The first one becomes time zero,
    // and the context gets the seconds since then.
    if (frame_clock_start_ < 0) frame_clock_start_ = now;
    ui.context->update(double(now - frame_clock_start_) / 1e9);
    // With another backend the cast gives null: the context still updates and renders, just
    // without the begin and end calls around it.
    auto* gpu_backend = dynamic_cast<RenderInterface_SDL_GPU*>(ui.backend.get());
    if (gpu_backend) gpu_backend->BeginFrame(command_buffer, texture, width, height);
    ui.context->render();
    if (gpu_backend) gpu_backend->EndFrame();
}

// ---- The loading screen ----------------------------------------------------------------------------

void Menu::show_loading(const std::string& title, int percent, const std::string& detail, const std::string& sub,
                        const std::vector<std::string>& steps, int current) {
    if (!ui.overlay) return;
    set_display(ui.overlay, "loading", !title.empty());
    if (!title.empty()) {
        set_inner(ui.overlay, "ltitle", escape_html(title));
        // A negative percent means there is no figure to show: the bar is hidden and its text
        // emptied. Values above 100 are drawn as 100.
        set_display(ui.overlay, "lbar", percent >= 0);
        int p = percent < 0 ? 0 : std::min(percent, 100);
        if (doc::Element* fill = ui.overlay->get_element_by_id("lfill")) {
            fill->set_property("width", std::to_string(p) + "%");
            fill->set_class("full", percent > 99);
        }
        set_inner(ui.overlay, "lpct", percent < 0 ? std::string() : std::to_string(p) + "%");
        set_inner(ui.overlay, "ldetail", escape_html(detail));
        set_inner(ui.overlay, "lsub", escape_html(sub));
        std::string s;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i) s += "<span class=\"sep\">&gt;</span>";
            // With three steps and current 1 the classes are done, now, next. A current of -1
            // marks them all as next, and one past the last step marks them all as done.
            const char* state = int(i) < current ? "done" : int(i) == current ? "now" : "next";
            s += std::string("<span class=\"") + state + "\">" + escape_html(steps[i]) + "</span>";
        }
        set_inner(ui.overlay, "lsteps", s);
    }
    loading_shown = !title.empty();
    update_overlay();
}

void Menu::show_problem_buttons(const std::vector<std::string>& labels, int selected, bool problem) {
    if (!ui.overlay) return;
    // The class sits on the element itself, so it outlasts show_loading's rewriting of the text
    // inside it.
    if (doc::Element* d = ui.overlay->get_element_by_id("ldetail")) d->set_class("problem", problem);
    std::string s;
    // The order of the labels is the index that problem_button_at returns. A selected value
    // outside the list highlights no button.
    for (size_t i = 0; i < labels.size(); ++i)
        s += std::string("<div class=\"b") + (int(i) == selected ? " sel" : "") + "\">" + escape_html(labels[i]) + "</div>";
    set_inner(ui.overlay, "lbtns", s);
}

int Menu::problem_button_at(float x, float y) {
    if (!ui.overlay || !loading_shown) return -1;
    doc::Element* buttons = ui.overlay->get_element_by_id("lbtns");
    if (!buttons) return -1;
    float density = pixel_density();
    // The point is scaled to the units of the element boxes: at a density of 2, (100, 50) is
    // tested as (200, 100).
    x *= density;
    y *= density;
    // The buttons may have been rewritten since the last frame, and their boxes are out of date
    // until a layout has run.
    ui.overlay->update_layout();
    int index = 0;
    for (int i = 0; i < buttons->child_count(); ++i) {
        doc::Element* b = buttons->child(i);
        // Text nodes between the buttons take no index, so that the count stays in step with the
        // labels.
        if (b->tag() == "#text") continue;
        float l = b->absolute_left(), t = b->absolute_top();
        // The left and top edges belong to the button, the right and bottom ones don't, so a point
        // on the border of two touching buttons hits one of them.
        if (x >= l && x < l + b->offset_width() && y >= t && y < t + b->offset_height()) return index;
        ++index;
    }
    return -1;
}

}  // namespace ui
