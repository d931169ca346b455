/*
 * Keeps one notice and its deadline behind the board's lock: posting overwrites both, and reading
 * compares the clock with the deadline, so nothing has to clear an old notice.
 */
#include "ui/notices.hpp"

#include <chrono>
#include <cstdio>

namespace ui {

namespace {

int64_t now_of(const NoticeBoard& board) {
    if (board.clock) return board.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void post_notice(NoticeBoard& board, const std::string& text, unsigned seconds) {
    std::lock_guard<std::mutex> hold(board.lock);
    int64_t now = now_of(board);
    // Posting the same text again before its deadline just moves the deadline on and logs nothing;
    // once it has run out, it is logged again.
    bool shown = board.posted && now < board.expiry;
    if (text != board.text || !shown) {
        std::printf("notice: %s\n", text.c_str());
        std::fflush(stdout);
    }
    board.text = text;
    board.expiry = now + int64_t(seconds) * 1000000000;
    board.posted = true;
}

std::string notice_now(NoticeBoard& board) {
    std::lock_guard<std::mutex> hold(board.lock);
    if (!board.posted || now_of(board) >= board.expiry) return {};
    return board.text;
}

}  // namespace ui
