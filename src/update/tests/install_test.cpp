// Installing, going back and the start health, on ext4 and on tmpfs: what each step leaves in the
// program folder (by inode), and whole hand-overs between copies of the stand-in program, whose
// version and behaviour are patched into each copy.
#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "update/file_steps.hpp"
#include "update/go_back.hpp"
#include "update/start_health.hpp"
#include "update/update_state.hpp"
#include "update_test_files.hpp"

using namespace net::install;
namespace fs = std::filesystem;

namespace {

// lstat looks at a symbolic link itself and not at its target. A rename within one file system
// keeps the inode, so an equal number before and after shows that an entry was moved and not
// copied. A missing path gives 0, so the tests read the old numbers while the files still exist.
ino_t inode(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each test's folders on the two file systems that data folders live on here.
class Install : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string kind = GetParam();
        // The process id and the counter keep the tmpfs folders of parallel processes and of
        // successive tests apart. Any other parameter takes the normal test folder: "ext4" is a
        // label here, and nothing looks up the file system's type.
        root = kind == "tmpfs" ? fs::path("/dev/shm") / ("update-" + std::to_string(getpid()) + "-" +
                                                          std::to_string(++counter))
                               : fs::path(updatetest::fresh("install"));
        fs::remove_all(root);
        fs::create_directories(root / "game");
        staged = root / "staged";
        // The installed program is called "my game" while a release calls it "quarrend", so each
        // install also has to map one name to the other and cope with a space in a path.
        folders = make_program_folders(root / "game" / "my game");
        log = root / "starts.txt";
        // The environment passes to each program a test starts and on to the programs those start,
        // so one log gathers the lines of a whole hand-over. It lies beside the program folder,
        // where no install moves it.
        setenv("QUARREND_STAND_IN_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUARREND_STAND_IN_LOG");
        fs::remove_all(root);
    }
    // data.txt is also in the new release and gets replaced. settings.ini is in no release, so it
    // has to outlive both an install and going back.
    void old_version(const std::string& mode = "good") {
        updatetest::make_stand_in(folders.running, "0.2.0", mode);
        updatetest::write_file(folders.program_folder / "data.txt", "old data");
        updatetest::write_file(folders.program_folder / "settings.ini", "the user's");
    }
    // lib has no counterpart in the old version. It is the entry that going back must take away,
    // since there is nothing to put back in its place.
    void new_release(const std::string& mode = "good") {
        updatetest::make_stand_in(staged / "quarrend", "0.2.1", mode);
        updatetest::write_file(staged / "data.txt", "new data");
        updatetest::write_file(staged / "lib" / "part.bin", "new part");
    }
    // The stand-in log's lines once it holds a line that contains want (or 20 s passed).
    std::string wait_for_log(const std::string& want) const {
        // The lines come from programs that may still be running after run_program returns, so the
        // log is polled. When the time runs out the last text read is returned, and the caller's
        // own check then fails and prints it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        while (std::chrono::steady_clock::now() < until) {
            text = updatetest::read_file(log);
            if (text.find(want) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    testsupport::RunResult run_program(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), folders.running.string());
        return testsupport::run_program(args);
    }
    // GoogleTest makes a new fixture object for each test, so a plain member would start at 0
    // again and give each tmpfs test the same folder name.
    static inline int counter = 0;
    fs::path root, staged, log;
    ProgramFolders folders;
};

}  // namespace

