// The game's run on the main thread: see main_loop.hpp and main_pass.hpp.
#include "play/main_loop.hpp"

#include "audio/audio_output.hpp"
#include "command_line.hpp"
#include "helpers.hpp"
#include "m3/tiles/compose.hpp"
#include "m3/tiles/shift_2d.hpp"
#include "play/controls_read.hpp"
#include "play/game_wiring.hpp"
#include "play/linked_game.hpp"
#include "play/load_state.hpp"
#include "play/main_pass.hpp"
#include "play/net_overlays.hpp"
#include "play/report_desk.hpp"
#include "render/picture_presenter.hpp"
#include "render/png_writer.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pages/help_improve_page.hpp"
#include "ui/pages/net_refresh.hpp"
#include "ui/top_page.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr size_t kPicturePixels = size_t(kPictureWidth) * kPictureHeight;
constexpr size_t kSheetUnits = size_t(kTextureRows) * kTextureRowBytes / 2;

// Board b's tile in the window's grid of `tiles`: its own while every board has one; a network
// game of more cabinets than the grid (which was made for this PC's own boards) shows the shown
// board in the first tile and no other. None: not shown.
std::optional<size_t> grid_tile(size_t board, size_t boards, size_t tiles, size_t shown) {
    if (boards <= tiles) return board;
    if (board == shown && tiles > 0) return 0;
    return std::nullopt;
}

void copy_tile(std::vector<uint32_t>& composite, int composite_w, int columns, size_t tile,
               const std::vector<uint32_t>& pixels) {
    const size_t x0 = (tile % size_t(columns)) * kPictureWidth, y0 = (tile / size_t(columns)) * kPictureHeight;
    for (size_t y = 0; y < size_t(kPictureHeight); ++y)
        std::copy_n(pixels.data() + y * kPictureWidth, kPictureWidth,
                    composite.data() + (y0 + y) * size_t(composite_w) + x0);
}

}  // namespace

// What smooth motion's picture step draws with: the GPU renderer over the memory copy, and the
// presenter with the held record's 2D layers.
class MainLoop::PictureIo final : public SmoothPictureIo {
public:
    explicit PictureIo(MainLoop& loop) : l_(loop) {}
    int64_t now() override { return l_.now(); }
    void draw_held_3d() override { draw_3d(l_.held_.scene); }
    void draw_3d(const m3::Real3dScene& scene) override {
        if (GpuRenderer* r = l_.display_.renderer())
            submit_picture_passes(*r, scene, l_.sheet_.data(), l_.sheet_.size(), 1);
    }
    void compose_and_present(float shift_x, float shift_y) override {
        GpuRenderer* r = l_.display_.renderer();
        if (!r || !l_.start_.presenter) return;
        const m3::TileFrame& t = l_.held_.tiles;
        const int e = r->side;
        // A frame that repeats the last one (the 3D not drawn again, the same planes) stays on the window.
        l_.start_.presenter->three_d_serial = r->picture_serial;
        const size_t wide = size_t(2 * e + kPictureWidth) * kPictureHeight;
        if (e > 0 && t.side_width == e && t.wide_below.size() == wide && t.wide_above.size() == wide)
            present_layers(*l_.start_.presenter, t.wide_below.data(), wide, t.wide_above.data(), wide, r->shown,
                           kPictureWidth, kPictureHeight, e, shift_x, shift_y);
        else
            present_layers(*l_.start_.presenter, t.below.data(), t.below.size(), t.above.data(), t.above.size(),
                           r->shown, kPictureWidth, kPictureHeight, 0, shift_x, shift_y);
    }
    void mark(const char* label) override { l_.marks.mark(label, l_.now()); }
    const std::vector<FrameMark>& marks() override { return l_.marks.marks; }
    void log(const std::string& line) override {
        std::fputs(line.c_str(), l_.smooth_log);
        std::fflush(l_.smooth_log);
    }
    void add_split(uint64_t draw_us, uint64_t draws, uint64_t compose_us) override {
        l_.split[0] += draw_us;
        l_.split[1] += draws;
        l_.split[2] += compose_us;
    }

private:
    MainLoop& l_;
};

