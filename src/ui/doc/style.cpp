// The style sheet parser and the property values. Input may be cut or garbled (documents carry peer
// text), so every step skips what it does not understand and never reads past the text.
#include "ui/doc/style.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ui::doc {
namespace {

// Returns a view into the caller's text, so nothing is copied and the result lasts only as long as
// that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(uint8_t(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(uint8_t(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(uint8_t(c)));
    return out;
}

// Splits a value into words at white space, keeping parenthesised groups whole.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    // Commas separate words just like white space, and commas in a row give no empty words. Quotes
    // and brackets hide both: "a, f(1, 2) 'b c'" gives a, f(1, 2) and 'b c', quotes included. An
    // unclosed quote or bracket runs to the end of the value. The views point into s.
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
        if (i >= s.size()) break;
        size_t start = i;
        int depth = 0;
        char quote = 0;
        while (i < s.size()) {
            char c = s[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth > 0) --depth;
            } else if (depth == 0 && (std::isspace(uint8_t(c)) || c == ',')) {
                break;
            }
            ++i;
        }
        if (i > start) out.push_back(s.substr(start, i - start));
        if (i < s.size() && s[i] == ',') ++i;
    }
    return out;
}

// Reads a number at the start of s and reports in used how many characters it took; what follows
// is for the caller to judge. from_chars also reads "inf" and "nan", hence the isfinite test. On
// failure out may already hold such a value, so it must not be used.
bool parse_number(std::string_view s, float& out, size_t& used) {
    // from_chars for float does not accept a leading '+'; the sheets never use one.
    const char* b = s.data();
    const char* e = s.data() + s.size();
    auto r = std::from_chars(b, e, out);
    if (r.ec != std::errc() || !std::isfinite(out)) return false;
    used = size_t(r.ptr - b);
    return true;
}

// Writes out only on success. "auto" is stored as the default Length. A bare 0 counts as pixels,
// but another bare number keeps Unit::number: "0" gives 0 px and "1.5" the number 1.5. The unit
// has to follow the digits directly, so "12 px" is refused.
bool parse_length(std::string_view s, Length& out, bool allow_auto = true) {
    s = trim(s);
    if (s == "auto") {
        if (!allow_auto) return false;
        out = {};
        return true;
    }
    if (s == "none") {
        out = {0, Unit::none};
        return true;
    }
    float v;
    size_t used;
    if (!parse_number(s, v, used)) return false;
    std::string_view unit = s.substr(used);
    if (unit == "px") out = {v, Unit::px};
    else if (unit == "dp") out = {v, Unit::dp};
    else if (unit == "%") out = {v, Unit::percent};
    else if (unit.empty()) out = {v, v == 0 ? Unit::px : Unit::number};
    else return false;
    return true;
}

// A unit is required, so a bare "0" is not a time. "250ms" gives 0.25. out can change even when
// the result is false; the callers pass a scratch variable.
bool parse_seconds(std::string_view s, float& out) {
    size_t used;
    if (!parse_number(s, out, used)) return false;
    std::string_view unit = s.substr(used);
    if (unit == "s") return true;
    if (unit == "ms") {
        out /= 1000;
        return true;
    }
    return false;
}

