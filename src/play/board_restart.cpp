// The boards' restart: see board_restart.hpp.
#include "play/board_restart.hpp"

#include "audio/audio_output.hpp"

#include <cstdio>
#include <mutex>

BoardRestart::BoardRestart(Shared& shared, BoardThreads& boards, BoardRunMaker make, audio::AudioOutput* sound,
                           const m3::RomSet* rom, LinePrinter print)
    : shared_(shared), boards_(boards), make_(std::move(make)), sound_(sound), rom_(rom), print_(std::move(print)) {}

void BoardRestart::restart_sound_boards(const std::function<void()>& action, const std::function<void()>& with_ring) {
    // 1. The boards stop where they are and write their memories back into their slots.
    stop_board_threads(shared_, boards_);
    // 2-5. The sound board and its music board as at power-on.
    if (sound_ && rom_) {
        const bool playing = sound_->replace_source(audio::make_board_source(*rom_));
        const std::string line = std::string("quarrend: the sound board as at power-on") +
                                 (playing ? " (the last game's music stopped)" : "") + "\n";
        print_line(print_, line);
    }
    // 6. The action, while nothing runs.
    if (action) action();
    // 7. The game runs again from released inputs and an empty exchange.
    {
        std::lock_guard<std::mutex> g(shared_.lock);
        for (BoardSlot& b : shared_.boards) {
            b.status.clear();
            b.window.input_word = 0xFFFFFF;
            b.bus = nullptr;
        }
        shared_.texture_rows.clear();
    }
    shared_.stop = false;
    ++restarts_;
    start_boards(shared_, boards_);
    if (with_ring) with_ring();
    start_board_threads(shared_, boards_, make_);
}
