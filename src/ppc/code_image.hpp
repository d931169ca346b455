// The code image: the guest memory that holds PowerPC code, as named non-overlapping segments (the
// program ROM, and each block of code the game copies from ROM into RAM at boot), plus the addresses
// where the analysis starts. Built once per translation, then only read, from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m3 {
struct GameSpec;
struct RomSet;
}  // namespace m3

namespace recomp {

struct CodeSegment {
    std::string name;
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;  // guest byte order (big-endian words)

    std::uint64_t end() const { return std::uint64_t{base} + bytes.size(); }  // may be 2^32
    bool holds(std::uint32_t address) const { return address >= base && address < end(); }
};

struct CodeSeed {
    std::uint32_t address = 0;
    std::uint8_t kind = 0;  // EdgeKind; the image makes only seeds (0)
    std::string name;
};

struct ExceptionVector {
    std::uint32_t offset;
    const char* name;
};

// The 603e's exception vectors, by offset from the exception prefix.
std::span<const ExceptionVector> exception_vectors();

class CodeImage {
public:
    std::vector<CodeSegment> segments;  // in insertion order
    std::vector<CodeSeed> seeds;        // in insertion order

    // Throws std::invalid_argument naming both segments when the new one overlaps an existing one.
    void add_segment(std::string name, std::uint32_t base, std::vector<std::uint8_t> bytes);

    const CodeSegment* segment_at(std::uint32_t address) const;

    // The big-endian word at a word-aligned address whose four bytes lie in one segment, packed as an
    // optional: bit 32 set and the word in the low bits, or 0 when absent.
    std::uint64_t read_word(std::uint32_t address) const {
        return address & 3 ? 0 : read_word_unaligned(address);
    }
    // The same at any address (jump-table entries need not be aligned).
    std::uint64_t read_word_unaligned(std::uint32_t address) const;
};

// The image of the game: "crom" at 0xff800000, one "ram", "ram2", ... segment per RAM copy of the
// description (read from the ROM set with bank 0), the exception vectors that hold code in ROM and in a
// RAM copy at 0 as named seeds, then the description's code addresses as unnamed seeds.
CodeImage build_code_image(const m3::GameSpec& spec, const m3::RomSet& rom);

}  // namespace recomp
