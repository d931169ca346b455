// qdev rom-check: the verdict on a ROM set, and for an accepted one where every file went.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "m3/rom/rom_check.hpp"
#include "ppc/decoder.hpp"
#include "qdev/qdev.hpp"

namespace {

// Judges a ROM set in two stages: a quick check whose non-empty answer is printed alone as the
// refusal, then a full load whose results are listed file by file. The listing appears even when a
// loaded file is missing or differs, so the exit code tells acceptance, not the presence of a
// table. The specification supplies each row's placement and the load its CRC and verdict, the two
// being matched by position alone.
const char* verdict_name(m3::FileVerdict v) {
    switch (v) {
        case m3::FileVerdict::ok: return "ok";
        case m3::FileVerdict::missing: return "missing";
        case m3::FileVerdict::wrong_size: return "wrong size";
        case m3::FileVerdict::crc_differs: return "crc differs";
    }
    return "?";
}

struct Options {
    std::string path;
};

void table(qdev::OptionTable& t, Options& o) { t.word("PATH", "the ROM set: a zip or a folder", o.path).required(); }

int rom_check(Options& o) {
    const std::string& path = o.path;
    const std::string verdict = m3::check_rom_set(path);
    if (!verdict.empty()) {
        std::printf("%s\n", verdict.c_str());
        return 1;
    }
    m3::RomSet rom;
    try {
        rom = m3::load_rom_set(m3::game_spec(), path, recomp::decode_insn);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    // A CRC difference is looked for separately from usability: one such file makes the exit code
    // 1, though its row still prints.
    const bool good = m3::all_files_usable(rom) &&
                      std::none_of(rom.results.begin(), rom.results.end(),
                                   [](const auto& r) { return r.verdict == m3::FileVerdict::crc_differs; });
    std::printf("%s: %s\n", path.c_str(), good ? "accepted" : "passes the quick check, but not the reading");
    // The index runs on across regions: after a first region of 4 files, the next region's first
    // file takes results[4]. It needs one result per file, in the specification's order.
    std::size_t i = 0;
    for (const auto& region : m3::game_spec().regions)
        for (const auto& file : region.files) {
            const auto& r = rom.results[i++];
            std::printf("  %-14s %-13s at 0x%07x, %u byte%s every %u, 0x%06x bytes%s, crc %08x: %s\n",
                        file.name.c_str(), m3::region_kind_name(region.kind), file.offset, region.chunk,
                        region.chunk == 1 ? "" : "s", region.stride, file.size, region.swap16 ? " swapped" : "",
                        r.crc, verdict_name(r.verdict));
        }
    std::printf("CROM layout: %s\n", m3::layout_name(rom.crom_layout));
    std::printf("reset vector 0xfff00100: %08x\n", m3::read_rom_word(rom, 0xFFF00100, 0));
    return good ? 0 : 1;
}

QDEV_COMMAND("rom-check", "the ROM set's verdict; for an accepted set every file's place and the CROM layout",
             Options, table, rom_check);

}  // namespace
