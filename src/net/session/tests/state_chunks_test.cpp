// Cutting every board's state: the sections, the bases and the numbering on small states, then a
// four-board state whose every chunk the zstd program unpacks (against its base's bytes when it
// has one) and whose every check python3 recomputes.
#include "net/session/state_chunks.hpp"

#include "support/board_states.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

using sessiontest::board;
using sessiontest::joined;
using sessiontest::kMarker;
constexpr std::uint32_t MiB = 1u << 20;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Shape {
    std::uint32_t offset, size;
    std::int32_t base;
};

// Keeps only where each chunk lies and what it packs against. The packed bytes and the check are
// left out, so the tables below don't depend on how zstd packs.
std::vector<Shape> shapes(const std::vector<net::StateChunk>& chunks) {
    std::vector<Shape> out;
    for (const auto& c : chunks) out.push_back({c.offset, c.size, c.base});
    return out;
}

// Shape has no equality of its own, so the layouts are compared as text. A failure then shows both
// lists whole.
std::string show(const std::vector<Shape>& s) {
    std::ostringstream o;
    for (const Shape& x : s) o << "{" << x.offset << "," << x.size << "," << x.base << "} ";
    return o.str();
}

TEST(CutState, SectionsBasesAndNumbering) {
    // A marker that begins 10 bytes before the first 1 MiB boundary of a markerless lead.
    Bytes split(MiB - 10, 0x11);
    // The filler and this board make 4 MiB - 5 bytes. The marker starts at MiB - 10, so a search
    // that stopped at each 1 MiB edge would miss it. The filler's chunk must end there, and the
    // board's chunks count from that offset, the last one 5 bytes long.
    const Bytes b1 = board(3 * MiB + 5, 1);
    split.insert(split.end(), b1.begin(), b1.end());
    // In want, base is the number of the chunk at the same place in the first board, or -1 for a
    // chunk packed alone. Numbers count over the whole state: after a 100-byte lead (chunk 0) the
    // first board is chunks 1 and 2, so the second board's first chunk has base 1, not 0. Where a
    // later board runs past the first, as 2 MiB + 7 does past 1 MiB, its extra chunks have no
    // counterpart and get -1.
    struct Case {
        const char* what;
        Bytes state;
        std::vector<Shape> want;
    } cases[] = {
        {"empty", {}, {}},
        {"21 bytes with the marker's first letters", text(kMarker.substr(0, 21)), {{0, 21, -1}}},
        {"no marker", Bytes(2 * MiB + 1, 0x41), {{0, MiB, -1}, {MiB, MiB, -1}, {2 * MiB, 1, -1}}},
        {"the marker less its zero byte", joined({text(kMarker.substr(0, 21)), text("x")}), {{0, 22, -1}}},
        {"one board from offset 0", board(MiB + 3, 1), {{0, MiB, -1}, {MiB, 3, -1}}},
        {"100 bytes before the first board",
         joined({Bytes(100, 0x7f), board(MiB + 3, 1), board(40, 2)}),
         {{0, 100, -1}, {100, MiB, -1}, {100 + MiB, 3, -1}, {103 + MiB, 40, 1}}},
        {"a later board longer than the first",
         joined({board(MiB, 1), board(2 * MiB + 7, 2), board(30, 3)}),
         {{0, MiB, -1}, {MiB, MiB, 0}, {2 * MiB, MiB, -1}, {3 * MiB, 7, -1}, {3 * MiB + 7, 30, 0}}},
        {"a marker across the first chunk's end", split,
         {{0, MiB - 10, -1}, {MiB - 10, MiB, -1}, {2 * MiB - 10, MiB, -1}, {3 * MiB - 10, MiB, -1}, {4 * MiB - 10, 5, -1}}},
    };
    for (const Case& c : cases) {
        const auto chunks = net::cut_state(c.state);
        const auto got = shapes(chunks);
        EXPECT_EQ(show(got), show(c.want)) << c.what;
        // The check covers the chunk's plain bytes, not the packed ones, so it is recomputed here
        // from the state itself.
        for (const auto& k : chunks) {
            EXPECT_EQ(k.check, net::state_check(c.state.data() + k.offset, k.size)) << c.what;
            EXPECT_FALSE(k.packed.empty()) << c.what;
        }
    }
}

TEST(CutState, CheckValue) {
    constexpr std::uint64_t basis = 0xcbf29ce484222325ull, prime = 0x100000001b3ull;
    const std::uint8_t zero = 0;
    // No bytes at all leave the starting value untouched, and a null pointer is fine with size 0.
    EXPECT_EQ(net::state_check(nullptr, 0), basis);
    // A zero byte changes nothing in the xor but still multiplies, so runs of zeros of different
    // lengths get different checks.
    EXPECT_EQ(net::state_check(&zero, 1), basis * prime);
    // A whole word is taken at once, not byte by byte.
    const Bytes word = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The first eight bytes form one word with byte 1 lowest, and the ninth is then mixed in
    // alone. Both the byte order and the handling of the tail are part of the value, and the
    // python checker below must follow the same rule.
    EXPECT_EQ(net::state_check(word.data(), 9), (((basis ^ 0x0807060504030201ull) * prime) ^ 9) * prime);
}

// The stream is a temporary, so it is flushed and closed when the statement ends. The programs run
// afterwards can read the whole file at once.
void write_file(const std::string& path, std::span<const std::uint8_t> b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A second implementation of the check, written apart from the C++ one. Python's integers don't
// wrap, so each product is masked to 64 bits; '<Q' reads the words lowest byte first on any
// machine. It prints one line of 16 hex digits per file, in argument order.
constexpr char kChecker[] = R"(import struct, sys
def check(b):
    h = 0xcbf29ce484222325
    m = (1 << 64) - 1
    n = len(b) // 8
    for (w,) in struct.iter_unpack('<Q', b[:8 * n]):
        h = ((h ^ w) * 0x100000001b3) & m
    for x in b[8 * n:]:
        h = ((h ^ x) * 0x100000001b3) & m
    return h
for path in sys.argv[1:]:
    print('%016x' % check(open(path, 'rb').read()))
)";

