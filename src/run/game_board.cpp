// One board's run over the translated game: see game_board.hpp.
#include "run/game_board.hpp"

#include "audio/audio_output.hpp"
#include "jit/loader.hpp"
#include "m3/rom/rom_set.hpp"
#include "platform/thread.hpp"
#include "jit/guest_state.hpp"
#include "m3/link/link_ring.hpp"
#include "net/transport/direct_room.hpp"
#include "run/board_pictures.hpp"
#include "run/linked_rollback.hpp"
#include "run/run_exceptions.hpp"
#include "run/run_reports.hpp"
#include "saves/save_writer.hpp"
#include "tools/net_play.hpp"
#include "tools/watchdog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// The frames that fault a board's memory in.
constexpr uint32_t kFirstFrames = 10;

// A network game's frame that comes this late is reported as a stall.
constexpr double kStallMs = 250;

// The steps' view of the board.
class GameBoardRun::BusSide final : public FrameBoard {
public:
    BusSide(recomp::Board& board, Shared& shared, const m3::StateSection& sound, const m3::LinkRing* ring, size_t b)
        : board_(board), shared_(shared), sound_(sound), ring_(ring), b_(b) {}
    uint64_t frames() const override { return board_.timing().frames; }
    std::span<uint8_t> ram() override { return {board_.bus().ram, m3::Bus::ram_size}; }
    uint8_t* inputs() override { return board_.bus().inputs; }
    void write8(uint32_t address, uint8_t value) override { board_.bus().write8(address, value); }
    void take_sound_commands(bool forward) override {
        m3::Bus& bus = board_.bus();
        if (forward && shared_.sound) shared_.sound->add_sound_commands(bus.serial_out);
        bus.serial_out.clear();
    }
    void advance_net_board() override { board_.bus().net_device().run_until(board_.context().cycles); }
    // The save is written at the guest's next safe point, where its state is whole.
    void request_save() override {
        SaveJob* job = shared_.save_job;
        if (!job) {
            std::fputs("quarrend: no save taken: this build writes no save states\n", stdout);
            std::fflush(stdout);
            return;
        }
        board_.context().at_safe_point([this, job](uint32_t) {
            job->save(board_.context(), board_.timing(), board_.bus(), sound_, shared_);
        });
    }
    uint64_t cycles_per_frame() const override { return board_.timing().cycles_per_frame; }
    uint64_t cycles_per_line() const override { return board_.timing().cycles_per_line; }
    std::optional<audio::MusicState> music_state() override {
        return shared_.sound ? shared_.sound->music_state() : std::nullopt;
    }
    std::span<const uint8_t> tile_memory() override { return {board_.bus().vram, m3::Bus::vram_size}; }
    const char* net_board_name() override {
        name_ = board_.bus().net_device().describe();
        return name_.c_str();
    }
    void at_safe_point(std::function<void(unsigned)> take) override { board_.context().at_safe_point(std::move(take)); }
    void walk_state(m3::State& s) override {
        recomp::transfer_board_state(s, board_.context(), board_.timing(), board_.bus());
    }
    // Read on the board's own thread, the only one that moves its two counters.
    std::pair<uint64_t, uint64_t> ring_counts() const override {
        if (!ring_) return {0, 0};
        const m3::LinkRing::State& r = *ring_->state;
        return {r.taken[b_], r.sent[b_]};
    }

private:
    recomp::Board& board_;
    Shared& shared_;
    const m3::StateSection& sound_;
    const m3::LinkRing* ring_;
    size_t b_;
    std::string name_;
};

GameBoardRun::GameBoardRun(size_t board, const m3::RomSet& rom, const m3::LinkRing* ring, tools::Turns& turns,
                           Shared& shared, BoardTimes& times)
    : b_(board), rom_(rom), ring_(ring), turns_(turns), shared_(shared), times_(times) {}

GameBoardRun::~GameBoardRun() {
    if (board_) {
        board_->timing().on_line = nullptr;
        board_->timing().on_frame = nullptr;
    }
    if (releaser_.joinable()) releaser_.join();
}

