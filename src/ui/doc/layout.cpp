// The cascade and the layout: block flow with sibling margin collapsing, line boxes for inline content,
// one-line flex rows, absolute and relative positioning, and vertical scroll containers. Boxes follow
// the browser's model (content-box sizes, half-leading line boxes) so that the menu lays out as the
// same page does in a browser.
#include "ui/doc/internal.hpp"

#include <algorithm>
#include <cmath>

namespace ui::doc {
namespace {

// These globals carry the state of the pass in progress, so the helpers below need no extra
// parameters. compute_styles and layout_document each set g_dp on entry; the others are set by
// layout_document alone and have to be in place before its first layout_box call.
float g_dp = 1;
// The context's size in pixels, or zero for a document without a context. It stands in for the
// padding box when an absolute box has the document as its containing block.
float g_vw = 0, g_vh = 0;
// Set only while layout_document runs and null again afterwards. resolve_image takes the style
// sheet and the texture cache from it, and layout_flow and layout_box compare against it to
// recognise the root box.
Document* g_doc = nullptr;
// The absolutely positioned boxes waiting for their containing block's size: one list per open block.
std::vector<std::pair<Element*, std::vector<Element*>>> g_pending;

// Relative and absolute boxes both count. layout_box opens a list in g_pending for such a box,
// which makes it the containing block of the absolute boxes below it.
bool is_positioned(const Element& e) { return e.data().style.position != Position::static_; }

}  // namespace

// Turns a length into pixels. A negative percent_of means the base is not known yet, and a
// percentage then yields the fallback: 50% of 300 is 150, 50% of -1 is the fallback. Units not
// listed here also end in the fallback, so a caller that must tell auto from zero has to test for
// it first.
float resolve(const Length& l, float dp, float percent_of, float fallback) {
    switch (l.unit) {
    case Unit::px: return l.value;
    case Unit::dp: return l.value * dp;
    case Unit::number: return l.value;
    case Unit::percent: return percent_of < 0 ? fallback : l.value * percent_of / 100.0f;
    default: return fallback;
    }
}

// Tests a selector from its rightmost part outwards: the element itself must fit the last part,
// then its ancestors are followed by parent pointer. combinators[i] stands between parts i and i +
// 1. For "a > b c" the element must be c, the walk climbs to a b, and the parent of that b must be
// a. The selector needs at least one part, because the last is read without a check.
bool Engine::matches(const Element& e, const Selector& s) {
    auto compound = [](const Element& el, const Compound& c) {
        // Text nodes match no selector, not even an empty compound; they get their style from the
        // parent in compute_styles.
        if (el.data().is_text) return false;
        if (!c.tag.empty() && c.tag != el.tag()) return false;
        if (!c.id.empty() && c.id != el.id()) return false;
        for (auto& k : c.classes)
            if (!el.is_class_set(k)) return false;
        // Empty fields were skipped above, so a compound with no tag, id or class fits any element
        // that is not text.
        return true;
    };
    int i = int(s.parts.size()) - 1;
    if (!compound(e, s.parts[size_t(i)])) return false;
    const Element* at = e.parent();
    for (--i; i >= 0; --i) {
        char comb = s.combinators[size_t(i)];
        if (comb == '>') {
            if (!at || !compound(*at, s.parts[size_t(i)])) return false;
            at = at->parent();
        } else {
            while (at && !compound(*at, s.parts[size_t(i)])) at = at->parent();
            if (!at) return false;
            at = at->parent();
        }
    }
    return true;
}

namespace {

// Fills s in rising order of strength, each step overwriting the one before: inherited values,
// sheet rules by specificity and then source order, the style attribute, and last the properties
// set on the element.
void cascade(Document& doc, Element& e, const ComputedStyle* parent, ComputedStyle& s) {
    if (parent) inherit(s, *parent);
    const StyleSheet& sheet = doc.style_sheet();
    std::vector<const Rule*> found;
    // The sheet files rules under a key such as "#id", ".class" or a tag name, so only rules that
    // could apply are tested. The key covers only a part of the selector, hence the full match for
    // each candidate.
    auto take = [&](const std::string& key) {
        auto it = sheet.by_key.find(key);
        if (it == sheet.by_key.end()) return;
        for (const Rule* r : it->second)
            if (Engine::matches(e, r->selector)) found.push_back(r);
    };
    if (!e.id().empty()) take("#" + e.id());
    for (auto& c : e.classes()) take("." + c);
    take(e.tag());
    for (const Rule* r : sheet.universal)
        if (Engine::matches(e, r->selector)) found.push_back(r);
    std::sort(found.begin(), found.end(), [](const Rule* a, const Rule* b) {
        return a->selector.specificity != b->selector.specificity ? a->selector.specificity < b->selector.specificity
                                                                  : a->order < b->order;
    });
    // A rule can be found twice, for instance when a class is listed twice on the element. Sorting
    // by specificity and order has put equal pointers side by side, which std::unique relies on.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const Rule* r : found)
        for (auto& d : r->declarations) apply_declaration(s, d);
    for (auto& d : e.data().inline_style) apply_declaration(s, d);
    for (auto& d : e.data().local) apply_declaration(s, d);
}

// Brings the font lengths to pixels so that children can inherit them as they are. The font size
// comes first because a percentage line height is taken from it: with a 20px parent, a size of
// 150% becomes 30px and a line height of 120% then becomes 36px. A plain number as line height
// stays a number, and line_height_of multiplies it by the size of whichever element uses it.
void resolve_font(ComputedStyle& s, const ComputedStyle* parent, float dp) {
    // The parent's size is already in pixels, since compute_styles finishes a parent before its
    // children. The root has no parent and counts from 16.
    float parent_px = parent ? parent->font_size.value : 16;
    if (s.font_size.unit == Unit::dp) s.font_size = Length::px(s.font_size.value * dp);
    else if (s.font_size.unit == Unit::percent) s.font_size = Length::px(parent_px * s.font_size.value / 100);
    else if (s.font_size.unit != Unit::px) s.font_size = Length::px(parent_px);
    if (s.line_height.unit == Unit::dp) s.line_height = Length::px(s.line_height.value * dp);
    else if (s.line_height.unit == Unit::percent)
        s.line_height = Length::px(s.font_size.value * s.line_height.value / 100);
    if (s.outline_width.unit == Unit::dp) s.outline_width = Length::px(s.outline_width.value * dp);
}

// Lays the current animation values over the cascaded style. d.animations holds at most one entry,
// which exists to remember the start time between calls; animating is only ever raised here, so
// one flag can gather the answer for the whole tree.
void apply_keyframes(const StyleSheet& sheet, ElementData& d, ComputedStyle& s, double now, bool& animating) {
    // Written as a negated comparison so that a NaN duration is turned away too, before it is used
    // as a divisor. Clearing the entry makes the animation begin afresh if the element gets it
    // again.
    if (s.animation.name.empty() || !(s.animation.duration > 0)) {
        d.animations.clear();
        return;
    }
    auto it = sheet.keyframes.find(s.animation.name);
    if (it == sheet.keyframes.end()) return;
    // The animation starts when the element first has it, and keeps running while the element lives.
    if (d.animations.empty() || d.animations[0].name != s.animation.name) d.animations = {{s.animation.name, now}};
    double t = (now - d.animations[0].start) / s.animation.duration;
    // An endless animation keeps only the fraction of its cycle: 5 seconds into a 2-second one
    // gives 2.5 and so 0.5. A finite one stops at 1, so its last keyframe stays applied while it
    // no longer asks for further frames.
    if (s.animation.infinite) t -= std::floor(t);
    else t = std::min(t, 1.0);
    if (s.animation.infinite || t < 1) animating = true;
    float e = float(t);
    const auto& frames = it->second;
    // Each property is handled by itself, because a keyframe may leave out properties that others
    // set; its neighbours are then the nearest keyframes that do mention it.
    std::vector<Prop> props;
    for (auto& f : frames)
        for (auto& decl : f.declarations)
            if (std::find(props.begin(), props.end(), decl.prop) == props.end()) props.push_back(decl.prop);
    for (Prop p : props) {
        const Keyframe* a = nullptr;
        const Keyframe* b = nullptr;
        const Value* va = nullptr;
        const Value* vb = nullptr;
        // Finds the last keyframe at or before the current point and the first at or after it,
        // which relies on the frames being in ascending order. With keyframes at 0, 0.5 and 1 and
        // a position of 0.6, a is the one at 0.5, b the one at 1, and the local position is 0.2.
        for (auto& f : frames)
            for (auto& decl : f.declarations) {
                if (decl.prop != p) continue;
                if (f.at <= e) a = &f, va = &decl.value;
                if (f.at >= e && !b) b = &f, vb = &decl.value;
            }
        // Before the first or after the last keyframe that has the property there is only one
        // neighbour. It is used for both ends, so the value holds still.
        if (!va) va = vb, a = b;
        if (!vb) vb = va, b = a;
        if (!va) continue;
        // The timing function shapes each interval between two keyframes, not the whole cycle.
        float local = b->at > a->at ? (e - a->at) / (b->at - a->at) : 0;
        interpolate(s, p, *va, *vb, ease(s.animation.timing, local));
    }
}

// Starts a transition when the target value of the watched property differs from the last pass,
// then applies those still running. It must run while d.style still holds the previous pass's
// result, so compute_styles stores the new style only afterwards.
void apply_transitions(ElementData& d, ComputedStyle& s, double now, bool& animating) {
    Prop p = s.transition.prop;
    if (p != Prop::count && d.had_style && s.transition.duration > 0) {
        Value before = value_of(d.previous, p);
        Value after = value_of(s, p);
        bool changed = before.len.value != after.len.value || before.len.unit != after.len.unit ||
                       before.number != after.number;
        if (changed) {
            // d.previous holds the last target and d.style the value reached so far. If a move
            // from 0 to 100 is turned back at 50, the new transition runs from 50 to 0 without a
            // jump.
            Value from = value_of(d.style, p);  // what is on the screen now
            d.transitions.erase(std::remove_if(d.transitions.begin(), d.transitions.end(),
                                               [&](auto& t) { return t.prop == p; }),
                                d.transitions.end());
            d.transitions.push_back({p, from, after, now, s.transition.duration, s.transition.timing});
        }
    }
    // Stored before the interpolation below, so that the next pass compares target with target.
    // With the interpolated value stored instead, each frame of a transition would look like a
    // fresh change and start it over.
    d.previous = s;
    for (auto it = d.transitions.begin(); it != d.transitions.end();) {
        float t = float((now - it->start) / it->duration);
        // An entry goes when its time is up, and also when the clock stands before its start. s
        // then keeps the target value from the cascade. Entries run to their end even if the style
        // no longer names a transition.
        if (t >= 1 || t < 0) {
            it = d.transitions.erase(it);
            continue;
        }
        interpolate(s, it->prop, it->from, it->to, ease(it->timing, t));
        animating = true;
        ++it;
    }
}

}  // namespace

// Computes the style of e and then of its subtree. The order matters: font sizes and opacity build
// on the parent's finished values, and the transition step needs the old d.style before it is
// replaced. The caller passes the parent's style, or null for the root.
void Engine::compute_styles(Document& doc, Element& e, const ComputedStyle* parent, double now, bool& animating) {
    ElementData& d = e.data();
    g_dp = doc.context() ? doc.context()->density_independent_pixel_ratio() : 1;
    ComputedStyle s;
    if (d.is_text) {
        if (parent) inherit(s, *parent);
        // The parent's font size and line height were made absolute by resolve_font, so a text
        // node takes them over and needs no resolving of its own.
        if (parent) s.font_size = parent->font_size, s.line_height = parent->line_height;
    } else {
        cascade(doc, e, parent, s);
        // The root lays out as a block whatever the sheet says about its display.
        if (&e == &doc) s.display = Display::block;
        resolve_font(s, parent, g_dp);
        apply_keyframes(doc.style_sheet(), d, s, now, animating);
        apply_transitions(d, s, now, animating);
    }
    d.style = s;
    d.had_style = true;
    // The cached width depends on font, edges and content, so each new style voids it. A negative
    // value tells max_content to measure again.
    d.max_content = -1;
    float parent_opacity = e.parent() ? e.parent()->data().opacity : 1;
    // Opacity multiplies down the tree: 0.5 inside 0.5 shows at 0.25. Text has no opacity of its
    // own to multiply in.
    d.opacity = d.is_text ? parent_opacity : parent_opacity * s.opacity;
    // The font may be null, when no family is set or none matches. Layout then treats text as
    // having no width and derives line metrics from the font size.
    if (d.is_text) d.font = e.parent() ? e.parent()->data().font : nullptr;
    else d.font = s.font_family.empty() ? nullptr : find_font(s.font_family, s.italic, s.font_weight, s.font_size.value);
    for (auto& c : e.children_) compute_styles(doc, *c, &d.style, now, animating);

    bool scrolls = s.overflow_y == Overflow::auto_ || s.overflow_y == Overflow::scroll;
    Scrollbar& sb = d.scroll;
    if (scrolls && !d.is_text) {
        // The bar's parts hang off their owner by parent pointer only: selectors see them, the child list
        // does not, so they never take part in layout or events.
        auto make = [&](std::unique_ptr<Element>& slot, const char* tag, Element* owner) {
            // Existing parts are kept and only restyled, so the elements survive from pass to
            // pass. The cascade runs anew each time because the owner's style may have changed.
            if (!slot) slot = std::make_unique<Element>(tag);
            slot->parent_ = owner;
            ComputedStyle ps;
            cascade(doc, *slot, &owner->data().style, ps);
            resolve_font(ps, &owner->data().style, g_dp);
            slot->data().style = ps;
            slot->data().opacity = owner->data().opacity * ps.opacity;
        };
        // The bar comes first: the other four take it as parent and inherit from its finished
        // style and opacity.
        make(sb.bar, "scrollbarvertical", &e);
        make(sb.track, "slidertrack", sb.bar.get());
        make(sb.slider, "sliderbar", sb.bar.get());
        make(sb.dec, "sliderarrowdec", sb.bar.get());
        make(sb.inc, "sliderarrowinc", sb.bar.get());
    } else if (sb.bar) {
        sb.clear();
    }
}

// ---- Layout ---------------------------------------------------------------------------------------

namespace {

// Without a base a percentage counts as the fallback, and so does auto, which means zero by
// default. Callers that treat auto differently test for it before calling.
float px(const Length& l, float percent_of = -1, float fallback = 0) { return resolve(l, g_dp, percent_of, fallback); }

// An img is not block level even with display: block; layout_flow puts it into the surrounding
// inline run, where it becomes an atomic piece.
bool is_block_level(const Element& e) {
    const ComputedStyle& s = e.data().style;
    return !e.data().is_text && (s.display == Display::block || s.display == Display::flex) && e.tag() != "img";
}

bool is_replaced(const Element& e) { return e.tag() == "img"; }

// Percentages of all four sides, top and bottom included, go by the containing block's width; with
// a cbw of -1 they count as zero. Margins may be negative, padding may not. The call overwrites
// d.margin, so it also undoes any margins that layout_flow has collapsed into the box, and it must
// be repeated with the real width after something has measured with -1.
void resolve_edges(Element& e, float cbw) {
    ElementData& d = e.data();
    const ComputedStyle& s = d.style;
    // The order top, right, bottom, left matches the style's arrays, which is why the rest of the
    // layout reads margin[3] as the left side and margin[1] as the right.
    float* m[4] = {&d.margin.top, &d.margin.right, &d.margin.bottom, &d.margin.left};
    float* p[4] = {&d.padding.top, &d.padding.right, &d.padding.bottom, &d.padding.left};
    float* b[4] = {&d.border.top, &d.border.right, &d.border.bottom, &d.border.left};
    for (int i = 0; i < 4; ++i) {
        *m[i] = px(s.margin[i], cbw);
        *p[i] = std::max(0.0f, px(s.padding[i], cbw));
        // Borders are whole pixels, and at least one, as in a browser: a 1.5-pixel border would fall on one
        // pixel or two by where its box lies, so that the sides of one box would differ.
        float bw = px(s.border_width[i]);
        *b[i] = !(bw > 0) ? 0 : bw < 1 ? 1 : std::floor(bw);
    }
}

// A number scales with the element's own font size and pixels are taken as they are. Otherwise the
// font's metrics decide, or 1.2 times the font size when there is no font.
float line_height_of(const ComputedStyle& s, const Font* f) {
    if (s.line_height.unit == Unit::number) return s.line_height.value * s.font_size.value;
    if (s.line_height.unit == Unit::px) return s.line_height.value;
    return f ? f->ascent + f->descent + f->line_gap : s.font_size.value * 1.2f;
}

// The picture of an img: a sprite of a sheet, or a file through the render interface.
void resolve_image(Element& e) {
    ElementData& d = e.data();
    // The lookup happens once per element, and a failed one counts as done too. The flag has to be
    // reset before a changed source or sprite can take effect.
    if (d.image_resolved) return;
    d.image_resolved = true;
    Context* ctx = g_doc ? g_doc->context() : nullptr;
    RenderInterface* r = render_interface();
    auto texture = [&](const std::string& source, int& w, int& h) -> TextureHandle {
        if (!ctx || !r || source.empty()) return 0;
        // Textures are shared across the context by source name. A failed load is stored as well,
        // with handle 0, so that it is tried and logged once rather than for each element that
        // names it.
        auto& cache = ctx->textures_;
        auto it = cache.find(source);
        if (it == cache.end()) {
            int tw = 0, th = 0;
            TextureHandle t = r->load_texture(tw, th, source);
            if (!t) log(LogLevel::warning, "picture not loaded: " + source);
            it = cache.emplace(source, std::make_pair(t, std::make_pair(tw, th))).first;
        }
        w = it->second.second.first;
        h = it->second.second.second;
        return it->second.first;
    };
    std::string sprite = e.attribute("sprite");
    if (!sprite.empty()) {
        auto it = g_doc->style_sheet().sprites.find(sprite);
        if (it == g_doc->style_sheet().sprites.end()) return;
        const Sprite& sp = it->second;
        int tw = 0, th = 0;
        d.texture = texture(sp.source, tw, th);
        // The size comes from the sprite's definition, not from the texture, so the box keeps its
        // room in the layout even when the sheet's picture did not load.
        d.tex_w = sp.w;
        d.tex_h = sp.h;
        // Texture coordinates are fractions of the whole sheet: a sprite at x 64, 32 wide, in a
        // sheet 256 wide gets u0 0.25 and u1 0.375. The test keeps an unloaded sheet, whose size
        // is zero, from dividing by zero.
        if (tw > 0 && th > 0) {
            d.u0 = sp.x / float(tw);
            d.v0 = sp.y / float(th);
            d.u1 = (sp.x + sp.w) / float(tw);
            d.v1 = (sp.y + sp.h) / float(th);
        }
        return;
    }
    int tw = 0, th = 0;
    d.texture = texture(e.attribute("src"), tw, th);
    d.tex_w = float(tw);
    d.tex_h = float(th);
}

// Replaced size of an img (content box), from its style and its picture.
void replaced_size(Element& e, float cbw, float cbh, float& w, float& h) {
    resolve_image(e);
    ElementData& d = e.data();
    const ComputedStyle& s = d.style;
    float iw = d.tex_w, ih = d.tex_h;
    // A percentage of an unknown base counts as not set, so the picture's own size or its
    // proportions take over.
    bool has_w = !s.width.is_auto() && (s.width.unit != Unit::percent || cbw >= 0);
    bool has_h = !s.height.is_auto() && (s.height.unit != Unit::percent || cbh >= 0);
    w = has_w ? px(s.width, cbw) : iw;
    h = has_h ? px(s.height, cbh) : ih;
    // With one side given, the other follows the picture's proportions: 200 by 100 at a width of
    // 50 becomes 25 high. With both given the picture may be distorted, and with neither it keeps
    // its own size.
    if (has_w && !has_h && iw > 0) h = w * ih / iw;
    if (has_h && !has_w && ih > 0) w = h * iw / ih;
}

// Inline content is flattened into a sequence of these before lines are broken. open and close
// bracket the pieces of an inline element, and their w is the margin, border and padding on that
// side. Text pieces are measured when made; layout_inline fills in the widths of the atomic, open
// and close pieces.
struct Piece {
    enum Kind { word, space, open, close, atomic, brk } kind;
    Element* el;  // the text node, the inline element, or the atomic box
    std::string text;
    float w = 0;
    bool wrap = true;  // a line may break at this space
};

// The text is compared too, so a space that line breaking has already emptied no longer counts.
bool collapsible_space(const Piece& p) {
    WhiteSpace ws = p.el->data().style.white_space;
    return p.kind == Piece::space && p.text == " " && ws != WhiteSpace::pre_wrap && ws != WhiteSpace::pre;
}

// A collapsible space right after another goes, also when the edge of an inline box stands between them.
bool after_collapsible_space(const std::vector<Piece>& out) {
    // Walks back over box edges to the last real piece. In "a <b> c</b>" the space inside the b
    // follows the one before it with only an open between them, so it is dropped. At the start of
    // the content the answer is false; line breaking removes leading spaces later.
    for (size_t k = out.size(); k-- > 0;)
        if (out[k].kind != Piece::open && out[k].kind != Piece::close) return collapsible_space(out[k]);
    return false;
}

// Splits a text node into words, spaces and forced breaks. out may already hold pieces of earlier
// nodes, and it must, for spaces to collapse across element borders.
void text_pieces(Element& t, std::vector<Piece>& out) {
    const ComputedStyle& s = t.data().style;
    Font* f = t.data().font;
    bool pre = s.white_space == WhiteSpace::pre_wrap || s.white_space == WhiteSpace::pre;
    bool wrap = s.white_space == WhiteSpace::normal || s.white_space == WhiteSpace::pre_wrap;
    const std::string& text = t.data().text;
    float space_w = f ? f->width(" ") : 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // A newline ends the line only where white space is preserved; elsewhere it falls through
        // to the next branch and acts as an ordinary space.
        if (c == '\n' && pre) {
            out.push_back({Piece::brk, &t, {}, 0, true});
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            size_t st = i;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || (!pre && (text[i] == '\n' || text[i] == '\r' || text[i] == '\f'))))
                ++i;
            // A preserved run of spaces and tabs stays one piece, each character as wide as one
            // space: three of them at 4 pixels make 12.
            if (pre) {
                std::string sp(i - st, ' ');
                out.push_back({Piece::space, &t, sp, space_w * float(i - st), wrap});
            } else if (!after_collapsible_space(out)) {
                out.push_back({Piece::space, &t, " ", space_w, wrap});
            }
        } else {
            // The scan goes byte by byte and stops only at ASCII white space, which does not occur
            // inside a multi-byte UTF-8 sequence, so a character is not cut in two.
            size_t st = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' &&
                   text[i] != '\f')
                ++i;
            std::string word = text.substr(st, i - st);
            out.push_back({Piece::word, &t, word, f ? f->width(word) : 0, wrap});
        }
    }
}

