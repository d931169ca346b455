// A bounds-checked cursor over a received datagram. Every read past the end fails and so does every
// read after it, so a decoder reads a whole message and tests ok() once (or where a shorter form
// is still acceptable). Values are little-endian, as the program's own messages are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

class Reader {
public:
    Reader(const std::uint8_t* data, std::uint64_t size, std::uint64_t pos = 0) : data_(data), size_(size), pos_(pos) {
        if (pos > size) ok_ = false;
    }
    explicit Reader(std::span<const std::uint8_t> bytes, std::uint64_t pos = 0) : Reader(bytes.data(), bytes.size(), pos) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    // The next n bytes, in place; empty (and failed) when fewer remain.
    std::span<const std::uint8_t> take(std::uint64_t n) {
        if (!has(n)) return {};
        std::span<const std::uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }

    bool ok() const { return ok_; }
    std::uint64_t pos() const { return pos_; }
    std::uint64_t remaining() const { return ok_ ? size_ - pos_ : 0; }

private:
    bool has(std::uint64_t n) {
        if (ok_ && n <= size_ - pos_) return true;
        ok_ = false;
        return false;
    }
    std::uint64_t little(unsigned width) {
        if (!has(width)) return 0;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
        pos_ += width;
        return v;
    }

    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t pos_;
    bool ok_ = true;
};

}  // namespace net
