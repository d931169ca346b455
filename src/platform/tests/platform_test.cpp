/*
 * Checks the platform helpers against the real system: files in a fresh folder, threads, the
 * clock's zone, /proc and uname. Whatever would change the whole process for good, such as a
 * file-size limit, happens in a forked child that reports by its exit code, 0 meaning the expected
 * outcome. Thread names and signal stacks are tried in short-lived threads, joined before the main
 * thread goes on. The file tests compare contents through slurp, and count what is left in the
 * folder to catch stray temporary files.
 */
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/system_info.hpp"
#include "platform/thread.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// A missing file gives an empty string just as an empty file does, so a comparison with "" doesn't
// prove that the file exists.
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
    // The second write goes over an existing file, which is the case that needs the rename.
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
    // A hard limit can't be raised again without privilege, so it is set in a child and the other
    // tests keep writing freely.
    if (pid == 0) {
        // Without this the write past the limit would kill the child instead of returning an
        // error.
        signal(SIGXFSZ, SIG_IGN);
        // 4 bytes are allowed and the text has 17, so the write can't finish.
        rlimit lim{4, 4};
        setrlimit(RLIMIT_FSIZE, &lim);
        // _exit keeps the child from running the test framework's own ending; 0 means that
        // replace_file reported an error.
        _exit(platform::replace_file(path, "this does not fit").empty() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(path), "second, longer");
    size_t entries = 0;
    // Everything but "dir" counts, so file.txt alone gives 1 and a leftover temporary file would
    // make it 2.
    for (const auto& e : fs::directory_iterator(folder)) entries += e.path().filename() != "dir";
    EXPECT_EQ(entries, 1u);
}

TEST(Platform, ReplaceFileInTwoPiecesGivesTheSystemsErrorNumber) {
    std::string folder = testsupport::fresh_folder("platform");
    std::string path = folder + "state";
    // A body past one write's worth, so that the pieces go on after short writes too.
    std::string body(9 << 20, '\0');
    // The values follow the position (byte 100 is 102, byte 128 is 131), so contents out of place
    // don't pass as they could in a body of zeros.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 >> 7);
    // The round with the empty head comes last and leaves exactly body in the file; the check
    // after the child relies on that.
    for (const std::string& head : {std::string("header."), std::string()}) {
        platform::FileWrite w = platform::replace_file(path, head, body);
        ASSERT_TRUE(w) << w.error;
        EXPECT_EQ(w.error_number, 0);
        EXPECT_EQ(slurp(path), head + body);
    }
    // The opposite case: a head with no body after it.
    EXPECT_EQ(platform::replace_file(folder + "none-after", "only the head", {}).error, "");
    EXPECT_EQ(slurp(folder + "none-after"), "only the head");

    platform::FileWrite missing = platform::replace_file(folder + "no-such-folder/file", "a", "b");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error_number, ENOENT);

    // A file-size limit in a child: EFBIG, the old file whole, no temporary left.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 1 MiB and the body 9 MiB, so writing fails partway, after a good part has
        // already gone out.
        rlimit lim{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &lim);
        platform::FileWrite w = platform::replace_file(path, "new head", body);
        _exit(!w && w.error_number == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(path), body);
    size_t entries = 0;
    // The two are "state" and "none-after"; a temporary file left by the child would be a third.
    for (const auto& e : fs::directory_iterator(folder)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2u);
}