bool parse_timing(std::string_view s, Timing& out) {
    static const std::pair<const char*, Timing> names[] = {
        {"linear", Timing::linear},           {"cubic-in", Timing::cubic_in},
        {"cubic-out", Timing::cubic_out},     {"cubic-in-out", Timing::cubic_in_out},
        {"quadratic-out", Timing::quadratic_out}, {"quadratic-in-out", Timing::quadratic_in_out},
        {"ease-out", Timing::cubic_out},      {"ease-in-out", Timing::cubic_in_out},
    };
    for (auto& [n, t] : names)
        if (s == n) {
            out = t;
            return true;
        }
    return false;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(uint8_t(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct Keyword {
    const char* name;
    int value;
};

// The comparison is exact, so values must be written in lower case; out keeps its value when
// nothing matches.
bool keyword(std::string_view s, std::initializer_list<Keyword> list, int& out) {
    for (const Keyword& k : list)
        if (s == k.name) {
            out = k.value;
            return true;
        }
    return false;
}

void push(std::vector<Declaration>& out, Prop p, Value v) { out.push_back({p, std::move(v)}); }

Value len_value(Length l) {
    Value v;
    v.len = l;
    return v;
}

// One to four lengths, as margins and paddings are written: top right bottom left.
bool box_lengths(std::string_view value, Length out[4]) {
    // Missing sides are filled the CSS way: one value serves all, two are vertical and horizontal,
    // and with three the left copies the right. "4px 8px" becomes 4, 8, 4, 8. Results collect in l
    // and reach out only when all words parse, so a bad word leaves the caller's array alone.
    auto w = words(value);
    if (w.empty() || w.size() > 4) return false;
    Length l[4];
    for (size_t i = 0; i < w.size(); ++i)
        if (!parse_length(w[i], l[i])) return false;
    if (w.size() == 1) l[1] = l[2] = l[3] = l[0];
    if (w.size() == 2) l[2] = l[0], l[3] = l[1];
    if (w.size() == 3) l[3] = l[1];
    std::copy(l, l + 4, out);
    return true;
}

// Takes width, colour and style word in any order. "none" also parses as a length, so the unit
// test sends it on to the style words; width then stays at the caller's starting value, which is
// how "border: none" yields 0 px. A word of no known kind refuses the whole value, with width or
// colour perhaps already changed.
bool border_side(std::string_view value, Length& width, Colour& colour, bool& has_colour) {
    has_colour = false;
    bool any = false;
    for (auto w : words(value)) {
        Length l;
        Colour c;
        if (parse_length(w, l, false) && l.unit != Unit::none) width = l, any = true;
        else if (parse_colour(w, c)) colour = c, has_colour = true, any = true;
        else if (w == "solid" || w == "none") any = true;
        else return false;
    }
    return any;
}

}  // namespace

// Accepts "transparent", three names, and '#' with 3, 4, 6 or 8 hex digits; out is written only on
// success. A single digit is doubled by multiplying by 17: "#f80" gives 255, 136, 0. Alpha comes
// from the fourth digit or the last pair and is 255 without one.
bool parse_colour(std::string_view s, Colour& out) {
    s = trim(s);
    if (s == "transparent") {
        out = {};
        return true;
    }
    if (s.empty() || s[0] != '#') {
        static const std::pair<const char*, Colour> names[] = {
            {"black", {0, 0, 0, 255}}, {"white", {255, 255, 255, 255}}, {"red", {255, 0, 0, 255}}};
        for (auto& [n, c] : names)
            if (s == n) {
                out = c;
                return true;
            }
        return false;
    }
    s.remove_prefix(1);
    int d[8] = {};
    if (s.size() != 3 && s.size() != 4 && s.size() != 6 && s.size() != 8) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((d[i] = hexval(s[i])) < 0) return false;
    if (s.size() <= 4) {
        out = {uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17), uint8_t(s.size() == 4 ? d[3] * 17 : 255)};
    } else {
        out = {uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]),
               uint8_t(s.size() == 8 ? d[6] * 16 + d[7] : 255)};
    }
    return true;
}

