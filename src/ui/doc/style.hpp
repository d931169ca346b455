// Style sheets: their parsed rules, sprite sheets and keyframes, and the computed style of an element.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ui::doc {

enum class Unit : uint8_t { automatic, px, dp, percent, number, none };

struct Length {
    float value = 0;
    Unit unit = Unit::automatic;
    bool is_auto() const { return unit == Unit::automatic; }
    static Length px(float v) { return {v, Unit::px}; }
};

struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Colour&) const = default;
};

enum class Display : uint8_t { inline_, block, inline_block, flex, none };
enum class Position : uint8_t { static_, relative, absolute };
enum class TextAlign : uint8_t { left, center, right };
enum class VerticalAlign : uint8_t { baseline, middle, top, bottom, text_bottom };
enum class WhiteSpace : uint8_t { normal, nowrap, pre_wrap, pre };
enum class Overflow : uint8_t { visible, hidden, auto_, scroll };
enum class Justify : uint8_t { flex_start, flex_end, center, space_between, space_around };
enum class Align : uint8_t { stretch, flex_start, flex_end, center, baseline };
enum class Gradient : uint8_t { none, horizontal, vertical };
enum class Timing : uint8_t { linear, cubic_in, cubic_out, cubic_in_out, quadratic_out, quadratic_in_out };

// One id per longhand property; shorthands expand to these when parsed.
enum class Prop : uint8_t {
    display, position, left, right, top, bottom, width, height, min_width, min_height, max_width, max_height,
    margin_top, margin_right, margin_bottom, margin_left,
    padding_top, padding_right, padding_bottom, padding_left,
    border_top_width, border_right_width, border_bottom_width, border_left_width,
    border_top_color, border_right_color, border_bottom_color, border_left_color,
    radius_tl, radius_tr, radius_br, radius_bl,
    background_color, decorator, color, opacity, image_color,
    font_family, font_size, font_weight, font_style, line_height,
    text_align, vertical_align, white_space, overflow_x, overflow_y,
    flex_grow, flex_shrink, flex_basis, flex_direction, justify_content, align_items,
    transform, transform_origin_x, transform_origin_y, font_effect, animation, transition, z_index,
    count
};

struct Value {
    Length len;
    Colour colour[2];
    int keyword = 0;
    float number = 0;
    std::string text;  // font family, animation or transition names
    float seconds = 0;
    Timing timing = Timing::linear;
    bool infinite = false;
};

struct Declaration {
    Prop prop;
    Value value;
};

struct Compound {
    std::string tag;  // empty: any
    std::string id;
    std::vector<std::string> classes;
};

struct Selector {
    std::vector<Compound> parts;  // left to right
    std::vector<char> combinators;  // ' ' descendant or '>' child, between parts
    uint32_t specificity = 0;
};

struct Rule {
    Selector selector;
    std::vector<Declaration> declarations;
    uint32_t order = 0;
};

struct Sprite {
    std::string source;
    float x = 0, y = 0, w = 0, h = 0;
};

struct Keyframe {
    float at = 0;  // 0..1
    std::vector<Declaration> declarations;
};

struct StyleSheet {
    std::vector<Rule> rules;
    std::map<std::string, Sprite> sprites;
    std::map<std::string, std::vector<Keyframe>> keyframes;
    // Rules indexed by the rightmost compound's id, first class, or tag, for quick matching.
    std::map<std::string, std::vector<const Rule*>> by_key;
    std::vector<const Rule*> universal;
    void parse(std::string_view text);  // appends; bad input is skipped, never fatal
    void index();
};

// Parses one declaration list ("a: b; c: d") into longhands. Unknown properties are skipped.
void parse_declarations(std::string_view text, std::vector<Declaration>& out);
// One property from its name and value text; false when either is not understood.
bool parse_property(std::string_view name, std::string_view value, std::vector<Declaration>& out);
bool parse_colour(std::string_view text, Colour& out);

struct Animation {
    std::string name;
    float duration = 0;
    Timing timing = Timing::linear;
    bool infinite = false;
};

struct Transition {
    Prop prop = Prop::count;
    float duration = 0;
    Timing timing = Timing::linear;
};

// The style of one element after the cascade, lengths still in their units (dp resolves at layout).
struct ComputedStyle {
    Display display = Display::inline_;
    Position position = Position::static_;
    Length left, right, top, bottom, width, height;
    Length min_width = {0, Unit::px}, min_height = {0, Unit::px};
    Length max_width = {0, Unit::none}, max_height = {0, Unit::none};
    Length margin[4] = {{0, Unit::px}, {0, Unit::px}, {0, Unit::px}, {0, Unit::px}};  // top right bottom left
    Length padding[4] = {{0, Unit::px}, {0, Unit::px}, {0, Unit::px}, {0, Unit::px}};
    Length border_width[4] = {{0, Unit::px}, {0, Unit::px}, {0, Unit::px}, {0, Unit::px}};
    Colour border_colour[4];
    Length radius[4] = {{0, Unit::px}, {0, Unit::px}, {0, Unit::px}, {0, Unit::px}};  // tl tr br bl
    Colour background;
    Gradient gradient = Gradient::none;
    Colour gradient_colour[2];
    Colour colour = {0, 0, 0, 255};
    float opacity = 1;
    Colour image_colour = {255, 255, 255, 255};
    std::string font_family;
    Length font_size = {12, Unit::px};
    int font_weight = 400;
    bool italic = false;
    Length line_height;  // automatic: normal; number: a multiple of the font size
    TextAlign text_align = TextAlign::left;
    VerticalAlign vertical_align = VerticalAlign::baseline;
    WhiteSpace white_space = WhiteSpace::normal;
    Overflow overflow_x = Overflow::visible, overflow_y = Overflow::visible;
    float flex_grow = 0, flex_shrink = 1;
    Length flex_basis;
    Justify justify = Justify::flex_start;
    Align align = Align::stretch;
    float rotate = 0;  // degrees
    bool has_transform = false;
    Length origin_x = {50, Unit::percent}, origin_y = {50, Unit::percent};
    bool outline = false;
    Length outline_width = {0, Unit::px};
    Colour outline_colour;
    Animation animation;
    Transition transition;
    int z_index = 0;
};

// Applies one declaration to a computed style; parent gives inherited and relative values.
void apply_declaration(ComputedStyle& style, const Declaration& d);
// The properties that children inherit, copied from the parent's computed style.
void inherit(ComputedStyle& style, const ComputedStyle& parent);
// Interpolation of one animatable property between two values (lengths, opacity).
bool interpolate(ComputedStyle& style, Prop prop, const Value& from, const Value& to, float t);
Value value_of(const ComputedStyle& style, Prop prop);  // for transitions: the animatable ones
float ease(Timing timing, float t);

}  // namespace ui::doc
