// The network overlays' live side over a real session on loopback and a started menu: what the
// snapshot reads of a hosted room, the panel and the notices it hands over, and a rebuild that
// changes nothing writing nothing into the overlay document; the arcade link's panel only while
// the boards run linked.
#include "play/game_wiring.hpp"
#include "play/linked_game.hpp"
#include "play/net_overlays.hpp"

#include "play/tests/support/sdl_video_suite.hpp"
#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

class NetOverlaysFeed : public testsupport::SdlVideoSuite {};

TEST_F(NetOverlaysFeed, AHostedRoomOnTheMenuWrittenOnlyWhenItChanges) {
    ui::test::StartedMenu s;
    GameShared shared;
    tools::Settings settings;
    std::unique_ptr<ui::NetGame> game = std::make_unique<ui::NetGame>();
    game->session = std::make_unique<net::Session>(net::Session::Callbacks{}, 77);
    ASSERT_TRUE(game->session->host("you", 2)) << game->session->failure();
    game->hosting = true;
    game->in_room = true;
    std::string log;
    NetOverlayInputs in;
    in.menu = &s.menu;
    in.shared = &shared;
    in.game = &game;
    in.settings = &settings;
    in.print = [&log](const std::string& line) { log += line; };
    NetOverlays overlays(std::move(in));

    const OverlaySnapshot snap = overlays.snapshot(0, true);
    EXPECT_TRUE(snap.net_game);
    EXPECT_TRUE(snap.hosting);
    EXPECT_EQ(snap.host_seat, 0);
    EXPECT_EQ(snap.seats[0].kind, 2);
    EXPECT_EQ(snap.seats[1].kind, 1);
    EXPECT_EQ(snap.transfer.phase, 0);

    overlays.links_log(0);
    overlays.rebuild(300 * kMs);
    const OverlayFrame& f = overlays.last();
    EXPECT_EQ(f.room_line, "HOST YOU \u00b7 LAN");
    ASSERT_EQ(f.cards.size(), 2u);
    EXPECT_EQ(f.cards[0].status, "YOU");
    EXPECT_EQ(f.cards[1].status, "WAITING");
    EXPECT_TRUE(s.menu.net_shown);
    EXPECT_NE(s.inner("net", true).find("HOST YOU"), std::string::npos) << s.inner("net", true);

    // The same room again, past the panel's settling time: nothing written.
    overlays.rebuild(6000 * kMs);
    const uint64_t calls = s.menu.inner_rml_calls;
    overlays.rebuild(6300 * kMs);
    overlays.rebuild(6600 * kMs);
    EXPECT_EQ(s.menu.inner_rml_calls, calls);

    // The game left: the panel goes.
    game.reset();
    overlays.links_log(7000 * kMs);
    overlays.rebuild(7000 * kMs);
    EXPECT_EQ(overlays.last().room_line, "");
    EXPECT_FALSE(s.menu.net_shown);
    EXPECT_EQ(log, "");
}

TEST_F(NetOverlaysFeed, TheTestScreensOnTheMenu) {
    for (const bool seats : {false, true}) {
        SCOPED_TRACE(seats ? "the seat variant" : "the joining screen");
        ui::test::StartedMenu s;
        GameShared shared;
        NetOverlayInputs in;
        in.menu = &s.menu;
        in.shared = &shared;
        in.test_bars = 40;
        in.test_seat_bars = seats;
        NetOverlays overlays(std::move(in));
        overlays.rebuild(0);
        EXPECT_EQ(s.menu.net_shown, seats);
        EXPECT_EQ(s.menu.loading_shown, !seats);
        if (seats) {
            EXPECT_NE(s.inner("net", true).find("HOST TEST"), std::string::npos) << s.inner("net", true);
            EXPECT_NE(s.inner("net", true).find("KAI"), std::string::npos);
        } else {
            EXPECT_EQ(s.inner("ltitle", true), "JOINING ROOM TEST");
            EXPECT_EQ(s.inner("lpct", true), "40%");
        }
    }
}

// The room's view says started before the boards run linked (and when the room failed before they
// were), and still does after a leave's restart unlinked them: the panel follows the linked run.
TEST_F(NetOverlaysFeed, TheArcadeLinkPanelWhileTheBoardsRunLinked) {
    ui::test::StartedMenu s;
    GameShared shared;
    auto clock = std::make_shared<ui::test::NetFakeClock>();
    ui::test::FakeLinkRooms links(clock);
    net::DirectRoomView view;
    view.seat_count = 2;
    view.our_seat = 0;
    view.started = true;
    view.seats[0] = {true, true, "Ana"};
    view.seats[1] = {true, true, "Ben"};
    view.links[0][1] = {true, 3.4f, 0.5f};
    links.views = {{0, view}};
    std::vector<std::string> said;
    net::DirectRoom room{1, nullptr};
    LinkedGame linked{LinkedGameInputs{shared, {}, nullptr, {}, [&said](const std::string& l) { said.push_back(l); }}};
    NetOverlayInputs in;
    in.menu = &s.menu;
    in.shared = &shared;
    in.links = &links;
    in.linked = &linked;
    NetOverlays overlays(std::move(in));

    LinkedRoomNow seen;
    seen.view = view;
    const struct {
        const char* when;
        std::function<void()> step;
        const char* room_line;
    } cases[] = {
        {"the room started, the boards not yet linked", [] {}, ""},
        {"the boards linked", [&] { linked.step(&room, seen, 0); }, "ARCADE LINK \u00b7 LAN"},
        {"unlinked by the leave's restart, the room not yet gone", [&] { linked.unlink(); }, ""},
    };
    int64_t now = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        c.step();
        overlays.rebuild(now += 300 * kMs);
        EXPECT_EQ(overlays.last().room_line, c.room_line);
        EXPECT_EQ(s.menu.net_shown, *c.room_line != 0);
    }
    linked.step(&room, seen, now);
    overlays.rebuild(now += 300 * kMs);
    const OverlayFrame& f = overlays.last();
    ASSERT_EQ(f.cards.size(), 2u);
    EXPECT_EQ(f.cards[0].status, "YOU");
    EXPECT_EQ(f.cards[1].name, "BEN");
    EXPECT_EQ(f.cards[1].ping, 3);
    EXPECT_EQ(f.head.status_text, "LINKING THE CABINETS");
    EXPECT_NE(s.inner("net", true).find("ARCADE LINK"), std::string::npos) << s.inner("net", true);

}

}  // namespace