// Turns one declaration into entries of out, with shorthands split into their single properties.
// Each branch checks the whole value before its first push, so a refused declaration returns false
// and adds nothing. The name is matched in lower case, the value as written. v collects the parts
// of the value; the helper lambdas write into it by reference.
bool parse_property(std::string_view name_in, std::string_view value, std::vector<Declaration>& out) {
    std::string name = lower(trim(name_in));
    value = trim(value);
    // The mark is cut off and leaves no trace in the Declaration, so "red !important" is handled
    // as "red".
    if (auto bang = value.find("!important"); bang != std::string_view::npos) value = trim(value.substr(0, bang));
    if (value.empty()) return false;
    Value v;
    auto length_prop = [&](Prop p) {
        Length l;
        if (!parse_length(value, l)) return false;
        push(out, p, len_value(l));
        return true;
    };
    auto colour_prop = [&](Prop p) {
        Colour c;
        if (!parse_colour(value, c)) return false;
        v.colour[0] = c;
        push(out, p, v);
        return true;
    };
    auto keyword_prop = [&](Prop p, std::initializer_list<Keyword> list) {
        if (!keyword(value, list, v.keyword)) return false;
        push(out, p, v);
        return true;
    };
    auto number_prop = [&](Prop p) {
        size_t used;
        // The whole value must be the number: "1" passes, while "1px" leaves used short of the end
        // and is refused.
        if (!parse_number(value, v.number, used) || used != value.size()) return false;
        push(out, p, v);
        return true;
    };
    static const Prop sides_margin[4] = {Prop::margin_top, Prop::margin_right, Prop::margin_bottom, Prop::margin_left};
    static const Prop sides_padding[4] = {Prop::padding_top, Prop::padding_right, Prop::padding_bottom,
                                          Prop::padding_left};
    static const Prop sides_bw[4] = {Prop::border_top_width, Prop::border_right_width, Prop::border_bottom_width,
                                     Prop::border_left_width};
    static const Prop sides_bc[4] = {Prop::border_top_color, Prop::border_right_color, Prop::border_bottom_color,
                                     Prop::border_left_color};
    static const char* side_names[4] = {"top", "right", "bottom", "left"};

    if (name == "display")
        return keyword_prop(Prop::display, {{"inline", int(Display::inline_)}, {"block", int(Display::block)},
                                            {"inline-block", int(Display::inline_block)},
                                            {"flex", int(Display::flex)}, {"none", int(Display::none)}});
    if (name == "position")
        return keyword_prop(Prop::position, {{"static", int(Position::static_)},
                                             {"relative", int(Position::relative)},
                                             {"absolute", int(Position::absolute)}});
    static const std::pair<const char*, Prop> lengths[] = {
        {"left", Prop::left},           {"right", Prop::right},         {"top", Prop::top},
        {"bottom", Prop::bottom},       {"width", Prop::width},         {"height", Prop::height},
        {"min-width", Prop::min_width}, {"min-height", Prop::min_height}, {"max-width", Prop::max_width},
        {"max-height", Prop::max_height}, {"font-size", Prop::font_size}, {"line-height", Prop::line_height},
        {"flex-basis", Prop::flex_basis}, {"margin-top", Prop::margin_top}, {"margin-right", Prop::margin_right},
        {"margin-bottom", Prop::margin_bottom}, {"margin-left", Prop::margin_left},
        {"padding-top", Prop::padding_top}, {"padding-right", Prop::padding_right},
        {"padding-bottom", Prop::padding_bottom}, {"padding-left", Prop::padding_left},
        {"border-top-width", Prop::border_top_width}, {"border-right-width", Prop::border_right_width},
        {"border-bottom-width", Prop::border_bottom_width}, {"border-left-width", Prop::border_left_width},
    };
    for (auto& [n, p] : lengths)
        if (name == n) {
            if (p == Prop::line_height && value == "normal") {
                push(out, p, len_value({}));
                return true;
            }
            return length_prop(p);
        }
    if (name == "margin" || name == "padding" || name == "border-width" || name == "border-radius") {
        Length l[4];
        if (!box_lengths(value, l)) return false;
        // The four lengths come back as top, right, bottom, left; for radii the same slots mean
        // top left, top right, bottom right, bottom left.
        const Prop* props = name == "margin" ? sides_margin : name == "padding" ? sides_padding : sides_bw;
        static const Prop radii[4] = {Prop::radius_tl, Prop::radius_tr, Prop::radius_br, Prop::radius_bl};
        if (name == "border-radius") props = radii;
        for (int i = 0; i < 4; ++i) push(out, props[i], len_value(l[i]));
        return true;
    }
    if (name == "border-color") {
        auto w = words(value);
        if (w.empty() || w.size() > 4) return false;
        Colour c[4];
        for (size_t i = 0; i < w.size(); ++i)
            if (!parse_colour(w[i], c[i])) return false;
        if (w.size() == 1) c[1] = c[2] = c[3] = c[0];
        if (w.size() == 2) c[2] = c[0], c[3] = c[1];
        if (w.size() == 3) c[3] = c[1];
        for (int i = 0; i < 4; ++i) {
            Value cv;
            cv.colour[0] = c[i];
            push(out, sides_bc[i], cv);
        }
        return true;
    }
    if (name == "border") {
        // Starting values for parts that are left out: "border: 2px" gives 2 px of opaque black on
        // each side, and "border: none" a width of 0.
        Length w{0, Unit::px};
        Colour c{0, 0, 0, 255};
        bool has_colour;
        if (!border_side(value, w, c, has_colour)) return false;
        for (int i = 0; i < 4; ++i) {
            push(out, sides_bw[i], len_value(w));
            Value cv;
            cv.colour[0] = c;
            push(out, sides_bc[i], cv);
        }
        return true;
    }
    // Widths of single sides were caught by the lengths table above; the short form and the colour
    // of a side remain for this loop.
    for (int i = 0; i < 4; ++i) {
        std::string side = std::string("border-") + side_names[i];
        if (name == side) {
            Length w{0, Unit::px};
            Colour c{0, 0, 0, 255};
            bool has_colour;
            if (!border_side(value, w, c, has_colour)) return false;
            push(out, sides_bw[i], len_value(w));
            Value cv;
            cv.colour[0] = c;
            push(out, sides_bc[i], cv);
            return true;
        }
        if (name == side + "-color") return colour_prop(sides_bc[i]);
    }
    static const std::pair<const char*, Prop> corners[] = {
        {"border-top-left-radius", Prop::radius_tl}, {"border-top-right-radius", Prop::radius_tr},
        {"border-bottom-right-radius", Prop::radius_br}, {"border-bottom-left-radius", Prop::radius_bl}};
    for (auto& [n, p] : corners)
        if (name == n) return length_prop(p);
    if (name == "background-color" || name == "background") return colour_prop(Prop::background_color);
    if (name == "color") return colour_prop(Prop::color);
    if (name == "image-color") return colour_prop(Prop::image_color);
    if (name == "decorator") {
        if (value == "none") {
            push(out, Prop::decorator, v);
            return true;
        }
        auto open = value.find('(');
        auto close = value.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
        std::string_view kind = trim(value.substr(0, open));
        if (kind == "horizontal-gradient") v.keyword = int(Gradient::horizontal);
        else if (kind == "vertical-gradient") v.keyword = int(Gradient::vertical);
        else return false;
        // Exactly two colours, split at a comma or a space: "vertical-gradient(#000, #fff)" fills
        // colour[0] for the top and colour[1] for the bottom.
        auto args = words(value.substr(open + 1, close - open - 1));
        if (args.size() != 2 || !parse_colour(args[0], v.colour[0]) || !parse_colour(args[1], v.colour[1]))
            return false;
        push(out, Prop::decorator, v);
        return true;
    }
    if (name == "opacity") return number_prop(Prop::opacity);
    if (name == "flex-grow") return number_prop(Prop::flex_grow);
    if (name == "flex-shrink") return number_prop(Prop::flex_shrink);
    if (name == "z-index") return number_prop(Prop::z_index);
    if (name == "flex") {
        auto w = words(value);
        // "none" becomes grow 0 and shrink 0, "auto" 1 and 1, both with the default basis. Once a
        // number leads, the basis turns to 0 px unless a third word gives one, so "flex: 1" is 1 1
        // 0px and "flex: 2 0 50%" is taken as written.
        Value g, s, b;
        g.number = 0, s.number = 1;
        if (w.size() == 1 && w[0] == "none") {
            s.number = 0;
        } else if (w.size() == 1 && w[0] == "auto") {
            g.number = 1;
        } else {
            size_t used;
            if (w.empty() || w.size() > 3 || !parse_number(w[0], g.number, used) || used != w[0].size()) return false;
            b.len = {0, Unit::px};
            if (w.size() >= 2 && (!parse_number(w[1], s.number, used) || used != w[1].size())) return false;
            if (w.size() == 3 && !parse_length(w[2], b.len)) return false;
        }
        push(out, Prop::flex_grow, g);
        push(out, Prop::flex_shrink, s);
        push(out, Prop::flex_basis, b);
        return true;
    }
    // Rows are the one direction accepted; other values are refused, and apply_declaration stores
    // nothing for this property.
    if (name == "flex-direction") return keyword_prop(Prop::flex_direction, {{"row", 0}});
    if (name == "justify-content")
        return keyword_prop(Prop::justify_content,
                            {{"flex-start", int(Justify::flex_start)}, {"flex-end", int(Justify::flex_end)},
                             {"center", int(Justify::center)}, {"space-between", int(Justify::space_between)},
                             {"space-around", int(Justify::space_around)}});
    if (name == "align-items")
        return keyword_prop(Prop::align_items,
                            {{"stretch", int(Align::stretch)}, {"flex-start", int(Align::flex_start)},
                             {"flex-end", int(Align::flex_end)}, {"center", int(Align::center)},
                             {"baseline", int(Align::baseline)}});
    if (name == "font-family") {
        std::string f(value);
        // Quotes are removed wherever they stand, and a list of families stays one string with its
        // commas.
        f.erase(std::remove(f.begin(), f.end(), '"'), f.end());
        f.erase(std::remove(f.begin(), f.end(), '\''), f.end());
        v.text = std::string(trim(f));
        push(out, Prop::font_family, v);
        return true;
    }
    if (name == "font-weight") {
        if (value == "normal") v.keyword = 400;
        else if (value == "bold") v.keyword = 700;
        else {
            int w = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), w);
            // r.ptr must reach the end, so "400px" is refused although it starts with a number.
            if (r.ec != std::errc() || r.ptr != value.data() + value.size() || w < 1 || w > 1000) return false;
            v.keyword = w;
        }
        push(out, Prop::font_weight, v);
        return true;
    }
    if (name == "font-style") return keyword_prop(Prop::font_style, {{"normal", 0}, {"italic", 1}});
    if (name == "text-align")
        return keyword_prop(Prop::text_align, {{"left", int(TextAlign::left)}, {"center", int(TextAlign::center)},
                                               {"right", int(TextAlign::right)}});
    if (name == "vertical-align")
        return keyword_prop(Prop::vertical_align,
                            {{"baseline", int(VerticalAlign::baseline)}, {"middle", int(VerticalAlign::middle)},
                             {"top", int(VerticalAlign::top)}, {"bottom", int(VerticalAlign::bottom)},
                             {"text-bottom", int(VerticalAlign::text_bottom)}});
    if (name == "white-space")
        return keyword_prop(Prop::white_space,
                            {{"normal", int(WhiteSpace::normal)}, {"nowrap", int(WhiteSpace::nowrap)},
                             {"pre-wrap", int(WhiteSpace::pre_wrap)}, {"pre", int(WhiteSpace::pre)}});
    if (name == "overflow" || name == "overflow-x" || name == "overflow-y") {
        if (!keyword(value, {{"visible", int(Overflow::visible)}, {"hidden", int(Overflow::hidden)},
                             {"auto", int(Overflow::auto_)}, {"scroll", int(Overflow::scroll)}},
                     v.keyword))
            return false;
        // Plain "overflow" differs from both names and so sets both axes.
        if (name != "overflow-y") push(out, Prop::overflow_x, v);
        if (name != "overflow-x") push(out, Prop::overflow_y, v);
        return true;
    }
    if (name == "transform") {
        if (value == "none") {
            push(out, Prop::transform, v);
            return true;
        }
        // 7 is the length of "rotate(" and 8 adds the closing bracket: "rotate(90deg)" has 13
        // characters and leaves the 5 of "90deg". value is not empty at this point, which back()
        // needs.
        if (value.substr(0, 7) != "rotate(" || value.back() != ')') return false;
        std::string_view arg = trim(value.substr(7, value.size() - 8));
        size_t used;
        if (!parse_number(arg, v.number, used)) return false;
        std::string_view unit = arg.substr(used);
        if (unit == "rad") v.number = v.number * 180.0f / 3.14159265f;
        else if (unit != "deg") return false;
        v.keyword = 1;
        push(out, Prop::transform, v);
        return true;
    }
    if (name == "transform-origin") {
        auto w = words(value);
        if (w.empty() || w.size() > 3) return false;
        // A missing second word leaves y at 50 percent; a third word is allowed but not read.
        Length x, y = {50, Unit::percent};
        auto side = [](std::string_view s, Length& l) {
            if (s == "left" || s == "top") l = {0, Unit::percent};
            else if (s == "center") l = {50, Unit::percent};
            else if (s == "right" || s == "bottom") l = {100, Unit::percent};
            else return parse_length(s, l, false);
            return true;
        };
        if (!side(w[0], x) || (w.size() > 1 && !side(w[1], y))) return false;
        push(out, Prop::transform_origin_x, len_value(x));
        push(out, Prop::transform_origin_y, len_value(y));
        return true;
    }
    if (name == "font-effect") {
        if (value == "none") {
            push(out, Prop::font_effect, v);
            return true;
        }
        if (value.substr(0, 8) != "outline(" || value.back() != ')') return false;
        // Eight characters for "outline(" and one for ')'. The arguments are a width, which may
        // not be "auto", and then a colour, in this order.
        auto args = words(value.substr(8, value.size() - 9));
        if (args.size() != 2 || !parse_length(args[0], v.len, false) || !parse_colour(args[1], v.colour[0]))
            return false;
        v.keyword = 1;
        push(out, Prop::font_effect, v);
        return true;
    }
    if (name == "animation") {
        if (value == "none") {
            push(out, Prop::animation, v);
            return true;
        }
        // The words may come in any order. The first time is the duration; a later one is read and
        // dropped. A word that is no time, timing or flag becomes the name, the last one winning:
        // "spin 2s linear infinite" gives spin, 2 seconds, linear, infinite. Without both a time
        // and a name the value is refused.
        bool have_time = false;
        for (auto w : words(value)) {
            float s;
            Timing t;
            if (parse_seconds(w, s)) {
                if (!have_time) v.seconds = s, have_time = true;
            } else if (parse_timing(w, t)) {
                v.timing = t;
            } else if (w == "infinite") {
                v.infinite = true;
            } else if (w == "alternate" || w == "paused") {
                // not used by the sheets
            } else {
                std::string n(w);
                n.erase(std::remove(n.begin(), n.end(), '"'), n.end());
                v.text = n;
            }
        }
        if (!have_time || v.text.empty()) return false;
        push(out, Prop::animation, v);
        return true;
    }
    if (name == "transition") {
        if (value == "none") {
            push(out, Prop::transition, v);
            return true;
        }
        // Read in the same way as animation, but text holds the name of a property, which
        // apply_declaration looks up later. One transition is kept per declaration: the first time
        // and the last name.
        bool have_time = false;
        for (auto w : words(value)) {
            float s;
            Timing t;
            if (parse_seconds(w, s)) {
                if (!have_time) v.seconds = s, have_time = true;
            } else if (parse_timing(w, t)) {
                v.timing = t;
            } else {
                v.text = std::string(w);
            }
        }
        if (!have_time || v.text.empty()) return false;
        push(out, Prop::transition, v);
        return true;
    }
    return false;
}

