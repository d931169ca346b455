// The notice board: one short text shown over the game for a few seconds, posted from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace ui {

struct NoticeBoard {
    std::mutex lock;
    std::string text;
    int64_t expiry = 0;  // steady clock, nanoseconds; shown while the clock is before it
    bool posted = false;
    // The steady clock in nanoseconds; tests set their own.
    std::function<int64_t()> clock;
};

// Shows text for the given seconds; logs "notice: ..." unless the same text is still shown.
void post_notice(NoticeBoard& board, const std::string& text, unsigned seconds);

// The text shown now, or "" when the notice has run out (or none was posted).
std::string notice_now(NoticeBoard& board);

}  // namespace ui
