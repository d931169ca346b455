// The save file's header, checksum and fingerprint against a reader and writer written in python3
// from the file's description (save_file.py beside this file), and the game bytes from RAM images.
#include "saves/save_file.hpp"

#include "m3/devices/eeprom.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace {

const std::string kOracle = testsupport::source_dir() + "/src/saves/tests/save_file.py";

// Returns all the program printed, its newline included. The exit code is checked with EXPECT
// because ASSERT can't be used in a function that returns a value; a failed run therefore still
// hands its output to the caller's comparison.
std::string oracle(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", kOracle});
    testsupport::RunResult r = testsupport::run_program(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spill(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Two digits for each byte, with a leading zero, so the text is twice the data's length: the bytes
// 0x05 and 0xAB give "05ab".
std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// Padded to 16 digits, the same form as python's %016x, so that the results can be compared as
// text.
std::string hex64(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and a
// failure can be repeated.
std::vector<uint8_t> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Reads with the checksum verified and returns the refusal's text, or an empty string when the
// file reads. An exception of another type isn't caught and fails the test.
std::string error_of(std::span<const uint8_t> file) {
    try {
        saves::read_save_header(file, true);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(SaveFile, ChecksumAgainstPythonForEveryTailLength) {
    std::string want, mine;
    // The lengths lie on both sides of multiples of 8: 7, 8 and 9, then 15, 16 and 17. The last,
    // 4099, is 512 times 8 with 3 bytes left over.
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 4099}) {
        const std::vector<uint8_t> data = noise(n, unsigned(n));
        want += oracle({"checksum", hex(data)});
        mine += hex64(saves::save_checksum(data)) + "\n";
    }
    EXPECT_EQ(mine, want);
    EXPECT_EQ(saves::save_checksum({}), saves::kEmptyChecksum);
}

// What this program writes, python reads; what python writes of every header version, this
// program reads.
TEST(SaveFile, HeadersBothWaysWithPython) {
    const std::string folder = testsupport::fresh_folder("save-file");
    const std::vector<uint8_t> payload = noise(1000, 3);
    auto header = saves::make_save_header(0x0123456789ABCDEFull, 300, saves::save_checksum(payload), {2, 17, 4});
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), payload.begin(), payload.end());
    spill(folder + "ours.state", file);
    EXPECT_EQ(oracle({"read", folder + "ours.state"}),
              "v3 format=6 fingerprint=0123456789abcdef frame=300 ok game=2,17,4 payload=1000\n");

    struct Case {
        const char* name;
        std::vector<std::string> write;  // the oracle's kind and settings
        // The form "cut N" isn't an error text: it has the written file shortened to N bytes, and
        // the loop then works out what to expect.
        std::string error;               // of a verified read; empty: it reads
        uint64_t version, frame;
        // The last flag is the answer expected of is_this_version for fingerprint 77. It takes
        // both a matching fingerprint and a matching format, so format 5 with fingerprint 77 is
        // not ours, while a version 2 file with both right is.
        bool has_format, has_game_info, ours;
        size_t payload;
    };
    const std::string p = "payload=" + hex(payload);
    const Case cases[] = {
        {"v3", {"v3", p, "frame=600", "fingerprint=77", "stage=1", "area=128", "difficulty=5"}, "", 3, 600, true, true, true, 1000},
        {"v3 other fingerprint", {"v3", p, "fingerprint=78"}, "", 3, 0, true, true, false, 1000},
        {"v3 other format", {"v3", p, "format=5", "fingerprint=77"}, "", 3, 0, true, true, false, 1000},
        {"v2", {"v2", p, "frame=42", "fingerprint=77"}, "", 2, 42, true, false, true, 1000},
        {"v1", {"v1", p, "frame=9"}, "", 1, 9, false, false, false, 1000},
        {"bare", {"bare", p}, "", 0, 0, false, false, false, 1000},
        {"v3 header only, empty checksum", {"v3", "fingerprint=77"}, "", 3, 0, true, true, true, 0},
        {"v3 header only, another checksum", {"v3", "checksum=5"}, std::string(saves::kDamaged), 0, 0, false, false, false, 0},
        {"v3 wrong checksum", {"v3", p, "checksum=1"}, std::string(saves::kDamaged), 0, 0, false, false, false, 0},
        {"version 4", {"v3", p, "version=4"}, std::string(saves::kNewerVersion), 0, 0, false, false, false, 0},
        {"version 0", {"v3", p, "version=0"}, std::string(saves::kNewerVersion), 0, 0, false, false, false, 0},
        {"v2 cut at 47", {"v2", "payload=", "version=2"}, "cut 47", 0, 0, false, false, false, 0},
        {"v3 cut at 63", {"v3", "payload="}, "cut 63", 0, 0, false, false, false, 0},
        {"magic in 31 bytes", {"v1", "payload="}, "cut 31", 0, 0, false, false, false, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The oracle takes the kind first, then the output path, then the settings, so the row's
        // first word is split from the rest.
        std::vector<std::string> args = {"write", c.write[0], folder + "fixture"};
        args.insert(args.end(), c.write.begin() + 1, c.write.end());
        oracle(args);
        std::vector<uint8_t> bytes = slurp(folder + "fixture");
        std::string error = c.error;
        if (error.rfind("cut ", 0) == 0) {
            bytes.resize(std::stoul(error.substr(4)));
            // A file of 31 bytes is too short for even the 32-byte version 1 header, so it is read
            // as a bare state despite its magic, and all 31 bytes are payload. The cuts at 47 and
            // 63 leave a version 2 or 3 header one byte short, which is refused with the newer
            // version's words.
            error = bytes.size() == 31 ? "" : std::string(saves::kNewerVersion);
        }
        EXPECT_EQ(error_of(bytes), error);
        if (!error.empty()) continue;
        const saves::SaveHeader h = saves::read_save_header(bytes, true);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.frame, c.frame);
        EXPECT_EQ(h.has_format, c.has_format);
        // No row has a format without a fingerprint, so one column serves for both.
        EXPECT_EQ(h.has_fingerprint, c.has_format);
        EXPECT_EQ(h.has_game_info, c.has_game_info);
        EXPECT_EQ(saves::is_this_version(h, 77), c.ours);
        EXPECT_EQ(h.payload.size(), c.payload);
        if (c.payload == payload.size()) {
            EXPECT_EQ(h.payload, payload);
        }
        // Only the first row sets the game bytes, and its frame of 600 is what picks it out here.
        if (c.has_game_info && c.frame == 600) {
            EXPECT_EQ(h.stage, 1);
            EXPECT_EQ(h.area, 128);
            EXPECT_EQ(h.difficulty, 5);
        }
        // The header alone carries no payload and checks nothing.
        EXPECT_TRUE(saves::read_save_header(bytes, false).payload.empty());
    }
}

TEST(SaveFile, OnlyThePayloadIsChecked) {
    const std::vector<uint8_t> payload = noise(77, 5);
    auto header = saves::make_save_header(1, 2, saves::save_checksum(payload), {});
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), payload.begin(), payload.end());
    // Changes in these header bytes go unnoticed, since the checksum is over the payload alone.
    // The magic and the version are left as they are, because they decide how the file is read.
    for (size_t at : {size_t(saves::header_at::frame), size_t(saves::header_at::stage), size_t(55)}) {
        std::vector<uint8_t> changed = file;
        changed[at] ^= 0x40;
        EXPECT_EQ(error_of(changed), "") << at;
    }
    // The payload's first byte, one inside it and its last, which is at 140 for a header of 64 and
    // a payload of 77.
    for (size_t at : {size_t(64), size_t(100), file.size() - 1}) {
        std::vector<uint8_t> changed = file;
        changed[at] ^= 1;
        EXPECT_EQ(error_of(changed), saves::kDamaged) << at;
    }
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    EXPECT_EQ(error_of(cut), saves::kDamaged);
}