// Splits at semicolons outside quotes and brackets, so "url(a;b)" stays in one piece. The first
// colon parts name from value. A piece without a colon or with a refused value is skipped and the
// rest still counts. Results are appended in source order and out is not cleared.
void parse_declarations(std::string_view text, std::vector<Declaration>& out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        int depth = 0;
        char quote = 0;
        while (end < text.size()) {
            char c = text[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') quote = c;
            else if (c == '(') ++depth;
            else if (c == ')' && depth > 0) --depth;
            else if (c == ';' && depth == 0) break;
            ++end;
        }
        std::string_view decl = text.substr(i, end - i);
        auto colon = decl.find(':');
        if (colon != std::string_view::npos) parse_property(decl.substr(0, colon), decl.substr(colon + 1), out);
        i = end + 1;
    }
}

namespace {

// Reads one step of a selector with no spaces in it: "div#a.b" gives tag div, id a, class b. The
// tag is lowered because parse_into lowers element tags; ids and classes keep their case. Another
// mark, such as ':' or '[', makes the result false, which drops the selector.
bool parse_compound(std::string_view s, Compound& c) {
    size_t i = 0;
    auto ident = [&](std::string& out) {
        size_t start = i;
        while (i < s.size() && (std::isalnum(uint8_t(s[i])) || s[i] == '-' || s[i] == '_')) ++i;
        out = std::string(s.substr(start, i - start));
        return !out.empty();
    };
    if (i < s.size() && s[i] == '*') ++i;
    else if (i < s.size() && std::isalpha(uint8_t(s[i]))) {
        ident(c.tag);
        c.tag = lower(c.tag);
    }
    while (i < s.size()) {
        char k = s[i++];
        std::string name;
        if (!ident(name)) return false;
        if (k == '#') c.id = name;
        else if (k == '.') c.classes.push_back(name);
        else return false;
    }
    return true;
}

// sel is filled piece by piece and may be half done when the result is false, so the caller must
// throw it away then. combinators[n] joins parts[n] and parts[n + 1], and the list is therefore
// one shorter than parts.
bool parse_selector(std::string_view text, Selector& sel) {
    std::string spaced;
    // Padding '>' with spaces lets "a>b" split into the same words as "a > b".
    for (char c : text) {
        if (c == '>') spaced += " > ";
        else spaced += c;
    }
    char pending = ' ';
    for (auto w : words(spaced)) {
        if (w == ">") {
            if (sel.parts.empty()) return false;
            pending = '>';
            continue;
        }
        Compound c;
        if (!parse_compound(w, c)) return false;
        if (!sel.parts.empty()) sel.combinators.push_back(pending);
        pending = ' ';
        // Ids, classes and tags are added up in separate bit ranges, so one id outweighs up to
        // 1023 classes. "div.a.b" counts 1 + 2 * 1024 = 2049 and "#x" 1048576.
        sel.specificity += (c.id.empty() ? 0 : 1 << 20) + uint32_t(c.classes.size() << 10) + (c.tag.empty() ? 0 : 1);
        sel.parts.push_back(std::move(c));
    }
    return !sel.parts.empty();
}

// The text of a block after an opening brace at open; end gets the index after the closing brace.
std::string_view block(std::string_view s, size_t open, size_t& end) {
    // s[open] must be '{': it lifts depth to 1, and the matching '}' brings it back to 0 past any
    // nested blocks, which is how the body of @keyframes comes out whole. An unclosed block runs
    // to the end of the text.
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '{') ++depth;
        else if (s[i] == '}' && --depth == 0) {
            end = i + 1;
            return s.substr(open + 1, i - open - 1);
        }
    }
    end = s.size();
    return s.substr(std::min(open + 1, s.size()));
}

