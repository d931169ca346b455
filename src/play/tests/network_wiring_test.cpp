// The network pages in the game over the real flows: the top page's "Network play", a game hosted
// on this network from the Host a game page (a real session on loopback), its page, and its leave.
#include "play/network_wiring.hpp"

#include "net/transport/address.hpp"
#include "tools/settings.hpp"
#include "ui/notices.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/top_page.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

std::vector<std::string> labels(const ui::Menu& m) {
    std::vector<std::string> out;
    for (const ui::MenuItem& i : m.pages.back().items) out.push_back(i.label);
    return out;
}

void enter(ui::Menu& m, const std::string& label) {
    const auto& items = m.pages.back().items;
    const auto at = std::find_if(items.begin(), items.end(), [&](const ui::MenuItem& i) { return i.label == label; });
    ASSERT_NE(at, items.end()) << "no row " << label << " on \"" << m.pages.back().title << "\"";
    m.select_row(int(at - items.begin()));
    m.activate_selected();
}

bool has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

TEST(NetworkWiring, AGameHostedOnThisNetworkFromTheMenuAndLeft) {
    net::confine_to_loopback();
    ui::test::StartedMenu s;
    tools::Settings settings;
    settings.player_name = "ANN";
    bool changed = false;
    Shared shared;
    ui::NoticeBoard notices;
    std::atomic<bool> running{true};
    std::optional<ui::TopPageInputs> top;
    std::vector<std::string> calls;
    NetworkWiring wiring(NetworkWiringInputs{
        s.menu, settings, changed, shared, notices, 0x00c0ffee00000044ull, 0x00c0ffee00000045ull, "0.2.1",
        [&](const std::function<void()>& action) {
            calls.push_back("restart");
            action();
        },
        [&] { calls.push_back("sound reopened"); }, [&](size_t, unsigned) { calls.push_back("own cabinets"); },
        [&] { return ui::build_top_page(*top); }});
    top.emplace(ui::TopPageInputs{s.menu, running});
    top->network = &wiring.pages();

    s.menu.open(ui::build_top_page(*top));
    EXPECT_TRUE(has(labels(s.menu), "Network play"));
    EXPECT_FALSE(has(labels(s.menu), "Your room"));

    // Network play's own page (opening it from the row makes the finder, on the announcement port).
    s.menu.push(ui::build_network_play_page(wiring.pages()));
    enter(s.menu, "Host a game");
    ASSERT_EQ(s.menu.pages.back().title, "Host a game");
    enter(s.menu, "Start hosting");

    ASSERT_TRUE(wiring.game());
    EXPECT_TRUE(wiring.game()->hosting);
    EXPECT_FALSE(wiring.game()->through_lobby);
    EXPECT_EQ(wiring.game()->shown_text(), "Offered on this network: waiting for players");
    ASSERT_TRUE(wiring.game()->session);
    EXPECT_TRUE(wiring.game()->session->hosting());
    EXPECT_EQ(wiring.game()->session->room_name(), "ANN");
    // The menu afresh on the top page, the game's page over it.
    ASSERT_EQ(s.menu.pages.size(), 2u);
    EXPECT_EQ(s.menu.pages.back().title, "Network game");
    EXPECT_TRUE(has(labels(s.menu), "Close room"));
    EXPECT_EQ(s.menu.pages.front().items.front().label, "Your room");

    // START: the room's game begins at the session, alone in the room too.
    enter(s.menu, "Start game");
    EXPECT_TRUE(wiring.game()->session->game_started());

    enter(s.menu, "Close room");
    EXPECT_FALSE(wiring.game());
    EXPECT_FALSE(wiring.flows().game_present.load());
    // Before the start the boards go on as they were: only the sound is set up again.
    EXPECT_EQ(calls, (std::vector<std::string>{"sound reopened"}));
}

}  // namespace