MainLoop::MainLoop(GameStart& start, GameShared& shared, DisplaySetUp& display, ui::PadList& pads, PaceClock& clock)
    : events(running, start.menu, pads, start.settings, shared.seats, start.options.frames_mode),
      start_(start),
      shared_(shared),
      display_(display),
      pads_(pads),
      clock_(clock),
      screenshots_(shared),
      early_inputs_(std::getenv("QUARREND_EARLY_INPUTS") != nullptr),
      net_debug_(std::getenv("QUARREND_NET_DEBUG") != nullptr),
      sheet_(kSheetUnits, 0) {
    composite_w = start.options.columns * kPictureWidth;
    composite_h = start.options.rows * kPictureHeight;
    composite.assign(size_t(composite_w) * size_t(composite_h), 0xFF000000u);
    events.screenshot = [this] { take_screenshot(); };
    events.save = [this] { save_key(); };
    events.load = [this] { load_key(); };
    events.display_setup = [this] { display_.pending = true; };
    last_second_ = now();
}

MainLoop::~MainLoop() {
    if (texture_) SDL_DestroyTexture(texture_);
}

bool MainLoop::pass() {
    marks.marks.clear();
    const int64_t started = now();
    marks.mark("start", started);
    ++pass_count_;

    // Copies the GPU made for a screenshot or a save's picture go to their writers.
    screenshots_.finish(start_.presenter);
    const int64_t wait_began = now();
    wait();
    const int64_t waited = now();

    play_menu_keys();
    marks.mark("tests", waited);
    SDL_Event e;
    while (SDL_PollEvent(&e)) events.handle(e);
    ui::take_rom_set_choices(rom_choices, start_.settings, settings_changed, start_.menu);
    apply_display_change();
    marks.mark("tests, keys, events", now());
    menu_state();

    pass_time_ = now();
    marks.mark("menu", pass_time_);
    hand_controls();
    marks.mark("inputs read", now());
    arm_watchdog();
    net_work();
    marks.mark("reports, updates, rooms, watchdog, delay", now());
    marks.mark("the room, the lobby", now());
    if (net_pages) net_pages->lobby_events();

    marks.mark("nearby games", now());
    net_overlays();
    take_pictures();
    if (update) ui::watch_download(download_watch_, *update, shared_.notices);
    report_work();
    if (start_.menu && start_.menu->ui.page) start_.menu->show_notice(shared_.notices);
    once_a_second();
    const int64_t before_draw = now();
    draw();
    last_work_ms = double((wait_began - started) + (before_draw - waited)) / 1e6;
    return running;
}

