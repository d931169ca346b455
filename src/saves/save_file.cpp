// The save-state file's header, checksum and fingerprint: see save_file.hpp.
#include "saves/save_file.hpp"

#include "m3/devices/eeprom.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace saves {

namespace {

// Reads and writes the header in front of a save's state stream and computes the values it
// carries. read_save_header takes header versions 1 to 3 or a bare stream, and make_save_header
// writes the current layout. save_checksum guards the payload, while layout_tables and
// layout_fingerprint reduce the code's entry tables to a number that is_this_version compares.
// save_game_bytes picks stage, area and difficulty out of the board's memory. This prime feeds
// both hashes, so changing it would make stored checksums and fingerprints stop matching.
constexpr uint64_t kPrime = 0x100000001B3ull;

// Has no bounds check: the caller must know that at + 8 bytes exist. The copy allows any
// alignment.
uint64_t le64(std::span<const uint8_t> b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);  // x86-64: little-endian already
    return v;
}

void put64(uint8_t* out, uint64_t v) { std::memcpy(out, &v, 8); }

// Big-endian read: bytes 00 11 BA 90 give 0x11BA90. Past the end it gives 0, which looks the same
// as a stored zero.
uint32_t be32(std::span<const uint8_t> ram, size_t at) {
    if (at + 4 > ram.size()) return 0;
    return uint32_t(ram[at]) << 24 | uint32_t(ram[at + 1]) << 16 | uint32_t(ram[at + 2]) << 8 | ram[at + 3];
}

}  // namespace

// Hashes whole 8-byte words, then the remaining bytes singly, while l sums every intermediate h;
// the length is mixed in last. 20 bytes make two words and four single bytes. An empty payload
// skips both loops and returns kEmptyChecksum.
uint64_t save_checksum(std::span<const uint8_t> payload) {
    uint64_t h = kEmptyChecksum, l = 0;
    const size_t n = payload.size(), words = n / 8;
    const uint8_t* p = payload.data();
    for (size_t i = 0; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, p + 8 * i, 8);
        h = (h ^ w) * kPrime;
        l += h;
    }
    for (size_t i = 8 * words; i < n; ++i) {
        h = (h ^ p[i]) * kPrime;
        l += h;
    }
    return n ^ h ^ (l * 0xC2B2AE3D27D4EB4Full);
}

SaveHeader read_save_header(std::span<const uint8_t> file, bool verify) {
    SaveHeader h;
    // At least 32 bytes are needed, which covers the whole version 1 header; a shorter file counts
    // as a bare stream even if it starts with the magic.
    const bool has_magic = file.size() > 31 && std::memcmp(file.data(), kSaveMagic, 8) == 0;
    if (!has_magic) {
        // No header: the whole file is the stream.
        if (verify) h.payload.assign(file.begin(), file.end());
        return h;
    }
    h.version = le64(file, header_at::version);
    if (h.version == 1) {
        // Version 1 supplies only a frame, so its payload is accepted below without a checksum
        // test.
        h.frame = le64(file, header_at::v1_frame);
        h.has_frame = true;
        h.payload_offset = 32;
    } else if ((h.version == 2 && file.size() >= 48) || (h.version == 3 && file.size() >= kHeaderBytes)) {
        h.format = le64(file, header_at::format);
        h.fingerprint = le64(file, header_at::fingerprint);
        h.frame = le64(file, header_at::frame);
        h.checksum = le64(file, header_at::checksum);
        h.has_format = h.has_fingerprint = h.has_frame = h.has_checksum = true;
        if (h.version == 3) {
            h.stage = file[header_at::stage];
            h.area = file[header_at::area];
            h.difficulty = file[header_at::difficulty];
            h.has_game_info = true;
        }
        h.payload_offset = h.version == 2 ? 48 : kHeaderBytes;
    } else {
        throw std::runtime_error(std::string(kNewerVersion));
    }
    // The quick read stops here, with payload empty and the checksum not compared.
    if (!verify) return h;
    const std::span<const uint8_t> payload = file.subspan(h.payload_offset);
    if (h.has_checksum && save_checksum(payload) != h.checksum) throw std::runtime_error(std::string(kDamaged));
    h.payload.assign(payload.begin(), payload.end());
    return h;
}

