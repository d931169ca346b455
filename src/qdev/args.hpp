// Readers of command-line values shared by qdev's commands. They take the whole text or nothing: no
// sign, no spaces, nothing after the number, no value that doesn't fit. The Reader makers below put
// them into option tables: each stores the value it reads, or refuses with the sentence it is given,
// in which "{}" stands for the text refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qdev/option_table.hpp"

namespace qdev {

// Hexadecimal, with or without 0x, up to 0xffffffff.
std::optional<std::uint32_t> parse_hex32(std::string_view text);
// Decimal.
std::optional<std::uint64_t> parse_count(std::string_view text);
// A decimal number with a fraction or not, finite, without a sign or spaces.
std::optional<double> parse_number(std::string_view text);
// WxH, each a decimal count.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_size(std::string_view text);
// The whole file when it is a regular file of at most max_bytes; else the reason, a sentence naming
// the file (nothing is read from a FIFO, a device or a folder, nor from a file that is too large).
std::string read_image(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out);

// The refusal with the text put for its "{}".
Refusal refusal(const std::string& sentence, const std::string& text);

// A reader's value goes into a variable, or onto the end of a list.
template <typename T, typename V>
void store(T& into, V value) {
    into = static_cast<T>(value);
}
template <typename T, typename V>
void store(std::vector<T>& into, V value) {
    into.push_back(static_cast<T>(value));
}

// A decimal count from lo to hi.
template <typename T>
Reader count(T& into, std::uint64_t lo, std::uint64_t hi, std::string refused) {
    return [&into, lo, hi, refused](const std::string& text) {
        const auto n = parse_count(text);
        if (!n || *n < lo || *n > hi) throw refusal(refused, text);
        store(into, *n);
    };
}

// A count from lo to hi, refused with "NAME takes a whole number from LO to HI".
template <typename T>
Reader whole(const char* name, T& into, std::uint64_t lo, std::uint64_t hi) {
    return count(into, lo, hi,
                 std::string(name) + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
}

// A hexadecimal word.
template <typename T>
Reader hex(T& into, std::string refused) {
    return [&into, refused](const std::string& text) {
        const auto n = parse_hex32(text);
        if (!n) throw refusal(refused, text);
        store(into, *n);
    };
}

// A number from lo to hi.
template <typename T>
Reader number(T& into, double lo, double hi, std::string refused) {
    return [&into, lo, hi, refused](const std::string& text) {
        const auto n = parse_number(text);
        if (!n || *n < lo || *n > hi) throw refusal(refused, text);
        store(into, *n);
    };
}

// One of the texts given.
Reader one_of(std::string& into, std::vector<std::string> choices, std::string refused);

// WxH, each from lo to hi.
Reader size(int& w, int& h, int lo, int hi, std::string refused);

}  // namespace qdev
