// The engine's set-up, elements, documents and contexts: loading documents from memory, the element
// calls the menu makes, the per-frame update (animations, layout, hover) and the mouse events.
#include "ui/doc/internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ui::doc {
namespace {

// State shared by the whole engine. The contexts are owned here; the render and file interfaces
// are plain pointers that their setter's caller must keep alive while they are set.
struct Globals {
    bool initialised = false;
    RenderInterface* render = nullptr;
    FileInterface* files = nullptr;
    LogSink sink;
    std::vector<std::unique_ptr<Context>> contexts;
};

// Built on first use, so a setter called during another file's static initialisation still finds
// it ready.
Globals& g() {
    static Globals globals;
    return globals;
}

}  // namespace

// ---- Matrix -----------------------------------------------------------------------------------

Matrix4 Matrix4::translate(float x, float y) {
    // Entries are stored column by column, at col * 4 + row, so 12 and 13 are the x and y of the
    // last column.
    Matrix4 m;
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

// A positive angle turns x towards y: 90 degrees takes (1, 0) to (0, 1), which is clockwise on a
// screen whose y grows downwards.
Matrix4 Matrix4::rotate_z(float degrees) {
    Matrix4 m;
    float r = degrees * 3.14159265358979f / 180.0f;
    float c = std::cos(r), s = std::sin(r);
    m.m[0] = c;
    m.m[1] = s;
    m.m[4] = -s;
    m.m[5] = c;
    return m;
}

// The right operand acts first. translate(10, 0) * rotate_z(90) takes (1, 0) to (0, 1) and then to
// (10, 1); swapping the two gives another result.
Matrix4 Matrix4::operator*(const Matrix4& o) const {
    Matrix4 r;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float v = 0;
            for (int k = 0; k < 4; ++k) v += m[k * 4 + row] * o.m[col * 4 + k];
            r.m[col * 4 + row] = v;
        }
    return r;
}

// Maps a point with z taken as 0. Both results are worked out before x and y are overwritten,
// since each needs the old pair.
void Matrix4::apply(float& x, float& y) const {
    float nx = m[0] * x + m[4] * y + m[12];
    float ny = m[1] * x + m[5] * y + m[13];
    float w = m[3] * x + m[7] * y + m[15];
    // Only a projective matrix needs the division; w of 0 has no finite point, so the undivided
    // values stay.
    if (w != 0 && w != 1) nx /= w, ny /= w;
    x = nx;
    y = ny;
}

// ---- Interfaces and set-up ----------------------------------------------------------------------

size_t FileInterface::length(FileHandle file) {
    // The read position is saved and put back, so the length can be asked for in the middle of
    // reading.
    size_t at = tell(file);
    seek(file, 0, SEEK_END);
    size_t n = tell(file);
    seek(file, long(at), SEEK_SET);
    return n;
}

// False means only that the file did not open. An empty file gives true and an empty string, and a
// short read gives true with the string cut to the bytes received.
bool FileInterface::load_file(const std::string& path, std::string& out) {
    FileHandle f = open(path);
    if (!f) return false;
    size_t n = length(f);
    out.resize(n);
    size_t got = n ? read(out.data(), n, f) : 0;
    out.resize(got);
    close(f);
    return true;
}

// The flag is set only once the fonts are ready, so a failed call can be tried again, and a
// repeated one does nothing.
bool initialise() {
    if (g().initialised) return true;
    if (!fonts_initialise()) return false;
    g().initialised = true;
    return true;
}

void shutdown() {
    // Contexts go before the fonts. Their destructors return textures through the render
    // interface, so it must still be set and alive at this point.
    g().contexts.clear();
    release_fonts();
    g().initialised = false;
}

bool is_initialised() { return g().initialised; }
void set_render_interface(RenderInterface* r) { g().render = r; }
RenderInterface* render_interface() { return g().render; }
void set_file_interface(FileInterface* f) { g().files = f; }
FileInterface* file_interface() { return g().files; }
void set_log_sink(LogSink sink) { g().sink = std::move(sink); }