TEST_P(Install, InstallsByInodeAndGoesBack) {
    old_version();
    new_release();
    // These are read before the install, because afterwards the same paths name other entries.
    const ino_t old_program = inode(folders.running), old_data = inode(folders.program_folder / "data.txt");
    const ino_t new_program = inode(staged / "quarrend"), new_lib = inode(staged / "lib");
    ASSERT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "");
    EXPECT_EQ(inode(folders.running), new_program);
    EXPECT_EQ(inode(folders.program_folder / "lib"), new_lib);
    // The old program is kept under its installed name and not as "quarrend", so going back can
    // return it without a mapping.
    EXPECT_EQ(inode(folders.update_folder / "previous" / "my game"), old_program);
    EXPECT_EQ(inode(folders.update_folder / "previous" / "data.txt"), old_data);
    EXPECT_TRUE(fs::is_empty(staged));
    EXPECT_FALSE(fs::exists(folders.update_folder / "install.txt"));
    struct stat st {};
    stat(folders.update_folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto state = read_update_state(folders);
    ASSERT_TRUE(state);
    // files lists what the install put in place, had the part of it that replaced something. lib
    // is in files alone: going back removes it, while "my game" and data.txt are swapped for the
    // kept entries.
    EXPECT_EQ(state->files, (std::vector<std::string>{"my game", "data.txt", "lib"}));
    EXPECT_EQ(state->had, (std::vector<std::string>{"my game", "data.txt"}));
    EXPECT_TRUE(can_go_back(folders));

    ASSERT_EQ(go_back(folders), "");
    EXPECT_EQ(inode(folders.running), old_program);
    EXPECT_EQ(inode(folders.program_folder / "data.txt"), old_data);
    EXPECT_FALSE(fs::exists(folders.program_folder / "lib"));
    EXPECT_EQ(updatetest::read_file(folders.program_folder / "settings.ini"), "the user's");
    // Going back uses up the state, and with it the right to go back: the second call below finds
    // nothing to undo and says so.
    EXPECT_FALSE(fs::exists(folders.update_folder / "state.txt"));
    EXPECT_FALSE(fs::exists(folders.update_folder / "failed"));
    EXPECT_FALSE(fs::exists(folders.update_folder / "back.txt"));
    EXPECT_FALSE(can_go_back(folders));
    EXPECT_EQ(go_back(folders), "there's no update to go back on");
}

TEST_P(Install, RefusalsTouchNothing) {
    old_version();
    // A release that holds quarrend.exe but no entry named quarrend counts as having no program.
    updatetest::write_file(staged / "quarrend.exe", "not ours");
    EXPECT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "the download holds no program");
    updatetest::make_stand_in(staged / "quarrend", "0.2.1", "good");
    updatetest::write_file(staged / "saves" / "x.state", "a save");
    const ino_t program = inode(folders.running);
    EXPECT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "the release holds saves, one of your own files");
    // Both refusals come before the first move: the program keeps its inode, and the staged
    // program is still there for another try.
    EXPECT_EQ(inode(folders.running), program);
    EXPECT_TRUE(fs::exists(staged / "quarrend"));

    // going back needs every kept entry: one missing, nothing moves
    fs::remove_all(staged / "saves");
    fs::remove(staged / "quarrend.exe");
    ASSERT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "");
    const ino_t installed = inode(folders.running);
    // This release held only the program, so the program is also the one kept entry. With it gone,
    // can_go_back and go_back must both notice, and the state stays as it was.
    fs::remove(folders.update_folder / "previous" / "my game");
    EXPECT_FALSE(can_go_back(folders));
    EXPECT_EQ(go_back(folders), "the version before isn't all kept: my game");
    EXPECT_EQ(inode(folders.running), installed);
    EXPECT_TRUE(fs::exists(folders.update_folder / "state.txt"));
}

TEST_P(Install, ASecondInstallKeepsOnlyTheVersionBefore) {
    old_version();
    new_release();
    ASSERT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "");
    // The first install emptied the staged folder, so this release holds one entry, the program,
    // as plain text. That makes it easy to tell from the ELF program of the install before.
    updatetest::write_file(staged / "quarrend", "0.2.2");
    ASSERT_EQ(install_update(folders, staged, "0.2.1", "0.2.2"), "");
    // The literal is in two parts because a hex escape takes in each hex digit that follows:
    // "\x7fELF" would read the E as part of the number.
    EXPECT_EQ(updatetest::read_file(folders.update_folder / "previous" / "my game").substr(0, 4), "\x7f" "ELF");
    // This data.txt was kept by the first install. The second replaces the whole previous folder,
    // so entries of two older versions never mix there.
    EXPECT_FALSE(fs::exists(folders.update_folder / "previous" / "data.txt"));
    EXPECT_EQ(read_update_state(folders)->had, std::vector<std::string>{"my game"});
}

