/*
 * Runs the program's log in forked child processes and then checks, from the parent, the files and
 * console output they left. A case makes a fresh folder, lets the child call `start_log` and
 * print, and reads the results once `in_child` has waited for its end. Cases that look at the
 * console put a pipe in place of the child's standard streams and read it afterwards. Failures
 * inside a child come back as exit codes, since a test assertion there would be recorded in the
 * child's memory alone. The last two cases need no child: they drive a `CrashRing` directly, first
 * alone and then against a writing thread.
 */
#include "tools/log.hpp"

#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tools::report;

namespace {

// The log takes over the process's standard streams, so each case runs in a child process.
template <typename Body>
int in_child(Body body) {
    // Text still buffered here would be copied by the fork and written a second time by the child.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        std::exit(0);  // runs stop_log as an exit handler
    }
    // A child ended by a signal gives 128 plus its number, so SIGPIPE (13) comes back as 141 and
    // can't pass for a clean exit of 0.
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Text after the last line end is dropped: "a\nb" gives just "a". A line count therefore also
// proves that the last line was ended.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) lines.push_back(text.substr(pos, nl - pos));
    return lines;
}

// The stamp is 12 characters, as in "[    0.123] ": a bracket, five for the seconds, the point,
// three digits, a bracket and a space. A shorter line comes back whole.
std::string without_stamp(const std::string& line) { return line.size() >= 12 ? line.substr(12) : line; }

}  // namespace

TEST(Log, StampsLinesAndKeepsPiecesTogether) {
    std::string folder = testsupport::fresh_folder("log");
    ASSERT_EQ(in_child([&] {
                  start_log(folder);
                  std::printf("first piece ");
                  // The flush sends the first piece on without a line end, so the log has to hold
                  // it until the rest comes.
                  std::fflush(stdout);
                  std::printf("second piece\n");
                  std::printf("carriage return\r\n");
                  std::printf("inner\rreturn\n");
                  std::printf("\n");
                  std::fprintf(stderr, "from standard error\n");
                  std::printf("no line end at the exit");
              }),
              0);
    auto lines = lines_of(tools::read_whole_file(folder + "quarrend.log"));
    // The log's own opening line and the six printed ones; the last was printed without a line end
    // and counts here because the log ended it.
    ASSERT_EQ(lines.size(), 7u);
    std::regex first(R"(\[    0\.\d{3}\] log: started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(this computer's time; the numbers in \[ \] are seconds from now\))");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    EXPECT_EQ(without_stamp(lines[1]), "first piece second piece");
    EXPECT_EQ(without_stamp(lines[2]), "carriage return");
    // Just a carriage return right before the line end is dropped; one inside the line stays.
    EXPECT_EQ(without_stamp(lines[3]), "inner\rreturn");
    // An empty line is its stamp alone.
    EXPECT_EQ(lines[4].size(), 12u);
    // Its place after the printed lines matters too: standard output held in a full buffer until
    // the exit would put this line ahead of them.
    EXPECT_EQ(without_stamp(lines[5]), "from standard error");
    EXPECT_EQ(without_stamp(lines[6]), "no line end at the exit");
    // Four spaces and one digit or three and two: the seconds are padded to five places, and the
    // pattern allows for a run of up to 99 seconds.
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, std::regex(R"(^\[ {3,4}\d+\.\d{3}\] )"))) << l;
}

TEST(Log, KeepsFourOlderLogs) {
    std::string folder = testsupport::fresh_folder("log");
    for (int run = 1; run <= 6; ++run)
        ASSERT_EQ(in_child([&] {
                      start_log(folder);
                      std::printf("run %d\n", run);
                  }),
                  0);
    // Six runs leave five files, the current log and four older ones. Each start moves the logs
    // one place on, so run 6 is current, run 2 is in the fourth place and run 1 is gone.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"quarrend.log", "quarrend-prev.log", "quarrend-prev2.log",
                                            "quarrend-prev3.log", "quarrend-prev4.log"}));
    auto last_line = [&](const std::string& name) { return without_stamp(lines_of(tools::read_whole_file(folder + name)).back()); };
    EXPECT_EQ(last_line("quarrend.log"), "run 6");
    EXPECT_EQ(last_line("quarrend-prev.log"), "run 5");
    EXPECT_EQ(last_line("quarrend-prev4.log"), "run 2");
    // Number 0 gives the name without a digit.
    EXPECT_EQ(previous_log_name(0), "quarrend-prev.log");
    EXPECT_EQ(previous_log_name(3), "quarrend-prev3.log");
}

