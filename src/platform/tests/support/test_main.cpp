// The test programs' main: every test process gets a data folder of its own (XDG_DATA_HOME and HOME
// under a fresh temporary folder), so tests that ctest runs in parallel never share settings, logs or
// saves, and SDL stays headless unless a test asks for more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string base = (fs::temp_directory_path() / "quarrend-test-XXXXXX").string();
    const char* made = mkdtemp(base.data());
    if (made) {
        fs::create_directories(fs::path(made) / "data");
        setenv("XDG_DATA_HOME", (fs::path(made) / "data").c_str(), 1);
        setenv("HOME", made, 1);
        setenv("QUARREND_TEST_HOME", made, 1);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();

    const char* keep = std::getenv("QUARREND_TEST_KEEP");
    if (made && !(keep && *keep == '1')) {
        std::error_code ec;
        fs::remove_all(made, ec);
    }
    return result;
}
