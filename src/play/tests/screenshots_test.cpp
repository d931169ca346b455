// Screenshots and save pictures: their sizes, and the save picture's way from the GPU's copy to
// the file beside the save.
#include "play/screenshots.hpp"

#include "play/game_wiring.hpp"
#include "render/picture_presenter.hpp"
#include "render/png_reader.hpp"
#include "render/png_writer.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

TEST(Screenshots, Sizes) {
    struct Case {
        int effective, antialiasing;
        PictureSize base, expected;
    } cases[] = {
        {4, 2, {496, 384}, {992, 768}},  // render scale 2, antialiasing 2
        {3, 1, {682, 384}, {2046, 1152}},
        {1, 4, {496, 384}, {496, 384}},  // never below 1
        {0, 1, {992, 768}, {992, 768}},
    };
    for (const Case& c : cases) {
        const PictureSize s = gpu_screenshot_size(c.effective, c.antialiasing, c.base);
        EXPECT_EQ(s.width, c.expected.width) << c.effective << "/" << c.antialiasing;
        EXPECT_EQ(s.height, c.expected.height) << c.effective << "/" << c.antialiasing;
    }
    EXPECT_EQ(thumbnail_size({496, 384}).height, 123);
    EXPECT_EQ(thumbnail_size({496, 384}).width, 160);
    EXPECT_EQ(thumbnail_size({992, 384}).height, 61);
    EXPECT_EQ(thumbnail_size({0, 0}).height, 1);
    EXPECT_EQ(screenshot_path("/d/screenshots/", 1234), "/d/screenshots/quarrend-1234.png");
}

TEST(Screenshots, TheSavePictureFollowsTheNextSave) {
    const std::string dir = testsupport::fresh_folder("save-picture");
    GameShared shared;
    PicturePresenter presenter;
    Screenshots shots(shared);
    auto copy_ready = [&](int w, int h) {
        presenter.picture.assign(size_t(w) * size_t(h), 0xFF336699u);
        presenter.picture_width = w;
        presenter.picture_height = h;
    };
    auto wait_written = [] { EXPECT_TRUE(render::wait_for_png_writers(std::chrono::seconds(5))); };

    ASSERT_TRUE(shots.request_save_picture(presenter, {496, 384}));
    EXPECT_EQ(presenter.capture_width, 160);
    EXPECT_EQ(presenter.capture_height, 123);
    EXPECT_FALSE(shots.request_save_picture(presenter, {496, 384}));  // one at a time
    shots.finish(&presenter);  // no copy yet: still wanted
    EXPECT_TRUE(shots.save_picture_wanted());
    copy_ready(160, 123);
    shots.finish(&presenter);  // kept, but no save written yet
    EXPECT_FALSE(shots.save_picture_wanted());
    {
        std::lock_guard<std::mutex> g(shared.lock);
        shared.save_count = 1;
        shared.last_save_path = dir + "/quarrend-77.state";
    }
    shots.finish(&presenter);
    wait_written();
    PngPicture png;
    ASSERT_EQ(read_png_file(dir + "/quarrend-77.png", png), "");
    EXPECT_EQ(png.width, 160);
    EXPECT_EQ(png.height, 123);
    EXPECT_TRUE(shared.last_save_path.empty());

    // A save path of six characters or fewer gets no picture; a screenshot pending blocks the request.
    ASSERT_TRUE(shots.request_save_picture(presenter, {496, 384}));
    copy_ready(160, 123);
    shots.finish(&presenter);
    {
        std::lock_guard<std::mutex> g(shared.lock);
        shared.save_count = 2;
        shared.last_save_path = ".state";
    }
    shots.finish(&presenter);
    wait_written();
    shots.request(presenter, dir + "/shot.png", {992, 768});
    EXPECT_FALSE(shots.request_save_picture(presenter, {496, 384}));
    EXPECT_EQ(presenter.capture_width, 992);
    copy_ready(992, 768);
    shots.finish(&presenter);
    wait_written();
    EXPECT_FALSE(shots.pending());
    ASSERT_EQ(read_png_file(dir + "/shot.png", png), "");
    EXPECT_EQ(png.width, 992);
    EXPECT_EQ(png.height, 768);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

// Without the GPU the picture is shrunk from the software picture at once, and written beside the
// next save as the GPU's copy is.
TEST(Screenshots, TheSoftwarePictureShrunkForTheSave) {
    const std::string dir = testsupport::fresh_folder("save-picture");
    GameShared shared;
    Screenshots shots(shared);
    std::vector<uint32_t> picture(size_t(496) * 384, 0xFF0000FFu);
    for (size_t i = 0; i < picture.size() / 2; ++i) picture[i] = 0xFFFF0000u;  // the top half red
    EXPECT_FALSE(shots.take_save_picture(picture, {496, 383}));  // not the picture's size
    ASSERT_TRUE(shots.take_save_picture(picture, {496, 384}));
    {
        std::lock_guard<std::mutex> g(shared.lock);
        shared.save_count = 1;
        shared.last_save_path = dir + "/quarrend-5.state";
    }
    shots.finish(nullptr);
    EXPECT_TRUE(render::wait_for_png_writers(std::chrono::seconds(5)));
    PngPicture png;
    ASSERT_EQ(read_png_file(dir + "/quarrend-5.png", png), "");
    EXPECT_EQ(png.width, 160);
    EXPECT_EQ(png.height, 123);
    ASSERT_EQ(png.pixels.size(), size_t(160) * 123);
    EXPECT_EQ(png.pixels[0], 0xFFFF0000u);
    EXPECT_EQ(png.pixels.back(), 0xFF0000FFu);
}