TEST(Log, FallbackNameWhenTheLogCantBeOpened) {
    std::string folder = testsupport::fresh_folder("log");
    // Folders in the log's place and in every older log's place: nothing can move, nothing opens.
    for (int n = 0; n <= 4; ++n)
        fs::create_directories(folder + (n == 0 ? std::string("quarrend.log") : previous_log_name(n)) + "/x");
    // Old fallback logs: all but the two newest are tidied away.
    for (const char* old : {"quarrend-20200101-000000.log", "quarrend-20200102-000000.log", "quarrend-20200103-000000.log"})
        std::fclose(std::fopen((folder + old).c_str(), "w"));
    ASSERT_EQ(in_child([&] {
                  start_log(folder);
                  std::printf("in the fallback\n");
              }),
              0);
    std::vector<std::string> fallbacks;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("quarrend-20", 0) == 0) fallbacks.push_back(e.path().filename().string());
    // The names carry date and time, largest unit first and of fixed width, so sorting by text
    // sorts by age and this run's log comes last.
    std::sort(fallbacks.begin(), fallbacks.end());
    // The two newest old ones and this run's; the one of 20200101 has been removed.
    ASSERT_EQ(fallbacks.size(), 3u);
    EXPECT_EQ(fallbacks[0], "quarrend-20200102-000000.log");
    std::string text = tools::read_whole_file(folder + fallbacks[2]);
    EXPECT_NE(text.find("log: quarrend.log is in use (the game open twice?): this run's log is " + fallbacks[2]), std::string::npos);
    EXPECT_NE(text.find("in the fallback"), std::string::npos);
}

TEST(Log, UnwritableFolderLeavesTheConsole) {
    // Nothing can be created in /proc, not even by root.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(in_child([&] {
                  dup2(fds[1], STDOUT_FILENO);
                  dup2(fds[1], STDERR_FILENO);
                  start_log("/proc/self/");
                  std::printf("still on the console\n");
                  std::fflush(stdout);
                  // With no file to write, neither the pipe nor the kept lines may have been set
                  // up. `_exit` hands the code straight to the parent without running the exit
                  // handlers.
                  if (log_state().pipe_read_fd >= 0 || !log_state().last_lines.empty()) _exit(2);
              }),
              0);
    // The parent's own writing end must go first, or the read loop below would never see the end
    // of the pipe.
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // The whole output is compared, so a stamp on the console or a second notice would fail too.
    EXPECT_EQ(out, "log: can't write a log file in /proc/self/: the output stays here only\nstill on the console\n");
}

// A drive that takes no more bytes (here a file-size limit, whose write errors are those of a full
// drive once SIGXFSZ is ignored): the older logs stay where they are when the new one can't take its
// first line, and a log that fills up later says so once and lets the run go on.
TEST(Log, AFileThatCantBeWrittenRotatesNothingAndIsSaidOnce) {
    struct Case {
        // In bytes, for any file the child writes. With 0 even the first line fails; with 4096 the
        // log opens and fills up during the run.
        rlim_t limit;
        bool rotated;
        // FOLDER is replaced by the case's real folder before comparing.
        std::string said;
    };
    const Case cases[] = {
        {0, false, "log: can't write a log file in FOLDER: the output stays here only\n"},
        {4096, true, "log: can't write to FOLDERquarrend.log any more (File too large): the output stays here only\n"},
    };
    for (const Case& c : cases) {
        std::string folder = testsupport::fresh_folder("log");
        for (int n = 0; n <= 4; ++n) {
            std::FILE* f = std::fopen((folder + (n ? previous_log_name(n) : "quarrend.log")).c_str(), "wb");
            // Each file says which place it began in, so its text shows later whether it was
            // moved.
            std::fprintf(f, "older %d\n", n);
            std::fclose(f);
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(in_child([&] {
                      dup2(fds[1], STDOUT_FILENO);
                      dup2(fds[1], STDERR_FILENO);
                      // Left at its default, this signal would end the child at the first write
                      // past the limit; ignored, the write fails with "File too large" instead.
                      signal(SIGXFSZ, SIG_IGN);
                      rlimit lim{c.limit, c.limit};
                      // Set before `start_log`, so that the log's first line already meets it. The
                      // limit goes with the child and leaves the parent's files alone.
                      setrlimit(RLIMIT_FSIZE, &lim);
                      start_log(folder);
                      std::string line(100, 'x');
                      // Stamped, each line takes 12 + 101 = 113 bytes, so a hundred make 11,300,
                      // well past 4096. The console gets about 10,100, which has to fit in the
                      // pipe's buffer because the parent reads only after the child has ended.
                      for (int i = 0; i < 100; ++i) std::printf("%s\n", line.c_str());
                      std::printf("the run goes on\n");
                  }),
                  0);
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        std::string said = std::regex_replace(c.said, std::regex("FOLDER"), folder);
        EXPECT_NE(out.find(said), std::string::npos) << out;
        // The first and the last place found are the same, so it was said once. The check above is
        // needed with it: a missing text would compare equal here.
        EXPECT_EQ(out.find(said), out.rfind(said)) << out;
        EXPECT_TRUE(out.ends_with("the run goes on\n")) << out.substr(out.size() - 100);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"quarrend.log", "quarrend-prev.log", "quarrend-prev2.log",
                                                "quarrend-prev3.log", "quarrend-prev4.log"}));
        // When the logs move on, "older 3" goes from the third place to the fourth and "older 4"
        // is lost; otherwise each stays put.
        EXPECT_EQ(tools::read_whole_file(folder + "quarrend-prev4.log"), c.rotated ? "older 3\n" : "older 4\n");
        std::string log = tools::read_whole_file(folder + "quarrend.log");
        if (c.rotated) {
            // The stamp's closing bracket is at index 10, so a match there means the file begins
            // with the opening line.
            EXPECT_TRUE(log.find("] log: started ") == 10 && log.size() <= c.limit) << log.size();
        } else {
            EXPECT_EQ(log, "older 0\n");
        }
    }
}

