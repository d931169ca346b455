// The network overlays' live side: the snapshot from the network game, the game's record and the
// arcade link's room, and the menu written only where the frame changed. See net_overlays.hpp.
#include "play/game_wiring.hpp"
#include "play/linked_game.hpp"
#include "play/net_overlays.hpp"

#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/net_rooms.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// Brings the live game state to the menu overlays. Two calls drive it: links_log() is the light
// pass and rebuild() the full one. Both gather an OverlaySnapshot and give it to the builder,
// which answers with log lines or a whole OverlayFrame. The light pass also notes what a rebuild
// could miss: a change of game, counted in serial_, and a join's transfer progress. apply() then
// compares the new frame with last_, the one before, and calls the menu for the parts that differ.
bool same_card(const ui::SeatLine& a, const ui::SeatLine& b) {
    return a.label == b.label && a.country == b.country && a.name == b.name && a.status == b.status &&
           a.level == b.level && a.ping == b.ping && a.kind == b.kind && a.platform == b.platform && a.mode == b.mode &&
           a.rollback == b.rollback && a.progress == b.progress;
}

bool same_head(const ui::SeatListHead& a, const ui::SeatListHead& b) {
    return a.spectators == b.spectators && a.difficulty == b.difficulty && a.status_text == b.status_text &&
           a.status_percent == b.status_percent && a.status_colour == b.status_colour;
}

bool same_panel(const OverlayFrame& a, const OverlayFrame& b) {
    // The sizes are compared before std::equal, which reads as many cards from b as a holds and
    // would run past the end of a shorter b.
    return a.room_line == b.room_line && same_head(a.head, b.head) && a.cards.size() == b.cards.size() &&
           std::equal(a.cards.begin(), a.cards.end(), b.cards.begin(), same_card);
}

// The panel holds a shorter delay's digit places for 5 s: it is handed the cards that long after
// a change even when they stay the same.
constexpr int64_t kPanelSettleNs = 5'500'000'000;

}  // namespace

NetOverlays::NetOverlays(NetOverlayInputs in) : in_(std::move(in)), builder_(in_.test_flags) {}

