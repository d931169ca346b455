// The network overlays' live side over a real session on loopback and a started menu: what the
// snapshot reads of a hosted room, the panel and the notices it hands over, and a rebuild that
// changes nothing writing nothing into the overlay document.
#include "play/game_wiring.hpp"
#include "play/net_overlays.hpp"

#include "play/tests/support/sdl_video_suite.hpp"
#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/net_game.hpp"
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

}  // namespace
