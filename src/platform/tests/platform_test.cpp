#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/system_info.hpp"
#include "platform/thread.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(Platform, ReplaceFileWritesWholeOrNothing) {
    std::string folder = testsupport::fresh_folder("platform");
    std::string path = folder + "file.txt";
    EXPECT_EQ(platform::replace_file(path, "first"), "");
    EXPECT_EQ(platform::replace_file(path, "second, longer"), "");
    EXPECT_EQ(slurp(path), "second, longer");

    // Over a folder: refused with a sentence, the folder stays, no temporary file is left.
    fs::create_directories(folder + "dir/x");
    std::string err = platform::replace_file(folder + "dir", "data");
    EXPECT_NE(err.find("errno"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(folder + "dir/x"));
    EXPECT_NE(platform::replace_file(folder + "no-such-folder/file", "x"), "");

    // A size limit cuts the write: the old file is whole afterwards.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4, 4};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(platform::replace_file(path, "this does not fit").empty() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(path), "second, longer");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) entries += e.path().filename() != "dir";
    EXPECT_EQ(entries, 1u);
}

TEST(Platform, ProgramFileAndTime) {
    std::string self = platform::program_file();
    EXPECT_EQ(fs::path(self).filename(), "platform_tests");
    EXPECT_EQ(platform::program_folder(), fs::path(self).parent_path().string() + "/");
    EXPECT_EQ(platform::local_time_text("%Y", 0).size(), 4u);
    setenv("TZ", "UTC-2", 1);
    tzset();
    EXPECT_EQ(platform::utc_offset_seconds(0), 7200);
    EXPECT_EQ(platform::local_time_text("%Y%m%d-%H%M%S", 86400 + 3600), "19700102-030000");
    unsetenv("TZ");
    tzset();
}

TEST(Platform, SystemThreadNameIsCut) {
    std::thread([] {
        platform::set_system_thread_name("smooth matching and more");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "smooth matching");
        platform::set_system_thread_name("ééééééééé");  // 18 bytes: cut before a split character
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "ééééééé");
        EXPECT_NE(platform::current_thread_id(), static_cast<uint32_t>(getpid()));
    }).join();
    EXPECT_EQ(platform::current_thread_id(), static_cast<uint32_t>(getpid()));
}

TEST(Platform, ThreadNameRegistryIsApartFromTheSystemName) {
    std::thread([] {
        platform::set_system_thread_name("game");
        platform::register_thread_name("game board 1");
        char name[32];
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "game");
        EXPECT_STREQ(platform::registered_thread_name(), "game board 1");
        platform::set_system_thread_name("window");
        EXPECT_STREQ(platform::registered_thread_name(), "game board 1");
    }).join();
    EXPECT_EQ(platform::registered_thread_name(), nullptr);
}

TEST(Platform, SignalStackPerThread) {
    std::thread([] {
        platform::ensure_signal_stack();
        stack_t st{};
        ASSERT_EQ(sigaltstack(nullptr, &st), 0);
        EXPECT_FALSE(st.ss_flags & SS_DISABLE);
        EXPECT_GE(st.ss_size, 32u * 1024);
        void* first = st.ss_sp;
        platform::ensure_signal_stack();
        sigaltstack(nullptr, &st);
        EXPECT_EQ(st.ss_sp, first);
    }).join();
    EXPECT_STREQ(platform::signal_name(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(platform::signal_meaning(SIGBUS), " (a bad memory access)");
}

TEST(Platform, SystemDescription) {
    utsname u{};
    uname(&u);
    std::string os = platform::os_description();
    EXPECT_NE(os.find(std::string(" (") + u.sysname + " " + u.release + " " + u.machine + ")"), std::string::npos) << os;
    EXPECT_NE(os.find("Debian"), std::string::npos) << os;
    EXPECT_FALSE(platform::cpu_name().empty());
}
