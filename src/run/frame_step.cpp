// The per-line and per-frame steps: see frame_step.hpp.
#include "run/frame_step.hpp"

#include "helpers.hpp"
#include "run/run_exceptions.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Carries a board through its scan lines and frame ends on the board's own thread. line_step()
// draws the 2D lines, adding up their time, and has linked boards meet on every eighth line;
// frame_end_step() works out the run time, hands the picture over, lets the frame skip decide on
// the next frame's drawing and fetches the inputs. Pictures and the input word cross to the window
// under the lock in Shared, run times between boards through the atomics of BoardTimes. A rewind
// or a stop leaves these steps as an exception.
double BoardTimes::busiest_ms() const {
    double m = 0;
    for (const auto& v : last_ms) m = std::max(m, v.load(std::memory_order_relaxed));
    return m;
}

// The switches are built on the first call and live until the program ends, so a FrameStep can
// hold them by reference. Later changes to the environment have no effect. For the plain on/off
// switches the variable's presence counts, so a value of 0 also turns them on.
const StepSwitches& StepSwitches::from_environment() {
    static const StepSwitches s = [] {
        StepSwitches v;
        v.early_inputs = std::getenv("QUARREND_EARLY_INPUTS") != nullptr;
        v.net_debug = std::getenv("QUARREND_NET_DEBUG") != nullptr;
        v.frame_split = std::getenv("QUARREND_FRAME_SPLIT") != nullptr;
        v.no_frame_skip = no_frame_skip_switch();
        if (const char* t = std::getenv("QUARREND_TEST_WATCH_TEXT")) v.watch_text = t;
        v.draw_ms = parse_draw_ms(std::getenv("QUARREND_TEST_DRAW_MS"));
        v.play_ms = parse_play_ms(std::getenv("QUARREND_TEST_PLAY_MS"));
        return v;
    }();
    return s;
}

// sw_ is initialised from l_, so l_ must stay declared before it. Switches given in the links are
// held by reference and must outlive this object.
FrameStep::FrameStep(Links links)
    : l_(std::move(links)), sw_(l_.switches ? *l_.switches : StepSwitches::from_environment()) {
    shown_board = net_game() ? l_.shared.own_board : 0;
    pictures_wanted = !net_game() || l_.board == l_.shared.own_board;
    frame_skip.no_frame_skip = sw_.no_frame_skip;
    if (l_.print) frame_skip.print = l_.print;
    if (!sw_.watch_text.empty()) watch_.emplace(sw_.watch_text);
    frame_start = now();
}