// A comment leaves one space behind, so that words on either side of it stay apart. An unclosed
// comment drops the rest of the text.
std::string strip_comments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            auto e = s.find("*/", i + 2);
            if (e == std::string_view::npos) break;
            i = e + 1;
            out += ' ';
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

// Adds the input to what the sheet already holds, then rebuilds the lookup. head is the text
// before a brace and decides how the block is read. The views point into the local text, so
// whatever is kept has to be copied into strings before the function ends.
void StyleSheet::parse(std::string_view input) {
    std::string text = strip_comments(input);
    std::string_view s = text;
    size_t i = 0;
    while (i < s.size()) {
        size_t open = s.find('{', i);
        if (open == std::string_view::npos) break;
        std::string_view head = trim(s.substr(i, open - i));
        size_t end;
        std::string_view body = block(s, open, end);
        i = end;
        if (head.substr(0, 12) == "@spritesheet") {
            std::string source;
            // Entries wait in a list because src may stand after them in the block.
            std::vector<std::pair<std::string, std::string>> entries;
            std::vector<Declaration> unused;
            for (size_t p = 0; p < body.size();) {
                size_t semi = body.find(';', p);
                if (semi == std::string_view::npos) semi = body.size();
                std::string_view decl = body.substr(p, semi - p);
                p = semi + 1;
                auto colon = decl.find(':');
                if (colon == std::string_view::npos) continue;
                std::string key(trim(decl.substr(0, colon)));
                std::string val(trim(decl.substr(colon + 1)));
                if (key == "src") source = val;
                else if (key != "resolution") entries.emplace_back(key, val);
            }
            for (auto& [k, val] : entries) {
                auto w = words(val);
                if (w.size() != 4) continue;
                Length l[4];
                bool ok = true;
                // All four must be pixels, which includes a bare 0; "10 0 32 32" is refused
                // because a bare 10 is Unit::number.
                for (int n = 0; n < 4; ++n) ok = ok && parse_length(w[n], l[n], false) && l[n].unit == Unit::px;
                if (ok) sprites[k] = {source, l[0].value, l[1].value, l[2].value, l[3].value};
            }
        } else if (head.substr(0, 10) == "@keyframes") {
            std::string name(trim(head.substr(10)));
            std::vector<Keyframe> frames;
            for (size_t p = 0; p < body.size();) {
                size_t o = body.find('{', p);
                if (o == std::string_view::npos) break;
                std::string_view at = trim(body.substr(p, o - p));
                size_t e;
                std::string_view decls = block(body, o, e);
                p = e;
                std::vector<Declaration> d;
                parse_declarations(decls, d);
                // A list such as "0%, 50%" makes one frame for each word, with its own copy of the
                // declarations. 50% is stored as 0.5 and "150%" is held at 1. A word that is
                // neither from, to nor a percentage is skipped.
                for (auto w : words(at)) {
                    float f;
                    size_t used;
                    if (w == "from") f = 0;
                    else if (w == "to") f = 100;
                    else if (!parse_number(w, f, used) || w.substr(used) != "%") continue;
                    frames.push_back({std::clamp(f / 100, 0.0f, 1.0f), d});
                }
            }
            // Stable, so frames with the same position keep their source order.
            std::stable_sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.at < b.at; });
            // A later block of the same name replaces the earlier one whole.
            if (!name.empty() && !frames.empty()) keyframes[name] = std::move(frames);
        } else if (!head.empty() && head[0] == '@') {
            // other at-rules are not used
        } else {
            std::vector<Declaration> decls;
            parse_declarations(body, decls);
            // Selectors separated by commas.
            size_t p = 0;
            // Makes one Rule per selector, each with a copy of the declarations and its own index
            // in rules as a source order number. A selector that fails to parse is left out alone,
            // and so is the empty piece after a trailing comma.
            while (p <= head.size()) {
                size_t comma = head.find(',', p);
                if (comma == std::string_view::npos) comma = head.size();
                Selector sel;
                if (parse_selector(head.substr(p, comma - p), sel))
                    rules.push_back({std::move(sel), decls, uint32_t(rules.size())});
                p = comma + 1;
            }
        }
    }
    // This comes last because by_key and universal hold pointers into rules, and a push_back can
    // move its elements.
    index();
}