// The wait: for the board's next picture, at most 20 ms, so that events are read even while no
// board runs; the controls reach the board about 1.5 ms before it takes them, or a little more.
void MainLoop::wait() {
    smooth_paced = smooth_on();
    if (smooth_paced) {
        // Paced by the display: lateness is dropped, not caught up.
        smooth_deadline_ += int64_t(smooth.smooth_period * (smooth.half_rate ? 2 : 1) * 1e9);
        if (smooth_deadline_ < now()) smooth_deadline_ = now();
        wake_.sleep_before(clock_, smooth_deadline_);
        marks.mark("before the wait", now());
        while (now() < smooth_deadline_) clock_.yield();
        marks.mark("waited", now());
        std::lock_guard<std::mutex> g(shared_.lock);
        marks.mark("the game's lock", now());
        seen_pictures_ = shared_.pictures_made;
        return;
    }
    const int64_t deadline = shared_.frame_deadline.load();
    if (!early_inputs_ && deadline > 0 && !shared_.paused) {
        const int64_t d = deadline - 1'500'000 - now();
        if (d >= 1 && d <= 24'999'999) {
            // Woken by the wake margin early, not yielding to the mark: 1.5 ms is time enough
            // for a late wake-up, and the spin through the margin was a tenth of a core on a
            // busy machine for a reading that needs no exact moment.
            wake_.sleep_before(clock_, now() + d);
            SDL_PumpEvents();
            hand_controls();
        }
    }
    std::unique_lock<std::mutex> g(shared_.lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (shared_.pictures_made == seen_pictures_)
        if (shared_.pictures_ready.wait_until(g, until) == std::cv_status::timeout) break;
    seen_pictures_ = shared_.pictures_made;
}

// The menu-key script: once the shown board has run 300 frames, one key every 250 ms, pushed into
// SDL's queue so that this pass's events read it as a real press. Once started it goes on while
// the menu holds the game.
void MainLoop::play_menu_keys() {
    if (menu_keys_played_ >= menu_keys.size()) return;
    const int64_t t = now();
    if (next_menu_key_ == 0) {
        std::lock_guard<std::mutex> g(shared_.lock);
        if (shared_.boards[shown_board()].window.frame < 300) return;
    } else if (t < next_menu_key_) {
        return;
    }
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_Scancode(menu_keys[menu_keys_played_]);
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    e.key.keysym.mod = KMOD_NONE;
    if (start_.window) e.key.windowID = SDL_GetWindowID(start_.window);
    SDL_PushEvent(&e);
    next_menu_key_ = std::max<int64_t>(t + 250 * kMs, 1);
    ++menu_keys_played_;
}

// A display change asked for this pass (a page's rows, the window's size), once: the last one's
// settings win, so a run of clicks costs one set-up. The open page then shows what it chose.
void MainLoop::apply_display_change() {
    if (!display_.pending) return;
    display_();
    if (start_.menu && start_.menu->ui.page && start_.menu->menu_open) start_.menu->refresh_page();
}

// The board shown in the window: board 1 outside a network game, the watched seat's in one.
size_t MainLoop::shown_board() const { return std::min<size_t>(shared_.show_board.load(), kBoardSlots - 1); }

void MainLoop::hand_controls() {
    const int64_t t = int64_t(steady_now_ns());
    read_controls(shared_, events.input_seat, start_.settings, ui::players_pads(pads_, start_.settings),
                  t < test_hold_until, t < service_hold_until);
}

// The menu's opening and closing: the game and its sound held or let go, the settings' changes
// logged and written.
void MainLoop::menu_state() {
    const bool open = start_.menu && start_.menu->ui.page && start_.menu->menu_open;
    if (open == menu_was_open_) return;
    // The watched board's frame: in a network game only it draws, the others' numbers stand still.
    const size_t shown = shown_board();
    uint64_t frame;
    {
        std::lock_guard<std::mutex> g(shared_.lock);
        frame = shared_.boards[shown].window.frame;
    }
    std::printf("quarrend: menu %s (board %zu at frame %llu)\n", open ? "opened" : "closed", shown + 1,
                static_cast<unsigned long long>(frame));
    std::fflush(stdout);
    shared_.paused.exchange(open);
    // A network game runs on under the menu, and its sound with it; the resume at the closing
    // then finds it playing and does nothing.
    if (sound && !(open && shared_.net)) {
        if (open)
            sound->pause();
        else
            sound->resume();
    }
    menu_was_open_ = open;
    tools::Settings& settings = start_.settings;
    if (open) {
        settings_at_open_ = tools::settings_text(settings);
        return;
    }
    for (const std::string& change : tools::settings_changes(settings_at_open_, tools::settings_text(settings)))
        std::printf("settings: %s\n", change.c_str());
    if (!start_.options.frames_mode)
        report_changed_pads(start_.data, tools::settings_from_text(settings_at_open_), settings, pads_, program_version);
    if (settings_changed && !start_.options.frames_mode && start_.settings_writable) {
        const std::string error = tools::write_settings(start_.settings_path, settings);
        if (error.empty()) {
            start_.settings_saved = tools::settings_text(settings);
            settings_changed = false;
        } else {
            std::printf("settings: %s\n", error.c_str());
        }
    }
    if (after_menu_closed) after_menu_closed();
}

// After the first picture the watchdog watches the running game: armed while it is neither held
// by the menu nor stopping, and no board has stopped.
void MainLoop::arm_watchdog() {
    if (!first_picture_shown_) return;
    // A network game or a linked run may hold a board for a silent seat (the link waits 10 s
    // before it gives up): no hang of this PC's.
    const bool under_way = shared_.net != nullptr || (linked && linked->linked());
    const bool armed = !under_way && !shared_.paused && !shared_.stop && stopped_mask_ == 0;
    // Outside a network game a standstill is this PC's alone.
    const bool alone = shared_.net == nullptr;
    if (alone != watchdog_alone_seen_) {
        start_.watchdog.set_alone(alone);
        watchdog_alone_seen_ = alone;
    }
    if (armed == watchdog_armed_seen_) return;
    start_.watchdog.arm(armed);
    watchdog_armed_seen_ = armed;
}

// The arcade link's room starting its game closes the menu (once per start), and the network
// pages follow their rooms and lists.
void MainLoop::net_work() {
    const bool started = room_game_started(events.link);
    if (started && !room_started_seen_ && start_.menu && start_.menu->menu_open) start_.menu->close();
    room_started_seen_ = started;
    if (direct_driver) direct_driver(pass_time_);
    if (linked) linked->pass(link_menu, pass_time_);
    if (net_pages) net_pages->pass(pass_time_ / kMs);
}

// The seat links log every pass; the overlays once more than 250 ms have passed since the last
// rebuild, the first pass's time standing for one.
void MainLoop::net_overlays() {
    if (pass_count_ == 1) overlays_at_ = pass_time_;
    if (overlays) overlays->links_log(pass_time_);
    marks.mark("links logged", now());
    if (!overlays || !start_.menu || !start_.menu->ui.page || pass_time_ - overlays_at_ <= kOverlayEvery) return;
    overlays_at_ = pass_time_;
    overlays->rebuild(pass_time_);
}

// The report desk's news on the pages, and the question about reports: once a run, at the first
// picture, and only when it is due (never answered, not a "--frames" run, the menu closed).
void MainLoop::report_work() {
    if (!reports) return;
    ui::refresh_report_pages(*reports);
    if (!first_picture_shown_ || report_question_done_) return;
    report_question_done_ = true;
    ui::Menu* menu = start_.menu;
    const bool built = menu && menu->ui.page && events.top;
    if (!ui::reports_question_due(start_.settings.send_reports, ask_about_reports, start_.options.frames_mode, built,
                                  built && menu->menu_open))
        return;
    ui::open_top_page(*events.top);
    menu->push(ui::build_help_improve_page(*menu, start_.settings, settings_changed));
}

// Under the game's lock: the boards' new pictures into the composite, boards that stopped, the
// 3D frame record, the texture sheet's changes and the end of a "--frames" run.
void MainLoop::take_pictures() {
    std::lock_guard<std::mutex> g(shared_.lock);
    const size_t boards = std::min<size_t>(shared_.seats, kBoardSlots);
    const size_t shown = shown_board();
    for (size_t b = 0; b < boards; ++b) {
        BoardSlot& slot = shared_.boards[b];
        const uint64_t number = slot.window.frame;
        if (number != last_picture_[b]) {
            // The GPU path moves the number on without pixels; only a whole picture is copied.
            const auto tile = grid_tile(b, boards, grid_tiles(), shared_.show_board.load());
            if (tile && slot.window.pixels.size() == kPicturePixels)
                copy_tile(composite, composite_w, start_.options.columns, *tile, slot.window.pixels);
            if (b == shown) {
                ++shown_pictures_;
                // The rate follows the shown board; a switch to another seat starts its count
                // afresh rather than adding the frames that board ran unshown.
                if (!restarted_[b] && b == counted_board_ && number > last_picture_[b])
                    frames_run_ += number - last_picture_[b];
                counted_board_ = b;
                if (!first_picture_shown_) {
                    first_picture_shown_ = true;
                    std::printf("start: the first picture shown\n");
                    std::fflush(stdout);
                    start_.watchdog.set_step(nullptr, 10);
                    start_.watchdog.arm(false);
                }
            }
            last_picture_[b] = number;
            restarted_[b] = false;
        }
        if (!slot.status.empty() && !(stopped_mask_ & (1u << b))) {
            std::printf("quarrend: board %zu stopped at frame %llu: %s\n", b,
                        static_cast<unsigned long long>(last_picture_[b]), slot.status.c_str());
            std::fflush(stdout);
            if (start_.window) SDL_SetWindowTitle(start_.window, ("Quarrend: stopped (" + slot.status + ")").c_str());
            stopped_mask_ |= 1u << b;
        }
    }
    marks.mark("events, screens", now());
    if (shared_.gpu_picture && display_.renderer() && start_.gpu) take_frame_record();
    marks.mark("new frame taken", now());
    if (start_.options.frames_mode && stopped_mask_ == (1u << boards) - 1) end_frames_run();
    if (test_shots_taken_ < start_.env.test_shot_at.size()) test_shot();
}

void MainLoop::take_frame_record() {
    GpuPicture& newest = shared_.picture;
    const bool newer = newest.frame > held_.frame;
    const bool redrawn = newest.frame == held_.frame && newest.picture_seq > held_.picture_seq;
    if (!newer && !redrawn) return;
    const bool smoothing = start_.settings.smooth_motion;
    if (newer && smoothing) {
        smooth.before_take(held_.scene);
        frame_.previous = held_.frame;
        before_ = held_.tiles.below;
        before_scroll_ = held_.tiles.scroll[3];
        frame_.take_time = pass_time_;
    }
    if (redrawn) frame_.last_drawn = 0;
    std::swap(held_, newest);
    taken_ = true;
    frame_.taken = held_.frame;
    frame_.taken_sub = held_.picture_seq;
    frame_.no_3d = held_.scene.blank;
    if (smoothing) smooth.after_take(held_.scene, held_.frame, held_.picture_seq);
    frame_.shift_x = frame_.shift_y = 0;
    // How far the 2D moved, for the pictures between two frames.
    const m3::TileFrame& t = held_.tiles;
    if (newer && smoothing && held_.frame == frame_.previous + 1 && (t.scroll[3] & 0x80000000u) &&
        !(t.scroll[3] & 0x8000u) && !(t.layer_config & 0x800u) && before_.size() == t.below.size() &&
        !t.below.empty())
        m3::find_2d_shift(before_, t.below, before_scroll_, t.scroll[3], frame_.shift_x, frame_.shift_y);
    apply_page_writes();
}

void MainLoop::apply_page_writes() {
    GpuRenderer* r = display_.renderer();
    for (TextureRowRun& run : shared_.texture_rows) {
        const size_t at = size_t(run.first) * kTextureRowBytes / 2;
        const size_t units = std::min(run.bytes.size() / 2, sheet_.size() - std::min(at, sheet_.size()));
        if (units) std::memcpy(sheet_.data() + at, run.bytes.data(), units * 2);
        if (r) r->dirty_runs.emplace_back(int32_t(run.first), int32_t(run.count));
        new_data_ = true;
    }
    shared_.texture_rows.clear();
}

// The 3D of the held record read back from the GPU with its 2D planes laid over it, at the
// arcade's scale: 496 plus the sides by 384.
std::vector<uint32_t> MainLoop::record_picture(int& width) {
    GpuRenderer& r = *display_.renderer();
    std::vector<uint32_t> shot;
    submit_picture_passes(r, held_.scene, sheet_.data(), sheet_.size(), 1, &shot);
    const int side = r.side, scale = std::max(1, r.scale);
    width = kPictureWidth + 2 * side;
    const size_t rw = size_t(width) * size_t(scale);
    std::vector<uint32_t> picture(size_t(width) * kPictureHeight, 0);
    if (shot.size() == rw * size_t(kPictureHeight) * size_t(scale)) {
        // Each pixel the mean of its scale x scale block.
        for (size_t y = 0; y < size_t(kPictureHeight); ++y)
            for (size_t x = 0; x < size_t(width); ++x) {
                uint32_t sum[4] = {};
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const uint32_t p = shot[(y * size_t(scale) + size_t(dy)) * rw + x * size_t(scale) + size_t(dx)];
                        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                    }
                uint32_t out = 0;
                for (int c = 0; c < 4; ++c) out |= (sum[c] / uint32_t(scale * scale)) << (8 * c);
                picture[y * size_t(width) + x] = out;
            }
    }
    const m3::TileFrame& t = held_.tiles;
    if (side > 0 && t.side_width == side && t.wide_below.size() == picture.size() && t.wide_above.size() == picture.size())
        m3::compose_2d_wide(picture, t.wide_below, t.wide_above, std::vector<uint32_t>(picture), side);
    else if (side == 0 && t.below.size() == picture.size() && t.above.size() == picture.size())
        m3::compose_2d(picture, t.below, t.above, std::vector<uint32_t>(picture));
    return picture;
}

