// The per-frame step's switches: what each value parses to (and what counts as not set), the
// watch text as it comes and goes, the frame-split line, and the RAM hash record against python3.
#include "run/frame_switches.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

TEST(FrameSwitches, ValuesAndValuesThatDontParse) {
    // The form is first:ms:last, with last excluded: 150 lies inside 100 to 200, and 200 is
    // already outside. A length of 0 ms never applies, even inside its range.
    EXPECT_TRUE(parse_play_ms("100:40:200").applies(150));
    EXPECT_FALSE(parse_play_ms("100:40:200").applies(200));
    EXPECT_FALSE(parse_play_ms("100:0:200").applies(150));
    // The cast gives all the entries one type, which the braced list needs. A value that doesn't
    // parse leaves first at all ones, a frame number no run reaches, so callers need no separate
    // test for "not set".
    for (const char* v : {"100:40", "junk", "", static_cast<const char*>(nullptr)}) {
        PlayMsSwitch s = parse_play_ms(v);
        EXPECT_EQ(s.first, ~0ull) << (v ? v : "unset");
        EXPECT_EQ(s.ms, 0u);
    }

    struct Draw {
        const char* value;
        uint64_t at_10, at_0x20;
    };
    // The part after @ is the frame from which the second length holds, or 0 when none is given.
    // Frame numbers take the C prefixes: 0x20 and 040 are both 32. Read as decimal, 040 would
    // still give 5 at frame 32 and not 9.
    const Draw draws[] = {{"5", 5, 5}, {"5@0x20", 5, 0}, {"5@0x20:9", 5, 9}, {"5@040:9", 5, 9}, {"x", 0, 0}};
    for (const Draw& d : draws) {
        DrawMsSwitch s = parse_draw_ms(d.value);
        EXPECT_EQ(s.sleep_ms(10), d.at_10) << d.value;
        EXPECT_EQ(s.sleep_ms(0x20), d.at_0x20) << d.value;
    }

    // Address and byte are hexadecimal without a prefix, the board and the frame are decimal. The
    // frame is required.
    auto poke = parse_poke("1:10019e=2a@300");
    ASSERT_TRUE(poke);
    EXPECT_EQ(poke->board, 1u);
    EXPECT_EQ(poke->address, 0x10019Eu);
    EXPECT_EQ(poke->byte, 0x2A);
    EXPECT_EQ(poke->frame, 300u);
    EXPECT_FALSE(parse_poke("1:10019e=2a"));

    auto fill = parse_fill("400000+200000@100");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->address, 0x400000u);
    EXPECT_EQ(fill->size, 0x200000u);
    EXPECT_EQ(fill->frame, 100u);
    // Refused for a size of zero, a missing frame, an end beyond 32 bits (ffffff00 + 200 is
    // 100000100) and leftover text after the frame.
    for (const char* bad : {"400000+0@100", "400000+200000", "ffffff00+200@1", "400000+20@1x"})
        EXPECT_FALSE(parse_fill(bad)) << bad;
    // 1001 isn't a multiple of 4, so the end of the fill has to be cut to the exact size. The
    // bytes must be the same on each call, and the second argument must change them.
    const FillSwitch small{0x400000, 1001, 1};
    EXPECT_EQ(fill_bytes(small, 0).size(), 1001u);
    EXPECT_EQ(fill_bytes(small, 0), fill_bytes(small, 0));
    EXPECT_NE(fill_bytes(small, 0), fill_bytes(small, 1));

    // The path is all that follows the last separator, spaces included. The address range is
    // hexadecimal, the frame and the count decimal.
    auto dump = parse_ram_dump("0:100000-100100@60:10:/tmp/dump file.bin");
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->path, "/tmp/dump file.bin");
    EXPECT_EQ(dump->count, 10u);
    EXPECT_FALSE(parse_ram_dump("0:100100-100000@60:10:/tmp/x"));  // first must be below last
    EXPECT_FALSE(parse_ram_dump("0:100000-100100@60:/tmp/x"));
    EXPECT_FALSE(parse_ram_dump(nullptr));

    auto hashes = parse_ram_hashes("2@1000:hashes.bin");
    ASSERT_TRUE(hashes);
    EXPECT_EQ(hashes->board, 2u);
    EXPECT_EQ(hashes->frame, 1000u);
    EXPECT_FALSE(parse_ram_hashes("2@1000"));
    EXPECT_FALSE(parse_ram_hashes("@1000:x"));

    // Without a kind the problem is a "stall".
    EXPECT_EQ(parse_problem_at("600")->kind, "stall");
    EXPECT_EQ(parse_problem_at("600:desync")->kind, "desync");
    EXPECT_EQ(parse_problem_at("600:desync")->frame, 600u);
    EXPECT_FALSE(parse_problem_at("soon"));
}

namespace {

// Tile memory with a line of text in layer `layer`, row `row`, from column `col`.
std::vector<uint8_t> screen_with(const std::string& text, int layer, int row, int col) {
    std::vector<uint8_t> mem(0x120000, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        // Each layer takes 0x2000 bytes, 64 rows of 64 two-byte entries. Layer 2, row 40, column 3
        // begins at 0xF8000 + 0x4000 + 2 * (64 * 40 + 3) = 0xFD406.
        size_t a = 0xF8000 + 0x2000 * layer + 2 * (64 * row + col + i);
        mem[a] = 0x12;  // the entry's high byte (palette bits) is not a character
        mem[a + 1] = static_cast<uint8_t>(text[i]);
    }
    return mem;
}

}  // namespace

