// Cutting runs on the state worker, off the game thread. The marker search jumps from one first
// letter to the next, and runs over the whole state before any cut, so a marker never hides
// across a chunk's end.
#include "net/session/state_chunks.hpp"

#include "net/formats/pack.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

namespace net {

namespace {

constexpr char kMarker[] = "quarrend save state 1";  // with its zero byte, 22 bytes
constexpr std::size_t kMarkerBytes = sizeof kMarker;
static_assert(kMarkerBytes == 22);

std::vector<std::size_t> marker_offsets(std::span<const std::uint8_t> state) {
    std::vector<std::size_t> found;
    const std::uint8_t* data = state.data();
    std::size_t at = 0;
    while (state.size() - at >= kMarkerBytes) {
        const void* next = std::memchr(data + at, kMarker[0], state.size() - at);
        if (!next) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data);
        if (state.size() - at < kMarkerBytes) break;
        if (std::memcmp(data + at, kMarker, kMarkerBytes) == 0) {
            found.push_back(at);
            at += kMarkerBytes;
        } else {
            ++at;
        }
    }
    return found;
}

struct Section {
    std::size_t begin = 0, end = 0;
};

}  // namespace

std::uint64_t state_check(const std::uint8_t* bytes, std::size_t length) {
    constexpr std::uint64_t prime = 0x100000001b3ull;
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w = 0;
        for (unsigned b = 0; b < 8; ++b) w |= std::uint64_t{bytes[i + b]} << (8 * b);
        h = (h ^ w) * prime;
    }
    for (; i < length; ++i) h = (h ^ bytes[i]) * prime;
    return h;
}

std::vector<StateChunk> cut_state(std::span<const std::uint8_t> state) {
    std::vector<StateChunk> chunks;
    if (state.empty()) return chunks;

    std::vector<Section> sections;
    int first_board = -1;  // the index of the first board's section
    const std::vector<std::size_t> markers =
        state.size() < kMarkerBytes ? std::vector<std::size_t>{} : marker_offsets(state);
    if (markers.empty()) {
        sections.push_back({0, state.size()});
    } else {
        if (markers[0] != 0) sections.push_back({0, markers[0]});
        first_board = static_cast<int>(sections.size());
        for (std::size_t i = 0; i < markers.size(); ++i)
            sections.push_back({markers[i], i + 1 < markers.size() ? markers[i + 1] : state.size()});
    }

    std::vector<std::int32_t> first_board_chunks;  // chunk numbers of the first board's section
    for (std::size_t s = 0; s < sections.size(); ++s) {
        std::size_t j = 0;
        for (std::size_t at = sections[s].begin; at < sections[s].end; at += kStateChunkBytes, ++j) {
            StateChunk c;
            c.offset = static_cast<std::uint32_t>(at);
            c.size = static_cast<std::uint32_t>(std::min<std::size_t>(kStateChunkBytes, sections[s].end - at));
            if (static_cast<int>(s) == first_board) {
                first_board_chunks.push_back(static_cast<std::int32_t>(chunks.size()));
            } else if (first_board >= 0 && static_cast<int>(s) > first_board && j < first_board_chunks.size()) {
                c.base = first_board_chunks[j];
            }
            chunks.push_back(std::move(c));
        }
    }

    // The checks run beside the packing: each is a serial chain of multiplies, a quarter of the
    // packing's time when they ran one after the other.
    std::thread checks([&] {
        for (StateChunk& c : chunks) c.check = state_check(state.data() + c.offset, c.size);
    });
    for (StateChunk& c : chunks) {
        const auto bytes = state.subspan(c.offset, c.size);
        if (c.base < 0) {
            c.packed = compress(bytes, 3);
        } else {
            const StateChunk& b = chunks[static_cast<std::size_t>(c.base)];
            c.packed = compress_with_prefix(bytes, state.subspan(b.offset, b.size), 3);
        }
    }
    checks.join();
    return chunks;
}

}  // namespace net
