// The single-play save over a board of the synthetic set's translated program: what the file
// holds (read by the python3 reader written from the format), and how each save ends for the
// main loop: the notice, the log line, F10's last save, the picture's path, the count.
#include "play/save_job.hpp"

#include "jit/board_build.hpp"
#include "jit/loader.hpp"
#include "m3/devices/eeprom.hpp"
#include "m3/state/state.hpp"
#include "run/tests/support/translated_set.hpp"
#include "saves/save_file.hpp"
#include "support/run_program.hpp"
#include "ui/notices.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include "support/build_paths.hpp"

namespace fs = std::filesystem;

namespace {

class SaveJobs : public testing::Test {
protected:
    static void SetUpTestSuite() { rom_ = testsupport::translated_synthetic_set("plain").release(); }
    static void TearDownTestSuite() {
        delete rom_;
        rom_ = nullptr;
    }
    void SetUp() override {
        board_ = std::make_unique<recomp::Board>(*rom_, jit::function_rows(), jit::block_rows());
        folder_ = testsupport::fresh_folder("save-job");
        game_.saves_folder = folder_;
        game_.build_hash = 0xF1F1;
        // The notices' clock stands still: a busy machine can take longer than a notice lasts to
        // write and read the save back.
        game_.notices.clock = [] { return int64_t(0); };
    }
    // One save, as board 0's safe point runs it, written to the end.
    void save(GameSaveJob& job) {
        job.save(board_->context(), board_->timing(), board_->bus(), {}, game_);
        job.wait();
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(printed_lock_);
        return printed_;
    }
    LinePrinter printer() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> g(printed_lock_);
            printed_.push_back(line);
        };
    }

    static m3::RomSet* rom_;
    std::unique_ptr<recomp::Board> board_;
    std::string folder_;
    GameShared game_;
    std::mutex printed_lock_;
    std::vector<std::string> printed_;
};
m3::RomSet* SaveJobs::rom_ = nullptr;

std::string oracle_read(const std::string& path) {
    return testsupport::run_program(
               {"/usr/bin/python3", testsupport::source_dir() + "/src/saves/tests/save_file.py", "read", path})
        .output;
}

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(SaveJobs, ASaveWritesTheBoardWithItsHeaderAndSaysSo) {
    board_->timing().frames = 300;
    m3::Bus& bus = board_->bus();
    bus.ram[0x10400A] = 7;  // in play, stage id 5: the third stage
    bus.ram[0x10402C] = 5;
    auto& w = bus.eeprom.words;
    w[0] = 0x4D33, w[1] = 0x5345, w[2] = 0x4741, w[16] = 3;
    w[3] = m3::eeprom_settings_crc(w);

    GameSaveJob job(game_, 0, printer());
    save(job);
    const std::string path = folder_ + "quarrend-300.state";
    ASSERT_TRUE(fs::exists(path));
    // Zeros at the current area's address and in the table: the first area.
    EXPECT_EQ(oracle_read(path).rfind("v3 format=6 fingerprint=000000000000f1f1 frame=300 ok game=4,1,4 payload=", 0), 0u)
        << oracle_read(path);
    // The payload is the board's whole state as the board itself writes it.
    m3::State s;
    board_->transfer_state(s);
    const std::vector<uint8_t> file = slurp(path);
    ASSERT_EQ(file.size(), saves::kHeaderBytes + s.out.size());
    EXPECT_TRUE(std::equal(s.out.begin(), s.out.end(), file.begin() + saves::kHeaderBytes));

    EXPECT_EQ(ui::notice_now(game_.notices), "STATE SAVED (FRAME 300)");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].rfind("quarrend: saved " + path + " (taken in ", 0), 0u) << lines()[0];
    std::lock_guard<std::mutex> g(game_.lock);
    EXPECT_EQ(game_.save_count, 1u);
    EXPECT_EQ(game_.last_save, path);
    EXPECT_EQ(game_.last_save_path, path);
}

TEST_F(SaveJobs, TheNextSaveNameMakesAQuietSaveAndTwoInARowBothLand) {
    GameSaveJob job(game_, 0, printer());
    game_.last_save = "before";
    game_.next_save_name = folder_ + "quarrend-undo.state";
    board_->timing().frames = 10;
    job.save(board_->context(), board_->timing(), board_->bus(), {}, game_);
    // The second waits for the first writer before its own starts.
    board_->timing().frames = 11;
    save(job);
    EXPECT_TRUE(fs::exists(folder_ + "quarrend-undo.state"));
    EXPECT_TRUE(fs::exists(folder_ + "quarrend-11.state"));
    EXPECT_NE(oracle_read(folder_ + "quarrend-undo.state").find("frame=10 ok"), std::string::npos);
    EXPECT_EQ(ui::notice_now(game_.notices), "STATE SAVED (FRAME 11)");
    std::lock_guard<std::mutex> g(game_.lock);
    EXPECT_TRUE(game_.next_save_name.empty());
    EXPECT_EQ(game_.save_count, 2u);
    EXPECT_EQ(game_.last_save, folder_ + "quarrend-11.state");
}

TEST_F(SaveJobs, AFolderThatCantBeWrittenGivesTheNoticeAndStillCounts) {
    struct Case {
        const char* name;
        std::string folder;
        bool quiet;
    };
    const Case cases[] = {
        {"missing folder", folder_ + "gone/", false},
        {"missing folder, quiet", folder_ + "gone/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed_.clear();
        game_.notices.text.clear();
        game_.saves_folder = c.folder;
        if (c.quiet) game_.next_save_name = c.folder + "quarrend-undo.state";
        const uint64_t before = game_.save_count;
        GameSaveJob job(game_, 0, printer());
        save(job);
        EXPECT_EQ(game_.save_count, before + 1);
        ASSERT_EQ(lines().size(), 1u);
        const std::string path = c.folder + (c.quiet ? "quarrend-undo.state" : "quarrend-0.state");
        EXPECT_EQ(lines()[0], "quarrend: no save state " + path + ": can't write it (No such file or directory)\n");
        EXPECT_EQ(ui::notice_now(game_.notices), c.quiet ? "" : "CAN'T SAVE: THE SAVES FOLDER CAN'T BE WRITTEN");
        EXPECT_TRUE(game_.last_save_path.empty());
    }
}

TEST_F(SaveJobs, ABoardThatRefusesToSaveGivesItsTextAndStartsNoWriter) {
    GameSaveJob job(game_, 0, printer());
    m3::StateSection refusing = [](m3::State&) { m3::State::fail("save state: not in a direct connect game"); };
    job.save(board_->context(), board_->timing(), board_->bus(), refusing, game_);
    EXPECT_EQ(lines(), std::vector<std::string>{"quarrend: no save state " + folder_ +
                                                "quarrend-0.state: save state: not in a direct connect game\n"});
    EXPECT_EQ(ui::notice_now(game_.notices), "CAN'T SAVE: save state: not in a direct connect game");
    EXPECT_EQ(game_.save_count, 1u);
    EXPECT_FALSE(fs::exists(folder_ + "quarrend-0.state"));
}