// A sink receives every level; without one, only errors and warnings reach stderr.
void log(LogLevel level, const std::string& message) {
    if (g().sink) {
        g().sink(level, message);
        return;
    }
    if (level == LogLevel::error || level == LogLevel::warning)
        std::fprintf(stderr, "ui: %s\n", message.c_str());
}

// Gives null before initialise, for an empty name and for a name in use. The context stays owned
// by the globals, and its address holds when others are added, since the vector stores pointers.
Context* create_context(const std::string& name, int width, int height) {
    if (!g().initialised || name.empty() || get_context(name)) return nullptr;
    g().contexts.push_back(std::make_unique<Context>(name, width, height));
    return g().contexts.back().get();
}

bool remove_context(const std::string& name) {
    auto& c = g().contexts;
    for (auto it = c.begin(); it != c.end(); ++it)
        if ((*it)->name() == name) {
            c.erase(it);
            return true;
        }
    return false;
}

Context* get_context(const std::string& name) {
    for (auto& c : g().contexts)
        if (c->name() == name) return c.get();
    return nullptr;
}

// The pointer leads into the event's own map, so a listener must not keep it after the event.
const Parameter* Event::parameter(const std::string& name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
}

// ---- Element ------------------------------------------------------------------------------------

Element::Element(std::string tag) : tag_(std::move(tag)), data_(std::make_unique<ElementData>()) {}

Element::~Element() {
    // Children first, so that their paints and the context's pointers go before the parent's.
    children_.clear();
    Engine::release_paints(*this);
    if (data_) {
        data_->scroll.clear();
        // The document is found by climbing the parent links, so an element must be destroyed
        // while its ancestors still exist; otherwise the context would keep a dangling hover or
        // active pointer.
        if (Document* d = owner_document())
            if (d->context()) d->context()->forget(this);
    }
}

// A missing attribute and an empty one both give an empty string; has_attribute tells them apart.
std::string Element::attribute(const std::string& name) const {
    for (auto& a : attributes_)
        if (a.first == name) return a.second;
    return {};
}

bool Element::has_attribute(const std::string& name) const {
    for (auto& a : attributes_)
        if (a.first == name) return true;
    return false;
}

Element* Element::child(int index) const {
    if (index < 0 || index >= int(children_.size())) return nullptr;
    return children_[size_t(index)].get();
}

Document* Element::owner_document() const {
    // Climbs to the root and trusts its flag. A tree not attached to a document, such as the probe
    // used in loading, gives null.
    const Element* e = this;
    while (e->parent_) e = e->parent_;
    return e->is_document_ ? static_cast<Document*>(const_cast<Element*>(e)) : nullptr;
}

// Only raises a flag: several changes in one frame cost one layout, done by the next
// update_layout. Elements outside a document are skipped.
void Engine::mark_dirty(Element& e) {
    if (Document* d = e.owner_document()) d->dirty_ = true;
}

// Destroys the old children, so pointers to them are dead afterwards. A listener may do this to
// its own target, because forget blanks the entries in the running dispatch.
void Element::set_inner_rml(const std::string& rml) {
    // Children go one by one so that the context forgets each (hover, active) as it goes.
    while (!children_.empty()) children_.pop_back();
    Engine::parse_into(*this, rml, 128);
    Engine::mark_dirty(*this);
}

// Text is joined in document order with nothing between: children holding "a" and "b" give "ab".
std::string Element::inner_text() const {
    std::string out;
    if (data_->is_text) out = data_->text;
    for (auto& c : children_) out += c->inner_text();
    return out;
}

void Element::set_class(const std::string& name, bool on) {
    auto it = std::find(classes_.begin(), classes_.end(), name);
    // No change means no new layout, and it also keeps each name in the list once.
    if (on == (it != classes_.end())) return;
    if (on) classes_.push_back(name);
    else classes_.erase(it);
    Engine::mark_dirty(*this);
}

