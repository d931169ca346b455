// The network pages' test stand: a started menu, the fake rooms on one fake clock, the settings,
// and the inputs wired to record every page they would open.
#pragma once

#include "tools/settings.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ui::test {

// A stand owns its menu, fakes and settings, and the fakes and the callbacks share one clock,
// whose calls list keeps room calls and page openings in one order. Keep the member order: clock
// comes before the fakes built from it, and in comes after everything it is given. The callbacks
// capture this, so a copied stand would still record into the first one's clock.
struct NetStand {
    StartedMenu s;
    std::shared_ptr<NetFakeClock> clock = std::make_shared<NetFakeClock>();
    FakeGameRooms games{clock};
    FakeLinkRooms link{clock};
    FakeRoomFlows flows{clock};
    tools::Settings settings;
    bool changed = false;
    std::string log;
    NetworkPagesInputs in{s.menu, games, flows, settings, changed};
    NetStand() {
        in.link = &link;
        in.game_version = 0x1234abcd5678ef00ull;
        in.program_version = "0.2.1";
        in.player_name = [] { return std::string("ALICE"); };
        in.open_player_name_page = [this] { clock->record("page: player name"); };
        in.open_host_page = [this] { clock->record("page: host"); };
        in.open_arcade_link_page = [this] { clock->record("page: arcade link"); };
        in.open_network_game_page = [this] { clock->record("page: network game"); };
        in.open_update_page = [this] { clock->record("page: update"); };
        in.join_link_room_by_code = [this](const std::string& c) { clock->record("link: join_by_code " + c); };
        // Text is appended as it comes: a newline in an expected log is the page code's own.
        in.print = [this](const std::string& l) { log += l; };
        s.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
    }
    Menu& menu() { return s.menu; }
    std::vector<std::string> calls() { return clock->calls; }
};

}  // namespace ui::test