float max_content(Element& e);
// Lays out one box and its contents. A negative cbw or cbh means that side of the containing block
// is unknown, and a negative forced size means none is imposed. Forced sizes are border-box sizes.
// shrink asks for the width the content needs instead of the width available.
void layout_box(Element& e, float cbw, float cbh, float forced_w, float forced_h, bool shrink);

void gather(Element& parent, std::vector<Piece>& out, int depth);

// Appends the pieces for one child and recurses into inline elements. Boxes that take no part in
// the line are marked or queued here and add no piece.
void gather_one(Element& c, std::vector<Piece>& out, int depth) {
    ElementData& cd = c.data();
    const ComputedStyle& s = cd.style;
    if (cd.is_text) {
        text_pieces(c, out);
        return;
    }
    if (s.display == Display::none) {
        cd.laid_out = false;
        return;
    }
    if (s.position == Position::absolute) {
        // The last list belongs to the nearest open positioned box; the document opens one before
        // anything else, so the list exists. The same content can be laid out twice, when a scroll
        // bar appears or a flex item is stretched, hence the check for an existing entry.
        auto& list = g_pending.back().second;
        if (std::find(list.begin(), list.end(), &c) == list.end()) list.push_back(&c);
        cd.static_parent = nullptr;  // inside a line: its containing block's content start stands in
        return;
    }
    if (c.tag() == "br") {
        cd.laid_out = true;
        out.push_back({Piece::brk, &c, {}, 0, true});
        return;
    }
    // Past 64 levels an inline element is taken as an atomic box instead of opening a further
    // level within the same line.
    if (s.display == Display::inline_ && !is_replaced(c) && depth < 64) {
        cd.laid_out = true;
        cd.inline_box = true;
        out.push_back({Piece::open, &c, {}, 0, false});
        gather(c, out, depth + 1);
        out.push_back({Piece::close, &c, {}, 0, false});
        return;
    }
    // What is left sits in the line as one unbreakable box: pictures, and any element whose
    // display is not inline, blocks inside an inline element included.
    out.push_back({Piece::atomic, &c, {}, 0, true});
}

