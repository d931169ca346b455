/*
 * Turns command-line text into checked values and wraps the parsing in Reader callbacks for option
 * tables. The parse functions rest on std::from_chars and answer nullopt for text they can't use
 * whole; the Readers turn that into a thrown Refusal built by refusal(). A Reader keeps a
 * reference to the variable it fills, so the variable must outlive it, and writes to it only after
 * the text has passed.
 */
#include "qdev/args.hpp"

#include "platform/files.hpp"

#include <charconv>
#include <cmath>

namespace qdev {

namespace {

template <typename T>
std::optional<T> parse_whole(std::string_view text, int base) {
    T v{};
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, v, base);
    // from_chars stops without an error at the first character it can't use, so it is at != end
    // that refuses "12ab".
    if (text.empty() || ec != std::errc{} || at != end) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
    // In base 16 from_chars takes no prefix, so it is cut off first. A bare "0x" is too short for
    // that and fails at its x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return parse_whole<std::uint32_t>(text, 16);
}

std::optional<std::uint64_t> parse_count(std::string_view text) { return parse_whole<std::uint64_t>(text, 10); }

std::optional<double> parse_number(std::string_view text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
    // from_chars also reads "inf" and "nan", hence isfinite; the fixed format makes "1e5" stop at
    // its e.
    if (text.empty() || ec != std::errc{} || at != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_size(std::string_view text) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_count(text.substr(0, x)), h = parse_count(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

std::string read_image(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out) {
    return platform::read_regular_file(path, max_bytes, out).error;
}

Refusal refusal(const std::string& sentence, const std::string& text) {
    std::string s = sentence;
    if (const std::size_t at = s.find("{}"); at != std::string::npos) s.replace(at, 2, text);
    return Refusal(s);
}

Reader one_of(std::string& into, std::vector<std::string> choices, std::string refused) {
    return [&into, choices, refused](const std::string& text) {
        for (const std::string& c : choices)
            if (c == text) {
                into = text;
                return;
            }
        throw refusal(refused, text);
    };
}

Reader size(int& w, int& h, int lo, int hi, std::string refused) {
    return [&w, &h, lo, hi, refused](const std::string& text) {
        const auto s = parse_size(text);
        const auto in = [&](std::uint64_t n) { return n >= std::uint64_t(lo) && n <= std::uint64_t(hi); };
        // Compared as 64-bit values, before the casts to int below could cut off high bits.
        if (!s || !in(s->first) || !in(s->second)) throw refusal(refused, text);
        w = int(s->first);
        h = int(s->second);
    };
}

}  // namespace qdev
