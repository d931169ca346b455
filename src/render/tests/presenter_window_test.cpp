// A real window under an Xvfb of the test's own: the presenter draws into its swapchain (FIFO and
// mailbox), follows a resize, and what it shows matches the windowless device's picture; a repeated
// game frame stays on the window until something could change its picture.
#include "render/picture_presenter.hpp"
#include "render/png_reader.hpp"
#include "render/tests/gpu_test_support.hpp"
#include "render/tests/xvfb.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/build_paths.hpp"

// Each test starts an Xvfb and skips when it gets no display. Most tests run SDL in this process
// through X11Video; the qdev test sets the same variables just around its spawn, because the child
// gets them through environ. `picture_of` makes a repeatable input and `show` turns one present
// into two pixel arrays to compare with the windowless device's, while the repeat test watches the
// presenter's frames_kept counter instead. Teardown order matters: presenter, then device, then
// window, with the validation messages counted after the last GPU work and while the device still
// exists.
extern char** environ;

namespace {

using gpu_test::Xvfb;

// Runs the test body with SDL on the X display, and puts the headless settings back afterwards.
struct X11Video {
    explicit X11Video(const std::string& display) {
        // SDL reads both variables when its video subsystem starts, so they must be set before the
        // init.
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    // Runs on a failed ASSERT too, so later tests get the dummy driver back. Declare this after
    // the Xvfb: locals are destroyed in reverse, so SDL leaves the display before its server is
    // stopped.
    ~X11Video() {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
    }
    bool ok = false;
};

// The fixed seed makes each call with the same size return the same pixels, so separate devices
// can be given one picture. Alpha is forced to 0xFF; only the low 24 bits vary.
std::vector<uint32_t> picture_of(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h);
    std::mt19937 rng(5);
    for (auto& p : px) p = 0xFF000000u | (rng() & 0xFFFFFFu);
    return px;
}

// Presents once with a capture at the target size, and reads back the target the presenter drew into.
struct Shown {
    // `target` stays empty when the presenter's target was not of the expected size; `width` and
    // `height` then still tell the real size, or 0 if the overlay was never called.
    std::vector<uint32_t> capture, target;
    uint32_t width = 0, height = 0;
};

// cw and ch are both the capture size asked for and the target size expected. The target is read
// through the overlay hook, which records a download into the presenter's own command buffer.
Shown show(PicturePresenter& p, gpu::Device* d, const std::vector<uint32_t>& pic, int w, int h, int cw, int ch) {
    Shown out;
    gpu::TransferBufferCreateInfo ti;
    ti.usage = gpu::TransferBufferUsage::download;
    ti.size = uint32_t(cw * ch * 4);
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    p.overlay = [&](gpu::CommandBuffer* cb, gpu::Texture* target, unsigned tw, unsigned th) {
        out.width = tw, out.height = th;
        // The transfer buffer holds exactly cw * ch * 4 bytes, so a target of another size is not
        // copied. This happens while a resize is still on its way.
        if (int(tw) != cw || int(th) != ch) return;
        gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
        gpu::TextureRegion src;
        src.texture = target;
        src.w = tw;
        src.h = th;
        gpu::TextureTransferInfo dst;
        dst.transfer_buffer = tb;
        gpu::download_from_texture(cp, src, dst);
        gpu::end_copy_pass(cp);
    };
    p.capture_width = cw;
    p.capture_height = ch;
    present_picture(p, pic.data(), pic.size(), w, h);
    // The download has only been recorded and submitted; its bytes can be read once the GPU has
    // finished.
    gpu::wait_for_idle(d);
    int pw, ph;
    take_picture(p, out.capture, pw, ph);
    if (out.width == uint32_t(cw) && out.height == uint32_t(ch)) {
        out.target.resize(size_t(cw) * ch);
        std::memcpy(out.target.data(), gpu::map_transfer_buffer(d, tb, false), ti.size);
        // The target's alpha is set opaque, so the comparison with the capture judges its colours
        // only.
        for (auto& px : out.target) px |= 0xFF000000u;
    }
    gpu::release_transfer_buffer(d, tb);
    // The overlay refers to this function's locals and must not outlive the call.
    p.overlay = nullptr;
    return out;
}

TEST(PresenterWindow, WindowMatchesTheOffscreenPicture) {
    Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb here";
    const int w = 124, h = 96;
    auto pic = picture_of(w, h);

    // The same look on the windowless device first.
    std::vector<uint32_t> offscreen;
    {
        gpu_test::ValidatedDevice dev;
        PicturePresenter p;
        ASSERT_TRUE(setup_presenter(p, dev.gpu));
        set_look(p, 2, 2);
        set_2d_scaling(p, 0, 25);
        // The same size as the window below, so that both pictures are scaled alike and can be
        // compared pixel by pixel.
        gpu::set_offscreen_swapchain_size(dev.get(), 320, 240);
        offscreen = show(p, dev.get(), pic, w, h, 320, 240).capture;
        destroy_presenter(p);
    }
    // Makes sure there is a full reference picture before the windows are compared with it.
    ASSERT_EQ(offscreen.size(), 320u * 240u);

    X11Video video(xvfb.display());
    ASSERT_TRUE(video.ok) << SDL_GetError() << " on display " << xvfb.display();
    for (bool vsync : {false, true}) {
        SCOPED_TRACE(vsync ? "vsync" : "mailbox when offered");
        SDL_Window* window = SDL_CreateWindow("presenter test", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gpu_test::want_validation();
        GpuDevice g;
        ASSERT_TRUE(create_gpu_device(g, window, vsync)) << g.error;
        if (vsync) {
            // Asking for vsync must rule mailbox out. Without vsync the driver may or may not
            // offer mailbox, so the mode is only printed.
            EXPECT_FALSE(g.mailbox);
        } else {
            std::printf("window present mode: %s\n", g.mailbox ? "mailbox" : "vsync");
        }
        gpu::TextureFormat format = gpu::get_swapchain_texture_format(g.device, window);
        EXPECT_TRUE(format == gpu::TextureFormat::b8g8r8a8_unorm || format == gpu::TextureFormat::r8g8b8a8_unorm);
        PicturePresenter p;
        ASSERT_TRUE(setup_presenter(p, g)) << g.error;
        set_look(p, 2, 2);
        for (int frame = 0; frame < 3; frame++) {
            Shown s = show(p, g.device, pic, w, h, 320, 240);
            ASSERT_EQ(s.width, 320u);
            ASSERT_EQ(s.height, 240u);
            EXPECT_EQ(s.capture, offscreen);
            if (format == gpu::TextureFormat::r8g8b8a8_unorm) {
                // Swaps red and blue to match the capture's order: 0xFF112233 keeps 0xFF002200,
                // 0x33 moves up and 0x11 down, giving 0xFF332211.
                for (auto& px : s.target) px = (px & 0xFF00FF00u) | ((px & 0xFF) << 16) | ((px >> 16) & 0xFF);
            }
            EXPECT_EQ(s.target, offscreen);
        }
        // A new size gives a new swapchain at the next present.
        SDL_SetWindowSize(window, 400, 300);
        SDL_PumpEvents();
        Shown resized;
        // The X server resizes in its own time, so this presents up to 50 times, 10 ms apart,
        // until the target is 400 wide. If it never is, the last try's width fails the check
        // below.
        for (int tries = 0; tries < 50 && resized.width != 400; tries++) {
            SDL_Delay(10);
            SDL_PumpEvents();
            resized = show(p, g.device, pic, w, h, 400, 300);
        }
        EXPECT_EQ(resized.width, 400u);
        EXPECT_EQ(resized.height, 300u);
        EXPECT_EQ(resized.capture.size(), 400u * 300u);
        destroy_presenter(p);
        gpu::wait_for_idle(g.device);
        EXPECT_EQ(gpu::validation_message_count(g.device), 0u);
        destroy_gpu_device(g);
        SDL_DestroyWindow(window);
    }
}

// A game frame that repeats the one on the window stays there; whatever could change the window's
// picture draws the frame again.
TEST(PresenterWindow, ARepeatedGameFrameIsDrawnAgainOnlyWhenTheWindowsPictureMayDiffer) {
    Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb here";
    X11Video video(xvfb.display());
    ASSERT_TRUE(video.ok) << SDL_GetError() << " on display " << xvfb.display();
    SDL_Window* window = SDL_CreateWindow("presenter test", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gpu_test::want_validation();
    GpuDevice g;
    ASSERT_TRUE(create_gpu_device(g, window, true)) << g.error;
    PicturePresenter p;
    ASSERT_TRUE(setup_presenter(p, g)) << g.error;
    const int w = 124, h = 96;
    std::vector<uint32_t> below = picture_of(w, h), above(size_t(w) * h, 0);
    gpu::TextureCreateInfo ti;
    ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
    ti.usage = gpu::texture_usage_sampler;
    ti.width = uint32_t(w);
    ti.height = uint32_t(h);
    gpu::Texture* three_d = gpu::create_texture(g.device, ti);
    ASSERT_NE(three_d, nullptr);
    std::vector<uint32_t> clear(size_t(w) * h, 0);
    // A new texture's contents are undefined, so it is filled with zeros before it is sampled.
    gpu_test::upload_texture(g.device, three_d, clear.data(), uint32_t(w), uint32_t(h));
    bool overlay_on = false;
    // Reads the local flag at each call, so a case turns the overlay on just by setting it.
    p.overlay_drawing = [&] { return overlay_on; };
    p.three_d_serial = 1;
    float shift = 0;
    // Whether the frame went to the window again.
    const auto frame = [&] {
        // The counter rises when the presenter leaves the window as it is; an unchanged counter
        // means the frame was drawn.
        const uint64_t kept = p.frames_kept;
        present_layers(p, below.data(), below.size(), above.data(), above.size(), three_d, w, h, 0, shift, 0);
        gpu::wait_for_idle(g.device);
        return p.frames_kept == kept;
    };
    EXPECT_TRUE(frame());
    EXPECT_FALSE(frame());

    // One input that must force a redraw, and how to take it back. The changes are as small as
    // they can be: the lowest bit of pixel 77, or the last pixel alone, index 124 * 96 - 1 =
    // 11903. For the 3D layer just the serial changes, not the texture.
    struct Case {
        const char* name;
        std::function<void()> change, undo;
        // False for the expose event, which leaves the inputs alike, so the next frame is a
        // repeat. The capture also has an empty undo, yet the frame after it is expected to be
        // drawn.
        bool again = true;  // whether the frame after is drawn again: the window shows the changed one
    } cases[] = {
        {"a pixel of the plane below", [&] { below[77] ^= 1; }, [&] { below[77] ^= 1; }},
        {"a pixel of the plane above", [&] { above[w * h - 1] = 0xFF0000FFu; }, [&] { above[w * h - 1] = 0; }},
        {"the 3D drawn again", [&] { p.three_d_serial = 2; }, [&] { p.three_d_serial = 1; }},
        {"the 2D shift", [&] { shift = 0.5f; }, [&] { shift = 0; }},
        {"the look", [&] { set_look(p, 1, 0); }, [&] { set_look(p, 0, 0); }},
        {"the 2D filter", [&] { set_2d_scaling(p, 2, 100); }, [&] { set_2d_scaling(p, 1, 25); }},
        {"the overlay drawing", [&] { overlay_on = true; }, [&] { overlay_on = false; }},
        {"a capture", [&] { p.capture_width = 320, p.capture_height = 240; }, [] {}},
        {"the window exposed", [&] {
             // A made-up expose event, tied to this window by its ID. The test pushes it and does
             // not poll for events itself before the next frame.
             SDL_Event e{};
             e.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_EXPOSED;
             e.window.windowID = SDL_GetWindowID(window);
             SDL_PushEvent(&e);
         }, [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_TRUE(frame());
        c.undo();
        EXPECT_EQ(frame(), c.again);
        // The third frame repeats the second and must be kept, which also gives the next case a
        // settled window to start from.
        EXPECT_FALSE(frame());
    }
    std::vector<uint32_t> picture;
    int pw = 0, ph = 0;
    // The capture asked for in its case is still there to take after the later frames.
    EXPECT_TRUE(take_picture(p, picture, pw, ph));
    EXPECT_EQ(pw, 320);

    // A resized window, and a caller that draws every frame.
    SDL_SetWindowSize(window, 400, 300);
    // Waits without presenting: a frame drawn here at the new size would use up the redraw that
    // the next check expects.
    for (int tries = 0; tries < 50; tries++) {
        SDL_Delay(10);
        SDL_PumpEvents();
        int dw = 0, dh = 0;
        SDL_Vulkan_GetDrawableSize(window, &dw, &dh);
        if (dw == 400) break;
    }
    EXPECT_TRUE(frame());
    EXPECT_FALSE(frame());
    // With a serial of -1 even identical frames are drawn each time, hence two in a row.
    p.three_d_serial = -1;
    EXPECT_TRUE(frame());
    EXPECT_TRUE(frame());

    gpu::release_texture(g.device, three_d);
    destroy_presenter(p);
    gpu::wait_for_idle(g.device);
    EXPECT_EQ(gpu::validation_message_count(g.device), 0u);
    destroy_gpu_device(g);
    SDL_DestroyWindow(window);
}

TEST(PresenterWindow, ShowPictureClosedWithoutFramesWritesItsCapture) {
    std::string qdev = testsupport::binary_dir() + "/bin/qdev";
    if (access(qdev.c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb here";
    std::string dir = std::getenv("QUARREND_TEST_HOME") ? std::getenv("QUARREND_TEST_HOME") : "/tmp";
    std::string in = dir + "/window_in.png", out = dir + "/window_out.png";
    std::vector<uint32_t> pic = picture_of(30, 20);
    ASSERT_TRUE(gpu_test::dump_png(in, pic, 30, 20));
    // Removes an earlier run's capture, which could otherwise pass for this one's.
    unlink(out.c_str());
    gpu_test::want_validation();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::vector<std::string> args = {qdev, "show-picture", in, "--size", "90x60", "--capture", out};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn. The
    // list has to end with a null.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Silences the child's standard output only; its errors still reach the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the environment by now, so this process can go back to the
    // headless settings.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("DISPLAY");
    ASSERT_EQ(rc, 0);
    // Running until closed: SDL turns the interrupt into its quit event once it has started.
    SDL_Delay(3000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // An interrupt that arrives before SDL's handler is in place ends the process by signal, which
    // is not a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << "qdev was stopped by its signal before SDL took it";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    PngPicture shot;
    ASSERT_EQ(read_png_file(out, shot), "") << "no capture written";
    // The size given by --size, three times the 30x20 input each way.
    EXPECT_EQ(shot.width, 90);
    EXPECT_EQ(shot.height, 60);
}

TEST(PresenterWindow, WindowWithoutVulkanIsRefused) {
    Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb here";
    X11Video video(xvfb.display());
    ASSERT_TRUE(video.ok) << SDL_GetError() << " on display " << xvfb.display();
    // Created without SDL_WINDOW_VULKAN, which is what the device creation must refuse.
    SDL_Window* window = SDL_CreateWindow("plain", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    GpuDevice g;
    // Vulkan is loaded for the check above only when a Vulkan window exists; either way no claim.
    EXPECT_FALSE(create_gpu_device(g, window, true));
    EXPECT_FALSE(g.error.empty());
    // A refusal leaves both pointers null, so the window is all there is to destroy.
    EXPECT_EQ(g.device, nullptr);
    EXPECT_EQ(g.window, nullptr);
    SDL_DestroyWindow(window);
}

}  // namespace