void gather(Element& parent, std::vector<Piece>& out, int depth) {
    for (auto& c : parent.children()) gather_one(*c, out, depth);
}

struct InlineBox {
    float top, bottom;  // relative to the baseline (top negative)
};

// The extent of an empty line in this style. Line height beyond ascent and descent is split evenly
// above and below: with ascent 12, descent 4 and a line height of 24, the box reaches from -16 to
// 8. A line height below the font's height gives a negative share and a tighter box.
InlineBox strut(const ComputedStyle& s, const Font* f) {
    float a = f ? f->ascent : s.font_size.value * 0.8f;
    float d = f ? f->descent : s.font_size.value * 0.2f;
    float lh = line_height_of(s, f);
    float top = -(a + (lh - (a + d)) / 2);
    return {top, top + lh};
}

// Lays out a run of inline content of block b from content-relative y; returns the height used.
float layout_inline(Element& b, std::vector<Element*>& run, float avail, float y0, float& last_baseline) {
    ElementData& bd = b.data();
    std::vector<Piece> pieces;
    // All children of the run go into one list, so that words, spaces and break chances connect
    // across element borders.
    for (Element* c : run) gather_one(*c, pieces, 0);
    // Sizes of the atomic boxes and the inline boxes' side spaces.
    for (Piece& p : pieces) {
        if (p.kind == Piece::atomic) {
            // Atomic boxes must be laid out before line breaking, which needs their widths. They
            // shrink to their content within avail, and their percentage heights have no base
            // here.
            layout_box(*p.el, avail, -1, -1, -1, true);
            ElementData& d = p.el->data();
            p.w = d.w + d.margin.left + d.margin.right;
        } else if (p.kind == Piece::open || p.kind == Piece::close) {
            ElementData& d = p.el->data();
            resolve_edges(*p.el, avail);
            p.w = p.kind == Piece::open ? d.margin.left + d.border.left + d.padding.left
                                        : d.margin.right + d.border.right + d.padding.right;
            d.frags.clear();
        } else if (p.kind == Piece::word || p.kind == Piece::space) {
            // The runs are stored relative to the block's border box, so the text node itself sits
            // at 0, 0 of the block, however deep it is nested. Old runs are cleared because the
            // same text may be laid out more than once.
            p.el->data().runs.clear();
            p.el->data().layout_parent = &b;
            p.el->data().x = p.el->data().y = 0;
            p.el->data().laid_out = true;
        }
    }
    // A text node whose spaces all collapsed has no piece and was missed by the loop above. It
    // still needs its old runs removed.
    for (Element* c : run)
        if (c->data().is_text) {
            c->data().runs.clear();
            c->data().layout_parent = &b;
            c->data().x = c->data().y = 0;
            c->data().laid_out = true;
        }

    // Break into lines.
    struct Line {
        size_t first, last;  // [first, last)
        float w = 0;
    };
    std::vector<Line> lines;
    size_t start = 0;
    float x = 0;
    // True once the line holds a word or box. Until then collapsible spaces are dropped and the
    // line is not broken, so an oversized first word stays where it is.
    bool content = false;
    size_t last_break = SIZE_MAX;  // index of a space where the line may break
    // Closes the line before index end and resets the state for the next. Callers that carry
    // pieces over have to set x and content again after it.
    auto finish = [&](size_t end) {
        lines.push_back({start, end, x});
        start = end;
        x = 0;
        content = false;
        last_break = SIZE_MAX;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        // The break piece belongs to the line it ends, so two in a row yield an empty line that
        // still has height.
        if (p.kind == Piece::brk) {
            finish(i + 1);
            continue;
        }
        if (p.kind == Piece::space) {
            bool collapsible = p.text == " " && p.el->data().style.white_space != WhiteSpace::pre_wrap &&
                               p.el->data().style.white_space != WhiteSpace::pre;
            if (!content && collapsible) {
                p.w = 0;  // a space at the start of a line goes
                p.text.clear();
                continue;
            }
            // The latest chance wins, and nothing after it up to the current piece may be broken.
            // That is why finish can forget it when the line is split there.
            if (p.wrap) last_break = i;
            x += p.w;
            continue;
        }
        // Breaks only when a piece would pass the edge by more than a rounding error and there is
        // a place to break. Without one, as under nowrap or within a long word, the content
        // overflows.
        if ((p.kind == Piece::word || p.kind == Piece::atomic) && content && x + p.w > avail + 0.01f &&
            last_break != SIZE_MAX) {
            size_t brk = last_break;
            // Width up to the break, without the space; a box the line breaks after stays on it.
            bool at_space = pieces[brk].kind == Piece::space;
            float upto = 0;
            // With avail 100 and the pieces 40, space 5, 40, space 5, 30, the last word finds x at
            // 90 and does not fit. The line is cut at the second space, upto is 85, the space
            // loses its width, and the next line starts with the word of 30.
            for (size_t k = start; k < brk + (at_space ? 0 : 1); ++k) upto += pieces[k].w;
            // Pieces after the break but before the current one move to the new line with it, such
            // as the opening edge of an inline box or a word that touches this one without a
            // space.
            float rest = 0;
            for (size_t k = brk + 1; k < i; ++k) rest += pieces[k].w;
            if (at_space) {
                pieces[brk].w = 0;
                pieces[brk].text.clear();
            }
            x = upto;
            finish(brk + 1);
            x = rest;
            content = rest > 0;
            // A box or word of zero width adds nothing to rest, yet still counts as content.
            for (size_t k = brk + 1; k < i; ++k)
                if (pieces[k].kind == Piece::word || pieces[k].kind == Piece::atomic) content = true;
        }
        x += p.w;
        if (p.kind == Piece::word || p.kind == Piece::atomic) content = true;
        if (p.kind == Piece::atomic && p.el->parent()) {
            // The line may break after a box unless the text around it must not wrap.
            WhiteSpace ws = p.el->parent()->data().style.white_space;
            if (ws == WhiteSpace::normal || ws == WhiteSpace::pre_wrap) last_break = i;
        }
    }
    // Pieces left over form the last line. After a trailing forced break nothing is left, so no
    // extra line is made.
    if (start < pieces.size()) finish(pieces.size());

    // Each line: drop trailing collapsible spaces, then find its height and place its pieces.
    float y = y0;
    const ComputedStyle& bs = bd.style;
    // The block's own font and line height set the least height of each line that has content,
    // even if all its text is smaller.
    InlineBox root = strut(bs, bd.font);
    // Inline boxes carried over from earlier lines, outermost first. They are given a fragment on
    // each further line with content until their close piece comes.
    std::vector<Element*> open;  // inline boxes open at the start of a line
    for (Line& line : lines) {
        // A line with only collapsible spaces and edgeless inline boxes takes no height. This is
        // how white space between two blocks leaves no gap.
        bool any = false;
        for (size_t k = line.first; k < line.last; ++k) {
            Piece& p = pieces[k];
            if (p.kind == Piece::word || p.kind == Piece::atomic || p.kind == Piece::brk) any = true;
            if ((p.kind == Piece::open || p.kind == Piece::close) && p.w > 0) any = true;
            if (p.kind == Piece::space && !p.text.empty() && p.text != " ") any = true;
        }
        // Trailing spaces are looked for behind closing edges and forced breaks too: in "<b>a
        // </b>" the space ends the line although the close piece comes after it.
        for (size_t k = line.last; k-- > line.first;) {
            Piece& p = pieces[k];
            if (p.kind == Piece::space && p.text == " " && p.el->data().style.white_space != WhiteSpace::pre_wrap) {
                p.w = 0;
                p.text.clear();
            } else if (p.kind != Piece::close && p.kind != Piece::brk) {
                break;
            }
        }
        // The skipped line still has to update the open boxes, otherwise a later line would miss a
        // box opened here or keep one that was closed.
        if (!any) {
            for (size_t k = line.first; k < line.last; ++k)
                if (pieces[k].kind == Piece::open) open.push_back(pieces[k].el);
                else if (pieces[k].kind == Piece::close && !open.empty()) open.pop_back();
            continue;
        }
        // Summed afresh, because trimming has taken the trailing spaces' widths away and alignment
        // must not count them.
        float w = 0;
        for (size_t k = line.first; k < line.last; ++k) w += pieces[k].w;
        float top = root.top, bottom = root.bottom;
        // Boxes continuing from earlier lines and boxes opened in this one can each make the line
        // taller through their own font and line height.
        std::vector<Element*> boxes = open;
        for (size_t k = line.first; k < line.last; ++k)
            if (pieces[k].kind == Piece::open) boxes.push_back(pieces[k].el);
        for (Element* ib : boxes) {
            InlineBox s = strut(ib->data().style, ib->data().font);
            top = std::min(top, s.top);
            bottom = std::max(bottom, s.bottom);
        }
        float xh = bd.font ? bd.font->x_height : bs.font_size.value * 0.5f;
        // Gives the top and bottom of a box's margin box relative to the baseline, negative being
        // above. It is called once to size the line and again to place the box, so both uses
        // agree.
        auto atomic_box = [&](Element& a, float& t, float& bt) {
            ElementData& d = a.data();
            float outer = d.h + d.margin.top + d.margin.bottom;
            VerticalAlign va = d.style.vertical_align;
            // The box's middle goes half an x-height above the baseline: with an x-height of 8 and
            // an outer height of 20 it reaches from -14 to 6.
            if (va == VerticalAlign::middle) {
                t = -xh / 2 - outer / 2;
            } else if (va == VerticalAlign::text_bottom || va == VerticalAlign::bottom) {
                t = root.bottom - outer;
                if (bd.font) t = bd.font->descent - outer;
            } else if (va == VerticalAlign::top) {
                t = root.top;
            } else {
                // A box with a text baseline is aligned by it. A picture, a box that clips or
                // scrolls, or one without text stands on the baseline with its bottom margin edge.
                float base = d.baseline >= 0 && !is_replaced(a) && d.style.overflow_y == Overflow::visible
                                 ? d.margin.top + d.baseline
                                 : outer;
                t = -base;
            }
            bt = t + outer;
        };
        for (size_t k = line.first; k < line.last; ++k)
            if (pieces[k].kind == Piece::atomic) {
                float t, bt;
                atomic_box(*pieces[k].el, t, bt);
                top = std::min(top, t);
                bottom = std::max(bottom, bt);
            }
        // top is the highest extent above the baseline and negative, so this puts the line's upper
        // edge exactly at y. A top of -16 at y 0 puts the baseline at 16.
        float baseline = y - top;
        float offset = 0;
        if (bs.text_align == TextAlign::center) offset = (avail - w) / 2;
        else if (bs.text_align == TextAlign::right) offset = avail - w;
        if (offset < 0) offset = 0;  // a line wider than its box starts at the start and overflows at the end
        float cx = bd.border.left + bd.padding.left + offset;
        float cy = bd.border.top + bd.padding.top;
        // Pairs each open inline box with the x where its fragment on this line begins.
        // Carried-over boxes begin at the line's start, without their left edge again.
        std::vector<std::pair<Element*, float>> starts;
        for (Element* ib : open) starts.push_back({ib, cx});
        // A fragment's height comes from the font and the box's own padding and border, not from
        // the line height, so backgrounds may reach beyond the line.
        auto close_frag = [&](Element* ib, float from, float to) {
            ElementData& d = ib->data();
            Font* f = d.font;
            float a = f ? f->ascent : d.style.font_size.value * 0.8f;
            float de = f ? f->descent : d.style.font_size.value * 0.2f;
            float ft = cy + baseline - a - d.padding.top - d.border.top;
            float fh = a + de + d.padding.top + d.padding.bottom + d.border.top + d.border.bottom;
            d.frags.push_back({from, ft, to - from, fh});
        };
        for (size_t k = line.first; k < line.last; ++k) {
            Piece& p = pieces[k];
            switch (p.kind) {
            case Piece::word:
            case Piece::space:
                if (!p.text.empty()) {
                    auto& runs = p.el->data().runs;
                    // Pieces that touch on the same baseline are joined, so "one two three"
                    // becomes a single run instead of five. The small tolerance absorbs rounding
                    // in the summed widths.
                    if (!runs.empty() && runs.back().baseline == cy + baseline &&
                        std::abs(runs.back().x + runs.back().w - cx) < 0.001f)
                        runs.back().text += p.text, runs.back().w += p.w;
                    else
                        runs.push_back({p.text, cx, cy + baseline, p.w});
                }
                cx += p.w;
                break;
            case Piece::open:
                // Margins lie outside the fragment on both sides: here the start is moved past the
                // left one, and at the close the right one is taken off the end.
                starts.push_back({p.el, cx + p.el->data().margin.left});
                cx += p.w;
                break;
            case Piece::close: {
                cx += p.w;
                for (size_t n = starts.size(); n-- > 0;)
                    if (starts[n].first == p.el) {
                        close_frag(p.el, starts[n].second, cx - p.el->data().margin.right);
                        starts.erase(starts.begin() + long(n));
                        break;
                    }
                break;
            }
            case Piece::atomic: {
                ElementData& d = p.el->data();
                float t, bt;
                atomic_box(*p.el, t, bt);
                d.layout_parent = &b;
                d.x = cx + d.margin.left;
                d.y = cy + baseline + t + d.margin.top;
                // For top alignment the final line top may be higher than the block's own strut,
                // so the box is placed from y itself.
                if (d.style.vertical_align == VerticalAlign::top) d.y = cy + y + d.margin.top;
                cx += p.w;
                break;
            }
            case Piece::brk: break;
            }
        }
        // Boxes still open at the end of the line carry on to the next.
        for (auto& [ib, from] : starts) close_frag(ib, from, cx);
        // Whatever was not closed on this line becomes the opening state of the next; the
        // fragments just made end where the line's content ends.
        open.clear();
        for (auto& [ib, from] : starts) open.push_back(ib);
        last_baseline = cy + baseline;
        y += bottom - top;
    }
    // An inline element's box is the union of its fragments; the fragments become relative to it.
    for (Piece& p : pieces) {
        // Each inline element has one open piece, so this handles it once. It hangs directly off
        // the block, even when nested in another inline element, because its fragments were
        // measured from the block's border box.
        if (p.kind != Piece::open) continue;
        ElementData& d = p.el->data();
        d.layout_parent = &b;
        if (d.frags.empty()) {
            d.x = d.y = d.w = d.h = 0;
            continue;
        }
        float l = 1e30f, t = 1e30f, r = -1e30f, bt = -1e30f;
        for (auto& f : d.frags) l = std::min(l, f.x), t = std::min(t, f.y), r = std::max(r, f.x + f.w), bt = std::max(bt, f.y + f.h);
        d.x = l;
        d.y = t;
        d.w = r - l;
        d.h = bt - t;
        for (auto& f : d.frags) f.x -= l, f.y -= t;
    }
    // Zero means that no line had content; layout_flow relies on this to let margins meet across
    // the run.
    return y - y0;
}