int64_t FrameStep::now() const {
    if (l_.now_ns) return l_.now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FrameStep::say(const std::string& text) const {
    if (l_.print) {
        l_.print(text);
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void FrameStep::line_step(unsigned line) {
    Shared& sh = l_.shared;
    bool draw = true;
    if (line == 0 && sh.shown_board_free.load(std::memory_order_relaxed)) {
        const uint64_t wanted = sh.show_board.load(std::memory_order_relaxed);
        if (wanted != shown_board) {
            shown_board = wanted;
            if (wanted != l_.board) {
                full_upload_wanted = false;
                pictures_wanted = false;
                draw = false;
            } else {
                // A board that made no pictures until now asks for the whole texture sheet at its
                // next hand-off; one that was already drawing goes on with the changed rows.
                full_upload_wanted = !pictures_wanted;
                pictures_wanted = true;
            }
        }
    }
    // frames() counts completed frames, so the frame being drawn is frames() + 1. frame_end_step()
    // asks about the same number once the frame is complete.
    if (draw && pictures_wanted && !skip_drawing && !(sh.watching && !sh.seat_kept) && !sh.catching_up &&
        !(l_.rollback && l_.rollback->is_rerun(l_.board, l_.bus.frames() + 1))) {
        const int64_t t0 = now();
        if (line == 0) l_.pictures.start_2d_frame();
        l_.pictures.draw_2d_line(line);
        const double ms = static_cast<double>(now() - t0) / 1e6;
        drawing_ms += ms;
        if (sw_.frame_split) split_2d_ms += ms;
    }
    if (l_.linked && (line & 7) == 7) meet(line);
}

namespace {
double ms_of(int64_t ns) { return static_cast<double>(ns) / 1e6; }
}  // namespace

void FrameStep::meet(unsigned line) {
    Shared& sh = l_.shared;
    l_.bus.advance_net_board();
    const int64_t t0 = now();
    double button_wait_ms = 0;
    if (l_.side_runs && l_.side_runs->has_cabinets()) {
        // The counter is a running total, so the wait of this meeting is the difference across the
        // side runs.
        const double waited = one_board_game() ? one_board_game()->waiting_seconds() : 0;
        wait_for_shadows();
        const uint64_t f = l_.bus.frames();
        l_.side_runs->run_to(f, f * l_.bus.cycles_per_frame() + uint64_t(line + 40) * l_.bus.cycles_per_line());
        if (one_board_game()) button_wait_ms = (one_board_game()->waiting_seconds() - waited) * 1000;
    }
    const int64_t t1 = now();
    // Once one-board mode has begun the other boards are far behind: spinning would only burn a core.
    const bool one_board_begun = one_board_game() && sh.one_board_from.load(std::memory_order_relaxed) != ~0ull;
    l_.turns.pass(l_.board, !one_board_begun);
    const int64_t t2 = now();
    // Time spent waiting is gathered here and taken off the run time at the frame end, so a fast
    // board isn't charged for a slow one. Boards from 4 up have no slot.
    if (l_.board < 4) l_.times.wait_ms[l_.board] += ms_of(t2 - t1) + button_wait_ms;
    if (sw_.net_debug) {
        meet_run_ms += ms_of(t1 - t0);
        meet_wait_ms += ms_of(t2 - t1);
    }
    // The mark is looked at after the turn has been passed, and taking it clears it, so one mark
    // gives one rewind.
    if (l_.rollback && l_.rollback->take_rewind_mark(l_.board)) throw tools::rollback::Rewound{};
}

// Each seat's shadow must be ready before its cabinet's side runs go on. The wait also ends when
// the run stops, the turns are aborted or the shadow workers stop: a shadow that will never come
// would otherwise hold this board, and every board meeting it, for good.
void FrameStep::wait_for_shadows() {
    SideRuns& side = *l_.side_runs;
    for (uint64_t seat : side.shadow_seats()) {
        while (side.waits_for_shadow(seat) && !side.shadow_ready(seat)) {
            // Leaving here also gives up on the seats not yet checked; meet() then goes on to the
            // side runs.
            if (l_.shared.stop.load(std::memory_order_relaxed) || l_.turns.is_aborted() || side.shadows_stopped())
                return;
            std::this_thread::yield();
        }
    }
}

void FrameStep::hand_off(uint64_t frame, bool unshown) {
    Shared& sh = l_.shared;
    // The wish is moved into upload_all_rows, which stays set until a GPU picture has really sent
    // the sheet, however many frames go by without one.
    if (full_upload_wanted) {
        upload_all_rows = true;
        full_upload_wanted = false;
    }
    if (unshown) {
        upload_all_rows = true;
        // A rollback's re-run has no pace of its own and goes on at once; frames of a watching or
        // catching-up PC still keep the pace.
        if (sh.watching || sh.catching_up) l_.pace();
        return;
    }
    // Without a picture the pace must still be kept, or the game would speed up whenever drawing
    // is left out.
    if (!pictures_wanted || skip_drawing) {
        l_.pace();
        return;
    }
    bool paced = false;
    const bool shown = l_.board == shown_board;
    if (sh.gpu_picture && shown) {
        const int64_t t0 = now();
        l_.pictures.build_gpu_picture(built_picture);
        built_picture.frame = frame;
        built_picture.picture_seq = picture_seq;
        // The test delay lies inside the timed stretch, so the frame skip sees it as drawing.
        sleep_ms(static_cast<int64_t>(sw_.draw_ms.sleep_ms(frame)));
        // Taking the runs clears their marks, so this is done even when the whole sheet replaces
        // them; otherwise the same rows would be sent again with the next picture.
        auto runs = l_.pictures.take_changed_rows();
        if (upload_all_rows) {
            runs.assign(1, {0, kTextureRows});
            upload_all_rows = false;
        }
        // The rows are copied before the lock, so the window thread waits only for the moves.
        std::vector<TextureRowRun> rows;
        rows.reserve(runs.size());
        const uint8_t* sheet = l_.pictures.texture_sheet();
        for (auto [first, count] : runs) {
            TextureRowRun r{first, count, {}};
            // With rows of 4096 bytes, a run of 2 rows from row 3 copies bytes 12288 up to, not
            // including, 20480.
            if (count) r.bytes.assign(sheet + size_t(first) * kTextureRowBytes, sheet + size_t(first + count) * kTextureRowBytes);
            rows.push_back(std::move(r));
        }
        drawing_ms += static_cast<double>(now() - t0) / 1e6;
        if (sw_.frame_split) split_gpu_ += static_cast<double>(now() - t0) / 1e6;
        // With early inputs the pace is waited for before the picture is published, otherwise at
        // the very end. The drawing time is taken before, so the wait never counts as drawing.
        if (sw_.early_inputs) {
            l_.pace();
            paced = true;
        }
        {
            // Only moves under the lock; the picture it replaces is freed after it.
            std::lock_guard<std::mutex> g(sh.lock);
            const int64_t locked = now();
            std::swap(sh.picture, built_picture);
            // Rows are appended, not replaced: those of a picture the window thread hasn't taken
            // yet are still needed, as their change marks are gone.
            for (auto& r : rows) sh.texture_rows.push_back(std::move(r));
            if (l_.board < kBoardSlots) sh.boards[l_.board].window.frame = frame;
            ++sh.pictures_made;
            publish_lock_ns = now() - locked;
        }
        built_picture = GpuPicture{};
    } else {
        const int64_t t0 = now();
        l_.pictures.draw_soft_picture(drawn_frame.pixels, sh.soft_3d_option);
        drawing_ms += static_cast<double>(now() - t0) / 1e6;
        // This path leaves the changed rows untaken, so the next GPU picture sends the whole
        // sheet.
        upload_all_rows = true;
        if (sw_.early_inputs) {
            l_.pace();
            paced = true;
        }
        // The guard ends with this block, so neither the notify nor the pace below holds the lock.
        std::lock_guard<std::mutex> g(sh.lock);
        if (l_.board < kBoardSlots) {
            // The swap hands over the pixels without a copy and brings back the old buffer for the
            // next picture.
            std::swap(drawn_frame.pixels, sh.boards[l_.board].window.pixels);
            sh.boards[l_.board].window.frame = frame;
        }
        ++sh.pictures_made;
    }
    sh.pictures_ready.notify_one();
    if (!paced) l_.pace();
}

void FrameStep::hold_for_pause(bool shown) {
    Shared& sh = l_.shared;
    // Checked again on each turn, so a stop also ends the pause. A network game never holds here,
    // as its other players would have to wait.
    while (sh.paused && !net_game() && !sh.no_pause && !sh.stop) {
        was_paused = true;
        if (sh.gpu_picture && shown && l_.pictures.redraw_for_widths(sh.side_width, sh.hud_width, built_picture)) {
            built_picture.frame = l_.bus.frames();
            // The frame number stands still in a pause, so the raised sequence number is what
            // tells the redrawn picture from the one before.
            built_picture.picture_seq = ++picture_seq;
            {
                std::lock_guard<std::mutex> g(sh.lock);
                std::swap(sh.picture, built_picture);
            }
            built_picture = GpuPicture{};
        }
        if (l_.sleep_ms)
            l_.sleep_ms(5);
        else
            sleep_ms(5);
    }
}

void FrameStep::watch_the_game(uint64_t F, bool shown) {
    if (F % 60 != 0) return;
    Shared& sh = l_.shared;
    std::span<const uint8_t> ram = l_.bus.ram();
    // The higher of the two addresses is tested, which covers both reads.
    if (shown && ram.size() > 0x10402C) {
        const uint8_t mode = ram[0x10400A], stage = ram[0x10402C];
        uint8_t listing = 0, area = 0;
        if (mode == 7) {
            static constexpr uint8_t kListing[8] = {3, 3, 3, 2, 3, 4, 3, 1};  // stage ids 0-7
            listing = stage < 8 ? kListing[stage] : 3;
            area = static_cast<uint8_t>(area_of(ram));
        }
        sh.listing_stage = listing;
        sh.listing_area = area;
        // Areas count from 1 and 0 means none: area 65 sets bit 0 of the second word. Bits are
        // only added, so the set grows over the run.
        if (area >= 1) sh.areas_seen[(area - 1) / 64].fetch_or(1ull << ((area - 1) % 64));
        // The bound keeps the shift within 32 bits; a larger one would be undefined.
        if (mode == 7 && stage <= 31) sh.stage_ids_seen.fetch_or(1u << stage);
    }
    if (l_.board == 0) {
        std::optional<unsigned> d = l_.bus.arcade_difficulty();
        // Shifted up by one so that 0 can stand for unknown: difficulty 0 is published as 1, and 4
        // as 5.
        sh.difficulty = d && *d <= 4 ? static_cast<uint8_t>(*d + 1) : 0;
    }
}

bool FrameStep::one_board_at(uint64_t F) const {
    // ~0 means that no one-board start has been set.
    const uint64_t from = l_.shared.one_board_from.load(std::memory_order_relaxed);
    return one_board_game() && from != ~0ull && F >= from;
}

void FrameStep::board_log(uint64_t F, bool shown) {
    const uint64_t period = sw_.net_debug ? 300 : net_game() ? 3600 : 0;
    // The test for 0 must come first, as it guards the modulo.
    if (period == 0 || F % period != 0) return;
    const uint32_t logic = game_logic_counter(l_.bus.ram());
    const uint8_t* in = l_.bus.inputs();
    const bool one_board = one_board_at(F);
    // The comm board's description alone runs past 256 bytes: a line cut there lost its end and
    // the next line of the log ran on after it.
    std::string line(512, '\0');
    for (;;) {
        const int n = std::snprintf(line.data(), line.size(),
                                    "quarrend: board %zu at %llu: game logic +%u; inputs %02x %02x %02x %02x; %s%s%s\n",
                                    l_.board, static_cast<unsigned long long>(F), logic - logged_logic_, in[0], in[1],
                                    in[2], in[3], l_.bus.net_board_name(), shown ? "; shown" : "",
                                    one_board && !shown ? "; on side runs (one board)" : "");
        if (n < 0) return;
        // snprintf gives the length the text needs without its end mark. A text of 600 characters
        // fails the first round, gets 601 bytes and fits in the second, then is cut to 600.
        if (size_t(n) < line.size()) {
            line.resize(size_t(n));
            break;
        }
        line.assign(size_t(n) + 1, '\0');
    }
    // The counters are unsigned, so the difference printed stays right when the game's counter
    // wraps.
    logged_logic_ = logic;
    say(line);
}

void FrameStep::net_debug_line(uint64_t F) {
    const int64_t t = now();
    // A mark of 0 means no earlier frame to measure from, so the first call adds nothing.
    if (stat_mark_ != 0) stat_frame += ms_of(t - stat_mark_);
    stat_mark_ = t;
    if (F % 300 != 0) return;
    double side = 0;
    if (l_.side_runs && l_.side_runs->has_cabinets()) {
        const double total = l_.side_runs->side_run_seconds() * 1000;
        // side_run_seconds() is a running total, so the last window's value is subtracted before
        // dividing by its 300 frames.
        side = (total - side_run_base_) / 300;
        side_run_base_ = total;
    }
    const uint32_t logic = game_logic_counter(l_.bus.ram());
    char line[400];
    std::snprintf(line, sizeof line,
                  "quarrend: board %zu, frames to %llu: %.2f ms a frame (%.2f running, %.2f its end, %.2f waiting for "
                  "inputs; of the running %.2f side runs, %.2f at meetings, %.2f waiting at them), game logic +%u\n",
                  l_.board, static_cast<unsigned long long>(F), stat_frame / 300, stat_running / 300, stat_end / 300,
                  stat_inputs / 300, side, meet_run_ms / 300, meet_wait_ms / 300, logic - debug_logic_);
    debug_logic_ = logic;
    std::string text = line;
    if (std::optional<audio::MusicState> m = l_.bus.music_state()) {
        std::snprintf(line, sizeof line, "quarrend: board %zu at %llu: music %s %06x-%06x at %06x, volume %02x %02x\n",
                      l_.board, static_cast<unsigned long long>(F), m->playing ? "playing" : "stopped", m->start, m->end,
                      m->position, m->volume_left, m->volume_right);
        text += line;
    }
    say(text);
    // This frame's own end and input wait are added after this call, so they count in the next
    // window.
    stat_running = stat_frame = stat_end = stat_inputs = meet_run_ms = meet_wait_ms = 0;
}

void FrameStep::frame_split(uint64_t F, bool unshown) {
    Shared& sh = l_.shared;
    const int64_t t = now();
    if (split_mark_ != 0) split_total_ += static_cast<double>(t - split_mark_) / 1e6;
    split_mark_ = t;
    if (F % 300 != 0) return;
    const double pace_sum = l_.pace_wait_ms ? *l_.pace_wait_ms : 0;
    // The exchanges read and clear in one step, so a picture counted by another thread meanwhile
    // falls into the next window instead of being lost.
    say(frame_split_line(l_.board, F, split_total_, split_2d_ms, split_gpu_, pace_sum - split_pace_base_,
                         sh.pictures_shown.exchange(0), sh.drawn_us.exchange(0), sh.shown_us.exchange(0), unshown));
    split_total_ = split_2d_ms = split_gpu_ = 0;
    split_pace_base_ = pace_sum;
}

void FrameStep::frame_end_step() {
    Shared& sh = l_.shared;
    const uint64_t F = l_.bus.frames();
    const bool shown = l_.board == shown_board;

    // 1. Re-run and unshown.
    const bool rerun = l_.rollback && l_.rollback->is_rerun(l_.board, F);
    const bool unshown = rerun || (sh.watching && !sh.seat_kept) || sh.catching_up;

    // 2. The other cabinets' side runs and the shadow workers.
    if (l_.side_runs) l_.side_runs->frame_end(F);
    if (one_board_game() && l_.board == sh.own_board) one_board_game()->frame_ended(F);
    if (one_board_at(F) && !sh.one_board_ran.load(std::memory_order_relaxed)) sh.one_board_ran = true;

    // 3. A slow PC, for testing a network game.
    if (net_game() && shown && !rerun && sw_.play_ms.applies(F)) {
        // Clamped before the cast, since a larger value wouldn't fit the int the sleep takes.
        const int ms = static_cast<int>(std::min<uint64_t>(sw_.play_ms.ms, INT32_MAX));
        if (l_.sleep_ms)
            l_.sleep_ms(ms);
        else
            sleep_ms(ms);
    }

    // 4. Run time.
    const double t = static_cast<double>(now() - frame_start) / 1e6;
    if (l_.board < 4) {
        // A frame of 20 ms with 6 ms of meeting waits stores 14 ms, and adds 14000 to total_us.
        const double own = std::max(t - l_.times.wait_ms[l_.board], 0.0);
        l_.times.total_us[l_.board].fetch_add(static_cast<uint64_t>(own * 1000), std::memory_order_relaxed);
        l_.times.last_ms[l_.board].store(own, std::memory_order_relaxed);
        l_.times.wait_ms[l_.board] = 0;
    }
    run_ms = t;
    const bool debug_here = sw_.net_debug && shown;
    if (debug_here) stat_running += t;

    // 5. Speed decisions of one-board mode.
    if (sh.speed && sh.one_board && shown) sh.speed->one_board_step(F);

    // 6, 7. What the game shows, for the room listing, and the board log.
    if (net_game()) watch_the_game(F, shown);
    // A re-run would print a line already logged for the same frame.
    if (!rerun) board_log(F, shown);

    // 8. The watch text and the NET_DEBUG frame line.
    if (watch_)
        if (auto line = watch_->step(l_.board, F, l_.bus.tile_memory())) say(*line);
    if (debug_here) net_debug_line(F);

    // 9. The picture and the pace.
    hand_off(F, unshown);
    // Read after hand_off(), which adds the picture's time to that of the 2D lines.
    const double drawn_ms = drawing_ms;
    drawing_ms = 0;

    // 10. Frame skip: the network game's; outside it only switched off.
    if (shown) {
        FrameSkipFrame f;
        // The step must follow hand_off(), which still needs this frame's skip_drawing and runs
        // the pace that the work time comes from.
        f.frame = F;
        f.network = net_game();
        f.watching = sh.watching;
        f.catching_up = sh.catching_up;
        f.unshown = unshown;
        f.rerun = rerun;
        f.seat_kept = sh.seat_kept;
        f.run_ms = run_ms;
        f.work_ms = pace_work_ms;
        f.drawing_ms = drawn_ms;
        f.busiest_own_ms = f.history_own_ms = l_.times.busiest_ms();
        frame_skip.step(f, skip_drawing, measure_due, sh.frame_skip_on, frame_history());
    }

    // 11. Where the frame's time went.
    if (sw_.frame_split && shown) frame_split(F, unshown);

    // 12. Sound commands.
    l_.bus.take_sound_commands(shown && !rerun);

    // 13. The link role, while the game may still ask for it.
    if (l_.linked && F < 3000) l_.bus.write8(0x10019E, l_.link_role);

    // 14. The pause (single play).
    hold_for_pause(shown);

    // 15. Inputs.
    if (l_.net) {
        // The hooks leave the inputs in the bus themselves; what comes back is the time waited for
        // them.
        const double waited = l_.net->frame_hooks(F);
        if (debug_here) stat_inputs += waited;
    } else if (l_.board < kBoardSlots) {
        int word;
        {
            std::lock_guard<std::mutex> g(sh.lock);
            word = sh.boards[l_.board].window.input_word;
        }
        uint8_t* in = l_.bus.inputs();
        // The word holds one input byte in each 8 bits, lowest first: 0x030201 gives 01, 02, 03.
        // The fourth byte is left as it was.
        in[0] = static_cast<uint8_t>(word);
        in[1] = static_cast<uint8_t>(word >> 8);
        in[2] = static_cast<uint8_t>(word >> 16);
    }

    // 16. A single-play save, on the board that stays in one-board mode (board 0 otherwise): not of a
    // game whose other cabinets run on side runs, not whole here.
    if (l_.board == sh.own_board && !net_game() && sh.save_wanted.exchange(false)) {
        // The request was cleared when it was read, so a refused save is dropped, not tried again
        // on a later frame.
        if (one_board_at(F))
            say("quarrend: no save state: not every board runs whole here (one board)\n");
        else
            l_.bus.request_save();
    }

    // 17. The input record.
    if (l_.recording) l_.recording->write_frame(F, l_.bus.inputs(), l_.bus.ram());

    // 18. The rollback's frame end.
    if (l_.rollback) l_.rollback->frame_end(l_.board, F, shown);

    // 19, 20. The stop.
    if (sh.stop_at_frame && F >= sh.stop_at_frame && (!l_.rollback || l_.rollback->may_end_after(F))) {
        sh.stop = true;
        sh.link_alive = false;
    }
    // Thrown after the record and the rollback's frame end, so the last frame is complete in both.
    // A stop set elsewhere ends the board here as well.
    if (sh.stop) throw Stop{};

    // 21.
    frame_start = now();
    if (debug_here) {
        // Measured from the mark net_debug_line() set in this same step, so it covers the picture,
        // the pace, a pause and the inputs.
        const double end_ms = ms_of(frame_start - stat_mark_);
        stat_end += end_ms;
        if (end_ms > 300) {
            char line[120];
            std::snprintf(line, sizeof line, "quarrend: board %zu frame %llu: its end took %.0f ms\n", l_.board,
                          static_cast<unsigned long long>(F), end_ms);
            say(line);
        }
    }
}
