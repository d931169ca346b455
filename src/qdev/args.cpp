#include "qdev/args.hpp"

#include "platform/files.hpp"

#include <charconv>

namespace qdev {

namespace {

template <typename T>
std::optional<T> parse_whole(std::string_view text, int base) {
    T v{};
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, v, base);
    if (text.empty() || ec != std::errc{} || at != end) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return parse_whole<std::uint32_t>(text, 16);
}

std::optional<std::uint64_t> parse_count(std::string_view text) { return parse_whole<std::uint64_t>(text, 10); }

std::string read_image(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out) {
    return platform::read_regular_file(path, max_bytes, out).error;
}

}  // namespace qdev
