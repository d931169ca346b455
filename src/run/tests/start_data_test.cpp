// A board's start data: the clock against python3 under several time zones, the memory images
// by size, the numbering of recordings, the recording read back by python3, and start states.
#include "run/start_data.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs `code` with `args` as sys.argv[1:] and returns what it printed. A failing script doesn't
// stop the test here: EXPECT_EQ notes the exit code together with the output (a Python traceback,
// say), and the caller goes on with whatever text came back.
std::string python(const std::string& code, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions o;
    o.env = env;
    auto r = testsupport::run_program(argv, o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// Sets TZ for this process while it lives.
struct ZoneScope {
    // Empty when TZ was not set at all. That differs from a TZ set to "", so the destructor has to
    // unset it again rather than set an empty string.
    std::optional<std::string> old;
    explicit ZoneScope(const std::string& zone) {
        if (const char* v = std::getenv("TZ")) old = v;
        setenv("TZ", zone.c_str(), 1);
        // Changing the variable alone needn't reach the C library's zone data: localtime_r, for
        // one, may go on using the zone read before. So tzset follows each change, here and in the
        // destructor.
        tzset();
    }
    ~ZoneScope() {
        if (old)
            setenv("TZ", old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// A file that can't be opened gives an empty vector, not an error, so callers notice it by the
// size or contents they compare.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

// Python's timegm(localtime(t)) is the reference: the local wall clock's digits taken as if they
// were UTC. At 1710054000 (07:00 UTC) the EST5EDT zone has just gone to summer time, four hours
// behind, so the wall clock says 03:00 and the wanted value is 1710054000 - 14400 = 1710039600.
TEST(StartData, ClockIsTheLocalTimeReadAsUtc) {
    // Moments around the zones' summer-time changes, a leap day, the epoch and far ahead.
    const std::vector<int64_t> moments = {0,          951782400,  1710054000, 1710057600, 1730613600,
                                          1730617200, 1711807200, 1727568000, 1743897600, 4102444800,
                                          1767225599};
    std::vector<std::string> args;
    for (int64_t m : moments) args.push_back(std::to_string(m));
    // POSIX zone strings count hours west of UTC, so IST-5:30 is 5:30 ahead of it. The change
    // rules are written out, so no zone database is needed. The last zone's summer time runs from
    // September to April, across the new year, and its offsets aren't whole hours.
    const char* zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45"};
    for (const char* zone : zones) {
        const std::string out = python(
            "import calendar,sys,time\n"
            "print(' '.join(str(calendar.timegm(time.localtime(int(a)))) for a in sys.argv[1:]))\n"
            "print(calendar.timegm(time.localtime()))",
            args, {{"TZ", zone}});
        // The numbers come in the order of `moments`, then the current time on a line of its own;
        // >> skips the line break between them, so the reads below must keep that order.
        std::istringstream in(out);
        // Python got its zone through its own environment; this sets the same one for the code
        // under test, and puts the old one back before the next zone's turn.
        ZoneScope scope(zone);
        for (int64_t m : moments) {
            int64_t want = 0;
            in >> want;
            EXPECT_EQ(board_clock_at(static_cast<std::time_t>(m)), want) << zone << " at " << m;
        }
        int64_t now_then = 0;
        in >> now_then;
        // Python read its clock before this call does, so the two differ by at least the time the
        // script took to finish; 5 seconds leaves room for that.
        EXPECT_NEAR(static_cast<double>(board_clock_now()), static_cast<double>(now_then), 5) << zone;
    }
}

TEST(StartData, CivilDatesAgainstPython) {
    struct Date {
        int64_t y;
        int mo, d, h, mi, s;
    };
    // Edges of the calendar: the second before the epoch (-1), leap days in 1600 and 2000, 1900
    // and 2100 which have none, the first second past a signed 32-bit count (2038), and years 1
    // and 9999.
    const Date dates[] = {{1970, 1, 1, 0, 0, 0},   {1969, 12, 31, 23, 59, 59}, {2000, 2, 29, 12, 0, 0},
                          {1900, 3, 1, 0, 0, 0},   {1600, 2, 29, 6, 7, 8},     {2100, 2, 28, 23, 59, 59},
                          {2100, 3, 1, 0, 0, 0},   {2038, 1, 19, 3, 14, 8},    {9999, 12, 31, 23, 59, 59},
                          {1, 1, 1, 0, 0, 0}};
    std::vector<std::string> args;
    for (const Date& d : dates)
        for (int64_t v : {d.y, int64_t(d.mo), int64_t(d.d), int64_t(d.h), int64_t(d.mi), int64_t(d.s)})
            args.push_back(std::to_string(v));
    // Six arguments make one date, so the script steps through the list by six; the three zeros
    // only fill the tuple up to the nine fields of a Python time tuple.
    std::istringstream in(python(
        "import calendar,sys\n"
        "a=[int(x) for x in sys.argv[1:]]\n"
        "print(' '.join(str(calendar.timegm(tuple(a[i:i+6])+(0,0,0))) for i in range(0,len(a),6)))",
        args));
    for (const Date& d : dates) {
        int64_t want = 0;
        in >> want;
        EXPECT_EQ(seconds_of_civil(d.y, d.mo, d.d, d.h, d.mi, d.s), want) << d.y << "-" << d.mo << "-" << d.d;
    }
}

// An image of the wrong size is never cut or padded, but what happens instead depends on its
// source: a slot's leaves the memory as it was, a room's leaves it erased (EEPROM words 0xFFFF,
// backup RAM 0).
TEST(StartData, MemoryImagesTakenOnlyAtTheirSize) {
    struct Case {
        size_t eeprom_bytes, backup_bytes;
        bool eeprom_taken, backup_taken;
    };
    const Case slot_cases[] = {
        {128, 131072, true, true}, {127, 131071, false, false}, {129, 131073, false, false}, {0, 0, false, false}};
    for (const Case& c : slot_cases) {
        EepromWords eeprom;
        eeprom.fill(0xFFFF);
        std::vector<uint8_t> backup(kBackupRamBytes, 0x11);
        // Both bytes of a word are 0x5A, so this half of the test says nothing of the byte order;
        // the room's images below do.
        std::vector<uint8_t> slot_eeprom(c.eeprom_bytes, 0x5A), slot_backup(c.backup_bytes, 0x22);
        apply_slot_memories(eeprom, backup, slot_eeprom, slot_backup);
        // The last word and the last byte are checked, so an image copied only in part would show.
        EXPECT_EQ(eeprom[63], c.eeprom_taken ? 0x5A5A : 0xFFFF) << c.eeprom_bytes;
        EXPECT_EQ(backup[131071], c.backup_taken ? 0x22 : 0x11) << c.backup_bytes;
    }

    // The room's images: big-endian pairs, or erased contents.
    const Case room_cases[] = {{128, 131072, true, true}, {126, 131071, false, false}, {129, 0, false, false}};
    for (const Case& c : room_cases) {
        // The EEPROM starts at 0 and the backup at 0x11, neither being the erased value, so an
        // erase that wrote nothing would fail the checks.
        EepromWords eeprom{};
        std::vector<uint8_t> backup(kBackupRamBytes, 0x11);
        std::vector<uint8_t> room(c.eeprom_bytes);
        // Each byte holds its own index, which shows the order within a word: bytes 0 and 1 give
        // 0x0001, bytes 126 and 127 give word 63 as 0x7E7F.
        for (size_t i = 0; i < room.size(); ++i) room[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> room_backup(c.backup_bytes, 0x33);
        apply_room_memories(eeprom, backup, room, &room_backup);
        EXPECT_EQ(eeprom[0], c.eeprom_taken ? 0x0001 : 0xFFFF) << c.eeprom_bytes;
        EXPECT_EQ(eeprom[63], c.eeprom_taken ? 0x7E7F : 0xFFFF) << c.eeprom_bytes;
        EXPECT_EQ(backup[5], c.backup_taken ? 0x33 : 0x00) << c.backup_bytes;
    }
    EepromWords eeprom{};
    std::vector<uint8_t> backup(kBackupRamBytes, 0x11);
    // An empty EEPROM image and a null backup pointer must work too, and erase the backup just as
    // a wrong size does.
    apply_room_memories(eeprom, backup, {}, nullptr);  // no entry for this board
    EXPECT_EQ(backup[0], 0);
}

TEST(StartData, RecordingsAreNumberedInTheFileName) {
    struct Case {
        const char* path;
        uint64_t count;
        const char* want;
    };
    // Recording 1 keeps its name. From 2 on the number goes before the last dot of the file name:
    // c.tar.gz with 10 gives c.tar-10.gz. A dot in a folder's name doesn't count, nor does one
    // that starts the file name, so those get the number at the end.
    const Case cases[] = {
        {"run.bin", 1, "run.bin"},          {"run.bin", 2, "run-2.bin"},
        {"runs/rec", 2, "runs/rec-2"},      {"my.dir/rec", 2, "my.dir/rec-2"},
        {"my.dir/run.bin", 3, "my.dir/run-3.bin"}, {"/tmp/a.b/c.tar.gz", 10, "/tmp/a.b/c.tar-10.gz"},
        {"rec", 2, "rec-2"},                {"dir/.rec", 2, "dir/.rec-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbered_record_path(c.path, c.count), c.want) << c.path;
}

TEST(StartData, RecordingReadsBackInPython) {
    const std::string dir = testsupport::fresh_folder("recording");
    EepromWords eeprom;
    // The two bytes of each word differ, so words written in the wrong byte order can't pass.
    for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint16_t>(0x1234 + i * 0x0101);
    std::vector<uint8_t> backup(kBackupRamBytes);
    for (size_t i = 0; i < backup.size(); ++i) backup[i] = static_cast<uint8_t>(i * 7);
    std::vector<std::string> lines;
    auto print = [&](const std::string& s) { lines.push_back(s); };
    // The clock is negative to show that it is stored as a signed 64-bit number, and count 2 that
    // the numbered path is the one opened and printed.
    auto rec = start_board_recording(dir + "/run.bin", 2, -86399, eeprom, backup, print);
    ASSERT_TRUE(rec);
    EXPECT_EQ(lines, std::vector<std::string>{"quarrend: recording to " + dir + "/run-2.bin\n"});

    // A RAM of 8 KB and 5 bytes (the tail is no whole word) that changes every frame.
    std::vector<uint8_t> ram(8192 + 5);
    for (uint64_t f = 0; f <= 130; ++f) {
        // i * 31 alone repeats every 256 bytes; adding i >> 8 makes the blocks differ, so a hash
        // over the wrong part of the RAM would show.
        for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 31 + f * 17 + (i >> 8));
        // The recording holds a RAM hash for every 60th frame (0, 60 and 120 here), not the RAM
        // itself, so the test keeps its own copies for Python to hash.
        if (f % 60 == 0) {
            std::ofstream(dir + "/ram-" + std::to_string(f) + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(ram.data()), static_cast<std::streamsize>(ram.size()));
        }
        const uint8_t inputs[4] = {uint8_t(f), uint8_t(~f), 0x5A, uint8_t(f * 3)};
        rec->write_frame(f, inputs, ram);
    }
    EXPECT_TRUE(rec->good());
    // Closed before Python opens the file, so that nothing written is still waiting in a buffer.
    rec->close();

    // Walks the file with no padding: a header of 148 bytes plus the backup, then 9 bytes a frame
    // (kind, frame number, four inputs), with a 13-byte hash record before every 60th frame's. The
    // hash takes whole little-endian 8-byte words, so the RAM's last 5 bytes don't count. Frames 0
    // to 130 come to 131 * 9 + 3 * 13 = 1218 bytes after the header and backup.
    const std::string out = python(R"(
import struct, sys
d = sys.argv[1]
b = open(d + '/run-2.bin', 'rb').read()
assert b[:8] == b'QRDREC1\0', b[:8]
clock, = struct.unpack_from('<q', b, 8)
assert clock == -86399, clock
words = struct.unpack_from('<64H', b, 16)
assert words == tuple((0x1234 + i * 0x0101) & 0xffff for i in range(64)), words
n, = struct.unpack_from('<I', b, 144)
assert n == 131072 and b[148:148 + n] == bytes((i * 7) & 255 for i in range(n))
p = 148 + n
def fnv(data):
    h = 0xcbf29ce484222325
    for (w,) in struct.iter_unpack('<Q', data[:len(data) // 8 * 8]):
        h = ((h ^ w) * 0x100000001b3) & 0xffffffffffffffff
    return h
f = 0
while p < len(b):
    if f % 60 == 0:
        kind, fr, h = struct.unpack_from('<cIQ', b, p)
        assert (kind, fr) == (b'H', f), (kind, fr, f)
        assert h == fnv(open('%s/ram-%d.bin' % (d, f), 'rb').read()), f
        p += 13
    kind, fr = struct.unpack_from('<cI', b, p)
    assert (kind, fr) == (b'I', f), (kind, fr, f)
    assert b[p + 5:p + 9] == bytes([f & 255, ~f & 255, 0x5a, f * 3 & 255]), f
    p += 9
    f += 1
assert f == 131, f
print('ok')
)",
                                   {dir});
    EXPECT_EQ(out, "ok\n");
}

TEST(StartData, RecordingThatCantOpenRunsWithout) {
    std::vector<std::string> lines;
    EepromWords eeprom{};
    // A path that can't be opened gives a null recording and one printed line, not an exception,
    // so the caller can run on without it.
    auto rec = start_board_recording("/nonexistent-folder/rec.bin", 1, 0, eeprom, {},
                                     [&](const std::string& s) { lines.push_back(s); });
    EXPECT_FALSE(rec);
    EXPECT_EQ(lines, std::vector<std::string>{"quarrend: can't record to /nonexistent-folder/rec.bin\n"});
}

namespace {

// Bare board states: the file is "BS" + a tag byte + the state; tag 6 says this build's hash 0x4831.
struct BareParser final : SaveFileParser {
    SavedBoardState parse(std::vector<uint8_t> file) override {
        // The size is tested first, so the three bytes read here and below exist.
        if (file.size() < 3 || file[0] != 'B' || file[1] != 'S') throw std::runtime_error("not a save file");
        SavedBoardState s;
        // 0x4831 is also the build hash the test hands to load_state_file, so tag 6 loads without
        // a remark; with another tag the hash stays unset and the load is reported as tried.
        if (file[2] == 6) {
            s.build_tag = 6;
            s.build_hash = 0x4831;
        }
        s.board_state.assign(file.begin() + 3, file.end());
        return s;
    }
};

}  // namespace

TEST(StartData, LoadStateWithRecordAndWithoutAParser) {
    const std::string dir = testsupport::fresh_folder("load-state");
    auto write = [&](const std::string& name, std::vector<uint8_t> bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return dir + "/" + name;
    };
    const std::string ours = write("ours.sav", {'B', 'S', 6, 1, 2, 3});
    const std::string other = write("other.sav", {'B', 'S', 0, 1, 2});
    const std::string junk = write("junk.sav", {'x'});
    std::vector<uint8_t> loaded;
    auto load = [&](std::span<const uint8_t> s) {
        loaded.assign(s.begin(), s.end());
        // The returned number is the frame that the "loaded" line prints.
        return uint64_t(4242);
    };
    BareParser parser;
    struct Case {
        std::string path;
        SaveFileParser* parser;
        bool resume;
        // Empty when the error's end comes from the system (the missing file); then only the
        // line's beginning is compared.
        std::string line;
    };
    const Case cases[] = {
        {ours, &parser, true, "quarrend: loaded " + ours + " (frame 4242)\n"},
        {other, &parser, true,
         "quarrend: loaded " + other +
             " (frame 4242) (a save from another version of the game, or from before saves said theirs: tried)\n"},
        {junk, &parser, false, "quarrend: can't load " + junk + ": not a save file\n"},
        {ours, nullptr, false, "quarrend: can't load " + ours + ": this build reads no save files yet\n"},
        {dir + "/missing.sav", &parser, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        auto print = [&](const std::string& s) { lines.push_back(s); };
        EepromWords eeprom{};
        std::vector<uint8_t> backup(16, 9);
        auto rec = start_board_recording(dir + "/rec.bin", 1, 77, eeprom, backup, print);
        ASSERT_TRUE(rec);
        // Takes `rec` by reference and ends the recording whether the load works or fails: the
        // failing cases below expect a null `rec` as well.
        StartState st = load_state_file(c.path, c.parser, load, 0x4831, rec, print);
        EXPECT_EQ(st.resume, c.resume) << c.path;
        EXPECT_EQ(st.load_error.empty(), c.resume) << c.path;
        // The order is fixed: recording started, the load's outcome, then the recording given up.
        ASSERT_EQ(lines.size(), 3u) << c.path;
        if (!c.line.empty()) {
            EXPECT_EQ(lines[1], c.line);
        } else {
            EXPECT_EQ(lines[1].rfind("quarrend: can't load " + c.path + ": ", 0), 0u) << lines[1];
        }
        EXPECT_EQ(lines[2], "quarrend: not recording (a recording starts at power-on)\n");
        EXPECT_FALSE(rec);
        // The recording file stays, with its header only.
        EXPECT_EQ(read_file(dir + "/rec.bin").size(), 148u + 16u) << c.path;
        // `loaded` keeps its bytes from one case to the next, so it means something only after a
        // load that worked. The parser's three leading bytes must be gone: ours.sav gives 1, 2, 3.
        if (c.resume) {
            const std::vector<uint8_t> file = read_file(c.path);
            EXPECT_EQ(loaded, std::vector<uint8_t>(file.begin() + 3, file.end()));
        }
    }
}

// No parser here: the bytes go straight to the loader. Its exception becomes load_error with a
// prefix naming the source, and a load that works prints nothing, so `lines` ends with the failure
// alone.
TEST(StartData, HostStateLoadsRawOrFails) {
    std::vector<std::string> lines;
    auto print = [&](const std::string& s) { lines.push_back(s); };
    StartState ok = load_host_state({1, 2}, [](std::span<const uint8_t>) { return uint64_t(1); }, print);
    EXPECT_TRUE(ok.resume);
    StartState bad = load_host_state(
        {1}, [](std::span<const uint8_t>) -> uint64_t { throw std::runtime_error("save state: short"); }, print);
    EXPECT_FALSE(bad.resume);
    EXPECT_EQ(bad.load_error, "the host's state: save state: short");
    EXPECT_EQ(lines, std::vector<std::string>{"quarrend: can't run on from the host's state: save state: short\n"});
}
