// The PNG reader against fixtures written with Python's zlib in several colour types, and against
// damaged and missing files.
#include "render/png_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include "support/build_paths.hpp"

namespace {

// Returns the file's raw bytes. A file that can't be opened gives an empty vector, which the size
// checks in the tests then catch.
std::vector<char> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(PngReader, ColourTypesBecomeBgraPixels) {
    for (const char* name : {"rgb8", "rgba8", "grey8", "palette", "rgb16"}) {
        SCOPED_TRACE(name);
        std::string base = testsupport::binary_dir() + "/" PNG_FIXTURE_DIR "/" + name;
        auto expected = slurp(base + ".bgra");
        PngPicture pic;
        ASSERT_EQ(read_png_file(base + ".png", pic), "");
        EXPECT_EQ(pic.width, 7);
        EXPECT_EQ(pic.height, 5);
        // One 32-bit pixel stands for four fixture bytes, so 7 x 5 pixels need 140. This has to
        // stop the test on a mismatch, because memcmp below reads expected.size() bytes from both
        // buffers.
        ASSERT_EQ(pic.pixels.size() * 4, expected.size());
        EXPECT_EQ(std::memcmp(pic.pixels.data(), expected.data(), expected.size()), 0);
        // The same from memory.
        auto bytes = slurp(base + ".png");
        PngPicture again;
        ASSERT_EQ(read_png_memory(bytes.data(), bytes.size(), again), "");
        EXPECT_EQ(again.pixels, pic.pixels);
    }
}

TEST(PngReader, FailuresAreSentences) {
    PngPicture pic;
    std::string missing = read_png_file("/nonexistent/x.png", pic);
    // rfind with position 0 can match at the very start and nowhere else, so this tests a prefix
    // and leaves the rest of the sentence free.
    EXPECT_EQ(missing.rfind("couldn't read /nonexistent/x.png as a PNG picture", 0), 0u) << missing;
    std::string damaged = read_png_file(testsupport::binary_dir() + "/" PNG_FIXTURE_DIR "/damaged.png", pic);
    EXPECT_EQ(damaged.rfind("the picture is damaged", 0), 0u) << damaged;
    const char text[] = "not a picture at all";
    // sizeof counts the closing zero too, so 21 bytes go in.
    EXPECT_EQ(read_png_memory(text, sizeof text, pic).rfind("not a PNG picture", 0), 0u);
    EXPECT_TRUE(pic.pixels.empty());
}

}  // namespace
