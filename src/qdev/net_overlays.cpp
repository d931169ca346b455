// qdev net-overlays: a fixture's timed snapshots through the network overlays' builder on its own
// clock, each step's room line, cards, header, notices, cover, bar, joining screen and log lines
// printed; --png draws the last step's overlay on the CPU rasteriser, --boxes prints the layout
// engine's boxes of its parts (what the window tests crop).
//
// The fixture: {"test_flags": "au,jp", "steps": [STEP, ...]}; each STEP changes the snapshot the
// step before left ("at_ms" its time) with the members it has:
//   "show_net", "test_bars", "test_seat_bars", "banner", "banner_until_ms",
//   "game": {"exists", "serial", "hosting", "watching", "in_room", "code", "host_name", "host_seat",
//            "watchers", "back_in_step", "taking_cabinet", "transfer": [phase, received, total],
//            "heard": [ms x4], "turns": [frame x4], "seats": [SEAT x4]} with SEAT
//            {"kind", "name", "country", "rtt", "path", "own_address", "progress_kind", "progress",
//             "left", "platform", "boards", "inputs", "delay", "auto"},
//   "shared": {"watching", "slow", "seat_kept", "joined_in_progress", "catch_up_percent",
//              "rollback", "input_delay", "stalled_ms", "slowed", "sooner", "difficulty",
//              "switching_to", "show_board", "watched_frame", "own_board"},
//   "wrong": [[seat, frame], ...] (guesses gone wrong, into the steps' input table),
//   "link": {"seats": [name or null x4], "our_seat", "code", "delays": [[ms, spread] x4],
//            "waiting": [seat, ms], "exchanges", "waits": [s x4]} (a linked game under way).
#include "play/net_overlays.hpp"

#include "platform/files.hpp"
#include "qdev/args.hpp"
#include "qdev/fixture_reader.hpp"
#include "qdev/qdev.hpp"
#include "tools/input_table.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/test_page.hpp"

#include <cstdio>
#include <memory>