TEST_P(Install, TheNewVersionStartsAndProvesItself) {
    old_version("install");
    new_release("good");
    const ino_t new_program = inode(staged / "quarrend");
    // The test doesn't call install_update itself. The old program, made in "install" mode, finds
    // the staged folder and the new version in these two variables and does the install while it
    // runs.
    setenv("QUARREND_STAND_IN_STAGED", staged.c_str(), 1);
    setenv("QUARREND_STAND_IN_TO", "0.2.1", 1);
    // The argument with a space must reach the new version as one argument. The log puts brackets
    // around each, so [a b] would show up as [a] [b] if it had been split on the way.
    const auto r = run_program({"--frames", "a b"});
    EXPECT_NE(r.output.find("quarrend: version 0.2.1 started"), std::string::npos) << r.output;
    const std::string starts = wait_for_log("0.2.1 first picture");
    EXPECT_NE(starts.find("0.2.1 started [--frames] [a b] --updated-from=0.2.0"), std::string::npos) << starts;
    EXPECT_EQ(inode(folders.running), new_program);
    const auto state = read_update_state(folders);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->ok && state->alive);
    // The first picture proves the version good and sets the count of unproven starts back to 0,
    // so later stops aren't held against it.
    EXPECT_EQ(state->starts, 0);
    unsetenv("QUARREND_STAND_IN_STAGED");
    unsetenv("QUARREND_STAND_IN_TO");
}

TEST_P(Install, AFailedTestStartGoesBackAndRestartsTheOld) {
    struct Case {
        const char* mode;
        const char* why;
    };
    for (const Case c : {Case{"no-window", "it stopped as it started"}, Case{"hang", "it didn't open its window"}}) {
        // Both cases share one fixture, so the second has to begin without the first's program,
        // staged files or log lines.
        fs::remove_all(folders.program_folder);
        fs::remove_all(staged);
        fs::remove(log);
        old_version("install");
        new_release(c.mode);
        const ino_t old_program = inode(folders.running);
        setenv("QUARREND_STAND_IN_STAGED", staged.c_str(), 1);
        setenv("QUARREND_STAND_IN_TO", "0.2.1", 1);
        setenv("QUARREND_TEST_START_LIMIT", "1", 1);
        const auto r = run_program();
        // This line is in the output of the run that installed the update. The log checked below
        // shows the other half: the old version started again and was told which version failed
        // and why.
        EXPECT_NE(r.output.find(std::string("quarrend: version 0.2.1 ") + c.why + ": going back"), std::string::npos)
            << r.output;
        const std::string starts = wait_for_log(std::string("0.2.0 started --update-failed=0.2.1 --update-why=") + c.why);
        EXPECT_NE(starts.find(std::string("--update-why=") + c.why), std::string::npos) << starts;
        EXPECT_EQ(inode(folders.running), old_program);
        EXPECT_FALSE(fs::exists(folders.update_folder / "state.txt"));
    }
    unsetenv("QUARREND_STAND_IN_STAGED");
    unsetenv("QUARREND_STAND_IN_TO");
    unsetenv("QUARREND_TEST_START_LIMIT");
}

TEST_P(Install, TwoStartsWithoutAPictureGoBackOnTheThird) {
    old_version();
    new_release("crash-after-window");
    const ino_t old_program = inode(folders.running);
    ASSERT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "");
    // install_update is called directly here, so no running program watches a test start and the
    // crash shows only at the user's own starts. Each one that dies before a picture leaves the
    // count one higher: 1, then 2.
    for (int start = 1; start <= 2; ++start) {
        const auto r = run_program();
        EXPECT_EQ(r.signal, SIGABRT) << r.output;
        EXPECT_EQ(read_update_state(folders)->starts, start);
    }
    // The third start finds a count of 2 and goes back instead of trying again. The user's --mute
    // is handed to the old version, ahead of the two update arguments.
    const auto r = run_program({"--mute"});
    EXPECT_NE(r.output.find("quarrend: version 0.2.1 stopped twice before its first picture: going back to 0.2.0"),
              std::string::npos)
        << r.output;
    const std::string starts =
        wait_for_log("0.2.0 started [--mute] --update-failed=0.2.1 --update-why=it stopped twice before its first picture");
    EXPECT_NE(starts.find("0.2.0 first picture"), std::string::npos) << starts;
    EXPECT_EQ(inode(folders.running), old_program);
}

