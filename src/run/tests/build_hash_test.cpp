// This build's identity against python3's FNV-1a over the same bytes: the host addresses of the
// code do not count.
#include "run/build_hash.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

TEST(BuildHash, TheTablesGuestSideAgainstPython) {
    const jit::EntryRow functions[] = {{0xfff00100, nullptr, 0}, {0xfff00200, nullptr, 3}};
    const jit::EntryRow blocks[] = {{0xfff00110, nullptr, 1}};
    auto r = testsupport::run_program({"/usr/bin/python3", "-c", R"(
import struct
data = struct.pack('<Q', 2) + struct.pack('<II', 0xfff00100, 0) + struct.pack('<II', 0xfff00200, 3)
data += struct.pack('<Q', 1) + struct.pack('<II', 0xfff00110, 1)
h = 0xcbf29ce484222325
for c in data:
    h = ((h ^ c) * 0x100000001b3) & 0xffffffffffffffff
print('%016x' % h)
)"});
    char mine[17];
    std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(build_hash_of(functions, blocks)));
    EXPECT_EQ(r.output, std::string(mine) + "\n");

    jit::EntryRow moved[] = {{0xfff00100, reinterpret_cast<jit::GuestFunction>(0x1000), 0},
                             {0xfff00200, reinterpret_cast<jit::GuestFunction>(0x2000), 3}};
    EXPECT_EQ(build_hash_of(moved, blocks), build_hash_of(functions, blocks));
    moved[1].resume = 4;
    EXPECT_NE(build_hash_of(moved, blocks), build_hash_of(functions, blocks));
    EXPECT_NE(build_hash_of(blocks, functions), build_hash_of(functions, blocks));
}
