// Loading with the undo over fakes: the board's undo save (written, failed or never done), the
// boards' restart, the check, and a clock the test moves: the undo window's edges, going back and
// saving after it, and the Load hotkey's confirmation when the menu can't be shown.
#include "play/load_state.hpp"

#include "ui/notices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

// Runs the state loader over fake services, with no real files, board threads or waiting. The
// files are an in-memory map, the boards' restart just runs its action, and one nanosecond counter
// drives both the loader's clock and the notices. The board's side of the undo save happens inside
// the fake sleep, so the loader's own waiting is what makes the save finish, fail or never come.
// Tests load through the loader, move the counter, then read back the notice, the printed lines
// and the bytes handed over.
class Loading : public testing::Test {
protected:
    // How the fake board ends the undo save when the loader waits for it.
    enum class Undo { written, failed, never };

    void SetUp() override {
        game_.saves_folder = "/saves/";
        game_.undo_path = "/saves/quarrend-undo.state";
        game_.notices.clock = [this] { return now_; };
        StateLoader::Services s;
        s.check = [this](const std::string& path) {
            ++checks_;
            auto it = files_.find(path);
            saves::CheckedState c;
            c.path = path;
            if (it == files_.end()) {
                c.error = saves::kCantRead;
            } else if (it->second.empty()) {
                // An entry with no bytes stands for a damaged file, and a path with no entry for
                // an unreadable one, so a test picks the error by how it sets up files_.
                c.error = saves::kFileDamaged;
            } else {
                c.payload = it->second;
                c.frame = 300;
            }
            return c;
        };
        // The action runs at once on the calling thread, so its effects are there as soon as the
        // loader returns.
        s.restart = [this](const std::function<void()>& action) {
            ++restarts_;
            action();
        };
        s.now_ns = [this] { return now_; };
        s.sleep_ms = [this](int ms) {
            // Widened before multiplying: a 5 ms wait adds 5,000,000 ns, and in a 32-bit int
            // anything past 2147 ms would overflow.
            now_ += int64_t(ms) * 1'000'000;
            ++sleeps_;
            // The exchange takes the request, so one request gives one save however many sleeps
            // follow. With never, the test comes first and the request stays set.
            if (undo_ == Undo::never || !game_.save_wanted.exchange(false)) return;
            std::lock_guard<std::mutex> g(game_.lock);
            const std::string path = std::exchange(game_.next_save_name, {});
            if (undo_ == Undo::written) files_[path] = {0xAA};
            // Both outcomes raise save_count; only this flag tells a failed save from a written
            // one.
            game_.quiet_save_written = undo_ == Undo::written;
            ++game_.save_count;
        };
        s.save_key = [] { return std::string("F9"); };
        s.load_key = [] { return std::string("F10"); };
        s.print = [this](const std::string& line) { lines_ += line; };
        loader_ = std::make_unique<StateLoader>(game_, std::move(s));
        files_["/saves/quarrend-300.state"] = {1, 2, 3};
    }
    saves::CheckedState checked(const std::string& path) {
        saves::CheckedState c;
        c.path = path;
        // The lookup adds an empty entry for an unknown path, which the fake check would then
        // report as damaged, not unreadable.
        c.payload = files_[path];
        c.frame = 300;
        return c;
    }
    std::string notice() { return ui::notice_now(game_.notices); }
    // Takes the bytes out, so a second call gives an empty vector unless another load came
    // between.
    std::vector<uint8_t> handed() {
        std::lock_guard<std::mutex> g(game_.lock);
        return std::exchange(game_.checked_load.state, {});
    }

    GameShared game_;
    std::unique_ptr<StateLoader> loader_;
    std::map<std::string, std::vector<uint8_t>> files_;
    Undo undo_ = Undo::written;
    int64_t now_ = 1'000'000'000;
    int checks_ = 0, restarts_ = 0, sleeps_ = 0;
    std::string lines_;
};

}  // namespace

