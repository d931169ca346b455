// What the engine's own files share: the per-element state, fonts, and the layout and paint passes.
#pragma once

#include "ui/doc/doc.hpp"
#include "ui/doc/style.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui::doc {

struct Glyph {
    float advance = 0;
    int left = 0, top = 0, w = 0, h = 0;  // bitmap offset from the pen (top: above the baseline) and size
    int ax = 0, ay = 0;                   // place in the atlas
};

class Font {
public:
    float size = 0;
    float ascent = 0, descent = 0, line_gap = 0;  // rounded, as line boxes use them
    float x_height = 0;
    const Glyph& glyph(uint32_t codepoint, bool outline, float outline_px);
    float width(std::string_view utf8);
    TextureHandle texture(bool outline, float outline_px);  // the atlas, made or remade when it changed
    struct Atlas;
    std::vector<std::unique_ptr<Atlas>> atlases;
    void* face = nullptr;  // FT_Face
    int atlas_w = 512;
    ~Font();
};

// The face that best matches; null when the family has no face.
Font* find_font(const std::string& family, bool italic, int weight, float size_px);
void release_fonts();
uint32_t next_codepoint(std::string_view s, size_t& i);  // bad bytes give U+FFFD

struct Edges {
    float top = 0, right = 0, bottom = 0, left = 0;
};

struct TextRun {
    std::string text;
    float x = 0, baseline = 0, w = 0;  // relative to the text node's box
};

struct Paint {
    GeometryHandle handle = 0;
    TextureHandle texture = 0;
    Font* font = nullptr;  // text: the atlas texture is fetched at render time
    bool outline = false;
    float outline_px = 0;
};

struct Scrollbar {
    std::unique_ptr<Element> bar, track, slider, dec, inc;
    bool shown = false;
    float width = 0;  // margin box width taken from the content

    // The parts go before the bar: their parent pointers lead through it to the document.
    void clear() {
        inc.reset();
        dec.reset();
        slider.reset();
        track.reset();
        bar.reset();
        shown = false;
        width = 0;
    }
};

struct RunningAnimation {
    std::string name;
    double start = 0;
};

struct RunningTransition {
    Prop prop = Prop::count;
    Value from, to;
    double start = 0;
    float duration = 0;
    Timing timing = Timing::linear;
};

struct ElementData {
    std::vector<Declaration> inline_style;  // the style attribute
    std::vector<Declaration> local;         // set_property
    ComputedStyle style;
    bool style_valid = false;
    bool is_text = false;
    std::string text;  // a text node's text (entities decoded)

    // Layout results. pos is relative to the layout parent's border box.
    Element* layout_parent = nullptr;
    float x = 0, y = 0, w = 0, h = 0;
    Edges margin, border, padding;
    float abs_x = 0, abs_y = 0;  // after scrolling
    float content_h = 0;         // height of the content, for scrolling
    float scroll_top = 0;
    bool laid_out = false;
    float baseline = -1;  // of the last line, from the border box top; -1: none
    std::vector<TextRun> runs;
    struct Frag {
        float x, y, w, h;
    };
    std::vector<Frag> frags;  // an inline element's boxes on each line, relative to its own box
    float rel_x = 0, rel_y = 0;  // relative positioning offsets
    bool inline_box = false;     // laid out as an inline box of a line (else as a box of its own)
    // An absolute box's place in the flow, for when it has no offsets: relative to that box's border box.
    Element* static_parent = nullptr;
    float static_x = 0, static_y = 0;
    Font* font = nullptr;
    Scrollbar scroll;
    float bar_x = 0, bar_h = 0, slider_y = 0, slider_h = 0;  // the scroll bar's place, from the border box
    float max_content = -1;

    // Sprite or picture of an img.
    TextureHandle texture = 0;
    float tex_w = 0, tex_h = 0;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    bool image_resolved = false;

    std::vector<Paint> paints;
    bool paint_valid = false;
    uint32_t atlas_stamp = 0;  // atlas_growth() when a text's geometry was made
    float opacity = 1;  // with the ancestors'

    std::vector<RunningAnimation> animations;
    std::vector<RunningTransition> transitions;
    bool had_style = false;  // a style was computed before (transitions start only then)
    ComputedStyle previous;

    struct Listener {
        std::string type;
        EventListener* listener;
        bool capture;
    };
    std::vector<Listener> listeners;
};

struct Engine {
    static void compute_styles(Document& doc, Element& e, const ComputedStyle* parent, double now, bool& animating);
    static void layout_document(Document& doc);
    static void place(Element& e, float px, float py, float scroll);
    static void paint_document(Document& doc);
    static void release_paints(Element& e);
    static Element* hit(Element& e, float x, float y, bool is_root);
    static void mark_dirty(Element& e);
    static std::unique_ptr<Element> make_text(const std::string& text);
    static void parse_into(Element& parent, std::string_view rml, int depth_limit);
    static bool matches(const Element& e, const Selector& s);
};

std::pair<int, int> atlas_size(Font& f, bool outline, float outline_px);
bool fonts_initialise();
uint32_t atlas_growth();

float resolve(const Length& l, float dp, float percent_of, float fallback = 0);

}  // namespace ui::doc