float inline_width(Element& c, float& line, float& best, int depth, bool& space);

// The border-box width e would take if its lines were not wrapped. Percentages count as unset,
// since no containing width is known. The edges of e and its descendants may be left resolved
// against -1, so a caller must run resolve_edges again before using them for layout.
float max_content(Element& e) {
    ElementData& d = e.data();
    if (d.max_content >= 0) return d.max_content;
    const ComputedStyle& s = d.style;
    resolve_edges(e, -1);
    float bp = d.border.left + d.border.right + d.padding.left + d.padding.right;
    float w = 0;
    if (s.display == Display::none) {
        w = 0;
    } else if (!s.width.is_auto() && s.width.unit != Unit::percent) {
        w = px(s.width) + bp;
    } else if (is_replaced(e)) {
        float rw, rh;
        replaced_size(e, -1, -1, rw, rh);
        w = rw + bp;
    } else if (s.display == Display::flex) {
        // Items of a row stand side by side, so their margin boxes add up, whereas stacked blocks
        // in the last branch count only by the widest.
        for (auto& c : e.children()) {
            ElementData& cd = c->data();
            if (cd.is_text) {
                float line = 0, best = 0;
                bool space = false;
                inline_width(*c, line, best, 0, space);
                w += std::max(line, best);
                continue;
            }
            if (cd.style.display == Display::none || cd.style.position == Position::absolute) continue;
            float m = max_content(*c);
            // A cached result returns before max_content touches the edges, so they are resolved
            // here to have the margins right in either case.
            resolve_edges(*c, -1);
            w += m + cd.margin.left + cd.margin.right;
        }
        w += bp;
    } else {
        float best = 0, line = 0;
        bool space = false;
        for (auto& c : e.children()) {
            ElementData& cd = c->data();
            if (cd.style.position == Position::absolute && !cd.is_text) continue;
            if (is_block_level(*c)) {
                // A block ends the line of inline content before it, which competes with it for
                // the widest entry.
                best = std::max(best, line);
                line = 0;
                space = false;
                float m = max_content(*c);
                resolve_edges(*c, -1);
                float ml = cd.style.margin[3].is_auto() ? 0 : cd.margin.left;
                float mr = cd.style.margin[1].is_auto() ? 0 : cd.margin.right;
                best = std::max(best, m + ml + mr);
            } else {
                inline_width(*c, line, best, 0, space);
            }
        }
        w = std::max(best, line) + bp;
    }
    if (!s.min_width.is_auto() && s.min_width.unit != Unit::percent) w = std::max(w, px(s.min_width) + bp);
    if (s.max_width.unit != Unit::none && !s.max_width.is_auto() && s.max_width.unit != Unit::percent)
        w = std::min(w, px(s.max_width) + bp);
    resolve_edges(e, -1);
    d.max_content = w;
    return w;
}

