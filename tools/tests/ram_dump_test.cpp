/*
 * Checks how a RamDumper splits its setting into a folder and a frame range, which frames then get
 * a file name, and what dump leaves on disk. The same range decides both file_for's answer and
 * whether dump writes.
 */
#include "tools/ram_dump.hpp"

#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

TEST(RamDump, TheValueAndItsFrames) {
    struct Case {
        const char* value;
        const char* folder;
        uint64_t first, last;
        std::vector<std::pair<uint64_t, bool>> frames;  // written or not
    };
    // The last @ splits off the range, so /tmp/a@b@240-360 keeps a@b in its folder. Both ends are
    // included, and a last of 0 means no end: 600-0 still takes frame 1u << 30.
    const Case cases[] = {
        {"/tmp/dumps", "/tmp/dumps", 0, 0, {{0, true}, {120, true}, {1ull << 40, true}}},
        {"/tmp/d@600-1200", "/tmp/d", 600, 1200, {{480, false}, {600, true}, {1200, true}, {1320, false}}},
        {"/tmp/d@600-0", "/tmp/d", 600, 0, {{480, false}, {600, true}, {1u << 30, true}}},
        {"/tmp/a@b@240-360", "/tmp/a@b", 240, 360, {{120, false}, {240, true}, {480, false}}},
        {"/tmp/d@600", "/tmp/d", 600, 0, {{600, true}, {6000, true}}},
        {"/tmp/d@x-5", "/tmp/d", 0, 0, {{0, true}}},  // what can't be read stays 0
        {"/tmp/d@", "/tmp/d", 0, 0, {{0, true}}},
    };
    for (const Case& c : cases) {
        const tools::RamDumper d(c.value);
        EXPECT_EQ(d.folder(), c.folder) << c.value;
        EXPECT_EQ(d.first(), c.first) << c.value;
        EXPECT_EQ(d.last(), c.last) << c.value;
        for (const auto& [frame, written] : c.frames)
            EXPECT_EQ(d.file_for(nullptr, 0, frame).has_value(), written) << c.value << " at " << frame;
    }
    EXPECT_EQ(tools::RamDumper("/x").file_for(nullptr, 1, 240), "/x/run-b1-f240.bin");
    EXPECT_EQ(tools::RamDumper("/x").file_for("net2", 3, 0), "/x/net2-b3-f0.bin");
}

TEST(RamDump, FilesAreReplacedAndAMissingFolderSkipped) {
    const std::string folder = testsupport::fresh_folder("ram-dump");
    const tools::RamDumper d(folder + "@120-0");
    // The older content is longer, so a file overwritten without being cut would keep 60 of its
    // bytes.
    const std::vector<uint8_t> older(64, 0xAA), ram{1, 2, 0, 4};
    d.dump("t", 2, 240, older);
    d.dump("t", 2, 240, ram);
    d.dump("t", 2, 0, ram);  // before the first frame
    // The length is given because the third byte is zero and would end a plain C string.
    EXPECT_EQ(tools::read_whole_file(folder + "/t-b2-f240.bin"), std::string("\1\2\0\4", 4));
    EXPECT_FALSE(std::filesystem::exists(folder + "/t-b2-f0.bin"));
    const tools::RamDumper nowhere(folder + "/not-made");
    nowhere.dump("t", 0, 120, ram);
    EXPECT_FALSE(std::filesystem::exists(folder + "/not-made"));
}