void GameBoardRun::set_up() {
    const int64_t clock = board_clock_now();
    code_generation_ = jit::code_generation();
    code_ = jit::current_code();
    std::span<const jit::EntryRow> functions, blocks;
    if (code_) {
        functions = code_->functions();
        blocks = code_->blocks();
    }
    board_ = std::make_unique<recomp::Board>(rom_, functions, blocks, board_start_settings(b_, shared_, ring_, clock));
    if (code_ && code_->loaded_behind()) {
        std::printf("quarrend: board %zu starts on the full-speed code\n", b_);
        std::fflush(stdout);
    }
    take_start_memories(b_, shared_, *board_, clock, recording_);
    sound_ = board_sound_section(b_, shared_, *board_);
    start_ = read_start_state(b_, shared_, *board_, sound_, recording_);
    // A save reads every memory of the board: mapped now, its first save doesn't fault them in
    // inside the frame.
    // (Not over the arcade link's room: its link refuses to be saved, and so does the board.)
    if (shared_.save_job && !shared_.direct_link)
        saves::prefault_board_memories(board_->context(), board_->timing(), board_->bus());

    bus_side_ = std::make_unique<BusSide>(*board_, shared_, sound_, ring_, b_);
    pictures_ = std::make_unique<GamePictures>(PictureSources::of(board_->bus()), shared_, &rom_);
    stutter_ = std::make_unique<StutterLog>();
    if (shared_.net) {
        stutter_->on_gap = [this](double ms) { note_network_pace(shared_, ms); };
        stutter_->long_gap_ms = kStallMs;
        stutter_->on_long_gap = [this](uint64_t frame, double ms) {
            if (!shared_.problems) return;
            tools::problems::Problem p;
            p.kind = "stall";
            p.text = "a frame " + std::to_string(static_cast<long long>(ms)) + " ms late";
            p.frame = frame;
            shared_.problems->report(std::move(p));
        };
    }
    pacer_ = std::make_unique<FramePacer>(shared_, *stutter_);
    pacer_->this_board = b_;
    pacer_->pacing_board = shared_.net ? shared_.own_board : 0;
    pacer_->frame_split = StepSwitches::from_environment().frame_split;
    if (net::DirectRoom* room = shared_.direct_link) {
        pacer_->link_waited = [room] { return static_cast<int64_t>(room->link_stats().total_wait_s * 1e9); };
        pacer_->link_time = [room] {
            const net::DirectRoomView v = room->view();
            double ms = 0;
            for (int k = 0; k < v.seat_count && k < 4 && v.our_seat < 4; ++k) {
                const net::DirectRoom::Link& l = v.links[v.our_seat][k];
                if (k != v.our_seat && l.reached)
                    ms = std::max(ms, double(std::max(l.delay_ms, 0.f) + std::max(l.jitter_ms, 0.f)));
            }
            return static_cast<int64_t>(ms * 1e6);
        };
    }

    FrameStep::Links links{shared_, b_, *bus_side_, *pictures_, turns_, times_};
    links.pace = [this] {
        pacer_->time_frame(board_->timing().frames);
        // The frame's work as the pacer measured it, for the frame skip and the game history.
        if (pacer_->frame_timed && step_) {
            pacer_->frame_timed = false;
            step_->measure_due = true;
            step_->pace_work_ms = pacer_->work_ms;
        }
    };
    links.recording = recording_.get();
    const LinkPlace place = link_place(b_, shared_, ring_);
    links.linked = place.linked;
    links.link_role = place.role;
    links.pace_wait_ms = &pacer_->wait_ms;
    links.side_runs = side_runs;
    links.one_board = shared_.one_board;
    if (shared_.one_board && b_ < kBoardSlots) {
        std::lock_guard<std::mutex> g(shared_.lock);
        shared_.one_board_records[b_] = side_runs;
    }
    if (net_frame) {
        net_ = net_frame(*bus_side_);
        links.net = net_.get();
    }
    if (net_frame && shared_.rollback) {
        // The rollback keeps the board without its sound: the sound played is never run again.
        tools::rollback::Linked& linked = *shared_.rollback;
        recomp::Board* board = board_.get();
        linked.boards[b_].walk = [board](m3::State& s) {
            recomp::transfer_board_state(s, board->context(), board->timing(), board->bus());
        };
        // A going back to the start state runs on from where the guest starts.
        if (!start_.resume) board_->context().regs.pc = kResetAddress;
        linked.save(b_, board_->timing().frames);
        rollback_ = std::make_unique<LinkedRollback>(
            linked, shared_, [board](std::function<void(unsigned)> take) { board->context().at_safe_point(std::move(take)); });
        links.rollback = rollback_.get();
    }
    step_ = std::make_unique<FrameStep>(std::move(links));
    board_->timing().on_line = [this](uint32_t line) { step_->line_step(line); };
    board_->timing().on_frame = [this] {
        if (before_frame_step) before_frame_step(*board_);
        step_->frame_end_step();
        // After the frame step, so that a save it asked for is taken first at the safe point.
        offer_code_switch();
        // Code compiled behind the game waits for these, whose memory faults in.
        if (frames_here_ < kFirstFrames && ++frames_here_ == kFirstFrames) jit::boards_ran_first_frames();
    };
}