// Files each rule in one bucket by its last compound, the one an element itself has to match: by
// id, else by first class, else by tag, else in universal. "div .a.b" goes under ".a". The
// prefixes keep an id or a class apart from a tag of the same name. parse stores only selectors
// with at least one part, so back() has something to return. Run it again whenever rules changes.
void StyleSheet::index() {
    by_key.clear();
    universal.clear();
    for (const Rule& r : rules) {
        const Compound& c = r.selector.parts.back();
        if (!c.id.empty()) by_key["#" + c.id].push_back(&r);
        else if (!c.classes.empty()) by_key["." + c.classes[0]].push_back(&r);
        else if (!c.tag.empty()) by_key[c.tag].push_back(&r);
        else universal.push_back(&r);
    }
}

// Writes one declaration into the style; a later call for the same property overwrites the earlier
// one, so the order of calls decides which wins. The casts from keyword rely on parse_property
// having stored a value of the matching enum. Side arrays run top, right, bottom, left, and the
// radius array clockwise from top left.
void apply_declaration(ComputedStyle& s, const Declaration& d) {
    const Value& v = d.value;
    switch (d.prop) {
    case Prop::display: s.display = Display(v.keyword); break;
    case Prop::position: s.position = Position(v.keyword); break;
    case Prop::left: s.left = v.len; break;
    case Prop::right: s.right = v.len; break;
    case Prop::top: s.top = v.len; break;
    case Prop::bottom: s.bottom = v.len; break;
    case Prop::width: s.width = v.len; break;
    case Prop::height: s.height = v.len; break;
    case Prop::min_width: s.min_width = v.len; break;
    case Prop::min_height: s.min_height = v.len; break;
    case Prop::max_width: s.max_width = v.len; break;
    case Prop::max_height: s.max_height = v.len; break;
    case Prop::margin_top: s.margin[0] = v.len; break;
    case Prop::margin_right: s.margin[1] = v.len; break;
    case Prop::margin_bottom: s.margin[2] = v.len; break;
    case Prop::margin_left: s.margin[3] = v.len; break;
    case Prop::padding_top: s.padding[0] = v.len; break;
    case Prop::padding_right: s.padding[1] = v.len; break;
    case Prop::padding_bottom: s.padding[2] = v.len; break;
    case Prop::padding_left: s.padding[3] = v.len; break;
    case Prop::border_top_width: s.border_width[0] = v.len; break;
    case Prop::border_right_width: s.border_width[1] = v.len; break;
    case Prop::border_bottom_width: s.border_width[2] = v.len; break;
    case Prop::border_left_width: s.border_width[3] = v.len; break;
    case Prop::border_top_color: s.border_colour[0] = v.colour[0]; break;
    case Prop::border_right_color: s.border_colour[1] = v.colour[0]; break;
    case Prop::border_bottom_color: s.border_colour[2] = v.colour[0]; break;
    case Prop::border_left_color: s.border_colour[3] = v.colour[0]; break;
    case Prop::radius_tl: s.radius[0] = v.len; break;
    case Prop::radius_tr: s.radius[1] = v.len; break;
    case Prop::radius_br: s.radius[2] = v.len; break;
    case Prop::radius_bl: s.radius[3] = v.len; break;
    case Prop::background_color: s.background = v.colour[0]; break;
    case Prop::decorator:
        s.gradient = Gradient(v.keyword);
        s.gradient_colour[0] = v.colour[0];
        s.gradient_colour[1] = v.colour[1];
        break;
    case Prop::color: s.colour = v.colour[0]; break;
    // The parser takes any finite number, so the range is enforced here: 1.7 becomes 1.
    case Prop::opacity: s.opacity = std::clamp(v.number, 0.0f, 1.0f); break;
    case Prop::image_color: s.image_colour = v.colour[0]; break;
    case Prop::font_family: s.font_family = v.text; break;
    case Prop::font_size: s.font_size = v.len; break;
    case Prop::font_weight: s.font_weight = v.keyword; break;
    case Prop::font_style: s.italic = v.keyword == 1; break;
    case Prop::line_height: s.line_height = v.len; break;
    case Prop::text_align: s.text_align = TextAlign(v.keyword); break;
    case Prop::vertical_align: s.vertical_align = VerticalAlign(v.keyword); break;
    case Prop::white_space: s.white_space = WhiteSpace(v.keyword); break;
    case Prop::overflow_x: s.overflow_x = Overflow(v.keyword); break;
    case Prop::overflow_y: s.overflow_y = Overflow(v.keyword); break;
    case Prop::flex_grow: s.flex_grow = std::max(0.0f, v.number); break;
    case Prop::flex_shrink: s.flex_shrink = std::max(0.0f, v.number); break;
    case Prop::flex_basis: s.flex_basis = v.len; break;
    case Prop::flex_direction: break;
    case Prop::justify_content: s.justify = Justify(v.keyword); break;
    case Prop::align_items: s.align = Align(v.keyword); break;
    case Prop::transform:
        s.has_transform = v.keyword == 1;
        s.rotate = v.number;
        break;
    case Prop::transform_origin_x: s.origin_x = v.len; break;
    case Prop::transform_origin_y: s.origin_y = v.len; break;
    case Prop::font_effect:
        s.outline = v.keyword == 1;
        s.outline_width = v.len;
        s.outline_colour = v.colour[0];
        break;
    case Prop::animation:
        s.animation = {v.text, v.seconds, v.timing, v.infinite};
        break;
    case Prop::transition: {
        // Example: "width" with "0px" yields one declaration and gives Prop::width. "margin"
        // yields four and "color" none, so both leave Prop::count. "opacity" refuses the unit in
        // "0px" and is therefore matched by name.
        std::vector<Declaration> probe;
        Prop p = Prop::count;
        // The property named by a transition, found by parsing a sample value for it.
        if (parse_property(v.text, "0px", probe) && probe.size() == 1) p = probe[0].prop;
        else if (v.text == "opacity") p = Prop::opacity;
        s.transition = {p, v.seconds, v.timing};
        break;
    }
    case Prop::z_index: s.z_index = int(v.number); break;
    case Prop::count: break;
    }
}