TEST(CutState, TheZstdProgramUnpacksEveryChunkAndPythonAgreesOnTheChecks) {
    const std::string folder = testsupport::fresh_folder("cut_state");
    // A lead and four boards of 2.5 MiB, alike as the cabinets of one game are.
    const Bytes state = joined({Bytes(300, 0x5a), board(5 * MiB / 2, 1), board(5 * MiB / 2, 2),
                                board(5 * MiB / 2, 3), board(5 * MiB / 2 + 4096, 4)});
    const auto chunks = net::cut_state(state);
    // The 300-byte lead is one chunk. Each board of 2.5 MiB cuts into 1, 1 and 0.5 MiB; the last
    // board's extra 4096 bytes only lengthen its third chunk.
    ASSERT_EQ(chunks.size(), 1u + 3 + 3 + 3 + 3);
    std::size_t based = 0, packed = 0;
    std::vector<std::string> args = {"/usr/bin/python3", folder + "check.py"};
    std::ofstream(folder + "check.py") << kChecker;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& c = chunks[i];
        const std::string name = folder + std::to_string(i);
        write_file(name + ".zst", c.packed);
        write_file(name + ".want", std::span(state).subspan(c.offset, c.size));
        std::string command = "zstd -q -d -f ";
        if (c.base >= 0) {
            const auto& b = chunks[std::size_t(c.base)];
            // A base is itself packed alone, so any chunk unpacks with at most one other in hand
            // and there are no chains to follow.
            ASSERT_EQ(b.base, -1);
            // The base handed to zstd is the plain slice of the state, not the packed chunk. A
            // chunk packed against it can't be unpacked without the same bytes.
            write_file(name + ".base", std::span(state).subspan(b.offset, b.size));
            command += "--long=27 --patch-from=" + name + ".base ";
            ++based;
        }
        // With && the shell's exit code is 0 only if zstd unpacks the file and cmp finds it equal
        // to the plain slice.
        command += name + ".zst -o " + name + ".got && cmp " + name + ".got " + name + ".want";
        const auto r = testsupport::run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(r.exit_code, 0) << i << ": " << r.output;
        // Python gets what zstd unpacked, in chunk order, which is what lets its output lines be
        // matched to chunks by position below.
        args.push_back(name + ".got");
        packed += c.packed.size();
    }
    // Three later boards of three chunks each. The fourth board's last chunk counts too, though it
    // is 4096 bytes longer than its base.
    EXPECT_EQ(based, 9u);
    // The later boards pack against the first, so the whole packs small.
    EXPECT_LT(packed, state.size() / 8);

    const auto r = testsupport::run_program(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::istringstream lines(r.output);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::string line;
        std::getline(lines, line);
        // Sixteen hex digits and the closing zero. The leading zeros matter, since the line is
        // compared as text with python's %016x.
        char want[17];
        std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(chunks[i].check));
        EXPECT_EQ(line, want) << i;
    }
}

}  // namespace

namespace {

TEST(CutState, QdevListsTheChunksAndWritesFilesTheZstdProgramUnpacks) {
    const std::string folder = testsupport::fresh_folder("qdev_cut_state");
    const Bytes state = joined({Bytes(70, 0x33), board(MiB + 9, 1), board(MiB + 9, 2)});
    write_file(folder + "every.state", state);
    const auto r = testsupport::run_program(
        {testsupport::built_program("qdev"), "cut-state", folder + "every.state", "--out", folder + "out"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The same state is cut again here, in the test's own process. The rows below compare even the
    // packed sizes, so cutting must give the same result on every run.
    const auto chunks = net::cut_state(state);
    // One chunk for the 70-byte lead, then 1 MiB and 9 bytes for each of the two boards.
    ASSERT_EQ(chunks.size(), 5u);
    std::size_t packed = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& c = chunks[i];
        char row[128];
        // The column widths and the final newline are part of what is looked for, so a change to
        // the table's layout in qdev must be made here as well.
        std::snprintf(row, sizeof row, "%8zu %10u %8u %5d %016llx %8zu\n", i, c.offset, c.size, c.base,
                      static_cast<unsigned long long>(c.check), c.packed.size());
        EXPECT_NE(r.output.find(row), std::string::npos) << row << r.output;
        packed += c.packed.size();
        const std::string name = folder + "out/chunk-" + std::to_string(i);
        write_file(name + ".want", std::span(state).subspan(c.offset, c.size));
        // Only the .want file is written by this test. The .zst and .base files must already be in
        // the out folder, put there by qdev under these names.
        const std::string patch = c.base >= 0 ? "--long=27 --patch-from=" + name + ".base " : "";
        const auto z = testsupport::run_program(
            {"/bin/sh", "-c", "zstd -q -d -f " + patch + name + ".zst -o " + name + ".got && cmp " + name + ".got " +
                                  name + ".want"});
        EXPECT_EQ(z.exit_code, 0) << i << ": " << z.output;
    }
    EXPECT_NE(r.output.find(std::to_string(state.size()) + " bytes in 5 chunks, " + std::to_string(packed) +
                            " bytes packed"),
              std::string::npos)
        << r.output;

    // The folder is fresh, so no file "none" is in it. The program must then exit with 1 and name
    // itself in the message.
    const auto missing = testsupport::run_program({testsupport::built_program("qdev"), "cut-state", folder + "none"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.output.find("qdev cut-state: "), std::string::npos) << missing.output;
}

}  // namespace