namespace {

using net::Json;
// Replays a JSON fixture of a room through NetOverlayBuilder and prints what each step would show.
// read_step changes one running snapshot, and net_overlays stores a copy of it per step, so a
// fixture is checked in full before the first step is printed. The steps then go through one
// builder in order, since it lives across them. The last frame can also be laid out in a menu
// without a window, for its boxes or a PNG. Snapshot times are in nanoseconds, fixture times in
// milliseconds.
constexpr int64_t kMs = 1'000'000;

struct Options {
    std::string fixture, png;
    int w = 1280, h = 720;
    bool boxes = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FIXTURE", "the fixture: timed snapshots of a room (see src/qdev/net_overlays.cpp)", o.fixture);
    t.value("--size", "WxH", "the window's size, from 16x16 to 8192x8192 (1280x720 without it)",
            qdev::size(o.w, o.h, 16, 8192, "--size takes WxH, from 16x16 to 8192x8192"));
    t.value("--png", "FILE", "the last step's overlay drawn on the CPU rasteriser, over the test picture", o.png);
    t.flag("--boxes", "the layout engine's boxes of the overlay's parts at that size", o.boxes);
}

// The whole room as it stands after one step, with the wrong guesses that belong to that step
// alone.
struct Step {
    OverlaySnapshot snapshot;
    // Pairs of seat, 0 to 3, and frame.
    std::vector<std::pair<size_t, uint64_t>> wrong;
};

// Overwrites as many entries as the list has; the rest, or all four when the member is null, keep
// their earlier values. A bad entry stops the reading, with those before it already written.
template <class T>
void list_of(qdev::FixtureReader& r, const Json& v, const char* key, std::array<T, 4>& out, double lo, double hi) {
    if (v.kind == Json::Kind::null) return;
    if (v.kind != Json::Kind::array || v.items.size() > 4) return r.fail(key, "a list of at most four numbers");
    for (size_t i = 0; i < v.items.size(); ++i) {
        if (v.items[i].kind != Json::Kind::number || v.items[i].number < lo || v.items[i].number > hi)
            return r.fail(key, "numbers from " + std::to_string(int64_t(lo)) + " to " + std::to_string(uint64_t(hi)));
        out[i] = T(v.items[i].number);
    }
}

// For members where -1 is allowed. The range is tested before the cast to int64_t, so the cast
// can't overflow; 2.5 becomes 2, differs, and is refused.
void signed_number(qdev::FixtureReader& r, const Json& o, const char* key, int& out, int lo, int hi) {
    const Json& v = o[key];
    if (v.kind == Json::Kind::null) return;
    if (v.kind != Json::Kind::number || v.number < lo || v.number > hi || v.number != double(int64_t(v.number)))
        return r.fail(key, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    out = int(v.number);
}

void read_seat(qdev::FixtureReader& r, const Json& j, net::SeatView& s) {
    r.count(j, "kind", s.kind, 5);
    r.text(j, "name", s.name);
    r.text(j, "country", s.country);
    // signed_number writes to an int, so the field goes through one. It starts from the present
    // value, which is written back when the member is missing.
    int rtt = s.round_trip_ms;
    signed_number(r, j, "rtt", rtt, -1, 65535);
    s.round_trip_ms = rtt;
    r.count(j, "path", s.path, 255);
    r.flag(j, "own_address", s.same_public_address);
    r.count(j, "progress_kind", s.progress_kind, 255);
    int progress = s.progress;
    signed_number(r, j, "progress", progress, -1, 100);
    s.progress = progress;
    r.flag(j, "left", s.said_goodbye);
    r.count(j, "platform", s.status.kind, 255);
    r.count(j, "boards", s.status.board_mode, 255);
    r.count(j, "inputs", s.status.input_mode, 255);
    r.count(j, "delay", s.status.input_delay, 65535);
    // The same round trip through a bool: the present flag is the starting value, so a step
    // without "auto" leaves it alone.
    bool automatic = s.status.flag_d != 0;
    r.flag(j, "auto", automatic);
    s.status.flag_d = automatic ? 1 : 0;
}

void read_step(qdev::FixtureReader& r, const Json& j, Step& step) {
    OverlaySnapshot& s = step.snapshot;
    // Starts at 0 and not at the step before's time, so a step after the start has to give its own
    // "at_ms" or fail the order check in net_overlays.
    int64_t at = 0;
    r.count(j, "at_ms", at, 1e12);
    s.now = at * kMs;
    r.flag(j, "show_net", s.show_net);
    signed_number(r, j, "test_bars", s.test_bars, -1, 100);
    r.flag(j, "test_seat_bars", s.test_seat_bars);
    r.text(j, "banner", s.banner);
    // Tested for here because until starts at 0; without the test, a step that doesn't name it
    // would wipe the earlier deadline.
    if (j["banner_until_ms"].kind != Json::Kind::null) {
        int64_t until = 0;
        r.count(j, "banner_until_ms", until, 1e12);
        s.banner_until = until * kMs;
    }
    if (const Json& g = j["game"]; g.kind == Json::Kind::object) {
        r.flag(g, "exists", s.net_game);
        r.count(g, "serial", s.game_serial, 1e12);
        r.flag(g, "hosting", s.hosting);
        r.flag(g, "watching", s.joined_to_watch);
        r.flag(g, "in_room", s.in_room);
        r.text(g, "code", s.code);
        r.text(g, "host_name", s.host_name);
        r.count(g, "host_seat", s.host_seat, 255);
        r.count(g, "watchers", s.watchers, 1e6);
        r.flag(g, "back_in_step", s.getting_back_in_step);
        r.flag(g, "taking_cabinet", s.taking_cabinet);
        if (const Json& t = g["transfer"]; t.kind != Json::Kind::null) {
            if (t.kind != Json::Kind::array || t.items.size() != 3) {
                r.fail("transfer", "[phase, received, total]");
            } else {
                // list_of fills four slots and a transfer has three, so the last one stays unused.
                // [2, 500, 1000] means phase 2, with 500 of 1000 received.
                std::array<uint64_t, 4> v{};
                list_of(r, t, "transfer", v, 0, 1e15);
                s.transfer = {uint8_t(v[0]), v[1], v[2]};
            }
        }
        list_of(r, g["heard"], "heard", s.ms_since_heard, -1, 1e9);
        list_of(r, g["turns"], "turns", s.turn_frame, 0, 1e15);
        const Json& seats = g["seats"];
        if (seats.kind == Json::Kind::array && seats.items.size() <= 4) {
            // An entry that isn't an object is passed over, so [null, {"rtt": 40}] changes the
            // second seat and leaves the first as it was.
            for (size_t i = 0; i < seats.items.size(); ++i)
                if (seats.items[i].kind == Json::Kind::object) read_seat(r, seats.items[i], s.seats[i]);
        } else if (seats.kind != Json::Kind::null) {
            r.fail("seats", "a list of at most four seats");
        }
    } else if (g.kind != Json::Kind::null) {
        r.fail("game", "an object");
    }
    if (const Json& sh = j["shared"]; sh.kind == Json::Kind::object) {
        r.flag(sh, "watching", s.watching_possible);
        r.flag(sh, "slow", s.watching_because_slow);
        r.flag(sh, "seat_kept", s.seat_kept);
        r.flag(sh, "joined_in_progress", s.joined_in_progress);
        signed_number(r, sh, "catch_up_percent", s.catch_up_percent, -1, 100);
        r.flag(sh, "rollback", s.rollback);
        r.count(sh, "input_delay", s.input_delay, 255);
        if (sh["stalled_ms"].kind != Json::Kind::null) {
            int64_t stalled = 0;
            r.count(sh, "stalled_ms", stalled, 1e9);
            // Turns a length into the moment the wait began: at 5000 ms, a stall of 1200 ms gives
            // 3800 ms in nanoseconds. 0 means no wait, so a stall longer than the clock has run is
            // held at 1. It relies on s.now having been set above.
            s.inputs_wait_since = stalled > 0 ? uint64_t(std::max<int64_t>(s.now - stalled * kMs, 1)) : 0;
        }
        r.count(sh, "slowed", s.time_sync_slowed, 1e15);
        r.count(sh, "sooner", s.time_sync_sooner, 1e15);
        r.count(sh, "difficulty", s.difficulty, 255);
        signed_number(r, sh, "switching_to", s.switching_to, -1, 3);
        r.count(sh, "show_board", s.show_board, 3);
        r.count(sh, "watched_frame", s.watched_frame, 1e15);
        r.count(sh, "own_board", s.own_board, 3);
    }
    // The seat's range matters beyond the message: net_overlays uses it as an index into the input
    // table's boards.
    if (const Json& w = j["wrong"]; w.kind == Json::Kind::array) {
        for (const Json& p : w.items) {
            if (p.kind != Json::Kind::array || p.items.size() != 2 || p.items[0].number < 0 || p.items[0].number > 3 ||
                p.items[1].number < 0)
                return r.fail("wrong", "a list of [seat from 0, frame] pairs");
            step.wrong.emplace_back(size_t(p.items[0].number), uint64_t(p.items[1].number));
        }
    }
    if (const Json& l = j["link"]; l.kind == Json::Kind::object) {
        s.linked_game = true;
        net::DirectRoomView& v = s.link_view;
        v.started = true;
        const Json& seats = l["seats"];
        // The count follows the list's length, so unlike most members the seats must be given
        // again in each step that has a "link" object; without them the count drops to 0.
        v.seat_count = uint8_t(std::min<size_t>(seats.items.size(), 4));
        for (size_t i = 0; i < v.seat_count; ++i) {
            // A string takes the seat; null leaves it free.
            v.seats[i].taken = seats.items[i].kind == Json::Kind::string;
            v.seats[i].name = seats.items[i].text;
        }
        r.count(l, "our_seat", v.our_seat, 3);
        r.text(l, "code", s.link_code);
        const Json& delays = l["delays"];
        // our_seat picks the row of links to fill, so it is read before this. Entries that aren't
        // pairs are skipped without an error.
        for (size_t i = 0; i < delays.items.size() && i < 4 && v.our_seat < 4; ++i) {
            const Json& d = delays.items[i];
            if (d.kind != Json::Kind::array || d.items.size() != 2) continue;
            v.links[v.our_seat][i] = {true, float(d.items[0].number), float(d.items[1].number)};
        }
        if (const Json& w = l["waiting"]; w.kind == Json::Kind::array && w.items.size() == 2)
            s.link_waiting = {uint8_t(w.items[0].number), uint32_t(w.items[1].number)};
        r.count(l, "exchanges", s.link_stats.exchanges, 1e15);
        if (const Json& w = l["waits"]; w.kind == Json::Kind::array)
            for (size_t i = 0; i < w.items.size() && i < 4; ++i) s.link_stats.wait_per_seat_s[i] = w.items[i].number;
    } else if (l.kind == Json::Kind::boolean && !l.number) {
        // A plain false ends the linked game, while a missing member lets it go on.
        s.linked_game = false;
    }
}

const char* kKinds[4] = {"you", "player", "fresh", "dim"};

void print_frame(const OverlayFrame& f, const std::vector<std::string>& log) {
    // The format adds no line break, so the log lines have to bring their own.
    for (const std::string& l : log) std::printf("  log: %s", l.c_str());
    for (const std::string& l : f.log) std::printf("  log: %s", l.c_str());
    std::printf("  room: %s\n", f.room_line.c_str());
    for (const ui::SeatLine& c : f.cards) {
        // A kind past the table's end is printed as "player".
        std::printf("  card %s: %s", c.label.c_str(), kKinds[c.kind < 4 ? c.kind : 1]);
        if (!c.name.empty()) std::printf(", name %s", c.name.c_str());
        if (!c.country.empty()) std::printf(", flag %s", c.country.c_str());
        if (!c.status.empty()) std::printf(", \"%s\"", c.status.c_str());
        // Negative numbers mean the card doesn't show that part, so 0 bars or 0 ms is still
        // printed.
        if (c.level >= 0) std::printf(", %d bars", c.level);
        if (c.ping >= 0) std::printf(", %d ms", c.ping);
        if (!c.platform.empty()) std::printf(", %s", c.platform.c_str());
        if (!c.mode.empty()) std::printf(", badge \"%s\"", c.mode.c_str());
        if (c.rollback >= 0) std::printf(", RB %d", c.rollback);
        if (c.progress >= 0) std::printf(", bar %d%%", c.progress);
        std::printf("\n");
    }
    const ui::SeatListHead& h = f.head;
    if (h.spectators > 0 || h.difficulty >= 0 || !h.status_text.empty())
        std::printf("  header: %d watching, difficulty %d, status \"%s\" %d%% %c\n", h.spectators, h.difficulty,
                    h.status_text.c_str(), h.status_percent, h.status_colour);
    for (const auto& [text, seconds] : f.notices) std::printf("  notice: %s (%u s)\n", text.c_str(), seconds);
    if (!f.cover.empty()) std::printf("  cover: %s\n", f.cover.c_str());
    // A message takes the bar's place from the name of the player being watched.
    if (!f.bar_message.empty()) std::printf("  bar: %s\n", f.bar_message.c_str());
    else if (!f.bar_name.empty()) std::printf("  bar: WATCHING %s\n", f.bar_name.c_str());
    if (!f.loading.title.empty()) {
        const OverlayFrame::Loading& l = f.loading;
        std::printf("  joining: %s, %d%%, \"%s\", \"%s\", step %d of", l.title.c_str(), l.percent, l.text.c_str(),
                    l.detail.c_str(), l.current);
        for (const std::string& s : l.steps) std::printf(" \"%s\"", s.c_str());
        std::printf("\n");
    }
    if (f.close_menu) std::printf("  the menu closed\n");
}

// The boxes of the overlay's parts, in window pixels: the panel, each card and its bars, the
// loading screen's title and bar, the cover, the watching bar and the notice.
void print_boxes(ui::Menu& menu) {
    ui::doc::Document* d = menu.ui.overlay;
    // On the --boxes path nothing has been updated or rendered yet, so the layout is brought up to
    // date before positions are read.
    d->update_layout();
    // Missing and hidden elements print nothing, so the lack of a line tells that the part isn't
    // on screen.
    const auto box = [](const std::string& name, const ui::doc::Element* e) {
        if (!e || !e->is_visible()) return;
        std::printf("box %s %.0f %.0f %.0f %.0f\n", name.c_str(), e->absolute_left(), e->absolute_top(), e->offset_width(),
                    e->offset_height());
    };
    for (const char* id : {"net", "ltitle", "lbar", "lfill", "lpct", "ldetail", "lsub", "swcover", "swtext", "watchb", "notice"})
        box(id, d->get_element_by_id(id));
    ui::doc::Element* net = d->get_element_by_id("net");
    if (!net) return;
    // Set when the walk meets a seat and used for the parts found inside it, which works because a
    // parent is visited before its children.
    std::string label;
    // Goes depth first through the panel. A std::function, so that the lambda can call itself; at
    // carries a name down from an enclosing bar.
    const std::function<void(const ui::doc::Element*, const std::string&)> walk = [&](const ui::doc::Element* e,
                                                                                     const std::string& at) {
        for (int i = 0; i < e->child_count(); ++i) {
            const ui::doc::Element* c = e->child(i);
            if (c->is_class_set("seat")) {
                label = c->child(0) ? c->child(0)->inner_text() : "";
                box("seat " + label, c);
            } else if (c->is_class_set("head")) {
                box("head", c);
            } else if (c->is_class_set("sline")) {
                // The status line's text; the row under it that holds its bar is the "sbar" box.
                if (!(c->child(0) && c->child(0)->is_class_set("sbar"))) box("sline", c);
            } else if (c->is_class_set("badges")) {
                box("badges " + label, c);
            } else if (c->is_class_set("pbar") || c->is_class_set("sbar") || c->is_class_set("bars")) {
                // Seat parts carry the seat's label, as in "bars" or "pbar" followed by it; the
                // status line belongs to no seat, so its bar is plain "sbar".
                box(std::string(c->is_class_set("bars") ? "bars " : c->is_class_set("sbar") ? "sbar" : "pbar ") +
                        (c->is_class_set("sbar") ? "" : label),
                    c);
            } else if (c->is_class_set("pfill")) {
                // A fill inside the status bar is named "fill status", one inside a card by the
                // seat's label.
                box("fill " + (at.empty() ? label : at), c);
            }
            walk(c, c->is_class_set("sbar") ? "status" : at);
        }
    };
    walk(net, "");
}

// Returns 2 when the fixture can't be read or is wrong, and 1 when the menu can't start or the PNG
// can't be written.
int net_overlays(Options& o) {
    std::string bytes;
    if (const platform::FileRead read = platform::read_regular_file(o.fixture, 16 << 20, bytes); !read) {
        std::fprintf(stderr, "net-overlays: %s\n", read.error.c_str());
        return 2;
    }
    const std::optional<Json> fixture = net::parse_json(bytes);
    if (!fixture || fixture->kind != Json::Kind::object || (*fixture)["steps"].kind != Json::Kind::array) {
        std::fprintf(stderr, "net-overlays: %s isn't a JSON object with a list of steps\n", o.fixture.c_str());
        return 2;
    }
    qdev::FixtureReader r;
    std::string flags;
    r.text(*fixture, "test_flags", flags);
    std::vector<Step> steps;
    // Carries the room from step to step; what a step doesn't mention stays as the one before left
    // it.
    Step at;
    for (const Json& j : (*fixture)["steps"].items) {
        if (j.kind != Json::Kind::object) r.fail("steps", "objects");
        // Wrong guesses aren't carried over, or each later step would push them into the input
        // table again.
        at.wrong.clear();
        const int64_t before = at.snapshot.now;
        read_step(r, j, at);
        if (at.snapshot.now < before) r.fail("at_ms", "times in order");
        // Stops before the bad step is stored, so steps.size() + 1 in the message below is its
        // number counted from 1.
        if (!r.error.empty()) break;
        steps.push_back(at);
    }
    if (!r.error.empty()) {
        std::fprintf(stderr, "net-overlays: %s: step %zu: %s\n", o.fixture.c_str(), steps.size() + 1, r.error.c_str());
        return 2;
    }

    // Lives outside the loop because the snapshots keep a pointer to it and the inputs of earlier
    // steps must still be there.
    tools::InputTable inputs;
    bool have_inputs = false;
    NetOverlayBuilder builder(flags);
    OverlayFrame last;
    for (size_t i = 0; i < steps.size(); ++i) {
        Step& step = steps[i];
        for (const auto& [seat, frame] : step.wrong) {
            have_inputs = true;
            std::unique_lock<std::mutex> g(inputs.mutex);
            // The row is padded with neutral inputs until its end reaches the frame. Since it just
            // grows, a seat's wrong frames should be listed in rising order.
            tools::BoardInputs& row = inputs.boards[seat];
            while (row.end < frame) inputs.push(row, tools::kNeutralInput);
            g.unlock();
            bool guessed = false;
            // Asks for the frame before its input exists, which makes the table guess; the push
            // below then brings an input for the guess to be measured against. The mutex is held
            // for the pushes and released for this call.
            inputs.input_or_guess(seat, frame, 1000, guessed, 1000);
            g.lock();
            inputs.push(row, 0x12345678u);
        }
        // Snapshots get the table from the first step with a wrong guess onwards, including later
        // steps that have none of their own.
        if (have_inputs) step.snapshot.inputs = &inputs;
        std::printf("step %zu at %lld ms:\n", i + 1, static_cast<long long>(step.snapshot.now / kMs));
        // Both calls go to the same builder, the link log first, and its lines are printed ahead
        // of the frame's own.
        const std::vector<std::string> log = builder.links_log(step.snapshot);
        last = builder.rebuild(step.snapshot);
        print_frame(last, log);
    }
    // Without a picture or boxes to make, the texts are the whole output and no menu is started.
    if (o.png.empty() && !o.boxes) return 0;

    auto raster = std::make_unique<ui::doc::CpuRaster>(o.w, o.h);
    // The menu takes ownership of the rasteriser; this pointer is kept to reach its pixels and
    // write the PNG.
    ui::doc::CpuRaster* cpu = raster.get();
    ui::Menu menu;
    if (!menu.start_menu_ui(std::move(raster), nullptr, o.w, o.h)) {
        std::fprintf(stderr, "net-overlays: %s\n", menu.error.c_str());
        return 1;
    }
    // The same scale by height as in menu-show: 720 gives 1.0, 1440 gives 2.0.
    menu.ui.dp_ratio = float(o.h) / 720.0f;
    menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
    ui::NoticeBoard notices;
    // A clock that stands still keeps the notices from ageing, so the drawing doesn't depend on
    // how long the run takes.
    notices.clock = [] { return int64_t(0); };
    draw_overlay_frame(menu, notices, last);
    if (o.boxes) print_boxes(menu);
    if (o.png.empty()) return 0;
    // The picture goes into the pixels before the menu renders, so that the overlay lands on top
    // of it.
    ui::draw_test_picture(cpu->pixels(), o.w, o.h);
    // A fixed time in place of a real clock, so any animation is caught at the same point in each
    // run.
    menu.ui.context->update(0.4);
    menu.ui.context->render();
    if (!cpu->write_png(o.png)) {
        std::fprintf(stderr, "net-overlays: couldn't write %s\n", o.png.c_str());
        return 1;
    }
    std::printf("net-overlays: %dx%d written to %s\n", o.w, o.h, o.png.c_str());
    return 0;
}

}  // namespace

QDEV_COMMAND("net-overlays", "a room's timed snapshots through the network overlays, each step's texts printed",
             Options, table, net_overlays);
