// The markup parser: elements, attributes, the few entities the menu writes, void img and br. It takes
// any bytes: unknown tags become plain elements, stray closing tags are dropped, and nesting is capped
// so that hostile text cannot exhaust the stack.
#include "ui/doc/internal.hpp"

#include <cctype>
#include <cstring>

namespace ui::doc {
namespace {

// Zero, surrogates and values past 0x10ffff come out as U+FFFD, so the bytes added are well-formed
// UTF-8. Example: 0xa0 takes the two-byte branch, 0xc0 | 2 and 0x80 | 0x20, which gives the bytes
// c2 a0.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) cp = 0xfffd;
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) out += char(0xc0 | cp >> 6), out += char(0x80 | (cp & 0x3f));
    else if (cp < 0x10000)
        out += char(0xe0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3f)), out += char(0x80 | (cp & 0x3f));
    else
        out += char(0xf0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3f)), out += char(0x80 | (cp >> 6 & 0x3f)),
            out += char(0x80 | (cp & 0x3f));
}

// One pass from left to right that does not rescan its output, so "&amp;lt;" gives "&lt;" and not
// a bare '<'. What fails to decode keeps its '&' as plain text, and the loop goes on with the next
// character.
std::string decode_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        // Only a short name can follow: a long run of '&' without ';' must not search the rest each time.
        size_t semi = s.substr(i, 11).find(';');
        if (semi == std::string_view::npos) {
            out += '&';
            continue;
        }
        semi += i;
        std::string_view name = s.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        if (name == "nbsp") cp = 0xa0;
        else if (name == "lt") cp = '<';
        else if (name == "gt") cp = '>';
        else if (name == "amp") cp = '&';
        else if (name == "quot") cp = '"';
        else if (name == "apos") cp = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) cp = 0;
            for (char c : digits) {
                int d = std::isdigit(uint8_t(c)) ? c - '0'
                        : hex && std::isxdigit(uint8_t(c)) ? std::tolower(uint8_t(c)) - 'a' + 10
                                                            : -1;
                // The range test comes before the multiply, so cp is at most 0x10ffff there and
                // cannot wrap 32 bits. The last digit may still push it over: "&#x110000;" ends as
                // 0x110000 and append_utf8 turns it into U+FFFD, while one more digit resets cp to
                // 0 and leaves the text as written.
                if (d < 0 || cp > 0x10ffff) {
                    cp = 0;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + uint32_t(d);
            }
        }
        // Zero stands for unknown names, bad digits and an explicit "&#0;" alike. i stays on the
        // '&', so the name after it is copied as text.
        if (cp == 0) {
            out += '&';
            continue;
        }
        append_utf8(out, cp);
        i = semi;
    }
    return out;
}

// The uint8_t cast keeps bytes above 0x7f from reaching isalnum as negative values, which would be
// undefined.
bool name_char(char c) { return std::isalnum(uint8_t(c)) || c == '-' || c == '_' || c == ':'; }

bool is_void(const std::string& tag) { return tag == "img" || tag == "br" || tag == "input" || tag == "hr"; }

}  // namespace

// The name "#text" cannot come from markup, since parse_into wants a letter after '<'. The text is
// stored as given, so entities must be decoded before the call.
std::unique_ptr<Element> Engine::make_text(const std::string& text) {
    auto e = std::make_unique<Element>("#text");
    e->data().is_text = true;
    e->data().text = text;
    return e;
}