// space: the line so far ends in a collapsible space, so that another one there goes.
float inline_width(Element& c, float& line, float& best, int depth, bool& space) {
    ElementData& cd = c.data();
    if (cd.is_text) {
        std::vector<Piece> pieces;
        // Each text node is split into a list of its own, so text_pieces cannot see the
        // neighbour's last space. The space flag carries that across nodes.
        text_pieces(c, pieces);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].kind == Piece::brk) {
                best = std::max(best, line);
                line = 0;
                space = false;
            } else if (pieces[i].kind == Piece::space && (line == 0 || space) && pieces[i].text == " ") {
                continue;
            } else {
                line += pieces[i].w;
                space = collapsible_space(pieces[i]);
            }
        }
        return line;
    }
    if (cd.style.display == Display::none) return line;
    if (c.tag() == "br") {
        best = std::max(best, line);
        line = 0;
        space = false;
        return line;
    }
    resolve_edges(c, -1);
    if (cd.style.display == Display::inline_ && !is_replaced(c) && depth < 64) {
        line += cd.margin.left + cd.border.left + cd.padding.left;
        for (auto& k : c.children()) inline_width(*k, line, best, depth + 1, space);
        resolve_edges(c, -1);
        line += cd.margin.right + cd.border.right + cd.padding.right;
        return line;
    }
    float m = max_content(c);
    resolve_edges(c, -1);
    line += m + cd.margin.left + cd.margin.right;
    space = false;
    return line;
}

