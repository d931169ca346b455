// The display set-up: the render scale, the pixels each side and whether the 3D is on the GPU.
#include "play/display_setup.hpp"

#include "run/board_thread.hpp"
#include "tools/settings.hpp"

#include <gtest/gtest.h>

// Each row is one call of choose_display. Render scale 0 is Auto, and the rows fit the smaller of
// width / 496 and height / 384, less the margin, rounded up and at least 1: 1920x1080 gives 1080 /
// 384 = 2.81, so 3, while 1000x770 gives 2.005, which the margin keeps at 2.
TEST(DisplaySetUp, ScaleAndShape) {
    struct Case {
        // Shape 1 takes its ratio from the window, so a height of 0 has to end in no side pixels.
        int render_scale, antialiasing, shape;
        bool gpu;
        uint64_t boards;
        int w, h;
        // In order: gpu_3d, scale, effective (scale times antialiasing) and side. The side doesn't
        // grow with the scale: shape 3 fits 16:9, (384 * 16 / 9 - 496) / 2 = 93.3, cut to 93.
        // Without the 3D on the GPU it is 0 whatever the shape.
        DisplayChoice expected;
    } cases[] = {
        {0, 1, 0, true, 1, 1920, 1080, {true, 3, 3, 0}},
        {0, 1, 0, true, 1, 992, 768, {true, 2, 2, 0}},
        {0, 1, 0, true, 1, 1000, 770, {true, 2, 2, 0}},  // the 0.05 margin
        {0, 1, 0, true, 1, 3840, 2160, {true, 6, 6, 0}},
        {0, 1, 0, true, 1, 300, 200, {true, 1, 1, 0}},
        {3, 4, 0, true, 1, 992, 768, {true, 3, 8, 0}},  // 12 cut to 8
        {2, 1, 2, true, 1, 992, 768, {true, 2, 2, 59}},
        {2, 1, 3, true, 1, 992, 768, {true, 2, 2, 93}},
        {2, 1, 4, true, 1, 992, 768, {true, 2, 2, 207}},
        {2, 1, 1, true, 1, 3200, 900, {true, 2, 2, 207}},  // 32:9 held to 64:27
        {2, 1, 1, true, 1, 992, 0, {true, 2, 2, 0}},
        {2, 1, 3, true, 2, 992, 768, {false, 2, 2, 0}},   // two boards: software 3D
        {2, 1, 3, false, 1, 992, 768, {false, 2, 2, 0}},  // no GPU
    };
    for (const Case& c : cases) {
        tools::Settings s;
        s.render_scale = c.render_scale;
        s.antialiasing = c.antialiasing;
        s.picture_shape = c.shape;
        const DisplayChoice d = choose_display(c.gpu, c.boards, false, s, c.w, c.h);
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " shape " + std::to_string(c.shape);
        EXPECT_EQ(d.gpu_3d, c.expected.gpu_3d) << at;
        EXPECT_EQ(d.scale, c.expected.scale) << at;
        EXPECT_EQ(d.effective, c.expected.effective) << at;
        EXPECT_EQ(d.side, c.expected.side) << at;
    }
    // A device that draws on the processor: Auto keeps the arcade's lines without antialiasing; a
    // scale or the software 3D chosen stays as chosen.
    struct CpuCase {
        // All rows use a 1920x1080 window, where Auto would otherwise give 3. The last row shows
        // that it does again once the software 3D is chosen: 3, times antialiasing 2, is 6.
        int render_scale, antialiasing;
        bool gpu_3d;
        DisplayChoice expected;
    } cpu_cases[] = {
        {0, 1, true, {true, 1, 1, 0, true}},
        {0, 4, true, {true, 1, 1, 0, true}},
        {3, 2, true, {true, 3, 6, 0, false}},
        {0, 2, false, {false, 3, 6, 0, false}},
    };
    for (const CpuCase& c : cpu_cases) {
        tools::Settings s;
        s.render_scale = c.render_scale;
        s.antialiasing = c.antialiasing;
        s.gpu_3d = c.gpu_3d;
        // The last argument marks the device as one that draws on the processor; the calls without
        // it take the default.
        const DisplayChoice d = choose_display(true, 1, false, s, 1920, 1080, true);
        const std::string at = "CPU device, scale " + std::to_string(c.render_scale) + " x" + std::to_string(c.antialiasing);
        EXPECT_EQ(d.gpu_3d, c.expected.gpu_3d) << at;
        EXPECT_EQ(d.scale, c.expected.scale) << at;
        EXPECT_EQ(d.effective, c.expected.effective) << at;
        EXPECT_EQ(d.cheapest, c.expected.cheapest) << at;
    }
    // With the setting off, or a one-board network game among two boards.
    tools::Settings s;
    s.gpu_3d = false;
    EXPECT_FALSE(choose_display(true, 1, false, s, 992, 768).gpu_3d);
    // Two boards alone would force the software 3D; the third argument lifts that.
    s.gpu_3d = true;
    EXPECT_TRUE(choose_display(true, 2, true, s, 992, 768).gpu_3d);
}