// Copies the properties that pass from parent to child; the rest of s is left alone. It has to run
// before the element's own declarations are applied, or it would overwrite them. Lengths are
// copied with their units, not as resolved pixels.
void inherit(ComputedStyle& s, const ComputedStyle& p) {
    s.colour = p.colour;
    s.font_family = p.font_family;
    s.font_size = p.font_size;
    s.font_weight = p.font_weight;
    s.italic = p.italic;
    s.line_height = p.line_height;
    s.text_align = p.text_align;
    s.white_space = p.white_space;
    s.outline = p.outline;
    s.outline_width = p.outline_width;
    s.outline_colour = p.outline_colour;
}

// The reverse of apply_declaration for the properties listed, filling the same field that the
// setter reads. For another property the result is an untouched Value, with nothing to tell the
// caller so.
Value value_of(const ComputedStyle& s, Prop prop) {
    Value v;
    switch (prop) {
    case Prop::left: v.len = s.left; break;
    case Prop::right: v.len = s.right; break;
    case Prop::top: v.len = s.top; break;
    case Prop::bottom: v.len = s.bottom; break;
    case Prop::width: v.len = s.width; break;
    case Prop::height: v.len = s.height; break;
    case Prop::padding_top: v.len = s.padding[0]; break;
    case Prop::padding_right: v.len = s.padding[1]; break;
    case Prop::padding_bottom: v.len = s.padding[2]; break;
    case Prop::padding_left: v.len = s.padding[3]; break;
    case Prop::margin_left: v.len = s.margin[3]; break;
    case Prop::margin_top: v.len = s.margin[0]; break;
    case Prop::opacity: v.number = s.opacity; break;
    default: break;
    }
    return v;
}

