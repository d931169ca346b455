// The Graphics page over the game's own picture set-up on the GPU (lavapipe) in a 1920x1080 window:
// Auto reads the scale the set-up chose, and each row's change reaches the renderer it keeps.
#include "play/graphics_inputs.hpp"

#include "run/shared.hpp"
#include "tools/settings.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

using namespace ui::test;

TEST(GraphicsInputs, AutoInA1920x1080WindowReadsThreeAndFollowsTheRenderer) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("graphics", 0, 0, 1920, 1080, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window) << SDL_GetError();
    GpuDevice gpu;
    ASSERT_TRUE(create_windowless_gpu_device(gpu)) << gpu.error;
    {
        tools::Settings s;
        Shared shared;
        bool changed = false;
        DisplaySetUp display(&gpu, window, s, shared);
        testing::internal::CaptureStdout();
        display();
        StartedMenu m;
        m.menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
        ui::open_graphics_page(graphics_page_inputs(m.menu, s, changed, display));
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)");
        EXPECT_EQ(value_of(m.menu, "3D renderer"), "GPU");

        // 2x antialiasing: the renderer's scale doubles, the scale Auto chose stays.
        select(m.menu, "Antialiasing");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        EXPECT_EQ(display.effective_scale(), 6);
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)");
        EXPECT_TRUE(changed);

        select(m.menu, "Quads drawn whole");
        m.menu.handle_event(key(SDL_SCANCODE_RETURN));
        ASSERT_NE(display.renderer(), nullptr);
        EXPECT_FALSE(display.renderer()->whole_quads);
        EXPECT_FALSE(shared.soft_3d_option);

        // The processor draws the 3D: no renderer, no scale to show; back to the GPU.
        select(m.menu, "3D renderer");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        EXPECT_EQ(display.renderer(), nullptr);
        EXPECT_FALSE(shared.gpu_picture);
        EXPECT_EQ(value_of(m.menu, "3D renderer"), "CPU");
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)");
        ASSERT_NE(display.renderer(), nullptr);
        EXPECT_FALSE(display.renderer()->whole_quads);

        select(m.menu, "Render scale");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        EXPECT_EQ(value_of(m.menu, "Render scale"), "1x");
        EXPECT_EQ(display.effective_scale(), 2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("render scale 3 (board 1"), std::string::npos) << out;
        EXPECT_NE(out.find("render scale 6 (board 1"), std::string::npos) << out;
        EXPECT_NE(out.find("render scale 2 (board 1"), std::string::npos) << out;
    }
    destroy_gpu_device(gpu);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
