// menu-pages --net live: see menu_net_live.hpp.
#include "qdev/menu_net_live.hpp"

#include "play/main_events.hpp"

#include <chrono>
#include <thread>

namespace qdev {

namespace {

// Runs the network pages in real time: pass does one round of the wiring, the room's start check,
// the lobby's news and the pages' refresh, and after_step and until repeat it with 20 ms sleeps
// until a hold ends or a row appears. Both loops measure on the steady clock, so a change of the
// system's time can't stretch or cut a wait.
int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr auto kPassEvery = std::chrono::milliseconds(20);

bool top_holds(const ui::Menu& menu, const std::string& text) {
    if (!menu.menu_open || menu.pages.empty()) return false;
    for (const ui::MenuItem& item : menu.top().items) {
        const std::string row = item.label + (item.value ? ": " + item.value() : std::string());
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

LiveNetDesk::LiveNetDesk(ui::Menu& menu, tools::Settings& settings, bool& changed, ui::NoticeBoard& notices,
                         const std::string& program_version, uint64_t identity,
                         std::function<ui::MenuPage()> top_page)
    : menu(menu),
      wiring(NetworkWiringInputs{menu, settings, changed, shared, notices, identity, identity, program_version,
                                 [](const std::function<void()>& action) { action(); }, {}, {},
                                 std::move(top_page)}) {}

void LiveNetDesk::pass() {
    const int64_t now = steady_ns();
    wiring.pass(now);
    const bool started = room_game_started(&wiring.links());
    // Only the change from not started to started closes the menu, so one opened again during that
    // game stays open.
    if (started && !room_started_seen && menu.menu_open) menu.close();
    room_started_seen = started;
    wiring.refresh().lobby_events();
    // The wiring takes nanoseconds and the refresh milliseconds: 2500000000 goes on as 2500.
    wiring.refresh().pass(now / 1000000);
}

std::vector<std::string> LiveNetDesk::after_step() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
    pass();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPassEvery);
        pass();
    }
    // A hold counts for one step; the next falls back to a single pass.
    hold_ms = 0;
    return {};
}

bool LiveNetDesk::until(const std::string& text) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUntilBoundMs);
    for (;;) {
        pass();
        if (top_holds(menu, text)) return true;
        if (std::chrono::steady_clock::now() > bound) return false;
        std::this_thread::sleep_for(kPassEvery);
    }
}

}  // namespace qdev
