// The recordings' reader over files python3's struct wrote (recording_fixtures.py): each readable
// one read as its writer says, the others refused with the reader's texts.
#include "tools/net_recordings.hpp"

#include "support/build_paths.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Gives the text that has to equal a fixture's .expect file byte for byte: a line with the boards,
// the first frame and the frame count, then a line a frame, then the check values. Changing a
// width or a space here means changing what the fixtures' writer puts out too.
std::string as_text(const tools::NetRecording& r) {
    std::string out = std::to_string(r.boards) + " " + std::to_string(r.first_frame) + " " +
                      std::to_string(r.frames()) + "\n";
    // The longest piece is a space, 16 hex digits and the ending null, 18 bytes.
    char part[24];
    for (uint64_t i = 0; i < r.frames(); ++i) {
        out += std::to_string(r.first_frame + i);
        for (uint64_t b = 0; b < r.boards; ++b) {
            // Inputs lie frame by frame, one word a board: with 2 boards, board 1 of the fourth
            // frame (i = 3) is inputs[7].
            std::snprintf(part, sizeof part, " %08x", r.inputs[i * r.boards + b]);
            out += part;
        }
        out += "\n";
    }
    for (const auto& [frame, values] : r.check_values) {
        out += "check " + std::to_string(frame);
        for (uint64_t v : values) {
            // The cast makes the argument fit %llx where uint64_t is an unsigned long.
            std::snprintf(part, sizeof part, " %016llx", static_cast<unsigned long long>(v));
            out += part;
        }
        out += "\n";
    }
    return out;
}

// A file that can't be opened gives an empty string, which never equals as_text's output, as that
// has at least its first line.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Recordings : public testing::Test {
protected:
    // Runs once for the suite, so the tests share one set of files and must leave them unchanged.
    static void SetUpTestSuite() {
        folder_ = testsupport::fresh_folder("recordings");
        const auto r = testsupport::run_program(
            {"/usr/bin/python3", testsupport::source_dir() + "/tools/tests/recording_fixtures.py", folder_});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    static std::string folder_;
};
std::string Recordings::folder_;

TEST_F(Recordings, ReadAsTheirWriterSays) {
    for (const char* name : {"v1_two", "v2_boards_1", "v2_boards_2", "v2_boards_3", "v2_boards_4", "v2_zero_blocks",
                             "v2_one_zero_board", "from_frame_0", "empty", "cut_words", "cut_block", "cut_at_block"}) {
        const std::string path = folder_ + name + ".inputs";
        tools::NetRecording r;
        // What an earlier read left is replaced.
        r.inputs = {1, 2, 3};
        // Were this entry kept, as_text would print a "check 7" line for it.
        r.check_values[7] = {9};
        ASSERT_EQ(tools::read_recording(path, r), "") << name;
        EXPECT_EQ(as_text(r), read_text(folder_ + name + ".expect")) << name;
        // The end frame is exclusive: first frame 10 with 5 frames ends at 15.
        EXPECT_EQ(r.end_frame(), r.first_frame + r.frames()) << name;
    }
}

TEST_F(Recordings, BlocksAtOneAndTwoTwentyAreFramesZeroAndOneTwenty) {
    tools::NetRecording r;
    ASSERT_EQ(tools::read_recording(folder_ + "v2_boards_2.inputs", r), "");
    ASSERT_EQ(r.check_values.size(), 2u);
    EXPECT_EQ(r.check_values.begin()->first, 0u);
    EXPECT_EQ(r.check_values.rbegin()->first, 120u);
    ASSERT_EQ(tools::read_recording(folder_ + "from_frame_0.inputs", r), "");
    EXPECT_EQ(r.frames(), 245u);
    EXPECT_EQ(r.check_values.begin()->first, 0u);
}

TEST_F(Recordings, RefusedWithTheReadersTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"short", " isn't a network game's recording"},
        {"other_magic", " isn't a network game's recording"},
        {"version_3", ": a recording of another version"},
        {"version_0", ": a recording of another version"},
        {"boards_0", ": 0 boards?"},
        {"boards_5", ": 5 boards?"},
    };
    for (const auto& [name, text] : cases) {
        const std::string path = folder_ + name + ".inputs";
        tools::NetRecording r;
        // A count the reader accepts, so the 0 or 5 in a refusal can only come from the file.
        r.boards = 3;
        EXPECT_EQ(tools::read_recording(path, r), path + text) << name;
    }
    // Nothing read: a FIFO (the open doesn't wait for a writer), a folder, a sparse 257 MiB file.
    for (const char* name : {"fifo", "folder", "large", "missing"}) {
        const std::string path = folder_ + name + ".inputs";
        tools::NetRecording r;
        // Here the path ends the message, where the refusals above begin with it. An open that
        // waited on the FIFO would hang the test, not fail it.
        EXPECT_EQ(tools::read_recording(path, r), "can't read " + path) << name;
    }
}

}  // namespace
