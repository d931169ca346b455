// One board's run over the translated game: the board built with its start data, the line and
// frame steps installed in its frame timing, its pictures (board_pictures.hpp), the pace, and the
// end-of-run account.
#pragma once

#include "run/board_start.hpp"
#include "run/board_thread.hpp"
#include "run/frame_step.hpp"

#include <memory>
#include <thread>

namespace jit {
class LoadedCode;
}

namespace m3 {
struct RomSet;
class LinkRing;
}  // namespace m3

inline constexpr uint32_t kResetAddress = 0xfff00100;

class GameBoardRun final : public BoardRun {
public:
    GameBoardRun(size_t board, const m3::RomSet& rom, const m3::LinkRing* ring, tools::Turns& turns, Shared& shared,
                 BoardTimes& times);
    ~GameBoardRun() override;

    void set_up() override;
    void run(bool resume) override;
    bool resume_at_start() const override { return start_.resume; }
    std::string load_error() const override { return start_.load_error; }
    uint32_t guest_address() const override;
    uint64_t frames() const override;
    void switch_code() override;
    void report() override;
    void write_back(BoardSlot& slot) override;
    void free_private() override;

    // Called at every frame end before the frame step (the board's frame count is the frame that
    // ended): what a test tool does to the board between two frames.
    std::function<void(recomp::Board&)> before_frame_step;
    // The other cabinets' side runs of this board in one-board mode (null: none run here); set
    // before set_up.
    SideRuns* side_runs = nullptr;
    // A network game's frame work for this board, made over the board's side of the steps (null:
    // single play); set before set_up.
    std::function<std::unique_ptr<NetFrame>(FrameBoard& bus)> net_frame;

    recomp::Board& board() { return *board_; }
    // The code the board runs now.
    const jit::LoadedCode* code() const { return code_.get(); }
    // The same, held: a holder keeps it after the board has switched away (on the board's thread).
    std::shared_ptr<const jit::LoadedCode> held_code() const { return code_; }
    FrameStep& step() { return *step_; }
    // The sound section of this board's states (empty unless its sound is the one played).
    const m3::StateSection& sound_section() const { return sound_; }

private:
    class BusSide;

    size_t b_;
    const m3::RomSet& rom_;
    const m3::LinkRing* ring_;
    tools::Turns& turns_;
    Shared& shared_;
    BoardTimes& times_;
    // At a frame end: when other code has been made current, asks for a CodeSwitch at the
    // guest's next safe point.
    void offer_code_switch();

    // The code the board runs, held so that it stays while the board runs it, and the code it
    // switches to.
    std::shared_ptr<const jit::LoadedCode> code_, next_code_;
    uint64_t code_generation_ = 0;
    uint32_t frames_here_ = 0;  // frames this run has ended, counted to its first frames
    std::thread releaser_;  // drops the code switched from
    std::unique_ptr<recomp::Board> board_;
    std::unique_ptr<BoardRecording> recording_;
    m3::StateSection sound_;
    StartState start_;
    std::unique_ptr<BusSide> bus_side_;
    std::unique_ptr<BoardPictures> pictures_;
    std::unique_ptr<StutterLog> stutter_;
    std::unique_ptr<FramePacer> pacer_;
    std::unique_ptr<NetFrame> net_;
    std::unique_ptr<Rollback> rollback_;
    std::unique_ptr<FrameStep> step_;
};
