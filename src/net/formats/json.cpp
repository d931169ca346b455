// JSON values: the lookups that never fail, setting a member, and the compact writer.
#include "net/formats/json.hpp"

#include <charconv>

namespace net {

// Builds, searches and writes JSON values, where kind says which of the fields count. The builders
// fill just the field their kind needs and leave the rest at their defaults, which matters because
// equality compares all fields. Lookups on the wrong kind fall back to shared static values.
// Writing recurses through items and members and appends everything to one string.
Json Json::of_bool(bool value) {
    Json j;
    j.kind = Kind::boolean;
    j.number = value ? 1.0 : 0.0;
    return j;
}

Json Json::of_number(double value) {
    Json j;
    j.kind = Kind::number;
    j.number = value;
    return j;
}

Json Json::of_text(std::string value) {
    Json j;
    j.kind = Kind::string;
    j.text = std::move(value);
    return j;
}

Json Json::empty_array() {
    Json j;
    j.kind = Kind::array;
    return j;
}

Json Json::empty_object() {
    Json j;
    j.kind = Kind::object;
    return j;
}

const Json& Json::operator[](std::string_view key) const {
    // Being a null value itself, it can be looked up in again, so a chain such as v["a"]["b"]
    // gives null when "a" is missing.
    static const Json none;
    if (kind != Kind::object) return none;
    for (const auto& m : members)
        if (m.first == key) return m.second;
    return none;
}

const std::string& Json::string_value() const {
    static const std::string empty;
    return kind == Kind::string ? text : empty;
}

void Json::set(std::string key, Json value) {
    // Replaces the whole value, so no old number, text or items stay behind to upset equality.
    if (kind != Kind::object) *this = empty_object();
    for (auto& m : members)
        if (m.first == key) {
            m.second = std::move(value);
            return;
        }
    members.emplace_back(std::move(key), std::move(value));
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    // Runs of bytes that need no escape are appended whole.
    while (p < end) {
        const char* run = p;
        while (p < end) {
            // Unsigned, so bytes from 0x80 up don't turn negative and pass for control characters.
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == '"' || c == '\\') break;
            ++p;
        }
        out.append(run, std::size_t(p - run));
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, 6);
        } else {
            out.push_back('\\');
            out.push_back(char(c));
        }
    }
    out.push_back('"');
}

// "%lld" for an integral value inside the signed 64-bit range (tested before converting, since
// converting 1e21, 2^63 or NaN is undefined), else "%.17g". to_chars formats as printf does in
// the C locale, whatever locale the process runs in.
static void write_number(std::string& out, double v) {
    // Enough for both forms: a 64-bit integer takes at most 20 characters and 17 significant
    // digits with sign, point and exponent at most 24.
    char buf[32];
    std::to_chars_result r;
    // 5.0 is written as 5, and negative zero as 0. 0.1 goes the other way and gives
    // 0.10000000000000001, since 17 digits bring back the same double.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0 &&
        static_cast<double>(static_cast<long long>(v)) == v)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, std::size_t(r.ptr - buf));
}

void Json::write(std::string& out) const {
    switch (kind) {
    case Kind::null:
        out += "null";
        break;
    case Kind::boolean:
        out += number == 0.0 ? "false" : "true";
        break;
    case Kind::number:
        write_number(out, number);
        break;
    case Kind::string:
        append_json_string(out, text);
        break;
    case Kind::array:
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The comma goes before every item but the first, so an empty array gives [].
            if (i) out.push_back(',');
            items[i].write(out);
        }
        out.push_back(']');
        break;
    case Kind::object:
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out.push_back(',');
            // Keys get the same escapes as string values.
            append_json_string(out, members[i].first);
            out.push_back(':');
            members[i].second.write(out);
        }
        out.push_back('}');
        break;
    }
}

std::string Json::write() const {
    std::string out;
    write(out);
    return out;
}

}  // namespace net