// A "--frames" run ends once every board has stopped: the shown board's last picture is written.
void MainLoop::end_frames_run() {
    const size_t boards = std::min<size_t>(shared_.seats, kBoardSlots);
    for (size_t b = 0; b < boards; ++b) {
        const auto tile = grid_tile(b, boards, grid_tiles(), shared_.show_board.load());
        if (tile && shared_.boards[b].window.pixels.size() == kPicturePixels)
            copy_tile(composite, composite_w, start_.options.columns, *tile, shared_.boards[b].window.pixels);
    }
    if (!write_shown_picture(last_picture_[shown_board()])) exit_code = 1;
    running = false;
}

bool MainLoop::write_shown_picture(uint64_t frame) {
    std::vector<uint32_t> pixels;
    int width = composite_w, height = composite_h;
    if (shared_.gpu_picture && display_.renderer() && start_.gpu && taken_ && !held_.tiles.below.empty()) {
        pixels = record_picture(width);
        height = kPictureHeight;
    }
    const std::vector<uint32_t>& out = pixels.empty() ? composite : pixels;
    const std::string path = screenshot_path(shared_.screenshots_folder, frame);
    const bool written = render::write_png(path, out.data(), width, height);
    std::printf(written ? "screenshot: %s\n" : "screenshot: can't write %s\n", path.c_str());
    std::fflush(stdout);
    return written;
}