TEST(FrameSwitches, ScreenTextAndTheWatchLines) {
    auto screen = screen_with("Communication   error\x01!", 2, 40, 3);
    std::string row = find_screen_text(screen, "Communication");
    ASSERT_EQ(row.size(), 64u);
    // The row comes back whole, 64 characters wide and with its place on the screen kept: three
    // empty columns first. Empty entries and the control character 01 both turn into spaces, so
    // the result can go into a one-line log.
    EXPECT_EQ(row.substr(0, 27), "   Communication   error ! ");
    EXPECT_EQ(find_screen_text(screen, "GAME OVER"), "");
    EXPECT_EQ(find_screen_text(screen, ""), std::string(64, ' '));  // the first line

    WatchText watch("error");
    std::vector<uint8_t> blank(0x120000, 0);
    EXPECT_FALSE(watch.step(1, 30, blank));  // nothing until the text first shows
    // The text is on the screen here, but frame 31 isn't looked at. The step at 60 then reports it
    // as newly shown, at 90 it is silent because nothing changed, and at 120 it reports the text
    // gone.
    EXPECT_FALSE(watch.step(1, 31, screen));  // only every 30 frames
    auto shown = watch.step(1, 60, screen);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "watch-text: board 1 frame 60: shown: " + row + "\n");
    EXPECT_FALSE(watch.step(1, 90, screen));
    EXPECT_EQ(watch.step(1, 120, blank).value_or(""), "watch-text: board 1 frame 120: gone\n");
}

TEST(FrameSwitches, AreaOfTheGame) {
    std::vector<uint8_t> ram(0x800000, 0);
    auto put = [&](size_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) ram[a + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // The table's entries are 8 bytes apart, and the id is the first word of each. 0x1005 stands
    // at index 5 and gives area 6; 0 is kept for an id that isn't in the table.
    for (unsigned i = 0; i < 128; ++i) put(0xA1D28 + 8 * i, 0x1000 + i);
    put(0x11BA90, 0x1005);
    EXPECT_EQ(area_of(ram), 6u);
    put(0x11BA90, 0x2000);
    EXPECT_EQ(area_of(ram), 0u);
}

TEST(FrameSwitches, FrameSplitLine) {
    // The sums are in ms over 300 frames: 3000 / 300 = 10.00, the 2D part 1.00, the GPU frame 2.00
    // and the pace 5.00. The rest isn't passed in but is what remains: 10 - 1 - 2 - 5 = 2.00.
    EXPECT_EQ(frame_split_line(0, 600, 3000, 300, 600, 1500, 0, 0, 0, false),
              "frame split: board 0, frames to 600: 10.00 ms a frame = 2D 1.00 + GPU frame built 2.00 + the rest "
              "(logic, sound, link, side runs) 2.00 + waiting for the pace 5.00; window thread nothing shown\n");
    // The window thread's sums are in microseconds and divided by its own 4 pictures, not by the
    // frames: 10000 / 4 is 2.50 ms and 20000 / 4 is 5.00 ms.
    EXPECT_EQ(frame_split_line(1, 900, 3000, 0, 0, 0, 4, 10000, 20000, true),
              "frame split: board 1, frames to 900: 10.00 ms a frame = 2D 0.00 + GPU frame built 0.00 + the rest "
              "(logic, sound, link, side runs) 10.00 + waiting for the pace 0.00; window thread 4 pictures: 3D drawn "
              "2.50 ms, shown 5.00 ms each (with the wait for the display) (not shown: catching up)\n");
}

TEST(FrameSwitches, RamHashRecordAgainstPython) {
    // Sixteen pages and 100 bytes more. The incomplete last page isn't hashed, so the record is
    // two header words and 16 hashes, 72 bytes.
    std::vector<uint8_t> ram(16 * 4096 + 100);
    uint32_t x = 12345;
    // A fixed sequence, so a difference that appears once appears on every run.
    for (auto& b : ram) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    const std::string dir = testsupport::fresh_folder("ram-hash");
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before python3 opens it.
    std::ofstream(dir + "/ram.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(ram.data()), static_cast<std::streamsize>(ram.size()));
    const std::string record = ram_hash_record(0x1234567, 0xDEADBEEF, ram);
    std::ofstream(dir + "/record.bin", std::ios::binary).write(record.data(), static_cast<std::streamsize>(record.size()));
    // The two ways to compute a page's hash must agree on every page, since a record made with one
    // may be compared with a record made with the other.
    for (size_t p = 0; p + 4096 <= ram.size(); p += 4096)
        EXPECT_EQ(ram_page_hash_lanes(ram.data() + p), ram_page_hash(ram.data() + p)) << "page " << p / 4096;
    // The script works the hash out again on its own: word i goes into lane i % 16, then the 16
    // lanes are folded into one 64-bit value and that into 32 bits. A change to the hash or to the
    // record's layout has to be made here as well.
    auto r = testsupport::run_program({"/usr/bin/python3", "-c", R"(
import struct, sys
d = sys.argv[1]
ram = open(d + '/ram.bin', 'rb').read()
want = struct.pack('<II', 0x1234567, 0xDEADBEEF)
M = (1 << 64) - 1
for p in range(0, len(ram) // 4096 * 4096, 4096):
    lanes = [0x811c9dc5 + k for k in range(16)]
    for i, (w,) in enumerate(struct.iter_unpack('<I', ram[p:p + 4096])):
        h = ((lanes[i % 16] ^ w) * 0x01000193) & 0xffffffff
        lanes[i % 16] = h ^ (h >> 15)
    h = 0xcbf29ce484222325
    for lane in lanes:
        h = ((h ^ lane) * 0x100000001b3) & M
        h ^= h >> 29
    want += struct.pack('<I', (h ^ (h >> 32)) & 0xffffffff)
print('ok' if open(d + '/record.bin', 'rb').read() == want else 'differs')
)", dir});
    EXPECT_EQ(r.output, "ok\n");
}