// The larger of two positive margins, the more negative of two negative ones, and otherwise their
// sum: 10 and 20 give 20, -5 and -10 give -10, 20 and -5 give 15.
float collapse(float a, float b) {
    if (a >= 0 && b >= 0) return std::max(a, b);
    if (a < 0 && b < 0) return std::min(a, b);
    return a + b;
}

// Block flow of e's children inside its content box; returns the content height.
float layout_flow(Element& e, float content_w, float content_h) {
    ElementData& d = e.data();
    const ComputedStyle& es = d.style;
    // y is the bottom of what has been placed. pending_margin is the bottom margin of the last
    // block, held back until it is known what follows, and it counts only while after_block is
    // set.
    float y = 0, pending_margin = 0;
    bool after_block = false;
    // Margins of the first and last child pass through a box without its own edge there, as in browsers.
    bool own_context = &e == g_doc || es.display != Display::block || es.position == Position::absolute ||
                       es.overflow_y != Overflow::visible || es.overflow_x != Overflow::visible ||
                       (e.parent() && e.parent()->data().style.display == Display::flex);
    // When a margin passes through, it is collapsed into d.margin instead of y, and the parent's
    // layout_flow reads it there after layout_box returns. Scroll containers are excluded by their
    // overflow, so their second layout cannot collapse the same margins twice.
    bool through_top = !own_context && d.border.top == 0 && d.padding.top == 0;
    bool through_bottom = !own_context && d.border.bottom == 0 && d.padding.bottom == 0 && es.height.is_auto() &&
                          es.min_height.value == 0;
    bool first = true;
    std::vector<Element*> run;
    d.baseline = -1;
    // Lays out the inline children collected so far. If they take no height, y and the pending
    // margin stay as they were, so the blocks on either side still collapse their margins as if
    // nothing stood between.
    auto flush = [&] {
        if (run.empty()) return;
        float base = -1;
        float yy = y + (after_block ? pending_margin : 0);
        float h = layout_inline(e, run, content_w, yy, base);
        if (h > 0) {
            y = yy + h;
            pending_margin = 0;
            after_block = false;
            first = false;
            if (base >= 0) d.baseline = base;
        }
        run.clear();
    };
    for (auto& cp : e.children()) {
        Element& c = *cp;
        ElementData& cd = c.data();
        const ComputedStyle& cs = cd.style;
        if (!cd.is_text && cs.display == Display::none) {
            cd.laid_out = false;
            continue;
        }
        if (!cd.is_text && cs.position == Position::absolute) {
            auto& list = g_pending.back().second;
            if (std::find(list.begin(), list.end(), &c) == list.end()) list.push_back(&c);
            // Remembers where the flow stands, in case the box has no offsets. The box adds
            // nothing to y, and its layout waits until its containing block has a size.
            cd.static_parent = &e;
            cd.static_x = d.border.left + d.padding.left;
            cd.static_y = d.border.top + d.padding.top + y + (after_block ? pending_margin : 0);
            continue;
        }
        if (!is_block_level(c)) {
            run.push_back(&c);
            continue;
        }
        // Inline content before the block must be placed first, as it moves y and uses up the
        // pending margin.
        flush();
        layout_box(c, content_w, content_h, -1, -1, false);
        // Read only after layout_box, because the child's own first child may have collapsed a
        // margin into it.
        float mt = cd.margin.top;
        // A block with no height, no edges and nothing in it lets the margins on either side meet through it.
        bool empty = cd.h == 0 && cd.content_h == 0 && cs.display == Display::block &&
                     cs.overflow_x == Overflow::visible && cs.overflow_y == Overflow::visible;
        if (empty) {
            // Its two margins become one, which then meets the neighbours'. After a bottom margin
            // of 10, an empty block with margins 5 and 15 gives 15, and the pending margin rises
            // to 15 while y stays put.
            float through = collapse(mt, cd.margin.bottom);
            float top = 0;
            if (first && through_top) {
                d.margin.top = collapse(d.margin.top, through);
            } else {
                top = after_block ? collapse(pending_margin, mt) : mt;
                pending_margin = after_block ? collapse(pending_margin, through) : through;
                after_block = true;
                first = false;
            }
            cd.layout_parent = &e;
            cd.x = d.border.left + d.padding.left + (cs.margin[3].is_auto() ? 0 : cd.margin.left);
            cd.y = d.border.top + d.padding.top + y + top;
            continue;
        }
        // The first child's top margin may leave through the top, so it does not move y. Between
        // blocks the gap is the collapsed margin: 10 below one and 20 above the next put them 20
        // apart.
        if (first && through_top) d.margin.top = collapse(d.margin.top, mt);
        else y += after_block ? collapse(pending_margin, mt) : mt;
        first = false;
        float outer_w = cd.w;
        float ml = cd.margin.left, mr = cd.margin.right;
        bool auto_l = cs.margin[3].is_auto(), auto_r = cs.margin[1].is_auto();
        // Auto margins share the room left over: a box of 300 in 500 gets 100 on each side and is
        // centred. One auto side alone takes all of it, and a box too wide gets zero, so it
        // overflows at the end.
        float free = content_w - outer_w - (auto_l ? 0 : ml) - (auto_r ? 0 : mr);
        if (auto_l && auto_r) ml = mr = std::max(0.0f, free / 2);
        else if (auto_l) ml = std::max(0.0f, free);
        else if (auto_r) mr = std::max(0.0f, free);
        cd.margin.left = ml;
        cd.margin.right = mr;
        cd.layout_parent = &e;
        cd.x = d.border.left + d.padding.left + ml;
        cd.y = d.border.top + d.padding.top + y;
        if (cd.baseline >= 0) d.baseline = cd.y + cd.baseline;
        y += cd.h;
        pending_margin = cd.margin.bottom;
        after_block = true;
    }
    flush();
    // The last bottom margin either passes to e's own bottom margin or counts as height inside it.
    if (after_block) {
        if (through_bottom) d.margin.bottom = collapse(d.margin.bottom, pending_margin);
        else y += pending_margin;
    }
    return y;
}

