/*
 * Builds ROM sets on disk and runs them through the quick check, which answers with a sentence
 * (empty when the set is accepted), and through the full load, which gives a verdict per file and
 * the assembled regions. The TinySet tests make a five-file game of their own, damage copies of it
 * and pack them with the zip command. The SyntheticSet tests use whole-game sets from
 * synthetic_set(), cached by variant name, and also cover byte-order detection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/rom/crc32.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A stand-in for the PowerPC decoder: the primary opcodes the synthetic programs use are valid.
std::uint64_t stand_in_decode(std::uint32_t w) {
    // The top six bits are the primary opcode: 0x38000000 gives 14 and is accepted, while an
    // all-zero word gives 0 and is not. Acceptance is shown by bit 32, which a plain 32-bit word
    // can't have set.
    switch (w >> 26) {
        case 11: case 13: case 14: case 15: case 16: case 18: case 19: case 21: case 24: case 28: case 31:
        case 32: case 34: case 36: case 38: case 44:
            return std::uint64_t(1) << 32 | w;
        default:
            return w;
    }
}

// Runs f and returns the text of the exception it threw, or an empty string if it threw none. The
// text is copied into the string before the exception goes away. Something not derived from
// std::exception passes through to the test framework.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A small game with two regions, so each case can be made in a moment.
struct TinySet {
    m3::GameSpec spec;
    // Undamaged contents in the spec's order: 0 to 3 are the chips, 4 is whole.bin. Tests index
    // both this and the load results by these positions.
    std::vector<std::pair<std::string, Bytes>> files;
    fs::path dir;

    explicit TinySet(const std::string& name) {
        // The environment variable must be set, since a path can't be made from a null pointer.
        // The folder is wiped first because zip adds to an archive that already exists, so members
        // from an earlier run would survive. Tests that may run side by side therefore need
        // different names.
        dir = fs::path(std::getenv("QUARREND_TEST_HOME")) / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        spec.short_name = "tiny";
        m3::RegionSpec r0{m3::crom, 32, 8, 2, true, {}};
        // Four 8-byte chips fill the 32 bytes between them, two bytes at a time: chip 1 starts at
        // offset 2 and its pairs go to 2, 10, 18 and 26.
        for (int j = 0; j < 4; ++j) r0.files.push_back({"chip-" + std::to_string(j) + ".ic", std::uint32_t(2 * j), 8, 0});
        m3::RegionSpec r1{m3::banked_crom, 16, 1, 1, false, {{"whole.bin", 0, 16, 0}}};
        spec.regions = {r0, r1};
        // By reference, because the CRCs worked out below must end up in the spec itself; r0 and
        // r1 have already been copied into it.
        for (auto& r : spec.regions)
            for (auto& f : r.files) {
                Bytes b(f.size);
                // Character 5 tells the files apart: '1' is 49, and 49 * 16 cut to a byte is 0x10,
                // so chip 1 holds 0x10 to 0x17. In whole.bin it is '.', which gives 0xE0 to 0xEF.
                // No value occurs in two files, so a byte from the wrong chip can't go unnoticed.
                for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(f.name[5] * 16 + i);
                f.crc = m3::crc32(b.data(), b.size());
                files.push_back({f.name, b});
            }
    }
    fs::path write_folder(const std::string& sub, const std::function<void(std::string&, Bytes&, bool&)>& edit = {}) {
        const fs::path d = dir / sub;
        fs::create_directories(d);
        // Name and bytes are copies, so an edit damages one folder and leaves files, and the CRCs
        // in the spec, as they were.
        for (auto [name, bytes] : files) {
            bool keep = true;
            if (edit) edit(name, bytes, keep);
            // The stream is a temporary and closes at the end of the statement, so the data is on
            // disk before a following zip or check reads it.
            if (keep) std::ofstream(d / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        return d;
    }
    fs::path zip(const std::string& zip_name, const fs::path& folder, const std::string& options = "-r") {
        const fs::path out = dir / zip_name;
        // Changing into the folder first keeps its path out of the member names. The output path
        // must therefore be absolute, and neither path may contain a single quote, which would end
        // the shell's quoting. A failing command marks the test as failed, but the path is still
        // returned.
        const std::string cmd = "cd '" + folder.string() + "' && zip -q " + options + " '" + out.string() + "' .";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    }
};

TEST(RomCheck, Sentences) {
    TinySet t("check");
    const fs::path good = t.write_folder("good");
    const fs::path upper = t.dir / "upper" / "SUB";
    fs::create_directories(upper);
    for (const auto& [name, bytes] : t.files) {
        std::string big = name;
        for (char& c : big) c = char(std::toupper(static_cast<unsigned char>(c)));
        std::ofstream(upper / big, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto without = [](const std::string& gone) {
        return [gone](std::string& n, Bytes&, bool& keep) { keep = n != gone; };
    };
    auto altered = [](const std::string& which) {
        return [which](std::string& n, Bytes& b, bool&) {
            // One bit changes and the size does not, so the CRC alone can give the file away.
            if (n == which) b[3] ^= 1;
        };
    };
    auto shorter = [](const std::string& which) {
        return [which](std::string& n, Bytes& b, bool&) {
            // 8 bytes become 6, which the size alone gives away.
            if (n == which) b.resize(b.size() - 2);
        };
    };
    const fs::path good_zip = t.zip("good.zip", good);
    const fs::path upper_zip = t.zip("UPPER.ZIP", t.dir / "upper");
    // The bytes are those of the good zip, so the case below is refused for its extension, not its
    // contents.
    fs::copy_file(good_zip, t.dir / "set.zip.bak");
    const fs::path deleted = t.zip("deleted.zip", good);
    fs::remove(deleted);

    struct Case {
        const char* what;
        fs::path path;
        std::string sentence;
    } cases[] = {
        {"a good zip", good_zip, ""},
        {"a good folder", good, ""},
        {"upper-case names in a sub-folder of a .ZIP", upper_zip, ""},
        {"a .zip.bak is no zip", t.dir / "set.zip.bak", "That isn't Quarrend's set."},
        {"a deleted path", deleted, "That file isn't there any more."},
        {"an empty folder", t.write_folder("empty", [](std::string&, Bytes&, bool& k) { k = false; }),
         "That isn't Quarrend's set."},
        {"not a zip inside", [&] {
             // The lambda is called on the spot: the file has to exist before the table is
             // complete, as the checks run after it.
             std::ofstream(t.dir / "junk.zip") << "not a zip at all, just words";
             return t.dir / "junk.zip";
         }(), "That isn't Quarrend's set."},
        {"one missing", t.zip("missing.zip", t.write_folder("missing", without("chip-2.ic"))),
         "1 of the set's 5 files aren't in it."},
        {"one CRC differs", t.zip("crc.zip", t.write_folder("crc", altered("whole.bin"))),
         "1 file differs from the real set (a bad dump?)."},
        {"one CRC and one size", t.zip("two.zip", t.write_folder("two", [&](std::string& n, Bytes& b, bool& k) {
             altered("chip-0.ic")(n, b, k);
             // A wrong CRC and a wrong size go into the same count, which makes 2.
             shorter("chip-3.ic")(n, b, k);
         })), "2 files differ from the real set (a bad dump?)."},
        {"a folder's altered file passes the quick check", t.write_folder("alt", altered("chip-1.ic")), ""},
        {"a folder's short file", t.write_folder("short", shorter("chip-1.ic")),
         "1 file differs from the real set (a bad dump?)."},
        {"missing wins over differing", t.zip("both.zip", t.write_folder("both", [&](std::string& n, Bytes& b, bool& k) {
             without("chip-0.ic")(n, b, k);
             // The sentence mentions the missing chip-0.ic alone; the altered chip-1.ic is not
             // added to it.
             altered("chip-1.ic")(n, b, k);
         })), "1 of the set's 5 files aren't in it."},
    };
    // The same kind of damage is judged by container: one flipped bit is refused in a zip, whose
    // directory lists CRCs, and accepted in a folder, where the size still matches.
    for (const auto& c : cases) EXPECT_EQ(m3::check_rom_set(t.spec, c.path), c.sentence) << c.what;
}

TEST(RomLoad, TinySetPlacement) {
    TinySet t("load");
    const fs::path folder = t.write_folder("good");
    for (const fs::path& path : {folder, t.zip("good.zip", folder)}) {
        const m3::RomSet rom = m3::load_rom_set(t.spec, path, stand_in_decode);
        ASSERT_EQ(rom.results.size(), 5u);
        for (const auto& r : rom.results) EXPECT_EQ(r.verdict, m3::FileVerdict::ok) << r.name;
        EXPECT_TRUE(m3::all_files_usable(rom));
        const auto& c = rom.regions[m3::crom];
        ASSERT_EQ(c.size(), 32u);
        // chip j's bytes 2k, 2k+1 land swapped at 8k + 2j.
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                // For j = 1 and k = 2, region bytes 18 and 19 are the chip's bytes 5 and 4, that
                // is 0x15 and 0x14.
                const Bytes& b = t.files[std::size_t(j)].second;
                EXPECT_EQ(c[8 * k + 2 * j], b[2 * k + 1]);
                EXPECT_EQ(c[8 * k + 2 * j + 1], b[2 * k]);
            }
        EXPECT_EQ(rom.regions[m3::banked_crom], t.files[4].second);
        // Regions are found by kind, not by their place in the spec, and a kind the spec lacks
        // stays empty.
        EXPECT_TRUE(rom.regions[m3::vrom].empty());
    }
}

TEST(RomLoad, ResultsWithoutExceptions) {
    TinySet t("results");
    const fs::path missing = t.write_folder("missing", [](std::string& n, Bytes&, bool& k) { k = n != "chip-1.ic"; });
    const m3::RomSet a = m3::load_rom_set(t.spec, missing, stand_in_decode);
    EXPECT_EQ(a.results[1].verdict, m3::FileVerdict::missing);
    EXPECT_EQ(a.results[1].size, 0u);
    EXPECT_FALSE(m3::all_files_usable(a));
    // Chip 1's places, 2 and 3 in each group of eight, stay zero; the missing file doesn't shift
    // its neighbours.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.regions[m3::crom][8 * k + 2] | a.regions[m3::crom][8 * k + 3], 0);

    // A member of the wrong size is a verdict, read or not: the directory's size is compared first.
    const fs::path wrong = t.zip("wrong.zip", t.write_folder("wrong", [](std::string& n, Bytes& b, bool&) {
        if (n == "whole.bin") b.resize(1 << 20);
    }));
    const m3::RomSet b = m3::load_rom_set(t.spec, wrong, stand_in_decode);
    EXPECT_EQ(b.results[4].verdict, m3::FileVerdict::wrong_size);
    // The size reported is the one found, 1048576 bytes, not the 16 the spec asks for.
    EXPECT_EQ(b.results[4].size, 1u << 20);
    EXPECT_FALSE(m3::all_files_usable(b));

    const fs::path altered = t.write_folder("altered", [](std::string& n, Bytes& bytes, bool&) {
        if (n == "chip-3.ic") bytes[0] ^= 0xFF;
    });
    const m3::RomSet c = m3::load_rom_set(t.spec, altered, stand_in_decode);
    EXPECT_EQ(c.results[3].verdict, m3::FileVerdict::crc_differs);
    EXPECT_EQ(c.results[3].expected_crc, t.spec.regions[0].files[3].crc);
    EXPECT_NE(c.results[3].crc, c.results[3].expected_crc);
    // A folder file with the right size and a wrong CRC is reported but doesn't make the set
    // unusable, unlike the missing and wrong-size cases above.
    EXPECT_TRUE(m3::all_files_usable(c));

    // A zip that can't be read raises the reader's sentence; a path that isn't there is an empty folder.
    std::ofstream(t.dir / "junk.zip") << "junk";
    EXPECT_EQ(error_of([&] { m3::load_rom_set(t.spec, t.dir / "junk.zip", stand_in_decode); }),
              (t.dir / "junk.zip").string() + " is not a zip file");
    EXPECT_EQ(m3::load_rom_set(t.spec, t.dir / "nothing.zip", stand_in_decode).results[0].verdict,
              m3::FileVerdict::missing);
}

// The whole game's set, made by the synthetic-set maker.
TEST(SyntheticSet, AcceptedAndLoaded) {
    const fs::path zip = m3::testing::synthetic_set("good");
    EXPECT_EQ(m3::check_rom_set(zip), "");
    const m3::RomSet rom = m3::load_rom_set(m3::game_spec(), zip, stand_in_decode);
    ASSERT_EQ(rom.results.size(), 46u);
    for (const auto& r : rom.results) EXPECT_EQ(r.verdict, m3::FileVerdict::ok) << r.name;
    EXPECT_EQ(rom.crom_layout, m3::RomLayout::as_is);
    // 0xFFF00100 is the PowerPC's reset vector when its exception prefix is high; it lies at
    // 0x700100 in the 8 MB program ROM.
    EXPECT_EQ(m3::read_rom_word(rom, 0xFFF00100, 0), 0x38000000u);  // li r0,0
    EXPECT_EQ(m3::read_rom_word(rom, 0xFFF00104, 0), 0x7C000124u);  // mtmsr r0
    for (std::size_t k = 0; k < m3::region_count; ++k)
        EXPECT_EQ(rom.regions[k].size(), m3::game_spec().regions[k].size) << m3::region_kind_name(std::uint8_t(k));
}

TEST(SyntheticSet, Refusals) {
    struct Case {
        const char* variant;
        // A variant's folder is reused without comparing these options, so one variant name must
        // go with the same options wherever it is used.
        std::string args;
        std::string sentence;
    } cases[] = {
        {"missing", "--drop mpr-21640.33", "1 of the set's 46 files aren't in it."},
        {"dir-crc", "--dir-crc mpr-21630.24", "1 file differs from the real set (a bad dump?)."},
        {"altered", "--alter epr-21657.21", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m3::check_rom_set(m3::testing::synthetic_set(c.variant, c.args)), c.sentence) << c.variant;
    // Data changed under a correct directory passes the quick look and fails when read.
    EXPECT_EQ(error_of([] {
                  // In a zip, data that doesn't match the directory's CRC stops the load with an
                  // exception, whereas an altered file in a folder ends as a crc_differs verdict.
                  m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set("altered", "--alter epr-21657.21"),
                                   stand_in_decode);
              }),
              "epr-21657.21: damaged in the zip (its CRC differs)");
}

TEST(SyntheticSet, FolderInAnotherByteOrder) {
    const fs::path folder =
        m3::testing::synthetic_set("folder-swap32", "--folder --layout swap32 --alter mpr-21645.38", "tolvenix");
    EXPECT_EQ(m3::check_rom_set(folder), "");  // a folder's contents aren't read by the quick check
    const m3::RomSet rom = m3::load_rom_set(m3::game_spec(), folder, stand_in_decode);
    EXPECT_EQ(rom.crom_layout, m3::RomLayout::swap32);
    EXPECT_EQ(m3::read_rom_word(rom, 0xFFF00100, 0), 0x38000000u);
    std::size_t differ = 0;
    for (const auto& r : rom.results) {
        differ += r.verdict == m3::FileVerdict::crc_differs;
        // Together with the count below, this proves that the altered file is the one with a bad
        // verdict and that its verdict is crc_differs.
        if (r.verdict != m3::FileVerdict::ok) {
            EXPECT_EQ(r.name, "mpr-21645.38");
        }
    }
    EXPECT_EQ(differ, 1u);
}

// The test-card program reaches past the exception vectors (its second part starts at 0xFFF01500),
// and its frame wait lies in the RAM image (0xFFE36E08): in every byte order of the chips the
// loader tells the order from the first part and undoes it over the whole program and the wait.
// Only the program ROM is read: it is all that moves.
TEST(SyntheticSet, CardProgramInEveryLayout) {
    m3::GameSpec spec = m3::game_spec();
    // The list copies the program region before the assignment replaces the vector it came from.
    spec.regions = {spec.regions[m3::crom]};
    const m3::RomSet plain =
        m3::load_rom_set(spec, m3::testing::synthetic_set("card", "--program card"), stand_in_decode);
    EXPECT_EQ(plain.crom_layout, m3::RomLayout::as_is);
    EXPECT_EQ(m3::read_rom_word(plain, 0xFFF00100, 0), 0x38000000u);  // li r0,0
    EXPECT_EQ(m3::read_rom_word(plain, 0xFFF00200, 0), 0u);           // no vector inside the program
    EXPECT_EQ(m3::read_rom_word(plain, 0xFFF01500, 0), 0x38600000u);  // li r3,0: the first rectangle's row
    EXPECT_EQ(m3::read_rom_word(plain, 0xFFE36E08, 0), 0x888D8038u);  // lbz r4,-0x7fc8(r13): the wait
    // Offsets are addresses less 0xFF800000: these 8 KB start at 0xFFF00000 and take in the second
    // part at 0xFFF01500. Both slices begin and end on word boundaries, so no reordered word is
    // cut.
    const Bytes program(plain.regions[m3::crom].begin() + 0x700000, plain.regions[m3::crom].begin() + 0x702000);
    const Bytes wait(plain.regions[m3::crom].begin() + 0x636E00, plain.regions[m3::crom].begin() + 0x636E20);
    for (m3::RomLayout layout : {m3::RomLayout::swap16, m3::RomLayout::swap32, m3::RomLayout::reverse32}) {
        // The layout's name serves as the maker's option and as part of the variant, which gives
        // each byte order its own folder.
        const std::string name = m3::layout_name(layout);
        const m3::RomSet rom = m3::load_rom_set(
            spec, m3::testing::synthetic_set("card-" + name, "--program card --layout " + name), stand_in_decode);
        EXPECT_EQ(rom.crom_layout, layout) << name;
        EXPECT_TRUE(std::equal(program.begin(), program.end(), rom.regions[m3::crom].begin() + 0x700000)) << name;
        // The wait lies far below the vectors, so undoing the order just around them would fail
        // here.
        EXPECT_TRUE(std::equal(wait.begin(), wait.end(), rom.regions[m3::crom].begin() + 0x636E00)) << name;
    }
}

// The card's set carries its 68000 sound program, which the loader must read in the byte order the
// 68000 does: its reset vectors (the stack at 0x80000, the start just past them in the program ROM
// window at 0x600000). The counting set's sound ROM stays empty but for the four CRC bytes.
TEST(SyntheticSet, OnlyTheCardSetHasASoundProgram) {
    m3::GameSpec spec = m3::game_spec();
    spec.regions = {spec.regions[m3::sound_program]};
    // Two big-endian longs: the stack 0x00080000 and the start 0x00600010, 16 bytes into the
    // window.
    const Bytes vectors = {0x00, 0x08, 0x00, 0x00, 0x00, 0x60, 0x00, 0x10};
    const m3::RomSet card =
        m3::load_rom_set(spec, m3::testing::synthetic_set("card", "--program card"), stand_in_decode);
    const Bytes& program = card.regions[m3::sound_program];
    ASSERT_EQ(program.size(), 0x80000u);
    EXPECT_EQ(Bytes(program.begin(), program.begin() + 8), vectors);
    const m3::RomSet count = m3::load_rom_set(spec, m3::testing::synthetic_set("good"), stand_in_decode);
    const Bytes& empty = count.regions[m3::sound_program];
    // Checked with ASSERT because end() - 4 below needs at least four bytes.
    ASSERT_EQ(empty.size(), 0x80000u);
    EXPECT_EQ(std::count(empty.begin(), empty.end() - 4, 0), 0x80000 - 4);
}

}  // namespace
