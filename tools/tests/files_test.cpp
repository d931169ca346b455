/*
 * Checks how paths are shortened for display, how whole files are read back and which folder holds
 * the program's data. The file tests write real files into fresh folders and read them through the
 * same helpers, so a name or byte changed on the way shows up. The folder tests put a marker in
 * place step by step, and each check depends on the step before it.
 */
#include "tools/files.hpp"

#include "support/run_program.hpp"
#include "tools/data_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

TEST(Files, ShortPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/someone/.local/share/quarrend-recomp/Quarrend/jit-cache/", "/.../Quarrend/jit-cache"},
        {std::string("/") + std::string(47, 'a'), std::string("/") + std::string(47, 'a')},  // 48: whole
        {"/aaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbb/ccccccccccccccc", "/.../bbbbbbbbbbbbbbbb/ccccccccccccccc"},  // 49
        {std::string("/") + std::string(60, 'x') + "/y", std::string("/") + std::string(60, 'x') + "/y"},  // 3 parts
        {"relative/" + std::string(50, 'r') + "/deep/end", ".../deep/end"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(tools::short_path_text(in), out) << in;
}

TEST(Files, ReadWholeFileAndStamp) {
    std::string folder = testsupport::fresh_folder("files");
    EXPECT_EQ(tools::read_whole_file(folder + "missing"), "");
    std::fclose(tools::fopen_utf8(folder + "empty", "wb"));
    EXPECT_EQ(tools::read_whole_file(folder + "empty"), "");
    // The length is given because the NUL would end a C string after one byte. The CR LF pair
    // would show a text-mode translation.
    std::string bytes("a\0b\r\n", 5);
    std::FILE* f = tools::fopen_utf8(folder + "Grüße.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(fs::u8path(folder + "Grüße.bin")));
    EXPECT_EQ(tools::read_whole_file(folder + "Grüße.bin"), bytes);
    EXPECT_TRUE(std::regex_match(tools::time_stamp(), std::regex(R"(20\d{6}-\d{6})")));
}

TEST(DataFolder, PortableOnlyWithAReadableFile) {
    std::string program = testsupport::fresh_folder("program");
    EXPECT_EQ(tools::choose_data_folder(program, "/pref/"), "/pref/");
    // A directory of the marker's name must not count. It is removed before the fopen below, which
    // could not open a directory for writing. After that an empty file is enough.
    fs::create_directories(program + "portable.txt");
    EXPECT_EQ(tools::choose_data_folder(program, "/pref/"), "/pref/");
    fs::remove(program + "portable.txt");
    std::fclose(std::fopen((program + "portable.txt").c_str(), "w"));
    EXPECT_EQ(tools::choose_data_folder(program, "/pref/"), program);
    EXPECT_EQ(tools::choose_data_folder("", ""), "");
}

TEST(DataFolder, PerUserFolder) {
    // The test main points XDG_DATA_HOME at a folder of this test process.
    std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/quarrend-recomp/Quarrend/";
    EXPECT_EQ(tools::data_folder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}