TEST_F(Loading, TheUndoWindowsEdgesGoBackOrSave) {
    struct Case {
        int64_t after_ms;
        bool goes_back;
    };
    for (const Case c : {Case{4900, true}, Case{5100, false}}) {
        SCOPED_TRACE(c.after_ms);
        lines_.clear();
        restarts_ = 0;
        loader_->load_with_undo(checked("/saves/quarrend-300.state"), "THE STATE FROM FRAME 300");
        EXPECT_EQ(handed(), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(notice(), "LOADED THE STATE FROM FRAME 300  \u00b7  F9 GOES BACK");
        EXPECT_EQ(lines_, "quarrend: loading /saves/quarrend-300.state (the game before it in /saves/quarrend-undo.state)\n");
        EXPECT_EQ(game_.last_save, "/saves/quarrend-300.state");
        EXPECT_TRUE(game_.next_save_name.empty());

        // Counted from the end of the load, so the wait for the undo save doesn't eat into the
        // window: 4.9 s is inside it, 5.1 s is past it.
        now_ += c.after_ms * 1'000'000;
        EXPECT_EQ(loader_->save_key_goes_back(), c.goes_back);
        EXPECT_EQ(restarts_, c.goes_back ? 2 : 1);
        if (c.goes_back) {
            EXPECT_EQ(handed(), (std::vector<uint8_t>{0xAA}));
            EXPECT_EQ(notice(), "BACK TO THE GAME BEFORE THE LOAD");
            EXPECT_NE(lines_.find("quarrend: back to the game before the load (/saves/quarrend-undo.state)\n"),
                      std::string::npos);
        }
        // Back once: the next press saves.
        EXPECT_FALSE(loader_->save_key_goes_back());
    }
}

TEST_F(Loading, NoGoingBackUnlessTheUndoFileWasWritten) {
    for (Undo undo : {Undo::failed, Undo::never}) {
        SCOPED_TRACE(int(undo));
        undo_ = undo;
        sleeps_ = 0;
        lines_.clear();
        loader_->load_with_undo(checked("/saves/quarrend-300.state"), "THE STATE FROM FRAME 300");
        EXPECT_EQ(notice(), "LOADED THE STATE FROM FRAME 300");
        EXPECT_EQ(lines_, "quarrend: loading /saves/quarrend-300.state\n");
        EXPECT_EQ(loader_->load_undo_until, 0);
        EXPECT_FALSE(loader_->save_key_goes_back());
        EXPECT_EQ(handed(), (std::vector<uint8_t>{1, 2, 3}));
        if (undo == Undo::never) {
            // 200 waits of 5 ms make 1 s on the fake clock.
            EXPECT_EQ(sleeps_, 200) << "about a second of 5 ms waits";
            EXPECT_TRUE(game_.next_save_name.empty()) << "the next save keeps its own name";
        }
    }
}

TEST_F(Loading, ADamagedUndoFileIsRefusedAndTheGameGoesOn) {
    loader_->load_with_undo(checked("/saves/quarrend-300.state"), "THE STATE FROM FRAME 300");
    // Drops the first load's bytes, so the empty result at the end shows that the refused undo
    // handed over nothing.
    handed();
    files_["/saves/quarrend-undo.state"] = {};  // damaged since
    now_ += 1'000'000'000;
    // True although nothing was loaded: the press counts as used and doesn't turn into a save. The
    // count of 1 below is the first load's restart, as the check fails before the boards are
    // touched.
    EXPECT_TRUE(loader_->save_key_goes_back());
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(notice(), "CAN'T LOAD: THE FILE IS DAMAGED");
    EXPECT_NE(lines_.find("quarrend: can't load /saves/quarrend-undo.state: THE FILE IS DAMAGED\n"), std::string::npos);
    EXPECT_TRUE(handed().empty());
}

TEST_F(Loading, TheLoadKeyWithoutTheMenuAsksForASecondPress) {
    loader_->load_key_without_menu();
    EXPECT_EQ(notice(), "NO SAVE STATE YET: F9 SAVES ONE");
    EXPECT_EQ(checks_, 0);

    game_.last_save = "/saves/quarrend-300.state";
    loader_->load_key_without_menu();
    EXPECT_EQ(notice(), "PRESS F10 AGAIN TO LOAD THE STATE FROM FRAME 300");
    now_ += 3'100'000'000;  // too late: asked again
    loader_->load_key_without_menu();
    EXPECT_EQ(restarts_, 0);
    // Measured from the second asking: 2.9 s after it the press loads, though 6 s have passed
    // since the first.
    now_ += 2'900'000'000;
    loader_->load_key_without_menu();
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(handed(), (std::vector<uint8_t>{1, 2, 3}));

    // A file that can't be read is reported on the first press, with no request for a second.
    game_.last_save = "/saves/gone.state";
    loader_->load_key_without_menu();
    EXPECT_EQ(notice(), "CAN'T LOAD: THE FILE CAN'T BE READ");
    EXPECT_NE(lines_.find("quarrend: can't load /saves/gone.state: THE FILE CAN'T BE READ\n"), std::string::npos);
    EXPECT_EQ(restarts_, 1);
}