// Writes the blend of two values into s and tells whether it could blend. Opacity uses number;
// other properties are treated as lengths. Example: 10px to 30px at t = 0.25 gives 15px.
bool interpolate(ComputedStyle& s, Prop prop, const Value& from, const Value& to, float t) {
    if (prop == Prop::opacity) {
        Value v;
        v.number = from.number + (to.number - from.number) * t;
        apply_declaration(s, {prop, v});
        return true;
    }
    // Different units cannot be mixed without a layout size, and auto has no number to blend. The
    // old value then holds until t reaches 1, when the new one takes over at once.
    if (from.len.unit != to.len.unit || from.len.is_auto()) {
        apply_declaration(s, {prop, t < 1 ? from : to});
        return false;
    }
    Value v;
    v.len = {from.len.value + (to.len.value - from.len.value) * t, from.len.unit};
    apply_declaration(s, {prop, v});
    return true;
}

// Maps progress to eased progress; t is clamped first, so the curves start at 0 and end at 1.
// cubic_out gives 0.875 at t = 0.5.
float ease(Timing timing, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (timing) {
    case Timing::linear: return t;
    case Timing::cubic_in: return t * t * t;
    case Timing::cubic_out: {
        float u = 1 - t;
        return 1 - u * u * u;
    }
    case Timing::cubic_in_out: {
        // Two mirrored halves that meet at 0.5: t = 0.25 gives 4 * 0.015625 = 0.0625, and t = 0.75
        // gives u = 0.5 and 1 - 0.125 / 2 = 0.9375.
        if (t < 0.5f) return 4 * t * t * t;
        float u = -2 * t + 2;
        return 1 - u * u * u / 2;
    }
    case Timing::quadratic_out: return 1 - (1 - t) * (1 - t);
    case Timing::quadratic_in_out: return t < 0.5f ? 2 * t * t : 1 - (-2 * t + 2) * (-2 * t + 2) / 2;
    }
    return t;
}

}  // namespace ui::doc
