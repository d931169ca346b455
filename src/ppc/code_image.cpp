/*
 * Builds the guest memory that the analysis reads, and looks words up in it. build_code_image adds
 * a segment before testing its exception vectors, because the vector test reads the words back
 * through the image. Lookups search the segments in turn and rely on add_segment having refused
 * overlaps, so an address belongs to one segment at most. A missing word comes back as 0, and bit
 * 32 tells it apart from a word that is present and zero.
 */
#include "ppc/code_image.hpp"

#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/decoder.hpp"

#include <stdexcept>

namespace recomp {
namespace {

constexpr ExceptionVector vectors[] = {
    {0x100, "system_reset"},       {0x200, "machine_check"},   {0x300, "dsi"},
    {0x400, "isi"},                {0x500, "external_interrupt"}, {0x600, "alignment"},
    {0x700, "program"},            {0x800, "fp_unavailable"},  {0x900, "decrementer"},
    {0xc00, "system_call"},        {0xd00, "trace"},           {0x1000, "itlb_miss"},
    {0x1100, "dtlb_load_miss"},    {0x1200, "dtlb_store_miss"}, {0x1300, "instruction_breakpoint"},
    {0x1400, "system_management"},
};

constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t high_vectors = 0xfff00000;

// Seeds just the vectors whose first word decodes, so that an unused vector does not start the
// analysis in filler.
void add_vector_seeds(CodeImage& image, std::uint32_t prefix, const char* name_prefix) {
    for (const auto& v : vectors) {
        const std::uint32_t address = prefix + v.offset;
        const std::uint64_t w = image.read_word(address);
        // The presence bit is tested first; without it an absent word would be decoded as if it
        // were zero.
        if (w >> 32 && decode(static_cast<std::uint32_t>(w)).id != 0)
            image.seeds.push_back({address, 0, std::string(name_prefix) + v.name});
    }
}

}  // namespace

std::span<const ExceptionVector> exception_vectors() { return vectors; }

void CodeImage::add_segment(std::string name, std::uint32_t base, std::vector<std::uint8_t> bytes) {
    // Computed in 64 bits because a segment may reach the top of the address space: 8 MiB at
    // 0xff800000 end at 0x100000000, which would be 0 in 32 bits. The ranges are half-open, so
    // adjoining segments do not overlap.
    const std::uint64_t end = std::uint64_t{base} + bytes.size();
    for (const auto& s : segments)
        if (base < s.end() && s.base < end)
            throw std::invalid_argument("CodeImage: segment '" + name + "' overlaps '" + s.name + "'");
    // Reached after all checks, so a throw leaves the image as it was. Growing the vector may move
    // the segments, so pointers from segment_at do not outlive this call.
    segments.push_back({std::move(name), base, std::move(bytes)});
}

const CodeSegment* CodeImage::segment_at(std::uint32_t address) const {
    for (const auto& s : segments)
        if (s.holds(address)) return &s;
    return nullptr;
}

std::uint64_t CodeImage::read_word_unaligned(std::uint32_t address) const {
    const CodeSegment* s = segment_at(address);
    // All four bytes must lie in one segment. A word starting in the last three bytes is absent
    // even when another segment follows directly.
    if (!s || std::uint64_t{address} + 4 > s->end()) return 0;
    const std::uint8_t* p = s->bytes.data() + (address - s->base);
    const std::uint32_t w = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    return std::uint64_t{1} << 32 | w;
}

CodeImage build_code_image(const m3::GameSpec& spec, const m3::RomSet& rom) {
    CodeImage image;
    image.add_segment("crom", crom_base, rom.regions[m3::crom]);
    add_vector_seeds(image, high_vectors, "");

    unsigned k = 0;
    for (const auto& copy : spec.ram_copies) {
        ++k;
        std::vector<std::uint8_t> bytes(copy.length, 0);
        // The 64-bit sum keeps the test from wrapping for very large lengths. If the length is not
        // a multiple of 4, the last one to three bytes stay zero.
        for (std::uint32_t i = 0; std::uint64_t{i} + 4 <= copy.length; i += 4) {
            const std::uint32_t w = m3::read_rom_word(rom, copy.rom_address + i, 0);
            bytes[i] = static_cast<std::uint8_t>(w >> 24);
            bytes[i + 1] = static_cast<std::uint8_t>(w >> 16);
            bytes[i + 2] = static_cast<std::uint8_t>(w >> 8);
            bytes[i + 3] = static_cast<std::uint8_t>(w);
        }
        image.add_segment(k == 1 ? "ram" : "ram" + std::to_string(k), copy.ram_address, std::move(bytes));
        // Vectors with prefix 0 can be in RAM only if the copy starts there.
        if (copy.ram_address == 0) add_vector_seeds(image, 0, "ram_");
    }
    for (std::uint32_t address : spec.code_addresses) image.seeds.push_back({address, 0, {}});
    return image;
}

}  // namespace recomp