TEST_P(Install, RecoveryAfterACutShortInstallRestartsTheOldProgram) {
    old_version();
    new_release();
    // Both ids are taken before the install, while the staged and the installed entries are still
    // in their first places. For lib the old id is that of a path that doesn't exist.
    std::map<std::string, std::pair<EntryId, EntryId>> ids;  // installed name: new, old
    for (const char* name : {"data.txt", "lib"})
        ids[name] = {entry_id(staged / name), entry_id(folders.program_folder / name)};
    // The program is added apart from the loop because its staged and installed names differ.
    ids["my game"] = {entry_id(staged / "quarrend"), entry_id(folders.running)};
    ASSERT_EQ(install_update(folders, staged, "0.2.0", "0.2.1"), "");
    // As a kill after the moves and before the state would leave it: its journal, no state.
    fs::remove(folders.update_folder / "state.txt");
    std::ofstream journal(folders.update_folder / "install.txt");
    // The journal has three head lines, then one line per entry with four fields split by tabs:
    // installed name, staged name, new id, old id. For the program that is "my game", "quarrend",
    // the id of 0.2.1 and the id of 0.2.0.
    journal << "from=0.2.0\nto=0.2.1\nstaged=" << fs::absolute(staged).string() << "\n";
    for (const auto& [name, id] : ids)
        journal << "entry=" << name << "\t" << (name == "my game" ? "quarrend" : name) << "\t"
                << entry_id_text(id.first) << "\t" << entry_id_text(id.second) << "\n";
    // Closing writes out what the stream still buffers. Without it the program started next could
    // read a journal that ends early.
    journal.close();
    const auto r = run_program();
    EXPECT_NE(r.output.find("quarrend: the update to 0.2.1 was cut short: version 0.2.0 is back"), std::string::npos)
        << r.output;
    const std::string starts = wait_for_log("--update-why=the install was cut short");
    EXPECT_NE(starts.find("0.2.0 started --update-failed=0.2.1 --update-why=the install was cut short"),
              std::string::npos)
        << starts;
    EXPECT_EQ(entry_id(folders.running), ids["my game"].second);
    EXPECT_EQ(entry_id(folders.program_folder / "data.txt"), ids["data.txt"].second);
    EXPECT_FALSE(fs::exists(folders.program_folder / "lib"));
    // The new entries return to the staged folder under their staged names, so the cut-short
    // install is undone on both sides.
    for (const auto& [name, id] : ids)
        EXPECT_EQ(entry_id(staged / (name == "my game" ? "quarrend" : name)), id.first) << name;
    EXPECT_FALSE(fs::exists(folders.update_folder / "install.txt"));
}

// Each TEST_P above runs once with each value, and SetUp picks the folder from it.
INSTANTIATE_TEST_SUITE_P(FileSystems, Install, ::testing::Values("ext4", "tmpfs"));

// Every entry moves in one rename: a staged folder on another file system is refused at its first
// entry and nothing is copied, the program folder as it was.
TEST(InstallAcross, AnotherFileSystemMovesNothing) {
    const fs::path game = updatetest::fresh("across-game");
    const fs::path staged = fs::path("/dev/shm") / ("update-across-" + std::to_string(getpid()));
    fs::remove_all(staged);
    const auto folders = make_program_folders(game / "quarrend");
    updatetest::write_file(folders.running, "old");
    updatetest::write_file(staged / "quarrend", "new");
    updatetest::write_file(staged / "README", "new");
    const ino_t old_program = inode(folders.running);
    const std::string failure = install_update(folders, staged, "0.2.0", "0.2.1");
    // rename can't cross file systems and fails with EXDEV, whose system text holds
    // "cross-device". The message names the entry by its staged name.
    EXPECT_NE(failure.find("couldn't move quarrend: "), std::string::npos) << failure;
    EXPECT_NE(failure.find("cross-device"), std::string::npos) << failure;
    EXPECT_EQ(inode(folders.running), old_program);
    EXPECT_EQ(updatetest::read_file(staged / "quarrend"), "new");
    EXPECT_FALSE(fs::exists(game / "README"));
    // Neither a journal nor a state may be left, or the next start would take this refusal for an
    // install cut short or finished.
    EXPECT_FALSE(fs::exists(folders.update_folder / "install.txt"));
    EXPECT_FALSE(fs::exists(folders.update_folder / "state.txt"));
    // This test has no fixture to clean up after it, and the folder in /dev/shm would otherwise
    // stay in memory.
    fs::remove_all(staged);
}