TEST(Log, StopDoesNotHangWithStandardInputClosed) {
    std::string folder = testsupport::fresh_folder("log");
    ASSERT_EQ(in_child([&] {
                  // Frees descriptor 0, which the system hands out again as the lowest free one.
                  // The log may thus get 0 for a descriptor of its own and must treat it as valid.
                  close(STDIN_FILENO);
                  int null_fd = open("/dev/null", O_WRONLY);
                  dup2(null_fd, STDOUT_FILENO);  // no console to give the streams back to
                  close(null_fd);
                  close(STDERR_FILENO);
                  start_log(folder);
                  std::printf("before the stop\n");
                  // A child process that keeps the pipe's writing end must not hold the stop up.
                  if (fork() == 0) {
                      sleep(5);
                      // Leaves without the exit handlers, which this copy of the process would
                      // otherwise run as well.
                      _exit(0);
                  }
                  stop_log();
                  std::printf("after the stop\n");
              }),
              0);
    std::string text = tools::read_whole_file(folder + "quarrend.log");
    EXPECT_NE(text.find("before the stop"), std::string::npos);
    EXPECT_EQ(text.find("after the stop"), std::string::npos);
}

TEST(Log, AConsoleThatWentAwayLeavesTheFileGoingOn) {
    // The console is a pipe whose reader has gone (the program's output piped into a program that
    // ended): writing to it must not end the program, and the file keeps every line.
    std::string folder = testsupport::fresh_folder("log");
    ASSERT_EQ(in_child([&] {
                  int fds[2];
                  if (pipe(fds) != 0) _exit(2);
                  // With no reader left, a write to the pipe raises SIGPIPE, which by default ends
                  // the process; `in_child` would then return 141.
                  close(fds[0]);
                  dup2(fds[1], STDOUT_FILENO);
                  close(fds[1]);
                  start_log(folder);
                  std::printf("before the console is missed\n");
                  std::fflush(stdout);
                  // The first line meets the dead console; this one shows that the file is still
                  // written afterwards.
                  std::printf("after it\n");
              }),
              0);
    std::string text = tools::read_whole_file(folder + "quarrend.log");
    EXPECT_NE(text.find("] before the console is missed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] after it\n"), std::string::npos) << text;
}