// One flex row inside e's content box; returns the content height.
float layout_flex(Element& e, float content_w, float content_h) {
    ElementData& d = e.data();
    const ComputedStyle& s = d.style;
    // base, hyp, target and the limits are border-box widths: the starting width, that width
    // within the limits, and the result. outer_extra is the item's horizontal margins, which
    // neither grow nor shrink.
    struct Item {
        Element* el;
        float base, hyp, target, minw, maxw, outer_extra;
        float inner;  // the base without padding and border: shrinking goes by it
        bool frozen = false;
    };
    std::vector<Item> items;
    for (auto& cp : e.children()) {
        Element& c = *cp;
        ElementData& cd = c.data();
        if (cd.is_text) {
            // Bare text in a row is an item of its own, as browsers wrap it; white space alone is nothing.
            if (cd.text.find_first_not_of(" \t\n\r\f") == std::string::npos) {
                cd.laid_out = false;
                continue;
            }
            float line = 0, best = 0;
            bool space = false;
            inline_width(c, line, best, 0, space);
            float base = std::max(line, best);
            cd.margin = cd.border = cd.padding = {};
            items.push_back({&c, base, base, base, 0, 1e30f, 0, base});
            continue;
        }
        if (cd.style.display == Display::none) {
            cd.laid_out = false;
            continue;
        }
        if (cd.style.position == Position::absolute) {
            auto& list = g_pending.back().second;
            if (std::find(list.begin(), list.end(), &c) == list.end()) list.push_back(&c);
            cd.static_parent = &e;
            cd.static_x = d.border.left + d.padding.left;
            cd.static_y = d.border.top + d.padding.top;
            continue;
        }
        resolve_edges(c, content_w);
        const ComputedStyle& cs = cd.style;
        float bp = cd.border.left + cd.border.right + cd.padding.left + cd.padding.right;
        float base;
        // The starting width comes from flex-basis, then width, then the picture's size, then the
        // content. Percentages are used only if the row's width is known.
        if (!cs.flex_basis.is_auto() && (cs.flex_basis.unit != Unit::percent || content_w >= 0))
            base = px(cs.flex_basis, content_w) + bp;
        else if (!cs.width.is_auto() && (cs.width.unit != Unit::percent || content_w >= 0))
            base = px(cs.width, content_w) + bp;
        else if (is_replaced(c)) {
            float rw, rh;
            replaced_size(c, content_w, content_h, rw, rh);
            base = rw + bp;
        } else
            base = max_content(c);
        // max_content may have left the edges resolved without a base; percentage margins have to
        // be right before they enter outer_extra.
        resolve_edges(c, content_w);
        // Without a min-width an item may shrink to its padding and border, so to less than its
        // content needs. The maximum is raised to the minimum below, because std::clamp requires
        // an ordered range.
        float minw = cs.min_width.is_auto() ? bp : px(cs.min_width, content_w) + bp;
        float maxw = cs.max_width.unit == Unit::none || cs.max_width.is_auto() ? 1e30f : px(cs.max_width, content_w) + bp;
        float hyp = std::clamp(base, minw, std::max(minw, maxw));
        items.push_back({&c, base, hyp, hyp, minw, std::max(minw, maxw), cd.margin.left + cd.margin.right,
                         std::max(0.0f, base - bp)});
    }
    // Grow or shrink to fill the line, freezing items that reach a limit.
    float used = 0;
    for (auto& it : items) used += it.hyp + it.outer_extra;
    // Decided once from the limited sizes and kept for all rounds, so an item cannot grow in one
    // round and shrink in the next.
    bool grow = content_w - used > 0;
    // Say 300 is shared by three items of base 50 that grow by 1, the first limited to 80. The
    // first round offers each 100, so that item is frozen at 80; the second leaves 120 for the
    // other two, which end at 110. The bound on the rounds ends the loop in any case.
    for (int round = 0; round < int(items.size()) + 1; ++round) {
        float free = content_w;
        float sum = 0;
        for (auto& it : items) {
            free -= (it.frozen ? it.target : it.base) + it.outer_extra;
            // Shrinking is weighted by content size: to lose 60, items with inner widths of 100
            // and 200 and the same factor give up 20 and 40.
            if (!it.frozen) sum += grow ? it.el->data().style.flex_grow : it.el->data().style.flex_shrink * it.inner;
        }
        bool violated = false;
        for (auto& it : items) {
            if (it.frozen) continue;
            float share = 0;
            if (sum > 0) {
                float f = grow ? it.el->data().style.flex_grow : it.el->data().style.flex_shrink * it.inner;
                // Growth factors that sum to less than 1 hand out only that part of the room: a
                // lone factor of 0.5 takes 50 of 100.
                if (grow && sum < 1) share = free * f;
                else share = free * f / sum;
            }
            float t = it.base + ((grow && free > 0) || (!grow && free < 0) ? share : 0);
            float c = std::clamp(t, it.minw, it.maxw);
            it.target = c;
            if (c != t) violated = true;
        }
        if (!violated) break;
        for (auto& it : items) {
            if (it.frozen) continue;
            float t = it.target;
            if ((grow && t >= it.maxw) || (!grow && t <= it.minw)) it.frozen = true;
        }
    }
    // Lay out each item at its width; the line is as high as the tallest item unless the row's height is set.
    bool def = content_h >= 0;
    float line = def ? content_h : 0;
    for (auto& it : items) {
        ElementData& cd = it.el->data();
        if (cd.is_text) {
            std::vector<Element*> run{it.el};
            float base = -1;
            cd.h = layout_inline(e, run, it.target, 0, base);
            cd.w = it.target;
            if (!def) line = std::max(line, cd.h);
            continue;
        }
        bool stretch = (s.align == Align::stretch) && cd.style.height.is_auto();
        float forced_h = -1;
        // With a known row height a stretched item gets its final height at once. Otherwise it is
        // first laid out at its natural height to find the tallest.
        if (stretch && def) {
            resolve_edges(*it.el, content_w);
            forced_h = std::max(0.0f, content_h - cd.margin.top - cd.margin.bottom);
        }
        layout_box(*it.el, content_w, content_h, it.target, forced_h, false);
        if (!def) line = std::max(line, cd.h + cd.margin.top + cd.margin.bottom);
    }
    // Now that the tallest item is known, the shorter ones with auto height are laid out again at
    // the full line height. Those already within a thousandth are left alone, which spares a
    // second pass over their contents.
    if (!def && s.align == Align::stretch)
        for (auto& it : items) {
            ElementData& cd = it.el->data();
            if (cd.is_text || !cd.style.height.is_auto()) continue;
            float want = std::max(0.0f, line - cd.margin.top - cd.margin.bottom);
            if (std::abs(want - cd.h) > 0.001f) layout_box(*it.el, content_w, line, it.target, want, false);
        }
    float total = 0;
    for (auto& it : items) total += it.el->data().w + it.outer_extra;
    // May be negative when the items do not fit. Centring and end alignment then let them overflow
    // at the start, while the spacing modes fall back to no gap.
    float free = content_w - total;
    float x = 0, gap = 0;
    switch (s.justify) {
    case Justify::flex_start: break;
    case Justify::flex_end: x = free; break;
    case Justify::center: x = free / 2; break;
    case Justify::space_between: gap = items.size() > 1 && free > 0 ? free / float(items.size() - 1) : 0; break;
    // Each item gets half a gap on either side: three items with 90 to spare have 30 between them
    // and 15 at both ends.
    case Justify::space_around:
        gap = items.empty() || free <= 0 ? 0 : free / float(items.size());
        x = gap / 2;
        break;
    }
    for (auto& it : items) {
        ElementData& cd = it.el->data();
        cd.layout_parent = &e;
        float outer_h = cd.h + cd.margin.top + cd.margin.bottom;
        float cy = 0;
        if (s.align == Align::flex_end) cy = line - outer_h;
        else if (s.align == Align::center) cy = (line - outer_h) / 2;
        if (cd.is_text) {
            // Its lines were made at the row's content start: move them to the item's place.
            for (auto& r : cd.runs) r.x += x, r.baseline += cy;
            // The offsets went into the runs, which are relative to the row, so the text's own box
            // stays at the row's origin.
            cd.x = cd.y = 0;
            x += cd.w + gap;
            continue;
        }
        cd.x = d.border.left + d.padding.left + x + cd.margin.left;
        cd.y = d.border.top + d.padding.top + cy + cd.margin.top;
        x += cd.w + it.outer_extra + gap;
    }
    d.baseline = -1;
    // The first item that has a baseline provides the row's, which an atomic row in a line of text
    // is then aligned by.
    for (auto& it : items)
        if (it.el->data().baseline >= 0) {
            d.baseline = it.el->data().y + it.el->data().baseline;
            break;
        }
    return line;
}

void layout_absolute(Element& c, Element& cb);

