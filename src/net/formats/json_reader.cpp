// The JSON reader: one pass, no look-back, recursion bounded by the depth limit so that a hostile
// text can't run the stack out. It is lenient where that costs nothing: numbers take strtod's wider
// syntax (0x1A, +5, Infinity), unknown escapes give their byte, raw control bytes stay in strings.
#include "net/formats/json.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace net {

namespace {

// strtod and strtoul follow the process's locale; the text's point is always C's.
locale_t c_locale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that strtod would still take after a run of decimal digits.
bool continues_number(char c) { return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == 'x' || c == 'X'; }

void become(Json& out, Json::Kind kind) {
    out.kind = kind;
    out.number = 0;
    out.text.clear();
    out.items.clear();
    out.members.clear();
}

void append_utf8(std::string& out, unsigned long v) {
    if (v < 0x80) {
        out.push_back(char(v));
    } else if (v < 0x800) {
        out.push_back(char(0xC0 | (v >> 6)));
        out.push_back(char(0x80 | (v & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (v >> 12)));
        out.push_back(char(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(char(0x80 | (v & 0x3F)));
    }
}

}  // namespace

void JsonReader::skip_space(std::size_t& pos) const {
    while (pos < length && is_space(bytes[pos])) ++pos;
}

bool JsonReader::read_value(std::size_t& pos, Json& out, int depth) const {
    if (depth > max_depth) return false;
    skip_space(pos);
    if (pos >= length) return false;
    const std::size_t left = length - pos;
    switch (bytes[pos]) {
    case '"': {
        std::string s;
        if (!read_string(pos, s)) return false;
        become(out, Json::Kind::string);
        out.text = std::move(s);
        return true;
    }
    case '[':
        return read_array(pos, out, depth);
    case '{':
        return read_object(pos, out, depth);
    case 't':
        if (left < 4 || std::memcmp(bytes + pos, "true", 4) != 0) return false;
        become(out, Json::Kind::boolean);
        out.number = 1.0;
        pos += 4;
        return true;
    case 'f':
        if (left < 5 || std::memcmp(bytes + pos, "false", 5) != 0) return false;
        become(out, Json::Kind::boolean);
        pos += 5;
        return true;
    case 'n':
        // A null leaves the target as it is: callers read into a fresh value.
        if (left < 4 || std::memcmp(bytes + pos, "null", 4) != 0) return false;
        pos += 4;
        return true;
    default:
        return read_number(pos, out);
    }
}

bool JsonReader::read_number(std::size_t& pos, Json& out) const {
    // Most numbers are short decimal integers: up to 15 digits are exact in a double, and when the
    // byte after them is none that strtod would take, strtod would give the same value.
    std::size_t p = pos;
    bool negative = false;
    if (p < length && (bytes[p] == '-' || bytes[p] == '+')) negative = bytes[p++] == '-';
    const std::size_t first = p;
    std::uint64_t v = 0;
    while (p < length && p - first < 16 && is_digit(bytes[p])) v = v * 10 + std::uint64_t(bytes[p++] - '0');
    const std::size_t digits = p - first;
    if (digits >= 1 && digits <= 15 && (p == length || !continues_number(bytes[p]))) {
        become(out, Json::Kind::number);
        out.number = negative ? -double(v) : double(v);
        pos = p;
        return true;
    }

    // Everything else as strtod reads its first 40 bytes in the C locale.
    char buf[41];
    const std::size_t n = length - pos < 40 ? length - pos : 40;
    std::memcpy(buf, bytes + pos, n);
    buf[n] = 0;
    char* end = nullptr;
    const double d = strtod_l(buf, &end, c_locale());
    if (end == buf) return false;
    become(out, Json::Kind::number);
    out.number = d;
    pos += std::size_t(end - buf);
    return true;
}

bool JsonReader::read_array(std::size_t& pos, Json& out, int depth) const {
    become(out, Json::Kind::array);
    ++pos;
    skip_space(pos);
    if (pos < length && bytes[pos] == ']') {
        ++pos;
        return true;
    }
    for (;;) {
        Json item;
        if (!read_value(pos, item, depth + 1)) return false;
        out.items.push_back(std::move(item));
        skip_space(pos);
        if (pos >= length) return false;
        const char c = bytes[pos++];
        if (c == ']') return true;
        if (c != ',') return false;
    }
}

bool JsonReader::read_object(std::size_t& pos, Json& out, int depth) const {
    become(out, Json::Kind::object);
    ++pos;
    skip_space(pos);
    if (pos < length && bytes[pos] == '}') {
        ++pos;
        return true;
    }
    for (;;) {
        skip_space(pos);
        std::string key;
        if (!read_string(pos, key)) return false;
        skip_space(pos);
        if (pos >= length || bytes[pos] != ':') return false;
        ++pos;
        Json value;
        if (!read_value(pos, value, depth + 1)) return false;
        // Duplicate keys are kept, each in its place; lookups find the first.
        out.members.emplace_back(std::move(key), std::move(value));
        skip_space(pos);
        if (pos >= length) return false;
        const char c = bytes[pos++];
        if (c == '}') return true;
        if (c != ',') return false;
    }
}

bool JsonReader::read_string(std::size_t& pos, std::string& out) const {
    if (pos >= length || bytes[pos] != '"') return false;
    ++pos;
    while (pos < length) {
        // Bytes up to the next quote or backslash go in whole.
        const std::size_t run = pos;
        while (pos < length && bytes[pos] != '"' && bytes[pos] != '\\') ++pos;
        out.append(bytes + run, pos - run);
        if (pos >= length) break;
        if (bytes[pos] == '"') {
            ++pos;
            return true;
        }
        if (pos + 1 >= length) return false;  // a backslash as the last byte
        const char e = bytes[pos + 1];
        pos += 2;
        switch (e) {
        case 'b': out.push_back('\x08'); break;
        case 'f': out.push_back('\x0C'); break;
        case 'n': out.push_back('\x0A'); break;
        case 'r': out.push_back('\x0D'); break;
        case 't': out.push_back('\x09'); break;
        case 'u': {
            if (length - pos < 4) return false;
            // Only the escape's own four bytes are converted, also at the end of the text.
            char hex[5] = {bytes[pos], bytes[pos + 1], bytes[pos + 2], bytes[pos + 3], 0};
            pos += 4;
            append_utf8(out, strtoul_l(hex, nullptr, 16, c_locale()));
            break;
        }
        default: out.push_back(e); break;
        }
    }
    return false;
}

std::optional<Json> parse_json(std::string_view text) {
    const JsonReader reader{text.size(), text.data()};
    std::size_t pos = 0;
    Json value;
    if (!reader.read_value(pos, value, 0)) return std::nullopt;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos != text.size()) return std::nullopt;
    return value;
}

}  // namespace net