TEST(Log, CapsTheFileButFeedsTheRing) {
    std::string folder = testsupport::fresh_folder("log");
    ASSERT_EQ(in_child([&] {
                  int null_fd = open("/dev/null", O_WRONLY);
                  dup2(null_fd, STDOUT_FILENO);
                  close(null_fd);
                  start_log(folder);
                  std::string line(1000, 'x');
                  // Each line is 12 + 1,001 = 1,013 bytes in the file, 21,273,000 for all of them,
                  // which is past 20 MB counted either in thousands or in 1,024s.
                  for (int i = 0; i < 21000; ++i) std::printf("%s\n", line.c_str());
                  std::printf("past the cap\n");
                  std::fflush(stdout);
                  // The flush gets the text only as far as the log's pipe; the pause gives the log
                  // time to take it from there into its last lines.
                  usleep(300000);
                  LogState& s = log_state();
                  // Released when the body returns, before `std::exit` runs `stop_log`.
                  std::lock_guard<std::mutex> hold(s.lock);
                  // Codes 3 and 4 tell the parent which check failed: the kept lines or the cap's
                  // mark.
                  if (s.last_lines.size() != kLastLines || without_stamp(s.last_lines.back()) != "past the cap") _exit(3);
                  if (!s.capped) _exit(4);
              }),
              0);
    std::string text = tools::read_whole_file(folder + "quarrend.log");
    EXPECT_GT(text.size(), kLogCapBytes);
    // The file may pass the cap by a little, for the line that reaches it and the closing notice.
    EXPECT_LT(text.size(), kLogCapBytes + 4000);
    EXPECT_EQ(text.find("past the cap"), std::string::npos);
    const std::string cap = "(the log reached its 20 MB: nothing more written; the last lines go in a crash report)\n";
    EXPECT_EQ(text.substr(text.size() - cap.size()), cap);
}

TEST(Log, CrashRingKeepsTheNewestWholeLines) {
    auto ring = std::make_unique<CrashRing>();
    std::vector<char> out(CrashRing::kBytes);
    EXPECT_EQ(ring->copy_last_lines(out.data(), 400), 0u);
    ring->append("one\n", 4);
    ring->append("two\n", 4);
    EXPECT_EQ(std::string(out.data(), ring->copy_last_lines(out.data(), 400)), "one\ntwo\n");
    // Asked for fewer lines than it holds, the ring gives the newest.
    EXPECT_EQ(std::string(out.data(), ring->copy_last_lines(out.data(), 1)), "two\n");
    // Wrap the ring many times over: only whole lines come back, the newest last.
    std::string line(99, 'a');
    line += '\n';
    for (int i = 0; i < 5000; ++i) {
        // The first letter changes from line to line, so the newest can be told from its
        // neighbours.
        line[0] = static_cast<char>('a' + i % 26);
        ring->append(line.data(), line.size());
    }
    std::string copy(out.data(), ring->copy_last_lines(out.data(), 400));
    // Exactly 400 lines of 100 bytes: a piece of a cut line at the front would change the size.
    EXPECT_EQ(copy.size(), 400u * 100u);
    EXPECT_EQ(copy.back(), '\n');
    // The start of the last line copied. The last `i` is 4999, and 4999 % 26 = 7, so an 'h'.
    EXPECT_EQ(copy[copy.size() - 100], static_cast<char>('a' + 4999 % 26));
}

TEST(Log, CrashRingCopiesWholeLinesWhileTheWriterRuns) {
    auto ring = std::make_unique<CrashRing>();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Lines of varying length whose text says how long they are: "<n>:" then n-digit padding.
        for (int i = 0; !done.load(); ++i) {
            // From 20 to 199, so lines take 24 to 204 bytes and their ends keep falling at
            // different places in the ring.
            int n = 20 + i % 180;
            std::string line = std::to_string(n) + ":" + std::string(static_cast<size_t>(n), static_cast<char>('a' + i % 26)) + "\n";
            ring->append(line.data(), line.size());
        }
    });
    std::vector<char> out(CrashRing::kBytes);
    for (int round = 0; round < 200; ++round) {
        // Taken while the writer appends. A copy may hold fewer than 400 lines, or none, but each
        // one in it must be whole.
        std::string copy(out.data(), ring->copy_last_lines(out.data(), 400));
        size_t pos = 0;
        int lines = 0;
        while (pos < copy.size()) {
            size_t nl = copy.find('\n', pos);
            ASSERT_NE(nl, std::string::npos);
            std::string line = copy.substr(pos, nl - pos);
            size_t colon = line.find(':');
            ASSERT_NE(colon, std::string::npos) << line;
            int n = std::stoi(line.substr(0, colon));
            ASSERT_EQ(line.size(), colon + 1 + static_cast<size_t>(n)) << "a torn line: " << line;
            // The padding is one letter throughout, so a line pieced together from two of equal
            // length shows up here though its size is right.
            ASSERT_EQ(line.find_first_not_of(line[colon + 1], colon + 1), std::string::npos) << line;
            ++lines;
            pos = nl + 1;
        }
        ASSERT_LE(lines, 400);
    }
    // Must come before the join, as the writer's loop ends on nothing else.
    done = true;
    writer.join();
}
