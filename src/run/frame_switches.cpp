// The per-frame step's switches: see frame_switches.hpp.
#include "run/frame_switches.hpp"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Turns switch text into small structs and reads, hashes or searches guest memory for the
// per-frame step. The parsers accept null: the two sleep switches then return a struct that sleeps
// for no time, the others an empty optional. ram_hash_record cuts RAM into pages and hashes them
// through ram_page_hash, which picks the vector or the plain loop, both ending in fold_lanes. The
// game reads go through be32, which bounds-checks. WatchText::step runs find_screen_text and
// remembers the last result, so it needs one object per board.
PlayMsSwitch parse_play_ms(const char* value) {
    PlayMsSwitch s;
    if (!value) return s;
    unsigned long long first = 0, ms = 0, end = 0;
    if (std::sscanf(value, "%llu:%llu:%llu", &first, &ms, &end) == 3) {
        s.first = first;
        s.ms = ms;
        s.end = end;
    }
    return s;
}

DrawMsSwitch parse_draw_ms(const char* value) {
    DrawMsSwitch s;
    if (!value || !*value) return s;
    char* end = nullptr;
    s.ms = std::strtoull(value, &end, 10);
    // "5@0x100:20" sleeps 5 ms below frame 256 and 20 ms from it on; base 0 is what lets the frame
    // be hexadecimal. With "5@100" ms2 stays 0, so the sleep ends at frame 100.
    if (*end == '@') {
        char* after = nullptr;
        s.from = std::strtoull(end + 1, &after, 0);
        if (*after == ':') s.ms2 = std::strtoull(after + 1, nullptr, 10);
    }
    return s;
}

std::optional<PokeSwitch> parse_poke(const char* value) {
    if (!value) return std::nullopt;
    unsigned board = 0, address = 0, byte = 0;
    unsigned long long frame = 0;
    // All four fields must convert, or the switch counts as not set. The board and frame are
    // decimal, the address and byte hexadecimal.
    if (std::sscanf(value, "%u:%x=%x@%llu", &board, &address, &byte, &frame) != 4) return std::nullopt;
    return PokeSwitch{board, address, static_cast<uint8_t>(byte), frame};
}

std::optional<FillSwitch> parse_fill(const char* value) {
    if (!value) return std::nullopt;
    unsigned address = 0, size = 0;
    unsigned long long frame = 0;
    char after = 0;
    // The extra %c catches trailing text: anything after the frame makes the count 4 and the value
    // is refused. The sum is taken in 64 bits because it could wrap in 32; a fill may end exactly
    // at the top, so fffffff0+10 passes and fffffff0+11 doesn't.
    if (std::sscanf(value, "%x+%x@%llu%c", &address, &size, &frame, &after) != 3 || size == 0 ||
        uint64_t{address} + size > (uint64_t{1} << 32))
        return std::nullopt;
    return FillSwitch{address, size, frame};
}

std::vector<uint8_t> fill_bytes(const FillSwitch& fill, unsigned board) {
    // The board goes into the upper half and the address into the lower, so two different pairs
    // never share a seed.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t{board} << 32) ^ fill.address;
    std::vector<uint8_t> out(fill.size);
    for (size_t i = 0; i < out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Bytes leave the word lowest first, whatever the host's order. The bound on i + k cuts
        // the last word short: a size of 10 takes eight bytes from the first round and two from
        // the second.
        for (size_t k = 0; k < 8 && i + k < out.size(); ++k) out[i + k] = static_cast<uint8_t>(x >> (8 * k));
    }
    return out;
}

std::optional<RamDumpSwitch> parse_ram_dump(const char* value) {
    if (!value) return std::nullopt;
    unsigned board = 0, first = 0, last = 0;
    unsigned long long frame = 0, count = 0;
    char path[512] = {};
    // The path comes last since it takes the rest of the line, colons and spaces included; 511
    // leaves room for the terminating zero.
    if (std::sscanf(value, "%u:%x-%x@%llu:%llu:%511[^\n]", &board, &first, &last, &frame, &count, path) != 6 ||
        first >= last)
        return std::nullopt;
    return RamDumpSwitch{board, first, last, frame, count, path};
}

std::optional<RamHashesSwitch> parse_ram_hashes(const char* value) {
    if (!value) return std::nullopt;
    unsigned board = 0;
    unsigned long long frame = 0;
    char path[512] = {};
    if (std::sscanf(value, "%u@%llu:%511[^\n]", &board, &frame, path) != 3) return std::nullopt;
    return RamHashesSwitch{board, frame, path};
}

