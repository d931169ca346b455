/*
 * Writes and reads the plain bytes of a backup message: a fixed header, then whole regions or
 * single pages, then the rest of the board's state. Reading goes through Reader, whose first
 * failed read makes every later one fail, so a caller can read several fields and check ok() once.
 * What is read are views into the input, which has to outlive the Message.
 */
#include "tools/backup/message.hpp"

#include <cstring>

namespace tools::backup {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void write_header(std::vector<uint8_t>& out, const Header& h) {
    out.push_back(h.kind);
    put_u64(out, h.frame);
    put_u64(out, h.base);
    put_u64(out, h.taken);
    put_u64(out, h.sent);
    put_u32(out, h.regions);
}

std::span<const uint8_t> Reader::take(uint64_t n) {
    // Compared with what is left rather than as pos_ + n, which a huge length could wrap round.
    // pos_ never passes the end, so the subtraction can't wrap.
    if (!ok_ || n > data_.size() - pos_) {
        ok_ = false;
        return {};
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
}

uint8_t Reader::u8() {
    auto s = take(1);
    return s.empty() ? 0 : s[0];
}

uint32_t Reader::u32() {
    auto s = take(4);
    uint32_t v = 0;
    for (size_t i = 0; i < s.size(); ++i) v |= uint32_t(s[i]) << (8 * i);
    return v;
}

uint64_t Reader::u64() {
    auto s = take(8);
    uint64_t v = 0;
    for (size_t i = 0; i < s.size(); ++i) v |= uint64_t(s[i]) << (8 * i);
    return v;
}

std::span<const uint8_t> Reader::byte_vector() {
    const uint64_t n = u64();
    // If the length itself was cut, n is 0 but this still fails, as ok_ is already false.
    return take(n);
}

bool read_header(std::span<const uint8_t> bytes, Header& out) {
    if (bytes.size() < header_size) return false;
    Reader r(bytes);
    out.kind = r.u8();
    out.frame = r.u64();
    out.base = r.u64();
    out.taken = r.u64();
    out.sent = r.u64();
    out.regions = r.u32();
    return true;
}

// Returns an empty string on success and the reason otherwise; after a failure `out` may be partly
// filled. The region sizes matter only to a changes message, whose pages carry no length of their
// own.
std::string read_message(std::span<const uint8_t> bytes, std::span<const uint64_t> region_sizes, Message& out) {
    out = {};
    if (!read_header(bytes, out.header)) return "shorter than its header";
    Reader r(bytes.subspan(header_size));
    const Header& h = out.header;
    if (h.kind == uint8_t(Kind::whole)) {
        // Each region takes at least its 8-byte length: a count the bytes can't hold is refused
        // before anything is reserved for it.
        if (h.regions > r.left() / 8) return "more regions than its bytes can hold";
        out.buffers.reserve(h.regions);
        for (uint32_t i = 0; i < h.regions; ++i) {
            out.buffers.push_back(r.byte_vector());
            if (!r.ok()) return "a region ends early";
        }
    } else if (h.kind == uint8_t(Kind::changes)) {
        if (h.regions != region_sizes.size()) return "its region count isn't the copy's";
        const uint32_t count = r.u32();
        if (!r.ok()) return "its page count is missing";
        // A page entry is at least its two indexes and one byte.
        if (count > r.left() / 9) return "more pages than its bytes can hold";
        out.pages.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            Message::Page p;
            p.region = r.u32();
            p.page = r.u32();
            if (!r.ok()) return "a page ends early";
            if (p.region >= region_sizes.size()) return "a page of a region it hasn't";
            const uint64_t size = region_sizes[p.region];
            // Multiplied in 64 bits: in 32, page 1048576 times 4096 would wrap to offset 0 and
            // pass. An empty region refuses every page.
            if (uint64_t(p.page) * page_size >= size) return "a page outside its region";
            p.bytes = r.take(page_bytes(size, p.page));
            if (!r.ok()) return "a page ends early";
            out.pages.push_back(p);
        }
    } else {
        return "an unknown kind";
    }
    out.state = r.byte_vector();
    if (!r.ok()) return "its state is missing or cut";
    return {};
}

}  // namespace tools::backup