void GameBoardRun::offer_code_switch() {
    if (const uint64_t from = jit::test_swap_frame()) {
        if (board_->timing().frames < from) return;
        jit::make_held_current();
    }
    if (!next_code_) {
        const uint64_t generation = jit::code_generation();
        if (generation == code_generation_) return;
        code_generation_ = generation;
        std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
        if (!code || code == code_) return;
        next_code_ = std::move(code);
    }
    // Once the throw has left the safe point no translated code is on the board's stack. A rewind
    // or a loaded state before then drops the request; every frame end asks again until it's done.
    board_->context().exit_at_safe_point([](uint32_t) { throw CodeSwitch{}; });
}

void GameBoardRun::switch_code() {
    if (!next_code_) return;
    try {
        board_->switch_code(next_code_->functions(), next_code_->blocks());
    } catch (const std::logic_error& e) {
        // Not this translation's code: the board stays on its own.
        std::printf("quarrend: board %zu can't switch code (%s); it stays on its own\n", b_, e.what());
        std::fflush(stdout);
        next_code_.reset();
        board_->context().block_count -= 1;
        return;
    }
    // The block the safe point stopped at was counted; it is counted again as the run resumes there.
    board_->context().block_count -= 1;
    // The last board to leave the old code frees it, off the board's thread: a JIT's teardown
    // (its memory, its unwind frames) would cost this frame its time.
    std::shared_ptr<const jit::LoadedCode> old = std::exchange(code_, std::move(next_code_));
    if (releaser_.joinable()) releaser_.join();
    releaser_ = std::thread([old = std::move(old)]() mutable {
        platform::name_this_thread("code release", "a board's release of the code it switched from");
        old.reset();
    });
    std::printf("quarrend: board %zu switched to the full-speed code at frame %llu\n", b_,
                static_cast<unsigned long long>(board_->timing().frames));
    std::fflush(stdout);
}

void GameBoardRun::run(bool resume) {
    board_->run(resume ? board_->context().regs.pc : kResetAddress, true);
}

uint32_t GameBoardRun::guest_address() const { return board_ ? board_->context().regs.pc : kResetAddress; }

uint64_t GameBoardRun::frames() const { return board_ ? board_->timing().frames : 0; }

void GameBoardRun::report() {
    RunReportInput in;
    in.shown = step_ && step_->shown_board == b_;
    in.pace = stutter_.get();
    in.faults = &shared_.fault_record();
    NetRunReport net;
    if (net_) {
        net.has_rollback = shared_.rollback != nullptr;
        if (shared_.rollback) net.rollback_summary = shared_.rollback->summary();
        net.slowed = shared_.time_sync_slowed;
        net.sooner = shared_.time_sync_sooner;
        net.unpaced = shared_.time_sync_unpaced;
        if (shared_.net_play) net.node_check = shared_.net_play->node_check_text();
        in.net = &net;
    }
    const std::string text = end_of_run(b_, side_runs, in);
    std::fputs(text.c_str(), stdout);
    if (pacer_ && pacer_->link_waited)
        std::printf("quarrend: the arcade link's pace: %llu frames moved later, %.2f ms in all\n",
                    static_cast<unsigned long long>(pacer_->link_moves), static_cast<double>(pacer_->link_moved_ns) / 1e6);
    std::fflush(stdout);
}

void GameBoardRun::write_back(BoardSlot& slot) {
    if (!board_) return;
    m3::Bus& bus = board_->bus();
    slot.eeprom.resize(kEepromBytes);
    std::memcpy(slot.eeprom.data(), bus.eeprom.words.data(), kEepromBytes);
    slot.backup_ram.assign(bus.backup_ram, bus.backup_ram + m3::Bus::backup_ram_size);
}

void GameBoardRun::free_private() {
    // The recording is closed now; the board itself stays until the thread takes it down.
    if (recording_) recording_->close();
    pictures_.reset();
    // The side runs go with the board: nobody reaches them through the shared record after this.
    if (b_ < kBoardSlots) {
        std::lock_guard<std::mutex> g(shared_.lock);
        if (shared_.one_board_records[b_] == side_runs) shared_.one_board_records[b_] = nullptr;
    }
}