std::array<uint8_t, kHeaderBytes> make_save_header(uint64_t fingerprint, uint64_t frame, uint64_t checksum,
                                                   GameBytes game) {
    std::array<uint8_t, kHeaderBytes> out{};
    std::memcpy(out.data(), kSaveMagic, 8);
    put64(out.data() + header_at::version, kHeaderVersion);
    put64(out.data() + header_at::format, kStateFormat);
    put64(out.data() + header_at::fingerprint, fingerprint);
    put64(out.data() + header_at::frame, frame);
    put64(out.data() + header_at::checksum, checksum);
    out[header_at::stage] = game.stage;
    out[header_at::area] = game.area;
    out[header_at::difficulty] = game.difficulty;
    return out;
}

LayoutTables layout_tables(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks) {
    LayoutTables t;
    t.functions.reserve(functions.size());
    for (const jit::EntryRow& r : functions) t.functions.emplace_back(r.address, r.resume);
    // Rows without code are left out, so they don't affect the fingerprint; function rows are all
    // kept.
    for (const jit::EntryRow& r : blocks)
        if (r.code) t.blocks.emplace_back(r.address, r.resume);
    // Sorting by address makes the order of blocks in the source table irrelevant, except among
    // rows of equal address, which keep theirs. Functions are hashed in the order given.
    std::stable_sort(t.blocks.begin(), t.blocks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return t;
}

uint64_t layout_fingerprint(const LayoutTables& tables) {
    uint64_t f = 0xCBF29CE484222325ull;
    for (const auto* table : {&tables.functions, &tables.blocks}) {
        // Mixing in each length first marks where a table starts, so moving an entry from one
        // table to the other changes the sequence hashed.
        f = (f ^ table->size()) * kPrime;
        for (const auto& [first, second] : *table) f = (((f ^ first) * kPrime) ^ second) * kPrime;
    }
    return f;
}

uint64_t build_hash_of(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks) {
    return layout_fingerprint(layout_tables(functions, blocks));
}

bool is_this_version(const SaveHeader& header, uint64_t fingerprint) {
    // The has_ flags come first, so a version 1 or headerless save never counts as this version.
    return header.has_format && header.format == kStateFormat && header.has_fingerprint &&
           header.fingerprint == fingerprint;
}

GameBytes save_game_bytes(std::span<const uint8_t> ram, const std::array<uint16_t, 64>& eeprom) {
    GameBytes g;
    // Stored 0 to 4 become 1 to 5, so 2 gives 3; other values or an invalid block leave the
    // default.
    if (m3::eeprom_settings_valid(eeprom) && eeprom[16] < 5) g.difficulty = static_cast<uint8_t>(eeprom[16] + 1);
    // The size test must come first, as it covers both direct byte reads. Returning here still
    // keeps the difficulty found above.
    if (ram.size() <= 0x10402C || ram[0x10400A] != 7) return g;
    static constexpr uint8_t kStage[5] = {2, 3, 4, 3, 1};  // stage ids 3 to 7
    // A byte of 5 gives s = 2 and stage 4; a byte of 2 gives -1 and falls back to stage 3.
    const int s = int(ram[0x10402C]) - 3;
    g.stage = s >= 0 && s <= 4 ? kStage[s] : 3;
    const uint32_t current = be32(ram, 0x11BA90);
    // Compares the first four bytes of 8-byte entries and stops at the first match. A match at i =
    // 4, address 0xA1D48, gives area 5; the highest, 128, still fits the byte. No match leaves the
    // default.
    for (unsigned i = 0; i < 128; ++i)
        if (be32(ram, 0xA1D28 + 8 * i) == current) {
            g.area = static_cast<uint8_t>(i + 1);
            break;
        }
    return g;
}

}  // namespace saves