void NetOverlays::say(const std::string& line) const {
    if (in_.print) {
        in_.print(line);
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// A source, when set, supplies the snapshot alone and nothing below is read. Otherwise each input
// may be null, and its fields then keep their defaults. With whole false the costlier fields are
// left out: names, codes, transfer, the watched board and the arcade link.
OverlaySnapshot NetOverlays::snapshot(int64_t now, bool whole) const {
    if (in_.source) return in_.source(now, whole);
    OverlaySnapshot s;
    s.now = now;
    s.show_net = in_.settings ? in_.settings->show_net : true;
    s.test_bars = in_.test_bars;
    s.test_seat_bars = in_.test_seat_bars;
    if (in_.banner) s.banner = *in_.banner;
    if (in_.banner_until) s.banner_until = *in_.banner_until;
    const ui::NetGame* game = in_.game ? in_.game->get() : nullptr;
    s.net_game = game != nullptr;
    s.game_serial = serial_;
    GameShared* sh = in_.shared;
    if (sh) {
        s.rollback = sh->rollback_asked != 0;
        s.input_delay = sh->input_delay;
        s.time_sync_slowed = sh->time_sync_slowed.load();
        s.time_sync_sooner = sh->time_sync_sooner.load();
    }
    if (game) {
        s.in_room = game->in_room;
        s.inputs = game->inputs.get();
        if (const net::Session* session = game->session.get()) {
            s.seats = session->room_seats();
            // The light pass needs the seats' turn frames only in a rollback game. s.rollback
            // comes from the shared record above, so this has to stay after that block.
            if (whole || s.rollback) {
                const std::array<net::SeatOverview, 4> o = session->seat_overview();
                for (size_t i = 0; i < 4; ++i) {
                    s.turn_frame[i] = o[i].inputs_end;
                    s.ms_since_heard[i] = o[i].ms_since_heard;
                }
            }
            if (whole) {
                s.host_name = session->room_name();
                s.host_seat = session->host_seat();
                s.watchers = session->spectator_count();
                s.getting_back_in_step = session->asked_for_boards();
                s.taking_cabinet = session->cabinet_request_pending();
                s.transfer = session->transfer_progress();
            }
        }
        if (whole) {
            s.hosting = game->hosting;
            s.joined_to_watch = game->watching;
            s.code = game->code();
        }
    }
    if (whole && sh) {
        s.watching_possible = sh->spectator;
        s.watching_because_slow = sh->catch_up_watching;
        s.seat_kept = sh->seat_kept;
        s.joined_in_progress = sh->joined_in_progress;
        s.catch_up_percent = sh->catch_up_percent;
        s.inputs_wait_since = sh->inputs_wait_since;
        s.difficulty = sh->difficulty;
        s.switching_to = sh->switching_to;
        s.show_board = sh->show_board;
        s.own_board = sh->own_board;
        // The boards' records are read under the shared lock. The index is held to the last slot,
        // so a show_board beyond the slots can't read outside the array.
        std::lock_guard<std::mutex> g(sh->lock);
        s.watched_frame = sh->boards[std::min<uint64_t>(s.show_board, kBoardSlots - 1)].window.frame;
    }
    // The link's room counts only while the game is linked and in one; the code is filled in only
    // for a room reached through the lobby.
    if (whole && in_.links && in_.linked && in_.linked->linked() && in_.links->in_room()) {
        s.linked_game = true;
        s.link_view = in_.links->view();
        if (in_.links->through_lobby()) s.link_code = in_.links->code_text();
        s.link_waiting = in_.links->waiting_for();
        s.link_stats = in_.links->link_stats();
    }
    return s;
}

void NetOverlays::links_log(int64_t now) {
    ++links_logs;
    if (in_.source) {
        for (const std::string& line : builder_.links_log(snapshot(now, false))) say(line);
        return;
    }
    const ui::NetGame* game = in_.game ? in_.game->get() : nullptr;
    // Games are told apart by their address. A game's start and its end both count, so none, a
    // game, none again raises serial_ by two, and the snapshot carries it as game_serial.
    if (game != seen_game_) {
        seen_game_ = game;
        ++serial_;
    }
    if (!game) return;
    // A join's transfer and set-up may pass between two rebuilds (a small state on a near host):
    // what each pass sees is kept for the next rebuild, so that the joining screen shows it.
    if (game->session) {
        const net::Session::TransferProgress t = game->session->transfer_progress();
        // The first phase seen is held and only its own later progress replaces it. Passes that
        // see phases 0, 1, 1, 2 leave the second reading of phase 1 for the rebuild.
        if (t.phase != 0 && (transfer_seen_.phase == 0 || t.phase == transfer_seen_.phase)) transfer_seen_ = t;
    }
    // The transfer is noted before this return because a joiner may not be in the room yet; the
    // log lines wait until it is.
    if (!game->in_room) return;
    for (const std::string& line : builder_.links_log(snapshot(now, false))) say(line);
}

void NetOverlays::rebuild(int64_t now) {
    ++rebuilds;
    OverlaySnapshot s = snapshot(now, true);
    // The session's own progress comes first; the kept one stands in only when the session reports
    // none and the game still exists.
    if (s.transfer.phase == 0 && s.net_game) s.transfer = transfer_seen_;
    // Dropped whether used or not, so one kept reading serves one rebuild at most.
    transfer_seen_ = {};
    OverlayFrame frame = builder_.rebuild(s);
    apply(frame, now);
}

// Log lines and notices go out on each call, as they are events; the menu's parts are states and
// go out on a change. The frame is moved into last_, so the caller's copy is spent afterwards.
void NetOverlays::apply(OverlayFrame& f, int64_t now) {
    for (const std::string& line : f.log) say(line);
    if (in_.shared)
        for (const auto& [text, seconds] : f.notices) ui::post_notice(in_.shared->notices, text, seconds);
    ui::Menu* menu = in_.menu;
    // Without a menu the frame is still kept, but applied_once_ stays false, as no menu has been
    // given anything.
    if (!menu) {
        last_ = std::move(f);
        return;
    }
    if (f.close_menu && menu->menu_open) menu->close();
    const bool panel_changed = !applied_once_ || !same_panel(f, last_);
    if (panel_changed) panel_changed_at_ = now;
    // With a change at 10 s, equal frames are still handed over until just before 15.5 s, then no
    // more until the next change.
    if (panel_changed || now - panel_changed_at_ < kPanelSettleNs) menu->show_seats(f.cards, f.room_line, f.head);
    // Before the first frame there is nothing to compare with, so only a cover with content is
    // sent. Later any difference is, an emptied cover included. The bar and the loading screen
    // below follow the same rule.
    if (!applied_once_ ? !f.cover.empty() : f.cover != last_.cover) menu->show_switch_cover(f.cover);
    if (!applied_once_ ? !(f.bar_name.empty() && f.bar_message.empty())
                       : f.bar_name != last_.bar_name || f.bar_message != last_.bar_message)
        menu->show_watching_bar(f.bar_name, f.bar_message);
    if (!applied_once_ ? !f.loading.title.empty() : !(f.loading == last_.loading)) {
        const OverlayFrame::Loading& l = f.loading;
        menu->show_loading(l.title, l.percent, l.text, l.detail, l.steps, l.current);
    }
    applied_once_ = true;
    // Last, because the comparisons above need the old frame and l refers into f.
    last_ = std::move(f);
}

// Draws one frame with no memory of an earlier one: every part is sent, empty or not. Notices are
// posted backwards, so the frame's first is the last one posted when show_notice() runs.
void draw_overlay_frame(ui::Menu& menu, ui::NoticeBoard& notices, const OverlayFrame& f) {
    menu.show_seats(f.cards, f.room_line, f.head);
    menu.show_switch_cover(f.cover);
    menu.show_watching_bar(f.bar_name, f.bar_message);
    const OverlayFrame::Loading& l = f.loading;
    menu.show_loading(l.title, l.percent, l.text, l.detail, l.steps, l.current);
    for (auto it = f.notices.rbegin(); it != f.notices.rend(); ++it) ui::post_notice(notices, it->first, it->second);
    menu.show_notice(notices);
}
