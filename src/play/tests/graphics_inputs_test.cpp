// The Graphics page over the game's own picture set-up on the GPU (lavapipe) in a 1920x1080 window:
// Auto reads the scale the set-up chose, and each row's change reaches the renderer it keeps at the
// main loop's next pass, once however many changes came, the page showing the choice at once.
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
    // Lavapipe draws on the processor, where Auto keeps to the arcade's lines: it stands in for a
    // graphics card here until the end.
    gpu::DeviceProperties card = gpu::get_device_properties(gpu.device);
    const bool cpu = card.cpu;
    card.cpu = false;
    gpu::override_device_properties(gpu.device, &card);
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
        // What the main loop's pass does with a change asked for.
        const auto pass = [&] {
            if (display.pending) display();
            m.menu.refresh_page();
        };
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)");
        EXPECT_EQ(value_of(m.menu, "3D renderer"), "GPU");

        // 2x antialiasing: the renderer's scale doubles, the scale Auto chose stays.
        select(m.menu, "Antialiasing");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        pass();
        EXPECT_EQ(display.effective_scale(), 6);
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)");
        EXPECT_TRUE(changed);

        select(m.menu, "Quads drawn whole");
        m.menu.handle_event(key(SDL_SCANCODE_RETURN));
        pass();
        ASSERT_NE(display.renderer(), nullptr);
        EXPECT_FALSE(display.renderer()->whole_quads);
        EXPECT_FALSE(shared.soft_3d_option);

        // The processor draws the 3D: no renderer, no scale to show; back to the GPU.
        select(m.menu, "3D renderer");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        pass();
        EXPECT_EQ(display.renderer(), nullptr);
        EXPECT_FALSE(shared.gpu_picture);
        EXPECT_EQ(value_of(m.menu, "3D renderer"), "CPU");
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)") << "before the pass: what it will choose";
        EXPECT_EQ(value_of(m.menu, "3D renderer"), "GPU");
        EXPECT_EQ(display.renderer(), nullptr);
        pass();
        EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (3x)");
        ASSERT_NE(display.renderer(), nullptr);
        EXPECT_FALSE(display.renderer()->whole_quads);

        select(m.menu, "Render scale");
        m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
        EXPECT_EQ(value_of(m.menu, "Render scale"), "1x");
        pass();
        EXPECT_EQ(display.effective_scale(), 2);

        // Three clicks within a pass: each shown at once, one set-up for the last.
        const GpuRenderer* before = display.renderer();
        for (const char* shown : {"2x", "3x", "4x"}) {
            m.menu.handle_event(key(SDL_SCANCODE_RIGHT));
            EXPECT_EQ(value_of(m.menu, "Render scale"), shown);
        }
        EXPECT_EQ(display.renderer(), before);
        EXPECT_EQ(display.effective_scale(), 2);
        const std::string out_before = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        pass();
        EXPECT_EQ(display.effective_scale(), 8);  // 4x with 2x antialiasing
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "quarrend: picture shape 0, 0 pixels each side, render scale 8 (board 1 at frame 0)\n");
        const std::string out = out_before;
        EXPECT_NE(out.find("render scale 3 (board 1"), std::string::npos) << out;
        EXPECT_NE(out.find("render scale 6 (board 1"), std::string::npos) << out;
        EXPECT_NE(out.find("render scale 2 (board 1"), std::string::npos) << out;

        // As itself, a CPU device: Auto draws the arcade's 384 lines without antialiasing, and says so.
        gpu::override_device_properties(gpu.device, nullptr);
        if (cpu) {
            select(m.menu, "Render scale");
            s.render_scale = 1;
            m.menu.handle_event(key(SDL_SCANCODE_LEFT));  // 1x down to Auto
            testing::internal::CaptureStdout();
            pass();
            EXPECT_EQ(value_of(m.menu, "Render scale"), "Auto (1x)");
            EXPECT_EQ(display.effective_scale(), 1);
            const std::string said = testing::internal::GetCapturedStdout();
            EXPECT_NE(said.find("Auto draws the 3D at the arcade's 384 lines without antialiasing"), std::string::npos)
                << said;
        }
    }
    destroy_gpu_device(gpu);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