std::optional<ProblemAtSwitch> parse_problem_at(const char* value) {
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge frame, so the
    // first character must be a digit.
    if (!value || *value < '0' || *value > '9') return std::nullopt;
    char* end = nullptr;
    ProblemAtSwitch s;
    s.frame = std::strtoull(value, &end, 10);
    // "600:abc" gives the kind "abc"; "600" and "600:" keep the default.
    if (*end == ':' && end[1]) s.kind = end + 1;
    return s;
}

namespace {

// Sixteen 32-bit lanes, lane k taking the k-th word of each 64-byte row, then folded in lane order:
// one multiply chain per lane, so the vector form hashes a page in a quarter of the time of one chain
// over it, and each lane's step is a bijection of its state, so any one changed word changes the
// lane. Both forms give the same values.
constexpr uint32_t kLanePrime = 0x01000193u;

uint32_t fold_lanes(const uint32_t (&h)[16]) {
    uint64_t x = 0xcbf29ce484222325ull;
    for (uint32_t lane : h) {
        // Multiplying after each xor makes the result depend on lane order, so swapped lanes don't
        // cancel out as they would under a plain xor.
        x = (x ^ lane) * 0x100000001b3ull;
        x ^= x >> 29;
    }
    return static_cast<uint32_t>(x ^ (x >> 32));
}

}  // namespace

uint32_t ram_page_hash_lanes(const uint8_t* page) {
    uint32_t h[16];
    // Each lane starts from its own value, so the same words in two lanes still leave them in
    // different states.
    for (uint32_t k = 0; k < 16; ++k) h[k] = 0x811c9dc5u + k;
    for (int row = 0; row < 4096; row += 64)
        for (int k = 0; k < 16; ++k) {
            uint32_t w;
            // memcpy lets the page have any alignment.
            std::memcpy(&w, page + row + 4 * k, 4);
            h[k] = (h[k] ^ w) * kLanePrime;
            // A multiply carries changes only towards higher bits; the shift brings them back
            // down. The step can be undone because the prime is odd.
            h[k] ^= h[k] >> 15;
        }
    return fold_lanes(h);
}

namespace {

#if defined(__x86_64__)
// The tests' RAM hashes read every page of a board each frame on its own thread; the thread
// sanitizer's check of each of those reads made them most of a sanitized game's time.
#define Q_SSE41 __attribute__((target("sse4.1"), no_sanitize("thread")))
// The 32-bit lane multiply needs SSE4.1, enabled here for these functions alone, so they may run
// only once has_sse41 has said yes.
Q_SSE41 inline __m128i lane_step(__m128i h, const uint8_t* at, __m128i prime) {
    h = _mm_mullo_epi32(_mm_xor_si128(h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at))), prime);
    return _mm_xor_si128(h, _mm_srli_epi32(h, 15));
}

Q_SSE41 uint32_t page_hash_vector(const uint8_t* page) {
    const __m128i prime = _mm_set1_epi32(static_cast<int>(kLanePrime));
    const __m128i basis = _mm_set1_epi32(static_cast<int>(0x811c9dc5u));
    // Four named vectors, not an array: an array stays in memory, each step a store and a load.
    __m128i h0 = _mm_add_epi32(basis, _mm_setr_epi32(0, 1, 2, 3)), h1 = _mm_add_epi32(basis, _mm_setr_epi32(4, 5, 6, 7)),
            h2 = _mm_add_epi32(basis, _mm_setr_epi32(8, 9, 10, 11)), h3 = _mm_add_epi32(basis, _mm_setr_epi32(12, 13, 14, 15));
    for (int row = 0; row < 4096; row += 64) {
        // Each load covers four lanes: bytes 0 to 15 of the row feed lanes 0 to 3, bytes 16 to 31
        // lanes 4 to 7, and so on, as in the plain loop.
        h0 = lane_step(h0, page + row, prime);
        h1 = lane_step(h1, page + row + 16, prime);
        h2 = lane_step(h2, page + row + 32, prime);
        h3 = lane_step(h3, page + row + 48, prime);
    }
    uint32_t lanes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), h0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), h1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8), h2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 12), h3);
    return fold_lanes(lanes);
}

bool has_sse41() {
    // The processor is asked once; board threads may get here together, and a local static's
    // initialization is thread-safe.
    static const bool yes = __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

}  // namespace

uint32_t ram_page_hash(const uint8_t* page) {
#if defined(__x86_64__)
    if (has_sse41()) return page_hash_vector(page);
#endif
    return ram_page_hash_lanes(page);
}