TEST(Platform, WholeFileReadTakesOnlyARegularFileWithinItsBound) {
    std::string folder = testsupport::fresh_folder("platform");
    {
        // Both streams are temporaries that close at the end of their statement, so the contents
        // are on file before anything reads them.
        std::ofstream(folder + "ten") << "0123456789";
        std::ofstream(folder + "empty");
    }
    fs::create_directory(folder + "dir");
    // Opening a FIFO for reading normally waits for a writer. None comes here, so an open that
    // waits would hang the test.
    ASSERT_EQ(mkfifo((folder + "fifo").c_str(), 0600), 0);
    for (const char* name : {"ten", "dir", "fifo"}) fs::create_symlink(folder + name, folder + "to-" + name);
    fs::create_symlink("/dev/zero", folder + "to-zero");

    struct Case {
        std::string name;
        std::uint64_t limit;
        std::string error;  // empty: read whole
    };
    // The bound is inclusive: ten bytes pass with a limit of 10 and are refused with 9, and an
    // empty file passes with 0. The links must get the same verdict as what they name.
    const Case cases[] = {
        {"ten", 10, ""},
        {"to-ten", 10, ""},
        {"empty", 0, ""},
        {"ten", 9, " is larger than 9 bytes"},
        {"dir", 1 << 20, " isn't a regular file (a folder)"},
        {"to-dir", 1 << 20, " isn't a regular file (a folder)"},
        {"fifo", 1 << 20, " isn't a regular file (a FIFO)"},
        {"to-fifo", 1 << 20, " isn't a regular file (a FIFO)"},
        {"to-zero", 1 << 20, " isn't a regular file (a character device)"},
        {"missing", 1 << 20, "can't open "},
    };
    for (const Case& c : cases) {
        const std::string path = folder + c.name;
        // Both outputs start with old contents, so the checks show that a read replaces them and a
        // refusal leaves them empty.
        std::string text = "old";
        std::vector<std::uint8_t> bytes{1, 2};
        platform::FileRead read = platform::read_regular_file(path, c.limit, text);
        platform::FileRead again = platform::read_regular_file(path, c.limit, bytes);
        // The string and the vector overload must agree on the sentence as well as on the outcome.
        EXPECT_EQ(read.error, again.error) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.name << ": " << read.error;
            EXPECT_EQ(text, slurp(path)) << c.name;
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << c.name;
            continue;
        }
        EXPECT_FALSE(read) << c.name;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << c.name << ": " << read.error;
        EXPECT_NE(read.error.find(path), std::string::npos) << read.error;
        EXPECT_EQ(read.missing, c.name == "missing") << c.name;
        // The expected flag is derived from the expected text: only the refusals by kind contain
        // "regular", while the size and missing cases don't.
        EXPECT_EQ(read.not_regular, c.error.find("regular") != std::string::npos) << c.name;
        EXPECT_EQ(text, "") << c.name;
        EXPECT_TRUE(bytes.empty()) << c.name;
        // The same verdicts for readers that open the file themselves; a missing file is theirs.
        const bool kind = c.error.find("regular") != std::string::npos;
        // These two functions take no bound, so "ten" with limit 9 counts as acceptable here
        // although the whole read refused it.
        EXPECT_EQ(platform::not_a_regular_file(path), kind ? read.error : "") << c.name;
        std::string why;
        std::FILE* f = platform::open_regular_file(path, why);
        EXPECT_EQ(f != nullptr, !kind && c.name != "missing") << c.name;
        if (f) std::fclose(f);
    }
    std::string none;
    // The device is named directly this time, without a link. It never reaches an end, so it has
    // to be refused by kind.
    EXPECT_EQ(platform::read_regular_file("/dev/zero", 1 << 20, none).error,
              "/dev/zero isn't a regular file (a character device)");
    // A file whose size says 0 but that holds more (as /proc's do) is read to its end, and still
    // refused once it passes the bound.
    std::string status;
    EXPECT_TRUE(platform::read_regular_file("/proc/self/status", 1 << 20, status));
    // The newline ties the match to the start of a line; "PPid:" and "TracerPid:" contain "Pid:"
    // as well.
    EXPECT_NE(status.find("\nPid:"), std::string::npos);
    EXPECT_EQ(platform::read_regular_file("/proc/self/status", 10, status).error,
              "/proc/self/status is larger than 10 bytes");
}