// Under the game's lock, once the shown board's picture has reached the frame: the picture written
// by its own frame (a watched seat's board in a network game), the run going on.
void MainLoop::test_shot() {
    const bool from_record = shared_.gpu_picture && display_.renderer() && start_.gpu;
    const size_t shown = std::min<size_t>(shared_.show_board.load(), kBoardSlots - 1);
    const uint64_t frame = from_record ? (taken_ && !held_.tiles.below.empty() ? held_.frame : 0) : last_picture_[shown];
    if (frame < start_.env.test_shot_at[test_shots_taken_]) return;
    ++test_shots_taken_;
    write_shown_picture(frame);
}

void MainLoop::once_a_second() {
    if (stopped_mask_ != 0 || pass_time_ - last_second_ < 1'000'000'000) return;
    const double secs = double(pass_time_ - last_second_) / 1e9;
    const double fps = double(frames_run_) / secs;
    char title[96];
    std::snprintf(title, sizeof title, "Quarrend: Mirrowen  (%.1f fps)", fps);
    if (net_debug_) {
        std::printf("quarrend: %.1f frames run, %.1f shown a second\n", fps, double(shown_pictures_) / secs);
        std::fflush(stdout);
    }
    if (start_.window) SDL_SetWindowTitle(start_.window, title);
    const int missed = smooth.take_missed();
    const bool smooth_now = smooth_on();
    if (start_.menu && start_.menu->ui.page) {
        char text[32] = "";
        const bool skip = shared_.frame_skip_on;
        const double shown = double(smooth_now ? smooth.stats.pictures : shown_pictures_);
        if (start_.settings.show_fps)
            std::snprintf(text, sizeof text, "%.1f FPS%s", shown / secs, skip ? "  FRAME SKIP" : "");
        else if (skip)
            std::snprintf(text, sizeof text, "FRAME SKIP");
        start_.menu->show_fps(text);
    }
    PictureIo io(*this);
    smooth.update_period(display_refresh_hz(start_.window));
    smooth.control_rate(pass_time_, smooth_now, missed, io);
    if (marks.on) {
        GpuRenderer* r = display_.renderer();
        smooth.statistics_line(missed, frames_run_, held_.scene.polygons.size(),
                               r ? r->scale : display_.chosen_scale(), io);
    }
    smooth.reset_second();
    shown_pictures_ = frames_run_ = 0;
    last_second_ = pass_time_;
}

void MainLoop::draw() {
    GpuRenderer* r = display_.renderer();
    if (start_.presenter && start_.gpu) {
        if (shared_.gpu_picture && r && new_data_ && !held_.tiles.below.empty()) {
            draw_3d_path();
            if (marks.on && smooth_on()) return;  // marked "presented" there
        } else {
            present_picture(*start_.presenter, composite.data(), composite.size(), composite_w, composite_h);
        }
    } else if (start_.renderer) {
        if (!texture_) {
            texture_ = SDL_CreateTexture(start_.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         composite_w, composite_h);
            if (texture_) SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
            SDL_RenderSetLogicalSize(start_.renderer, composite_w, composite_h);
        }
        if (texture_) SDL_UpdateTexture(texture_, nullptr, composite.data(), composite_w * 4);
        SDL_SetRenderDrawColor(start_.renderer, 0, 0, 0, 255);
        SDL_RenderClear(start_.renderer);
        if (texture_) SDL_RenderCopy(start_.renderer, texture_, nullptr, nullptr);
        SDL_RenderPresent(start_.renderer);
    }
    marks.mark("presented", now());
}

bool MainLoop::smooth_on() {
    return start_.settings.smooth_motion && start_.presenter && start_.gpu && shared_.gpu_picture &&
           display_.renderer();
}

void MainLoop::draw_3d_path() {
    PictureIo io(*this);
    smooth.draw_picture(smooth_on(), marks.on, frame_, held_.scene, pass_time_, io);
}

PictureSize MainLoop::base_size() {
    if (shared_.gpu_picture && display_.renderer()) return {kPictureWidth + 2 * display_.renderer()->side, kPictureHeight};
    return {composite_w, composite_h};
}

size_t MainLoop::grid_tiles() const { return size_t(start_.options.columns) * size_t(start_.options.rows); }

void MainLoop::boards_restarted() {
    for (bool& r : restarted_) r = true;
}

// The Save hotkey: for one cabinet, within a load's undo window back to the game before it,
// otherwise a save at the end of the frame with a picture of the screen.
void MainLoop::save_key() {
    if (linked && linked->linked()) {
        ui::post_notice(shared_.notices, "SAVE STATES ARE FOR SINGLE-PLAYER GAMES", 3);
        return;
    }
    if (shared_.net) {
        // A network game saves only with "--net-save-key": every cabinet, as the game's frame hook
        // names the file once it picks the frame.
        if (!shared_.net_save_key) {
            ui::post_notice(shared_.notices, "SAVE STATES ARE FOR SINGLE-PLAYER GAMES", 3);
            return;
        }
        shared_.net_save_wanted.exchange(true);
        std::printf("quarrend: saving every cabinet at the end of a frame (quarrend-net-<frame>.state)\n");
        std::fflush(stdout);
        return;
    }
    if (shared_.seats > 1) {
        ui::post_notice(shared_.notices, "SAVE STATES ARE FOR ONE CABINET", 3);
        return;
    }
    if (loader && loader->save_key_goes_back()) return;
    if (start_.presenter && start_.gpu)
        screenshots_.request_save_picture(*start_.presenter, base_size());
    else
        screenshots_.take_save_picture(composite, {composite_w, composite_h});
    shared_.save_wanted = true;
    std::printf("quarrend: saving at the end of the frame\n");
    std::fflush(stdout);
}

// The Load hotkey: the Saves page when the menu can be shown (while it is open the key is the
// menu's), otherwise F10's last save after a second press.
void MainLoop::load_key() {
    if (linked && linked->linked()) return;
    if (shared_.seats > 1) {
        ui::post_notice(shared_.notices, "SAVE STATES ARE FOR ONE CABINET", 3);
        return;
    }
    if (start_.menu && start_.menu->ui.page && open_saves_page) {
        if (!start_.menu->menu_open) open_saves_page();
        return;
    }
    if (loader) loader->load_key_without_menu();
}

void MainLoop::take_screenshot() {
    uint64_t frame;
    {
        // The shown board's: a spectator's watched seat.
        std::lock_guard<std::mutex> g(shared_.lock);
        frame = shared_.boards[shown_board()].window.frame;
    }
    const std::string path = screenshot_path(shared_.screenshots_folder, frame);
    if (start_.presenter && start_.gpu) {
        screenshots_.request(*start_.presenter, path,
                             gpu_screenshot_size(display_.chosen_scale(), start_.settings.antialiasing, base_size()));
    } else if (render::write_png(path, composite.data(), composite_w, composite_h)) {
        std::printf("screenshot: %s\n", path.c_str());
    }
}
