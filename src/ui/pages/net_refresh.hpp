// The network pages' refresh, one pass of the main loop at a time on its clock: "Arcade link room"
// rebuilt every 250 ms, "Arcade link" every second (its lobby list asked at most every 5 s), "Join
// a game" every 3 s (its list asked every 10 s, a request given up after 30 s), and the value texts
// that other threads change read every 250 ms, the page drawn again only when one differs. Nothing
// here waits on the network.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/pages/network_pages.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace ui {

struct NetPageRefresh {
    NetPageRefresh(Menu& menu, NetworkPagesInputs& network) : menu(menu), network(network) {}
    Menu& menu;
    NetworkPagesInputs& network;
    std::function<MenuPage()> link_room_page;  // null: that page is never refreshed
    std::function<MenuPage()> link_page;
    std::vector<net::Json>* link_list = nullptr;  // the Arcade link page's internet rooms

    // Once a pass, while the menu is shown; the pass time in ms.
    void pass(int64_t now_ms);
    // Once a pass: what the nearby-games lobby has sent since (a list, answered or pushed) goes
    // into Join a game's list at once, and the page, when on top, is built again. Never waits.
    void lobby_events();

    bool join_waiting = false, link_waiting = false;
    int64_t join_asked_at = 0, join_built_at = 0, link_asked_at = 0;

private:
    void take_list(const net::Json& answer);
    void rebuild_join_page();
    bool started_ = false;
    int64_t room_timer_ = 0, values_timer_ = 0;
};

inline constexpr const char* kLinkRoomTitle = "Arcade link room";
inline constexpr const char* kLinkTitle = "Arcade link";
inline constexpr const char* kJoinTitle = "Join a game";

}  // namespace ui
