// A save with its sound section, over the card set (whose program sends the sound board a command
// every 30 frames, and whose sound program plays a tone for each): taken by the save job as the
// game runs and loaded by the board at its start, as the program saves and loads. From the load on,
// the sound board's state and the sound it makes equal the unbroken run's at every frame.
//
// The output is held, and the board thread pulls the sound at each frame end as the device would,
// in step with the arcade's frames. The bytes' times are not saved: a load starts their schedule
// afresh, one arcade frame ahead of the stream, which is where a device in step keeps them.
#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/switches.hpp"
#include "play/save_job.hpp"
#include "run/board_thread.hpp"
#include "run/game_board.hpp"
#include "run/tests/support/translated_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

namespace {

constexpr uint64_t kSavedAt = 70, kAgain = 120, kLast = 130;

// Sound frames pulled at the end of frame f: one arcade frame's.
size_t pull_at(uint64_t f) {
    const auto upto = [](uint64_t n) { return uint64_t(double(n) * audio::kLead); };
    return size_t(upto(f) - upto(f - 1));
}

struct SoundRun {
    std::map<uint64_t, size_t> sound, board, ram;  // hashes at each frame end after kSavedAt
    uint64_t loud = 0;                              // samples not silent after kSavedAt
    std::string out;
};

size_t hash_of(const void* bytes, size_t n) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), n));
}

// The card set's board 0 with its sound to frame kLast: saved quietly into `save` at kSavedAt, or
// started from `load`; saved again into `again` at kAgain.
SoundRun run_card(const m3::RomSet& rom, const std::string& save, const std::string& load, const std::string& again) {
    SoundRun r;
    std::unique_ptr<audio::AudioOutput> sound = audio::make_audio_output(rom, 100, 100, {});
    EXPECT_TRUE(sound->streams().front);
    sound->pause();
    GameShared shared;
    m3::FaultRecord faults;
    shared.faults = &faults;
    shared.stop_at_frame = kLast;
    shared.fast_forward = true;
    shared.sound = sound.get();
    std::vector<std::string> lines;
    GameSaveJob job(shared, 0, [&](const std::string& l) { lines.push_back(l); });
    SaveFileReader reader;
    shared.save_job = &job;
    shared.save_parser = &reader;
    shared.next_save_name = save;
    shared.load_state_path = load;
    BoardThreads boards;
    BoardTimes times;
    start_boards(shared, boards);
    ::testing::internal::CaptureStdout();
    start_board_threads(shared, boards, [&](size_t b) {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, shared, times);
        run->before_frame_step = [&](recomp::Board& board) {
            const uint64_t f = board.timing().frames;
            std::vector<int16_t> samples(pull_at(f) * 2);
            audio::fill_sound_stream(sound.get(), reinterpret_cast<uint8_t*>(samples.data()),
                                     int(samples.size() * sizeof(int16_t)));
            if (f == kSavedAt && !save.empty()) shared.save_wanted = true;
            if (f == kAgain) {
                std::lock_guard<std::mutex> g(shared.lock);
                shared.next_save_name = again;
                shared.save_wanted = true;
            }
            if (f <= kSavedAt) return;
            for (int16_t s : samples) r.loud += s != 0;
            r.sound[f] = hash_of(samples.data(), samples.size() * sizeof(int16_t));
            m3::State state;
            sound->save_sound_state(state, board.context().cycles);
            r.board[f] = hash_of(state.out.data(), state.out.size());
            r.ram[f] = hash_of(board.bus().ram, m3::Bus::ram_size);
        };
        return run;
    });
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();
    job.wait();
    r.out = ::testing::internal::GetCapturedStdout();
    for (const std::string& l : lines) r.out += l;
    EXPECT_EQ(shared.boards[0].status, "quit") << r.out;
    EXPECT_EQ(faults.count(), 0u) << r.out;
    return r;
}

}  // namespace

TEST(SaveSound, ALoadedStatesSoundRunsOnAsTheUnbrokenRun) {
    audio_test::AudioDriver driver("dummy");
    const auto rom = testsupport::translated_synthetic_set("card", "--program card");
    const std::string path = testsupport::fresh_folder("save-sound") + "with-sound.state";
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    const SoundRun whole = run_card(*rom, path, "", dir + "whole-120.state");
    ASSERT_NE(whole.out.find("quarrend: saved " + path + " (taken in "), std::string::npos) << whole.out;
    const SoundRun loaded = run_card(*rom, "", path, dir + "loaded-120.state");
    ASSERT_NE(loaded.out.find("quarrend: loaded " + path + " (frame 70)"), std::string::npos) << loaded.out;

    ASSERT_EQ(whole.sound.size(), kLast - kSavedAt);
    EXPECT_GT(whole.loud, 0u) << "the commands after the save played nothing";
    for (uint64_t f = kSavedAt + 1; f <= kLast; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(loaded.board.at(f), whole.board.at(f)) << "the sound board's state differs";
        EXPECT_EQ(loaded.sound.at(f), whole.sound.at(f)) << "the sound differs";
        EXPECT_EQ(loaded.ram.at(f), whole.ram.at(f)) << "the main board's RAM differs";
    }
    // Saved again, the sound section with its queued bytes included: the same file.
    const std::vector<uint8_t> later = audio_test::read_file(dir + "whole-120.state");
    ASSERT_GT(later.size(), 64u);
    EXPECT_TRUE(later == audio_test::read_file(dir + "loaded-120.state"));
}
