// The node dump's file: written at exit by the handler its first packet registers, none when
// nothing was kept, and bounded while the process runs. Files are read back by python3's struct
// in the dump's own layout.
#include "tools/node_dump.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string fresh_folder(const std::string& name) {
    const std::string folder = ::testing::TempDir() + name + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// One line per record: seat, number, stamp, byte count, the first and the last byte; "end" when
// the records fill the file exactly.
std::string read_back(const std::string& file) {
    const std::string script =
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read(); at = 0\n"
        "while at + 21 <= len(d):\n"
        "    seat, n, stamp, size = struct.unpack_from('<BQQI', d, at); at += 21\n"
        "    b = d[at:at + size]; at += size\n"
        "    print(seat, n, stamp, size, b[0] if b else '-', b[-1] if b else '-')\n"
        "print('end' if at == len(d) else 'cut')\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + file;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    return ::pclose(p) == 0 ? out : "python3 failed: " + out;
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> b(n, 0xEE);
    if (n) b[0] = first;
    return b;
}

}  // namespace

// Each case runs in a process of its own (the switch is read once per process) that ends through
// exit(), as the program does.
TEST(NodeDump, WrittenAtExitAndOnlyWithRecords) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's folder.
    const char* parents = std::getenv("NODE_DUMP_TEST_FOLDER");
    const std::string folder = parents ? parents : fresh_folder("node_dump_exit");
    ::setenv("NODE_DUMP_TEST_FOLDER", folder.c_str(), 1);
    const std::string file = folder + "/m3.bin";

    EXPECT_EXIT(
        {
            ::setenv("NODE_DUMP", (folder + ":100-200").c_str(), 1);
            for (std::uint64_t n : {1, 99, 201, 5000}) tools::node_dump_add(2, 0, n, n * 10, bytes(8, 1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(file)) << "packets none of them in range";

    EXPECT_EXIT(
        {
            ::setenv("NODE_DUMP", (folder + ":100-200").c_str(), 1);
            tools::node_dump_add(2, 3, 150, 7, bytes(3, 0x33));
            tools::node_dump_add(2, 0, 200, 9, bytes(0, 0));
            tools::node_dump_add(2, 0, 100, 8, bytes(2304, 0x10));
            tools::node_dump_add(2, 3, 99, 6, bytes(5, 0x99));  // out of range
            tools::node_dump_add(2, 3, 150, 70, bytes(4, 0x44));  // kept again: the newer one
            // Another seat of ours in the process (two PCs' sessions in one test): a file of its own.
            tools::node_dump_add(0, 2, 120, 5, bytes(2, 0x21));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_back(file), "0 100 8 2304 16 238\n0 200 9 0 - -\n3 150 70 4 68 238\nend\n");
    EXPECT_EQ(read_back(folder + "/m1.bin"), "2 120 5 2 33 238\nend\n");
    ::unsetenv("NODE_DUMP_TEST_FOLDER");
    std::filesystem::remove_all(folder);
}

TEST(NodeDump, NoFileWithoutRecordsAndAClearFailure) {
    const std::string folder = fresh_folder("node_dump_none");
    tools::NodeDump empty({folder, 0, 10}, 0);
    empty.add(0, 11, 1, bytes(4, 1));
    EXPECT_TRUE(empty.write());
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    tools::NodeDump nowhere({folder + "/no/such/folder", 0, 10}, 0);
    nowhere.add(0, 1, 1, bytes(4, 1));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(nowhere.write());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "node dump: can't write " + nowhere.path() + "\n");
    std::filesystem::remove_all(folder);
}

// 64 MiB of the file's bytes: 63 packets of 1 MiB fit, the 64th doesn't; from then on nothing is
// kept, not even a packet that would fit, and the line comes once.
TEST(NodeDump, KeptUpTo64MiBThenLeftOutWithOneLine) {
    const std::string folder = fresh_folder("node_dump_full");
    tools::NodeDump dump({folder, 0, 1000}, 1);
    constexpr std::size_t kMiB = 1 << 20;
    ::testing::internal::CaptureStderr();
    for (std::uint64_t n = 0; n < 63; ++n) dump.add(1, n, n, bytes(kMiB, std::uint8_t(n)));
    dump.add(1, 62, 620, bytes(kMiB, 99));  // kept again, same size: still fits
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    dump.add(1, 63, 63, bytes(kMiB, 63));
    dump.add(0, 0, 0, bytes(1, 0));
    dump.add(1, 64, 64, bytes(kMiB, 64));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "node dump: full at 64 MiB, later packets left out\n");
    ASSERT_TRUE(dump.write());
    EXPECT_EQ(std::filesystem::file_size(dump.path()), 63 * (kMiB + 21));
    const std::string listed = read_back(dump.path());
    EXPECT_EQ(listed.substr(0, 22), "1 0 0 1048576 0 238\n1 ");
    EXPECT_NE(listed.find("\n1 61 61 1048576 61 238\n1 62 620 1048576 99 238\nend\n"), std::string::npos);
    std::filesystem::remove_all(folder);
}