void Engine::parse_into(Element& root, std::string_view s, int depth_limit) {
    std::vector<Element*> stack{&root};
    std::string text;
    // Pending raw text becomes one text child of the innermost open element. It has to run before
    // the stack or the children change, otherwise the text would land in the wrong parent or after
    // the wrong sibling. Entities are decoded here, once the tags have been found, so "&lt;b&gt;"
    // cannot open an element.
    auto flush = [&] {
        if (text.empty()) return;
        auto t = make_text(decode_entities(text));
        t->parent_ = stack.back();
        stack.back()->children_.push_back(std::move(t));
        text.clear();
    };
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c != '<') {
            text += c;
            ++i;
            continue;
        }
        // A comment does not flush, so the text before and after it joins into a single text
        // child. An unclosed comment swallows the rest.
        if (s.substr(i, 4) == "<!--") {
            size_t e = s.find("-->", i + 4);
            i = e == std::string_view::npos ? s.size() : e + 3;
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '/') {
            size_t e = s.find('>', i);
            if (e == std::string_view::npos) {
                i = s.size();
                break;
            }
            std::string tag;
            for (size_t k = i + 2; k < e && name_char(s[k]); ++k) tag += char(std::tolower(uint8_t(s[k])));
            i = e + 1;
            flush();
            // The search runs from the innermost element outwards and stops above index 0, so root
            // cannot be closed. Cutting the stack to k also ends whatever was still open inside
            // the match: with div, b and i open, a closing div tag ends all three.
            for (size_t k = stack.size(); k-- > 1;)
                if (stack[k]->tag_ == tag) {
                    stack.resize(k);
                    break;
                }
            continue;
        }
        if (i + 1 >= s.size() || !std::isalpha(uint8_t(s[i + 1]))) {
            text += c;
            ++i;
            continue;
        }
        // An opening tag.
        size_t k = i + 1;
        std::string tag;
        while (k < s.size() && name_char(s[k])) tag += char(std::tolower(uint8_t(s[k++])));
        std::vector<std::pair<std::string, std::string>> attrs;
        bool self_closed = false;
        bool closed = false;
        while (k < s.size()) {
            while (k < s.size() && std::isspace(uint8_t(s[k]))) ++k;
            if (k >= s.size()) break;
            if (s[k] == '>') {
                closed = true;
                ++k;
                break;
            }
            if (s[k] == '/') {
                self_closed = true;
                ++k;
                continue;
            }
            std::string name;
            while (k < s.size() && !std::isspace(uint8_t(s[k])) && s[k] != '=' && s[k] != '>' && s[k] != '/')
                name += char(std::tolower(uint8_t(s[k++])));
            // Only a stray '=' gives an empty name here; stepping over it keeps the loop moving.
            if (name.empty()) {
                ++k;
                continue;
            }
            std::string value;
            while (k < s.size() && std::isspace(uint8_t(s[k]))) ++k;
            if (k < s.size() && s[k] == '=') {
                ++k;
                while (k < s.size() && std::isspace(uint8_t(s[k]))) ++k;
                if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
                    char q = s[k++];
                    size_t e = s.find(q, k);
                    if (e == std::string_view::npos) e = s.size();
                    value = decode_entities(s.substr(k, e - k));
                    k = std::min(e + 1, s.size());
                } else {
                    size_t st = k;
                    while (k < s.size() && !std::isspace(uint8_t(s[k])) && s[k] != '>') ++k;
                    value = decode_entities(s.substr(st, k - st));
                }
            }
            attrs.emplace_back(std::move(name), std::move(value));
        }
        i = k;
        if (!closed) break;  // a tag cut short: the rest is dropped
        flush();
        if (tag == "head" || tag == "title" || tag == "style" || tag == "script") {
            // Only a document's own loader reads these; inside inner markup they are skipped whole.
            if (self_closed) continue;
            std::string end = "</" + tag;
            size_t e = i;
            for (;;) {
                e = s.find("</", e);
                if (e == std::string_view::npos) break;
                // Near the end of s the slice can be shorter than end, which counts as no match.
                // The comparison lowers the text because tag is already in lower case.
                std::string_view t = s.substr(e, end.size());
                bool same = t.size() == end.size();
                for (size_t n = 0; same && n < end.size(); ++n) same = std::tolower(uint8_t(t[n])) == end[n];
                if (same) break;
                e += 2;
            }
            if (e == std::string_view::npos) {
                i = s.size();
            } else {
                size_t gt = s.find('>', e);
                i = gt == std::string_view::npos ? s.size() : gt + 1;
            }
            continue;
        }
        // The stack holds root too, so a limit of 3 allows three levels of elements beneath it:
        // the third is made at stack size 3, and a fourth would meet size 4.
        if (int(stack.size()) > depth_limit) continue;  // too deep: the tag is dropped, its text kept
        auto e = std::make_unique<Element>(tag);
        for (auto& [n, v] : attrs) {
            if (n == "id") e->id_ = v;
            else if (n == "class") {
                size_t p = 0;
                while (p < v.size()) {
                    while (p < v.size() && std::isspace(uint8_t(v[p]))) ++p;
                    size_t st = p;
                    while (p < v.size() && !std::isspace(uint8_t(v[p]))) ++p;
                    if (p > st) e->classes_.push_back(v.substr(st, p - st));
                }
            } else if (n == "style") {
                parse_declarations(v, e->data().inline_style);
            }
            bool dup = false;
            // A repeated attribute keeps its first place in the list and takes the last value.
            for (auto& a : e->attributes_)
                if (a.first == n) a.second = v, dup = true;
            if (!dup) e->attributes_.emplace_back(n, v);
        }
        Element* raw = e.get();
        e->parent_ = stack.back();
        stack.back()->children_.push_back(std::move(e));
        // children_ owns the element by now and the stack only borrows it. Void and self-closed
        // elements are not pushed, so what follows becomes their sibling.
        if (!self_closed && !is_void(tag)) stack.push_back(raw);
    }
    flush();
}

}  // namespace ui::doc