// Works in a fixed order: edges, width, set height, contents, final height, scroll bar, and then
// the absolute boxes waiting for this one. It leaves d.x and d.y to the caller, who knows where
// the box goes.
void layout_box(Element& e, float cbw, float cbh, float forced_w, float forced_h, bool shrink) {
    ElementData& d = e.data();
    const ComputedStyle& s = d.style;
    d.laid_out = true;
    d.inline_box = false;
    resolve_edges(e, cbw);
    float bp_h = d.border.left + d.border.right + d.padding.left + d.padding.right;
    float bp_v = d.border.top + d.border.bottom + d.padding.top + d.padding.bottom;
    bool replaced = is_replaced(e);
    float rw = 0, rh = 0;
    if (replaced) replaced_size(e, cbw, cbh, rw, rh);
    float w;
    // A forced width wins, then a picture's size, then the style's width. Otherwise the box either
    // shrinks to its content, within the room left, or fills the containing block less its
    // margins.
    if (forced_w >= 0) w = forced_w;
    else if (replaced) w = rw + bp_h;
    else if (!s.width.is_auto() && (s.width.unit != Unit::percent || cbw >= 0)) w = px(s.width, cbw) + bp_h;
    else if (shrink || cbw < 0) {
        float avail = cbw < 0 ? 1e30f : cbw - d.margin.left - d.margin.right;
        w = std::min(max_content(e), std::max(avail, 0.0f));
        // max_content resolved the edges against -1, so percentages have to be put back before
        // they are used for the contents.
        resolve_edges(e, cbw);
    } else
        w = std::max(0.0f, cbw - (s.margin[3].is_auto() ? 0 : d.margin.left) - (s.margin[1].is_auto() ? 0 : d.margin.right));
    // A forced width was already limited, or deliberately set, by the caller and is not limited
    // again here.
    if (forced_w < 0) {
        if (!s.min_width.is_auto() && (s.min_width.unit != Unit::percent || cbw >= 0))
            w = std::max(w, px(s.min_width, cbw) + bp_h);
        if (s.max_width.unit != Unit::none && !s.max_width.is_auto() && (s.max_width.unit != Unit::percent || cbw >= 0))
            w = std::min(w, px(s.max_width, cbw) + bp_h);
    }
    w = std::max(w, bp_h);
    float content_w = w - bp_h;
    float def_h = -1;
    // The content height if it is known in advance, else -1. Children see it as the base of their
    // percentage heights, so those count as auto while it is unknown.
    if (forced_h >= 0) def_h = std::max(0.0f, forced_h - bp_v);
    else if (replaced) def_h = rh;
    else if (!s.height.is_auto() && (s.height.unit != Unit::percent || cbh >= 0)) def_h = std::max(0.0f, px(s.height, cbh));
    float max_h = s.max_height.unit == Unit::none || s.max_height.is_auto() || (s.max_height.unit == Unit::percent && cbh < 0)
                      ? 1e30f
                      : px(s.max_height, cbh);
    float min_h = s.min_height.is_auto() || (s.min_height.unit == Unit::percent && cbh < 0) ? 0 : px(s.min_height, cbh);
    if (def_h >= 0 && forced_h < 0) def_h = std::clamp(def_h, min_h, std::max(min_h, max_h));

    bool positioned = is_positioned(e) || &e == g_doc;
    // Opened before the contents, so that absolute descendants queue up under this box and not
    // under one further out.
    if (positioned) g_pending.push_back({&e, {}});

    auto contents = [&](float cw) {
        if (replaced) return rh;
        if (s.display == Display::flex) return layout_flex(e, cw, def_h);
        return layout_flow(e, cw, def_h);
    };
    Scrollbar& sb = d.scroll;
    sb.shown = false;
    sb.width = 0;
    float content_h = contents(content_w);
    float h = def_h >= 0 ? def_h : std::clamp(content_h, min_h, std::max(min_h, max_h));
    // The contents have been laid out at full width first, since an auto bar is wanted only if
    // they overflow. The small tolerance keeps rounding from bringing up a bar.
    bool scrolls = (s.overflow_y == Overflow::auto_ && content_h > h + 0.01f) || s.overflow_y == Overflow::scroll;
    if (scrolls && sb.bar) {
        ElementData& bd = sb.bar->data();
        resolve_edges(*sb.bar, content_w);
        float bw = px(bd.style.width, content_w) + bd.margin.left + bd.margin.right + bd.border.left + bd.border.right +
                   bd.padding.left + bd.padding.right;
        sb.shown = true;
        sb.width = bw;
        // The bar takes its width from the content, so text may wrap differently and grow taller.
        // The second layout settles this; the bar stays even if the box's height then changes.
        content_w = std::max(0.0f, content_w - bw);
        content_h = contents(content_w);
        h = def_h >= 0 ? def_h : std::clamp(content_h, min_h, std::max(min_h, max_h));
    }
    d.content_h = content_h;
    d.w = w;
    d.h = h + bp_v;
    if (sb.shown) {
        // The bar stands in the padding box at the right; its slider shows the view's share of the content.
        ElementData& bd = sb.bar->data();
        float view = d.h - d.border.top - d.border.bottom;
        float full = std::max(view, content_h + d.padding.top + d.padding.bottom);
        d.bar_x = d.w - d.border.right - sb.width + bd.margin.left;
        d.bar_h = view;
        float track = view;
        ElementData& sd = sb.slider->data();
        float min_len = px(sd.style.min_height, track);
        // With a view of 200 and content of 800 the slider is 50 long, a quarter of the track. The
        // style's min-height can lengthen it, but not beyond the track.
        d.slider_h = std::min(track, std::max(min_len, track * view / full));
        // Content may have become shorter since the last layout, so the old scroll position is
        // brought back within what can still be scrolled.
        d.scroll_top = std::clamp(d.scroll_top, 0.0f, std::max(0.0f, full - view));
    } else {
        d.scroll_top = 0;
    }
    if (positioned) {
        // Runs only now, when d.w and d.h are final and the boxes inside have their places. The
        // list is moved out and popped first, because laying out the absolute boxes pushes lists
        // of their own onto g_pending.
        auto pending = std::move(g_pending.back().second);
        g_pending.pop_back();
        for (Element* a : pending) layout_absolute(*a, e);
    }
    // Relative offsets move the box after layout; they never change its size or its neighbours.
    d.rel_x = d.rel_y = 0;
    // left wins over right and top over bottom. place adds the offsets at the end, so everything
    // inside the box moves along with it.
    if (s.position == Position::relative) {
        if (!s.left.is_auto()) d.rel_x = px(s.left, cbw);
        else if (!s.right.is_auto()) d.rel_x = -px(s.right, cbw);
        if (!s.top.is_auto()) d.rel_y = px(s.top, cbh);
        else if (!s.bottom.is_auto()) d.rel_y = -px(s.bottom, cbh);
    }
}

// Sizes and places c against the padding box of cb, which must have its final size. For the
// document the viewport takes that part.
void layout_absolute(Element& c, Element& cb) {
    ElementData& d = c.data();
    ElementData& bd = cb.data();
    const ComputedStyle& s = d.style;
    float cbw = bd.w - bd.border.left - bd.border.right;
    float cbh = bd.h - bd.border.top - bd.border.bottom;
    if (&cb == g_doc) cbw = g_vw, cbh = g_vh;
    resolve_edges(c, cbw);
    bool has_l = !s.left.is_auto(), has_r = !s.right.is_auto(), has_t = !s.top.is_auto(), has_b = !s.bottom.is_auto();
    float l = px(s.left, cbw), r = px(s.right, cbw), t = px(s.top, cbh), b = px(s.bottom, cbh);
    float forced_w = -1, forced_h = -1;
    float bp_h = d.border.left + d.border.right + d.padding.left + d.padding.right;
    if (s.width.is_auto() && !is_replaced(c)) {
        // With both sides set the width is what lies between them: 400 wide with left 10 and right
        // 20 leaves 370, less the margins. With one side or none the box fits its content.
        if (has_l && has_r) forced_w = std::max(bp_h, cbw - l - r - d.margin.left - d.margin.right);
        else {
            // Shrink to fit the content, within what the offsets leave.
            float avail = cbw - (has_l ? l : 0) - (has_r ? r : 0) - d.margin.left - d.margin.right;
            forced_w = std::max(bp_h, std::min(max_content(c), std::max(0.0f, avail)));
            resolve_edges(c, cbw);
        }
    }
    if (s.height.is_auto() && has_t && has_b && !is_replaced(c))
        forced_h = std::max(0.0f, cbh - t - b - d.margin.top - d.margin.bottom);
    layout_box(c, cbw, cbh, forced_w, forced_h, false);
    d.layout_parent = &cb;
    float x, y;
    // Without offsets the box stands where the flow would have put it.
    float static_x = bd.padding.left, static_y = bd.padding.top;
    if (d.static_parent) {
        float ox = d.static_x, oy = d.static_y;
        const Element* p = d.static_parent;
        // Adds up the positions from the remembered flow parent to cb. These are set by now, since
        // cb's contents are finished. If the chain does not reach cb, the start of cb's content is
        // kept instead.
        while (p && p != &cb) {
            ox += p->data().x + p->data().rel_x;
            oy += p->data().y + p->data().rel_y;
            p = p->data().layout_parent;
        }
        // The sum is measured from cb's border box, while the offsets here count from its padding
        // box. The border is taken off now and added back for every case at the end.
        if (p == &cb) static_x = ox - bd.border.left, static_y = oy - bd.border.top;
    }
    if (has_l) x = l + d.margin.left;
    else if (has_r) x = cbw - r - d.margin.right - d.w;
    else x = static_x + d.margin.left;
    if (has_t) y = t + d.margin.top;
    else if (has_b) y = cbh - b - d.margin.bottom - d.h;
    else y = static_y + d.margin.top;
    d.x = x + bd.border.left;
    d.y = y + bd.border.top;
}

// Runs over the whole tree, so that nothing under a hidden element keeps a mark from the last
// layout. place goes only into children that are marked as laid out.
void clear_layout(Element& e) {
    ElementData& d = e.data();
    d.laid_out = false;
    d.runs.clear();
    d.frags.clear();
    for (auto& c : e.children()) clear_layout(*c);
}

}  // namespace

void Engine::layout_document(Document& doc) {
    Context* ctx = doc.context();
    g_doc = &doc;
    g_dp = ctx ? ctx->density_independent_pixel_ratio() : 1;
    g_vw = ctx ? float(ctx->width()) : 0;
    g_vh = ctx ? float(ctx->height()) : 0;
    g_pending.clear();
    // Old marks and runs have to go before the layout sets new ones, since layout does not visit
    // the children of hidden elements.
    clear_layout(doc);
    ElementData& d = doc.data();
    // The document is the initial containing block: the context's size, its own width and height as set.
    layout_box(doc, g_vw, g_vh, -1, -1, false);
    d.layout_parent = nullptr;
    d.x = d.margin.left;
    d.y = d.margin.top;
    g_pending.clear();
    // Needs the finished tree: absolute positions are sums along the layout parents, and relative
    // offsets and scroll positions are not final before layout_box returns.
    place(doc, 0, 0, 0);
    release_paints(doc);
    g_doc = nullptr;
}

// Turns relative positions into document positions from the root down. A layout parent is an
// ancestor in the element tree, so its position is ready first. Only stored results are read, and
// no box is laid out again.
void Engine::place(Element& e, float, float, float) {
    ElementData& d = e.data();
    if (!d.layout_parent) {
        d.abs_x = d.x + d.rel_x;
        d.abs_y = d.y + d.rel_y;
    } else {
        ElementData& p = d.layout_parent->data();
        d.abs_x = p.abs_x + d.x + d.rel_x;
        // A box's scrolling moves what is inside it, not the box itself: a child at 250 in a
        // parent at 100 that is scrolled by 200 lands at 150.
        d.abs_y = p.abs_y + d.y + d.rel_y - p.scroll_top;
    }
    for (auto& c : e.children_)
        if (c->data().laid_out) place(*c, 0, 0, 0);
}

}  // namespace ui::doc