// Whole 32-bit values into the hash, in python; blocks without code don't count, and the block
// rows count by guest address whatever their order.
TEST(SaveFile, FingerprintAgainstPython) {
    // Makes a code pointer from a plain number. The hash only needs to tell null from not null, so
    // the numbers don't have to be real addresses.
    auto code = [](uintptr_t a) { return reinterpret_cast<jit::GuestFunction>(a); };
    const jit::EntryRow functions[] = {{0xfff00200, code(0x10), 3}, {0xfff00100, code(0x20), 0}};
    // The rows are out of address order and the last has no code. The python tables show what must
    // be hashed: two blocks, not three, sorted by address, whereas the function rows keep the
    // order given.
    const jit::EntryRow blocks[] = {{0xfff00300, code(0x30), 2}, {0xfff00110, code(0x40), 1}, {0xfff00120, nullptr, 9}};
    // Python's integers don't overflow, so the mask M cuts each product to 64 bits as uint64_t
    // does. Its & binds tighter than ^, so the product is masked before b goes in.
    auto r = testsupport::run_program({"/usr/bin/python3", "-c", R"(
M, P = (1 << 64) - 1, 0x100000001B3
f = 0xCBF29CE484222325
for table in ([(0xfff00200, 3), (0xfff00100, 0)], [(0xfff00110, 1), (0xfff00300, 2)]):
    f = ((f ^ len(table)) * P) & M
    for a, b in table:
        f = ((((f ^ a) * P) & M ^ b) * P) & M
print('%016x' % f)
)"});
    EXPECT_EQ(r.output, hex64(saves::build_hash_of(functions, blocks)) + "\n");

    // Other code pointers, another block order and another number on the row without code must all
    // leave the hash alone.
    const jit::EntryRow moved[] = {{0xfff00200, code(0x99), 3}, {0xfff00100, code(0x98), 0}};
    const jit::EntryRow reordered[] = {{0xfff00120, nullptr, 7}, {0xfff00110, code(0x1), 1}, {0xfff00300, code(0x2), 2}};
    EXPECT_EQ(saves::build_hash_of(moved, reordered), saves::build_hash_of(functions, blocks));
    // One function's third field goes from 3 to 4 with its address unchanged, and that alone must
    // change the hash.
    const jit::EntryRow resumed[] = {{0xfff00200, code(0x10), 4}, {0xfff00100, code(0x20), 0}};
    EXPECT_NE(saves::build_hash_of(resumed, blocks), saves::build_hash_of(functions, blocks));
    // The tables are hashed one after the other, so the same rows with the tables exchanged give
    // another result.
    EXPECT_NE(saves::build_hash_of(blocks, functions), saves::build_hash_of(functions, blocks));
}

TEST(SaveFile, GameBytesFromRamAndEeprom) {
    std::vector<uint8_t> ram(8 << 20, 0);
    // Stores the highest byte first, the order in which the game bytes are read from RAM: 0x1290
    // becomes 00 00 12 90.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) ram[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    std::array<uint16_t, 64> eeprom;
    eeprom.fill(0xFFFF);
    eeprom[0] = 0x4D33, eeprom[1] = 0x5345, eeprom[2] = 0x4741;
    // The CRC is computed after the difficulty is stored, so each call leaves settings that pass
    // the check and a result of 0 can only come from the difficulty's value.
    auto settle = [&](uint16_t difficulty) {
        eeprom[16] = difficulty;
        eeprom[3] = m3::eeprom_settings_crc(eeprom);
    };
    // Areas 0..127 have ids 0x1000 + 16 i; the game's current one is the 42nd (index 41).
    for (uint32_t i = 0; i < 128; ++i) put32(0xA1D28 + 8 * i, 0x1000 + 16 * i);
    // The id is 0x1290. Areas are reported counting from 1, so index 41 gives 42 and 0 is left to
    // mean no area.
    put32(0x11BA90, 0x1000 + 16 * 41);

    settle(2);
    // The byte at 0x10400A is still 0, so stage and area stay 0 although a valid area id is
    // already in RAM. The stored difficulty 2 is reported as 3.
    EXPECT_EQ(saves::save_game_bytes(ram, eeprom), (saves::GameBytes{0, 0, 3})) << "the title: only the difficulty";
    ram[0x10400A] = 7;
    // Pairs of the byte at 0x10402C and the stage it must give. Several ids share stage 3, among
    // them 0 and 8 at the ends of the list.
    const uint8_t stages[][2] = {{3, 2}, {4, 3}, {5, 4}, {6, 3}, {7, 1}, {2, 3}, {8, 3}, {0, 3}};
    for (const auto& [id, stage] : stages) {
        ram[0x10402C] = id;
        EXPECT_EQ(saves::save_game_bytes(ram, eeprom), (saves::GameBytes{stage, 42, 3})) << int(id);
    }
    // This id isn't in the table, whose last entry is 0x17F0.
    put32(0x11BA90, 0xDEAD);
    EXPECT_EQ(saves::save_game_bytes(ram, eeprom).area, 0);
    settle(4);
    EXPECT_EQ(saves::save_game_bytes(ram, eeprom).difficulty, 5);
    // The stored difficulties end at 4, reported as 5. A 5 has a correct CRC here but is out of
    // range, and gives 0 for unknown.
    settle(5);
    EXPECT_EQ(saves::save_game_bytes(ram, eeprom).difficulty, 0);
    // With a good CRC a stored 0 would be reported as 1, so the 0 expected below shows that the
    // CRC was checked.
    settle(0);
    eeprom[3] ^= 1;
    EXPECT_EQ(saves::save_game_bytes(ram, eeprom).difficulty, 0) << "a wrong CRC";
}
