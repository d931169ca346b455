// The backup message: one board's state as its own PC sends it to the other seats, either whole or
// as the 4096-byte pages that changed since a frame the receiver holds. Little-endian throughout; the
// peers read it by position, so the layout below is fixed:
//
//   header (37 bytes): kind u8 (0 whole, 1 changes), frame u64, base u64, taken u64, sent u64,
//                      region count N u32
//   whole:   N times (length u64, bytes), then the state (length u64, bytes)
//   changes: page count P u32, P times (region u32, page u32, the page's bytes), then the state
//
// A page's length is not sent: it is min(4096, region size - page * 4096) of the receiver's region.
// Bytes after the state are ignored. On the wire each message is one zstd frame (net::compress).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tools::backup {

enum class Kind : uint8_t { whole = 0, changes = 1 };

constexpr uint64_t header_size = 37;
constexpr uint64_t page_size = 4096;
constexpr uint64_t unpack_limit = 0x3000000;  // what one packed message may unpack to (48 MiB)
constexpr int pack_level = 3;

struct Header {
    uint8_t kind = 0;
    uint64_t frame = 0;
    uint64_t base = 0;
    uint64_t taken = 0;
    uint64_t sent = 0;
    uint32_t regions = 0;
};

// Bytes [offset, offset + length) of one page of a region of `size` bytes.
inline uint64_t page_bytes(uint64_t size, uint64_t page) {
    const uint64_t at = page * page_size;
    return size - at < page_size ? size - at : page_size;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v);
void put_u64(std::vector<uint8_t>& out, uint64_t v);
void write_header(std::vector<uint8_t>& out, const Header& h);

// A reader over an unpacked message: every read is bounded by the bytes left, and once one falls
// short the reader stays failed.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : data_(bytes) {}
    uint8_t u8();
    uint32_t u32();
    uint64_t u64();
    // `n` bytes in place (nothing when they aren't there).
    std::span<const uint8_t> take(uint64_t n);
    // A length (u64) and that many bytes.
    std::span<const uint8_t> byte_vector();
    uint64_t left() const { return ok_ ? data_.size() - pos_ : 0; }
    bool ok() const { return ok_; }

private:
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

// A message read in place, pointing into the bytes it was read from.
struct Message {
    struct Page {
        uint32_t region = 0;
        uint32_t page = 0;
        std::span<const uint8_t> bytes;
    };
    Header header;
    std::vector<std::span<const uint8_t>> buffers;  // whole
    std::vector<Page> pages;                         // changes
    std::span<const uint8_t> state;
};

// The header, or false for fewer than 37 bytes.
bool read_header(std::span<const uint8_t> bytes, Header& out);
// The whole message. A changes message's pages are measured against `region_sizes`, the regions of
// the copy it is for, whose number must be the header's. Empty when it reads, else why it doesn't.
std::string read_message(std::span<const uint8_t> bytes, std::span<const uint64_t> region_sizes, Message& out);

}  // namespace tools::backup
