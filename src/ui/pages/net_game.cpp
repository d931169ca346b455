// The menu's network game: see net_game.hpp.
#include "ui/pages/net_game.hpp"

#include "ui/pages/shared_rows.hpp"

namespace ui {

NetGame::~NetGame() {
    if (worker.joinable()) worker.join();
    if (session) session->stop();
    run_side.reset();
    lobby_side.reset();
    // The backup sender hands its jobs to the session: it ends (a job under way finished, the
    // rest dropped) before the session goes.
    if (net_play) net_play->stop_backup_sender();
    session.reset();
    net_play.reset();
    inputs.reset();
}

void NetGame::show(const std::string& text) {
    bool changed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        changed = shown_ != text;
        shown_ = text;
    }
    if (changed) say(print, "net: shown: " + text + "\n");
}

void NetGame::fail(const std::string& text) {
    say(print, "net: failed: " + text + "\n");
    failed = true;
    std::lock_guard<std::mutex> hold(lock_);
    shown_ = text;
}

std::string NetGame::shown_text() const {
    std::lock_guard<std::mutex> hold(lock_);
    return shown_;
}

std::string NetGame::code() const {
    std::lock_guard<std::mutex> hold(lock_);
    return room_code_;
}

void NetGame::set_code(std::string code) {
    std::lock_guard<std::mutex> hold(lock_);
    room_code_ = std::move(code);
}

}  // namespace ui