bool Element::is_class_set(const std::string& name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

namespace {

// Every field that can differ has to be compared here: set_property drops a change that this calls
// equal.
bool same_value(const Value& a, const Value& b) {
    return a.len.value == b.len.value && a.len.unit == b.len.unit && a.colour[0] == b.colour[0] &&
           a.colour[1] == b.colour[1] && a.keyword == b.keyword && a.number == b.number && a.text == b.text &&
           a.seconds == b.seconds && a.timing == b.timing && a.infinite == b.infinite;
}

// The longhands a property name stands for, found by parsing a value that some property of that name takes.
std::vector<Prop> longhands(const std::string& name) {
    // Tried in order until one parses. A property of a new kind needs a sample that it accepts, or
    // remove_property finds no longhands and leaves it in place.
    static const char* samples[] = {"0px", "none", "block", "#000000", "1", "normal", "left", "rotate(0deg)",
                                    "1s linear x", "horizontal-gradient(#000 #000)"};
    for (const char* v : samples) {
        std::vector<Declaration> d;
        if (parse_property(name, v, d)) {
            std::vector<Prop> out;
            for (auto& x : d) out.push_back(x.prop);
            return out;
        }
    }
    return {};
}

}  // namespace

// A value that does not parse changes nothing and gives false. A shorthand is stored as its
// longhands, each at most once in the local list, and an unchanged value still gives true.
bool Element::set_property(const std::string& name, const std::string& value) {
    std::vector<Declaration> d;
    if (!parse_property(name, value, d)) return false;
    auto& local = data_->local;
    for (auto& n : d) {
        auto it = std::find_if(local.begin(), local.end(), [&](auto& x) { return x.prop == n.prop; });
        if (it != local.end()) {
            if (same_value(it->value, n.value)) continue;  // unchanged: no new layout
            *it = n;
        } else {
            local.push_back(n);
        }
        Engine::mark_dirty(*this);
    }
    return true;
}

void Element::remove_property(const std::string& name) {
    auto& local = data_->local;
    for (Prop p : longhands(name)) {
        auto it = std::remove_if(local.begin(), local.end(), [&](auto& x) { return x.prop == p; });
        if (it == local.end()) continue;
        local.erase(it, local.end());
        Engine::mark_dirty(*this);
    }
}

float Element::absolute_left() const { return data_->abs_x; }
float Element::absolute_top() const { return data_->abs_y; }
float Element::offset_width() const { return data_->w; }
float Element::offset_height() const { return data_->h; }

// Offsets are between the border box and the padding box of the element's layout parent (the box it was
// placed in: its block container, or the positioned box of an absolute element), before any scrolling.
float Element::offset_left() const {
    const Element* p = data_->layout_parent;
    // With x at 12 in a parent whose left border is 2, the offset is 10. Without a layout parent,
    // the absolute position is used.
    return p ? data_->x - p->data_->border.left : data_->abs_x;
}

float Element::offset_top() const {
    const Element* p = data_->layout_parent;
    return p ? data_->y - p->data_->border.top : data_->abs_y;
}

float Element::client_height() const { return data_->h - data_->border.top - data_->border.bottom; }
float Element::scroll_height() const {
    // Never less than the visible height, so the scroll limit cannot go negative. Content of 300
    // with padding of 10 above and below gives 320; in a client height of 200 the limit is then
    // 120.
    return std::max(client_height(), data_->content_h + data_->padding.top + data_->padding.bottom);
}
float Element::scroll_top() const { return data_->scroll_top; }

// Clamps against the sizes of the last layout, so after a change of content the limit is old until
// update_layout has run.
void Element::set_scroll_top(float top) {
    float limit = std::max(0.0f, scroll_height() - client_height());
    top = std::clamp(top, 0.0f, limit);
    if (top == data_->scroll_top) return;
    data_->scroll_top = top;
    if (Document* d = owner_document()) {
        // Only positions move: no new layout, the paints stay.
        Engine::place(*d, 0, 0, 0);
    }
}

// False until a first layout has reached the element. Only its own display is read here, not that
// of its ancestors.
bool Element::is_visible() const { return data_->laid_out && data_->style.display != Display::none; }

// Duplicates are not filtered: a listener added twice is called twice. It is called through the
// pointer given, so it must be removed before it is destroyed.
void Element::add_event_listener(const std::string& type, EventListener* listener, bool capture) {
    data_->listeners.push_back({type, listener, capture});
}

void Element::remove_event_listener(const std::string& type, EventListener* listener, bool capture) {
    auto& l = data_->listeners;
    // Type, listener and phase must all match, and every duplicate goes at once.
    l.erase(std::remove_if(l.begin(), l.end(),
                           [&](auto& x) { return x.type == type && x.listener == listener && x.capture == capture; }),
            l.end());
}

// ---- Document -----------------------------------------------------------------------------------

Document::Document() : Element("body"), sheet_(std::make_unique<StyleSheet>()) { is_document_ = true; }
Document::~Document() {
    // The children go here, while context_ is still set, so that each one's destructor can make
    // the context forget it.
    clear_children();
    context_ = nullptr;
}

namespace {

// Depth first, parent before children, so with duplicate ids the first in document order wins.
Element* find_id(Element* e, const std::string& id) {
    if (e->id() == id) return e;
    for (auto& c : e->children())
        if (Element* f = find_id(c.get(), id)) return f;
    return nullptr;
}

}  // namespace

Element* Document::get_element_by_id(const std::string& id) {
    // Elements without an id have an empty one, so an empty search would match the first of them.
    // The body itself is not searched.
    if (id.empty()) return nullptr;
    for (auto& c : children())
        if (Element* f = find_id(c.get(), id)) return f;
    return nullptr;
}

void Document::show() {
    if (shown_) return;
    shown_ = true;
    dirty_ = true;
}

void Document::hide() { shown_ = false; }

void Document::pull_to_front() {
    if (!context_) return;
    auto& d = context_->documents_;
    auto it = std::find_if(d.begin(), d.end(), [&](auto& p) { return p.get() == this; });
    if (it == d.end()) return;
    // The pointer is moved out before the erase, which then drops an empty slot and not the
    // document. The last document is painted last and hit first.
    auto self = std::move(*it);
    d.erase(it);
    d.push_back(std::move(self));
}

void Document::update_layout() {
    // Cheap when nothing changed, which is why update, render and the mouse calls can all call it.
    if (!dirty_ || !context_) return;
    bool animating = false;
    Engine::compute_styles(*this, *this, nullptr, context_->clock_, animating);
    // Context::update reads this to mark the document dirty on the next frame, which keeps a
    // running animation moving.
    has_animations_ = animating;
    Engine::layout_document(*this);
    ++context_->layout_count_;
    // Cleared last, so a mark made during styling or layout does not cause another pass.
    dirty_ = false;
}

// ---- Context ------------------------------------------------------------------------------------

Context::Context(std::string name, int width, int height) : name_(std::move(name)), width_(width), height_(height) {}

Context::~Context() {
    // The documents are cleared in the body, while hover_, active_ and chains_ still exist,
    // because each dying element calls forget.
    hover_ = active_ = nullptr;
    documents_.clear();
    if (RenderInterface* r = render_interface())
        for (auto& [k, t] : textures_)
            if (t.first) r->release_texture(t.first);
}

void Context::set_dimensions(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    // Hidden documents are marked too, so they have the new size when shown.
    for (auto& d : documents_) d->dirty_ = true;
}

void Context::set_density_independent_pixel_ratio(float ratio) {
    // Written as a negation so that NaN is refused along with zero and negative ratios.
    if (ratio == dp_ratio_ || !(ratio > 0)) return;
    dp_ratio_ = ratio;
    for (auto& d : documents_) d->dirty_ = true;
}

Document* Context::load_document_from_memory(const std::string& rml, const std::string& source) {
    std::string_view s = rml;
    // Only the source is lowered, so the text searched for must be given in lower case.
    auto find_ci = [&](std::string_view what, size_t from) {
        for (size_t i = from; i + what.size() <= s.size(); ++i) {
            bool same = true;
            for (size_t k = 0; same && k < what.size(); ++k) same = std::tolower(uint8_t(s[i + k])) == what[k];
            if (same) return i;
        }
        return std::string_view::npos;
    };
    if (find_ci("<rml", 0) == std::string_view::npos) {
        log(LogLevel::error, "not a document: " + source);
        return nullptr;
    }
    auto doc = std::make_unique<Document>();
    doc->context_ = this;
    size_t head_end = find_ci("</head>", 0);
    size_t body = find_ci("<body", 0);
    // The head ends at its closing tag, or else where the body starts; with neither it is empty,
    // so no style or title is read.
    std::string_view head = s.substr(0, head_end == std::string_view::npos ? (body == std::string_view::npos ? 0 : body) : head_end);
    // Each style block goes into the same sheet, in order; an unclosed one runs to the end of the
    // head. The 7 is the length of the opening tag.
    for (size_t p = 0;;) {
        size_t st = head.find("<style>", p);
        if (st == std::string_view::npos) break;
        size_t en = head.find("</style>", st);
        if (en == std::string_view::npos) en = head.size();
        doc->sheet_->parse(head.substr(st + 7, en - st - 7));
        p = en;
    }
    if (size_t t = head.find("<title>"); t != std::string_view::npos) {
        size_t en = head.find("</title>", t);
        if (en != std::string_view::npos) doc->title_ = std::string(head.substr(t + 7, en - t - 7));
    }
    if (body != std::string_view::npos) {
        size_t gt = s.find('>', body);
        if (gt != std::string_view::npos) {
            // The body's own attributes go on the document element.
            Element probe("probe");
            // The opening tag alone is parsed, closed by hand, into a throwaway parent; what it
            // carries is then copied to the document.
            Engine::parse_into(probe, std::string(s.substr(body, gt - body + 1)) + "</body>", 4);
            if (probe.child_count() == 1) {
                Element* b = probe.child(0);
                doc->id_ = b->id();
                doc->classes_ = b->classes_;
                doc->attributes_ = b->attributes_;
                doc->data().inline_style = b->data().inline_style;
            }
            size_t end = find_ci("</body>", gt);
            // Takes what lies between the opening and closing body tags, or up to the end of the
            // text if the closing one is absent.
            Engine::parse_into(*doc, s.substr(gt + 1, (end == std::string_view::npos ? s.size() : end) - gt - 1), 128);
        }
    }
    // The context owns the document, and being last it lies in front. It is neither laid out nor
    // drawn until show.
    documents_.push_back(std::move(doc));
    return documents_.back().get();
}

void Context::unload_document(Document* document) {
    auto it = std::find_if(documents_.begin(), documents_.end(), [&](auto& p) { return p.get() == document; });
    if (it == documents_.end()) return;
    // Both are reset whichever document they were in; the next hover update finds the element
    // under the mouse again.
    hover_ = active_ = nullptr;
    documents_.erase(it);
}

void Context::forget(Element* e) {
    if (hover_ == e) hover_ = nullptr;
    if (active_ == e) active_ = nullptr;
    // Entries are blanked, not erased, so the indices of a dispatch still running stay valid.
    // Nested dispatches each have a chain here.
    for (auto* chain : chains_)
        for (Element*& c : *chain)
            if (c == e) c = nullptr;
}

void Context::update(double now) {
    // Set before the layouts, since the styles of animated elements are computed from it.
    clock_ = now;
    for (auto& d : documents_) {
        if (!d->shown_) continue;
        if (d->has_animations_) d->dirty_ = true;
        d->update_layout();
    }
    // Layout may have moved another element under a still mouse, so hover is worked out again. It
    // comes after the loop because listeners may add or remove documents.
    if (mouse_seen_) update_hover(false);
}

void Context::render() {
    for (auto& d : documents_) {
        if (!d->shown_) continue;
        // Catches changes made since update, including those by its hover listeners, so that what
        // is drawn is current.
        d->update_layout();
        Engine::paint_document(*d);
    }
}

Element* Context::element_at(float x, float y) const {
    for (size_t i = documents_.size(); i-- > 0;) {
        Document& d = *documents_[i];
        if (!d.shown_ || !d.data().laid_out) continue;
        // A document's body is not a target by itself: pointer events pass through its empty parts.
        if (Element* e = Engine::hit(d, x, y, true)) return e;
    }
    return nullptr;
}

void Context::dispatch(Element* target, const std::string& type, std::map<std::string, Parameter> params) {
    if (!target) return;
    Event ev;
    ev.target_ = target;
    ev.type_ = type;
    ev.params_ = std::move(params);
    // The path is registered so that elements destroyed by a listener (markup rewritten) drop out of it.
    std::vector<Element*> chain;
    // The target is first and the root last. For a button in a div in the body, capture runs body,
    // div, button and the second pass runs button, div, body.
    for (Element* e = target; e; e = e->parent_) chain.push_back(e);
    chains_.push_back(&chain);
    auto run = [&](size_t i, bool capture) {
        ev.current_ = chain[i];
        // A copy, because a listener may add or remove others while the loop runs; those added are
        // not called in this pass.
        auto listeners = chain[i]->data().listeners;
        for (auto& l : listeners) {
            if (l.capture != capture || l.type != type) continue;
            // An earlier listener may have destroyed this element, so its entry is looked at again
            // before its data is touched.
            if (!chain[i]) return;
            // A listener removed by an earlier one is not called.
            auto& now = chain[i]->data().listeners;
            bool still = std::any_of(now.begin(), now.end(), [&](auto& x) { return x.listener == l.listener; });
            if (still) l.listener->process_event(ev);
            // The event ends as soon as its target is gone or a listener stops it, even for later
            // listeners on the same element.
            if (!chain[0] || ev.stopped_) return;
        }
    };
    for (size_t i = chain.size(); i-- > 0 && !ev.stopped_ && chain[0];)
        if (chain[i]) run(i, true);
    for (size_t i = 0; i < chain.size() && !ev.stopped_ && chain[0]; ++i)
        if (chain[i]) run(i, false);
    chains_.pop_back();
}

void Context::update_hover(bool send_move) {
    Element* now = element_at(float(mouse_x_), float(mouse_y_));
    std::map<std::string, Parameter> p{{"mouse_x", int32_t(mouse_x_)}, {"mouse_y", int32_t(mouse_y_)}};
    if (now != hover_) {
        Element* old = hover_;
        // Set before the events go out: if the mouseout listener destroys the new element, forget
        // clears hover_ and the test below skips mouseover.
        hover_ = now;
        if (old) dispatch(old, "mouseout", p);
        if (hover_ && hover_ == now) dispatch(now, "mouseover", p);
    }
    if (send_move && hover_) dispatch(hover_, "mousemove", p);
}

void Context::process_mouse_move(int x, int y, int) {
    mouse_x_ = x;
    mouse_y_ = y;
    mouse_seen_ = true;
    // Boxes must be current before the hit test, or the move could go to an element that is no
    // longer there.
    for (auto& d : documents_)
        if (d->shown_) d->update_layout();
    update_hover(true);
}

void Context::process_mouse_button_down(int button, int) {
    if (button != 0) return;
    for (auto& d : documents_)
        if (d->shown_) d->update_layout();
    update_hover(false);
    // Recorded before mousedown is sent, so that forget can clear it if a listener destroys the
    // element; no click follows then.
    active_ = hover_;
    if (hover_)
        dispatch(hover_, "mousedown", {{"mouse_x", int32_t(mouse_x_)}, {"mouse_y", int32_t(mouse_y_)},
                                       {"button", int32_t(button)}});
}

void Context::process_mouse_button_up(int button, int) {
    if (button != 0) return;
    for (auto& d : documents_)
        if (d->shown_) d->update_layout();
    update_hover(false);
    std::map<std::string, Parameter> p{{"mouse_x", int32_t(mouse_x_)}, {"mouse_y", int32_t(mouse_y_)},
                                       {"button", int32_t(button)}};
    Element* target = hover_;
    if (target) dispatch(target, "mouseup", p);
    // A click is a press and a release on the same element.
    if (target && target == active_ && hover_ == target) dispatch(target, "click", p);
    active_ = nullptr;
}

}  // namespace ui::doc
