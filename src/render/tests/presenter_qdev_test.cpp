// qdev show-picture from end to end, without a display: a PNG goes in, the capture comes out, and it
// matches the presenter's own capture of the same frame made in this process.
#include "render/picture_presenter.hpp"
#include "render/png_reader.hpp"
#include "render/png_writer.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/build_paths.hpp"

extern char** environ;

namespace {

int run(const std::vector<std::string>& args, const std::string& err_file) {
    std::vector<char*> argv;
    // The pointers borrow from the strings in args, which outlive the spawn. The list must end
    // with a null pointer.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's error output replaces whatever an earlier run left in the file, and its standard
    // output is thrown away.
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn doesn't search PATH, so args[0] has to be a path. The child gets this process's
    // environment as it is now.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 covers both a failed spawn and a child ended by a signal; it can't clash with an exit
    // code, which is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PresenterQdev, ShowPictureCapturesWhatThePresenterShows) {
    std::string qdev = testsupport::binary_dir() + "/bin/qdev";
    if (access(qdev.c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    std::string dir = std::getenv("QUARREND_TEST_HOME") ? std::getenv("QUARREND_TEST_HOME") : "/tmp";
    std::vector<uint32_t> pixels(60 * 40);
    // The PNG writer drops alpha, so opaque pixels lose nothing on the way through in.png.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | uint32_t(i * 0x9E3779B1u >> 8);
    ASSERT_TRUE(render::write_png(dir + "/in.png", pixels.data(), 60, 40));

    gpu_test::want_validation();
    // Both variables have to go before run(), since the child inherits the environment.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string err = dir + "/qdev.err";
    int rc = run({qdev, "show-picture", dir + "/in.png", "--crt", "4", "--screen", "1", "--scale2d", "2", "--softness",
                  "60", "--shift", "1.5,-1", "--size", "150x100", "--capture", dir + "/out.png"},
                 err);
    std::ifstream e(err);
    std::string messages{std::istreambuf_iterator<char>(e), {}};
    ASSERT_EQ(rc, 0) << messages;
    EXPECT_EQ(messages.find("validation"), std::string::npos) << messages;
    PngPicture shot;
    ASSERT_EQ(read_png_file(dir + "/out.png", shot), "");
    ASSERT_EQ(shot.width, 150);
    ASSERT_EQ(shot.height, 100);

    // The same frame straight through the presenter.
    gpu_test::ValidatedDevice dev;
    PicturePresenter p;
    ASSERT_TRUE(setup_presenter(p, dev.gpu));
    // These calls and present_layers below repeat the command line above: look 4, screen 1, filter
    // 2 at 60 percent, shift 1.5 and -1, capture 150 x 100. Change one side and the other must
    // follow.
    set_look(p, 4, 1);
    set_2d_scaling(p, 2, 60);
    gpu::set_offscreen_swapchain_size(dev.get(), 150, 100);
    gpu::TextureCreateInfo ti;
    ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
    ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
    ti.width = 60;
    ti.height = 40;
    // The picture goes in as the bottom layer, with the 3D texture and the top layer left fully
    // empty. The texture must still exist, because present_layers draws nothing without one.
    gpu::Texture* empty = gpu::create_texture(dev.get(), ti);
    std::vector<uint32_t> zeros(60 * 40, 0);
    gpu_test::upload_texture(dev.get(), empty, zeros.data(), 60, 40);
    // The capture size is a request to the next frame presented, so it has to be set first.
    p.capture_width = 150;
    p.capture_height = 100;
    present_layers(p, pixels.data(), pixels.size(), zeros.data(), zeros.size(), empty, 60, 40, 0, 1.5f, -1);
    std::vector<uint32_t> direct;
    int w, h;
    ASSERT_TRUE(take_picture(p, direct, w, h));
    // Compared exactly, with no tolerance.
    EXPECT_EQ(shot.pixels, direct);
    gpu::release_texture(dev.get(), empty);
    // dev was declared before the presenter and is still alive here, as the presenter's resources
    // need.
    destroy_presenter(p);

    // Bad words are refused with the usage's reason and exit code 2.
    EXPECT_EQ(run({qdev, "show-picture", dir + "/in.png", "--scale2d", "7"}, err), 2);
    // The words are fine but the input doesn't exist, which gives 1 rather than 2.
    EXPECT_EQ(run({qdev, "show-picture", dir + "/missing.png", "--capture", dir + "/x.png"}, err), 1);
}

}  // namespace