TEST(DisplaySetUp, WithoutTheGpuTheBoardsDrawThe3d) {
    tools::Settings s;
    s.picture_shape = 3;
    s.hud_corners = true;
    Shared shared;
    // Set to stale values first, so the checks below prove that the set-up clears them and doesn't
    // merely leave the defaults.
    shared.gpu_picture = true;
    shared.side_width = 5;
    DisplaySetUp set_up(nullptr, nullptr, s, shared);
    testing::internal::CaptureStdout();
    set_up();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "quarrend: picture shape 3, 0 pixels each side, render scale 1 (board 1 at frame 0)\n");
    EXPECT_EQ(set_up.renderer(), nullptr);
    EXPECT_FALSE(shared.gpu_picture);
    EXPECT_EQ(shared.side_width, 0);
    EXPECT_EQ(shared.hud_width, 0);
}

TEST(DisplaySetUp, TheGpuRendererIsKeptUntilItsShapeChanges) {
    GpuDevice gpu;
    // Fatal on failure, as everything below needs a real device.
    ASSERT_TRUE(create_windowless_gpu_device(gpu)) << gpu.error;
    {
        tools::Settings s;
        s.render_scale = 1;
        s.picture_shape = 3;
        s.hud_corners = true;
        Shared shared;
        // The set-up sees later changes to s, but they take effect only at the next set_up() call.
        DisplaySetUp set_up(&gpu, nullptr, s, shared);
        testing::internal::CaptureStdout();
        set_up();
        GpuRenderer* first = set_up.renderer();
        // Both calls run under one capture, so comparing the whole output with a single line
        // proves the second printed nothing.
        set_up();  // nothing changed: no line, the same renderer
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "quarrend: picture shape 3, 93 pixels each side, render scale 1 (board 1 at frame 0)\n");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(set_up.renderer(), first);
        EXPECT_EQ(first->side, 93);
        EXPECT_TRUE(shared.gpu_picture);
        EXPECT_EQ(shared.side_width, 93);
        // With hud_corners on, the HUD width follows the side pixels; it is back to 0 below when
        // the side is, though hud_corners stays on.
        EXPECT_EQ(shared.hud_width, 93);

        // The quads setting reaches the kept renderer; a new shape makes a new one.
        s.quads = false;
        set_up();
        EXPECT_FALSE(set_up.renderer()->whole_quads);
        s.picture_shape = 0;
        testing::internal::CaptureStdout();
        set_up();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "quarrend: picture shape 0, 0 pixels each side, render scale 1 (board 1 at frame 0)\n");
        ASSERT_NE(set_up.renderer(), nullptr);
        // The new side tells the renderers apart; comparing with first wouldn't, since a new
        // object can land at a released one's address.
        EXPECT_EQ(set_up.renderer()->side, 0);
        EXPECT_EQ(shared.hud_width, 0);
        s.gpu_3d = false;
        set_up();
        EXPECT_EQ(set_up.renderer(), nullptr);
        EXPECT_FALSE(shared.gpu_picture);
    }
    // Comes after the inner block, so the set-up and the renderer it hands out are done with
    // before their device goes.
    destroy_gpu_device(gpu);
}
