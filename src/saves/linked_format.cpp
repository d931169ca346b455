// The linked save state's stream, both ways: see linked_state.hpp. Apart from the boards' own
// state writers, so that the reader goes into the fuzzer without the translated code.
#include "saves/linked_state.hpp"

#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"

#include <cstring>

namespace saves {

std::vector<uint8_t> write_linked_state(const LinkedStateParts& parts) {
    size_t size = parts.ring.size() + 4096;
    for (const auto& b : parts.boards) size += b.size() + 8;
    m3::State s;
    s.out.reserve(size);
    s.tag(kLinkedTag);
    s.out.insert(s.out.end(), parts.ring.begin(), parts.ring.end());
    for (const auto& b : parts.boards) {
        // A blob: the length (64-bit little-endian), then the bytes.
        uint64_t n = b.size();
        s.value(n);
        s.out.insert(s.out.end(), b.begin(), b.end());
    }
    s.tag("end");
    return std::move(s.out);
}

void read_linked_state(std::span<const uint8_t> bytes, m3::LinkRing* ring, std::vector<std::vector<uint8_t>>& boards) {
    m3::State s(bytes.data(), bytes.size());
    s.tag(kLinkedTag);
    if (ring) ring->transfer_state(s);
    for (auto& b : boards) s.byte_vector(b);
    s.tag("end");
    if (s.pos != s.in_size) m3::State::fail("save state: longer than this build's");
}

bool is_linked_state(std::span<const uint8_t> bytes) {
    const size_t n = sizeof kLinkedTag;  // with its zero byte
    return bytes.size() >= n && std::memcmp(bytes.data(), kLinkedTag, n) == 0;
}

}  // namespace saves