TEST(Platform, ProgramFileAndTime) {
    std::string self = platform::program_file();
    // Holds only while the test program's file is called platform_tests.
    EXPECT_EQ(fs::path(self).filename(), "platform_tests");
    EXPECT_EQ(platform::program_folder(), fs::path(self).parent_path().string() + "/");
    // Moment 0 falls in 1969 or 1970 depending on the zone, so only the length is checked.
    EXPECT_EQ(platform::local_time_text("%Y", 0).size(), 4u);
    // POSIX zone strings count westward, so "UTC-2" lies two hours east of UTC: +7200 seconds.
    setenv("TZ", "UTC-2", 1);
    tzset();
    EXPECT_EQ(platform::utc_offset_seconds(0), 7200);
    // 90000 seconds are 01:00 UTC on 2 January 1970, and two hours more make 03:00.
    EXPECT_EQ(platform::local_time_text("%Y%m%d-%H%M%S", 86400 + 3600), "19700102-030000");
    unsetenv("TZ");
    tzset();
}

TEST(Platform, SystemThreadNameIsCut) {
    std::thread([] {
        platform::set_system_thread_name("smooth matching and more");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Linux keeps 15 bytes of a thread name plus the terminating null, and "smooth matching"
        // is exactly 15.
        EXPECT_STREQ(name, "smooth matching");
        platform::set_system_thread_name("ééééééééé");  // 18 bytes: cut before a split character
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Seven of these two-byte letters take 14 bytes; an eighth would need 16, so the cut falls
        // one byte short of the limit.
        EXPECT_STREQ(name, "ééééééé");
        // On Linux the main thread's id equals the process id, and another thread's differs. The
        // check after the join is the other half.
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
        // Renaming for the system afterwards must leave the registered name alone.
        platform::set_system_thread_name("window");
        EXPECT_STREQ(platform::registered_thread_name(), "game board 1");
    }).join();
    // The registration belonged to the other thread, so this one still has no name.
    EXPECT_EQ(platform::registered_thread_name(), nullptr);
    // Another thread's name by its id, as a crash handler asks for it.
    std::atomic<uint32_t> id{0};
    std::thread([&id] {
        platform::register_thread_name("the sound");
        platform::register_thread_name("the sound output");
        id = platform::current_thread_id();
    }).join();
    // The later registration wins, and the name can still be found by id after its thread has
    // ended.
    EXPECT_STREQ(platform::registered_thread_name_of(id), "the sound output");
    // This id is far above what Linux hands out, so no thread can have registered it.
    EXPECT_EQ(platform::registered_thread_name_of(0x7ffffff0u), nullptr);
}

TEST(Platform, SignalStackPerThread) {
    std::thread([] {
        platform::ensure_signal_stack();
        stack_t st{};
        // With a null first argument sigaltstack only reports the current stack and changes
        // nothing.
        ASSERT_EQ(sigaltstack(nullptr, &st), 0);
        EXPECT_FALSE(st.ss_flags & SS_DISABLE);
        EXPECT_GE(st.ss_size, 32u * 1024);
        void* first = st.ss_sp;
        platform::ensure_signal_stack();
        sigaltstack(nullptr, &st);
        // A second call must keep the stack already in place, so calling it again in the same
        // thread does no harm.
        EXPECT_EQ(st.ss_sp, first);
    }).join();
    EXPECT_STREQ(platform::signal_name(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(platform::signal_meaning(SIGBUS), " (a bad memory access)");
}

TEST(Platform, SystemDescription) {
    utsname u{};
    uname(&u);
    std::string os = platform::os_description();
    // The bracketed part is rebuilt from a separate uname call, so the test doesn't depend on a
    // particular kernel.
    EXPECT_NE(os.find(std::string(" (") + u.sysname + " " + u.release + " " + u.machine + ")"), std::string::npos) << os;
    // Passes only where os-release names Debian; the next check likewise needs a "model name" line
    // in /proc/cpuinfo.
    EXPECT_NE(os.find("Debian"), std::string::npos) << os;
    EXPECT_FALSE(platform::cpu_name().empty());
}