namespace {

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t be32(std::span<const uint8_t> ram, size_t a) {
    // A word that doesn't fit wholly in the RAM reads as 0, so callers need no size check of their
    // own.
    if (a + 4 > ram.size()) return 0;
    return uint32_t(ram[a]) << 24 | uint32_t(ram[a + 1]) << 16 | uint32_t(ram[a + 2]) << 8 | ram[a + 3];
}

}  // namespace

std::string ram_hash_record(uint64_t frame, uint32_t logic, std::span<const uint8_t> ram) {
    std::string out;
    // Two header words, then four bytes a page: 1 MiB of RAM has 256 pages and gives a record of
    // 1032 bytes.
    out.reserve(8 + ram.size() / 4096 * 4);
    put32(out, static_cast<uint32_t>(frame));
    put32(out, logic);
    // The condition leaves out a partial page at the end, since the hash always reads 4096 bytes.
    for (size_t p = 0; p + 4096 <= ram.size(); p += 4096) put32(out, ram_page_hash(ram.data() + p));
    return out;
}

uint32_t game_logic_counter(std::span<const uint8_t> ram) { return be32(ram, 0x1000A8); }

std::string find_screen_text(std::span<const uint8_t> tile_memory, const std::string& text) {
    constexpr uint32_t base = 0xF8000;
    std::string line(64, ' ');
    for (int layer = 0; layer < 4; ++layer) {
        for (int row = 0; row < 64; ++row) {
            for (int c = 0; c < 64; ++c) {
                // Guest byte order: the entry of an even column is the high half of its word.
                const size_t a = base + 0x2000u * layer + 2u * (64u * row + c);
                // The entry's second byte, its low half, is taken as the character code; entries
                // past the end of the memory count as blank.
                uint8_t ch = a + 2 <= tile_memory.size() ? tile_memory[a + 1] : 0;
                // Unprintable codes become spaces, which keeps the columns in place and the line
                // fit to print. Text that runs over two rows isn't found.
                line[c] = ch >= 32 && ch <= 126 ? static_cast<char>(ch) : ' ';
            }
            if (line.find(text) != std::string::npos) return line;
        }
    }
    return {};
}

unsigned area_of(std::span<const uint8_t> ram) {
    const uint32_t current = be32(ram, 0x11BA90);
    // Entries are 8 bytes apart and only their first word is compared; the first match wins. A
    // match at 0xA1D38, index 2, returns 3.
    for (unsigned i = 0; i < 128; ++i)
        if (be32(ram, 0xA1D28 + 8 * i) == current) return i + 1;
    return 0;
}

std::optional<std::string> WatchText::step(size_t board, uint64_t frame, std::span<const uint8_t> tile_memory) {
    // An empty text would match any row, so it turns the watch off. Text that comes and goes
    // between two checks goes unreported.
    if (text_.empty() || frame % 30 != 0) return std::nullopt;
    const std::string row = find_screen_text(tile_memory, text_);
    const bool seen = !row.empty();
    // Only a change gives a line. seen_ starts false, so a text absent from the start prints
    // nothing until it appears.
    if (seen == seen_) return std::nullopt;
    seen_ = seen;
    char head[96];
    std::snprintf(head, sizeof head, "watch-text: board %zu frame %llu: ", board, static_cast<unsigned long long>(frame));
    return std::string(head) + (seen ? "shown: " + row : "gone") + "\n";
}

std::string frame_split_line(size_t board, uint64_t frame, double total, double two_d, double gpu, double pace,
                             uint64_t pictures, uint64_t drawn_us, uint64_t shown_us, bool unshown) {
    char window[200];
    // Without pictures there is no average to take, and the divisions below would be by zero.
    if (pictures == 0)
        std::snprintf(window, sizeof window, "nothing shown");
    else
        std::snprintf(window, sizeof window, "%llu pictures: 3D drawn %.2f ms, shown %.2f ms each (with the wait for the display)",
                      static_cast<unsigned long long>(pictures), drawn_us / 1000.0 / pictures,
                      shown_us / 1000.0 / pictures);
    char line[512];
    // The rest is what the measured parts leave of the total. Sums of 5000, 900, 600 and 2000 ms
    // print 16.67 = 3.00 + 2.00 + 5.00 + 6.67. The picture times come in microseconds and are
    // averaged over pictures, not frames.
    std::snprintf(line, sizeof line,
                  "frame split: board %zu, frames to %llu: %.2f ms a frame = 2D %.2f + GPU frame built %.2f + the rest "
                  "(logic, sound, link, side runs) %.2f + waiting for the pace %.2f; window thread %s%s\n",
                  board, static_cast<unsigned long long>(frame), total / 300, two_d / 300, gpu / 300,
                  (total - two_d - gpu - pace) / 300, pace / 300, window, unshown ? " (not shown: catching up)" : "");
    return line;
}
