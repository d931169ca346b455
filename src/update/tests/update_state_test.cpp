// The update state file: the exact text written, the reader's rules as a table of files, and the
// plain-name rule that keeps a hand-edited file from naming paths outside the program folder.
#include "update/update_state.hpp"

#include <gtest/gtest.h>

#include "update_test_files.hpp"

using namespace net::install;

TEST(UpdateState, WritesNineLinesAndReadsThemBack) {
    const auto folders = make_program_folders(updatetest::fresh("state") / "quarrend");
    // The values stand in the order of the lines below: from, to, the files, those of them in had,
    // starts, alive and ok.
    UpdateState state{"1.0", "1.1", {"A", "B"}, {"A"}, 0, false, false};
    ASSERT_TRUE(write_update_state(folders, state));
    // The whole text is compared, so a new key, another order or a changed first line fails here.
    // Lists take one line for each name, and flags are written as 0 or 1.
    EXPECT_EQ(updatetest::read_file(folders.update_folder / "state.txt"),
              "# The last in-game update (docs/updating.md)\nfrom=1.0\nto=1.1\nfile=A\nfile=B\nhad=A\nstarts=0\n"
              "alive=0\nok=0\n");
    EXPECT_FALSE(std::filesystem::exists(folders.update_folder / "state.txt.new"));
    // A count below zero must come back with its sign. This second write also has to replace the
    // file that is already there.
    state.starts = -3;
    state.ok = true;
    ASSERT_TRUE(write_update_state(folders, state));
    const auto read = read_update_state(folders);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->files, state.files);
    EXPECT_EQ(read->had, state.had);
    EXPECT_EQ(read->starts, -3);
    EXPECT_TRUE(read->ok);
    EXPECT_FALSE(read->alive);
}

TEST(UpdateState, ReaderRules) {
    struct Case {
        const char* text;
        bool state;
        const char* to;
        int starts;
        bool alive, ok;
    };
    // Flags and numbers are read differently: alive=true is false, while starts=2x is 2, read up
    // to the first character that isn't a digit, and an empty number is 0. When a key comes twice
    // the last one counts. One bad name in file or had refuses the whole text, not just its line.
    const Case cases[] = {
        {"to=1.1\r\nfile=q\r\nstarts=2\r\nalive=1\r\nok=1\r\n", true, "1.1", 2, true, true},
        {"to=1.1\nfile=q\nok=1", true, "1.1", 0, false, true},  // a last line without its line feed
        {"to=a=b\nfile=q\n", true, "a=b", 0, false, false},     // only the first = splits
        {"to=1.1\nfile=q\nalive=true\nstarts=2x\n", true, "1.1", 2, false, false},
        {"to=1.1\nfile=q\nstarts=\n", true, "1.1", 0, false, false},
        {"to=1.1\nfile=q\nstarts= -4\n", true, "1.1", -4, false, false},
        {"to=1.0\nto=1.2\nfile=q\n", true, "1.2", 0, false, false},
        {"to=1.1\n", false, "", 0, false, false},  // no file line
        {"file=q\n", false, "", 0, false, false},
        {"to=1.1\nfile=../../etc\n", false, "", 0, false, false},
        {"to=1.1\nfile=q\nhad=a/b\n", false, "", 0, false, false},
        {"to=1.1\nfile=.\n", false, "", 0, false, false},
        {"to=1.1\nfile=a\tb\n", false, "", 0, false, false},
        {"to=1.1\nfile=\n", false, "", 0, false, false},
    };
    for (const Case& c : cases) {
        const auto state = parse_update_state(c.text);
        // A wrong answer ends the test here, because the lines below read through the state.
        ASSERT_EQ(bool(state), c.state) << c.text;
        // In refused rows the other columns are only fillers and are never compared.
        if (!state) continue;
        EXPECT_EQ(state->to, c.to) << c.text;
        EXPECT_EQ(state->starts, c.starts) << c.text;
        EXPECT_EQ(state->alive, c.alive) << c.text;
        EXPECT_EQ(state->ok, c.ok) << c.text;
    }
}

TEST(UpdateState, FoldersAndMoves) {
    const auto root = updatetest::fresh("folders");
    // The running path keeps whatever name it was given, blank included, but the update folder
    // beside it has a fixed name.
    const auto folders = make_program_folders(root / "my game");
    EXPECT_EQ(folders.running.filename(), "my game");
    EXPECT_EQ(folders.update_folder, root / "quarrend-update");
    EXPECT_EQ(staged_program(root), root / "quarrend");

    // What the link says: a cut path, or a program file deleted under the running program, has none.
    const std::string path = "/opt/q/quarrend";
    EXPECT_TRUE(folders_from_link(path.data(), long(path.size()), 4096));
    // A link's text comes without an ending zero and is cut silently when the buffer is too small.
    // The path has 15 characters: in a buffer of 4096 it is whole, in one of 15 it may have been
    // cut, so it is refused.
    EXPECT_FALSE(folders_from_link(path.data(), long(path.size()), path.size()));
    // Linux adds this ending to the link of a running program whose file was deleted.
    const std::string gone = path + " (deleted)";
    EXPECT_FALSE(folders_from_link(gone.data(), long(gone.size()), 4096));
    EXPECT_FALSE(folders_from_link(path.data(), -1, 4096));
    const auto own = find_program_folders();
    ASSERT_TRUE(own);
    // This asks about the test's own process, so renaming update_tests breaks the line.
    EXPECT_EQ(own->running.filename(), "update_tests");

    updatetest::write_file(root / "a", "new");
    updatetest::write_file(root / "b", "old");
    std::string failure;
    // Moving onto an existing file replaces it; moving onto a folder, below, fails and leaves a
    // reason.
    EXPECT_TRUE(move_file(root / "a", root / "b", &failure));
    EXPECT_EQ(updatetest::read_file(root / "b"), "new");
    std::filesystem::create_directories(root / "folder");
    EXPECT_FALSE(move_file(root / "b", root / "folder", &failure));
    // Only the beginning is compared; the reason after the colon is left open.
    EXPECT_EQ(failure.rfind("couldn't move b: ", 0), 0u) << failure;
    // An absent file reads just like an empty one, so the text alone can't tell them apart.
    EXPECT_EQ(read_whole_file(root / "absent"), "");
}
