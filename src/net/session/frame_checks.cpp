// Frame checks (kind 7) and asking for every board's state again (kind 11). A check's frame is the
// game's key for it (the board plus four times the game frame), so "frame / 4" below is the game
// frame the put-back is compared with.
#include "net/session/session_impl.hpp"

namespace net {

namespace {
constexpr std::uint8_t kFrameCheck = 7, kBoardsWanted = 11;
}

// Called from both sides, by whichever of the two values arrives second. Each mismatch is
// reported, whatever the seat, but ask_for_boards decides whether it leads to a request.
void Session::Impl::compare_check(std::uint8_t seat, std::uint64_t frame, std::uint64_t theirs, std::uint64_t ours) {
    if (theirs == ours) return;
    if (callbacks.on_desync) callbacks.on_desync(seat, frame);
    ask_for_boards(seat, frame);
}

void Session::Impl::note_frame_check(std::uint64_t frame, std::uint64_t value) {
    checks.own[frame] = value;
    while (checks.own.size() > kOwnChecksKept) checks.own.erase(checks.own.begin());
    // These checks came in before our own value for their frame. Erasing before comparing leaves
    // the iterator already on the next entry.
    for (auto it = checks.others.begin(); it != checks.others.end();) {
        const auto [f, s] = it->first;
        if (f == frame) {
            const std::uint64_t theirs = it->second;
            it = checks.others.erase(it);
            compare_check(s, frame, theirs, value);
        } else if (f + kSeatChecksKeptFrames < frame) {
            // Adding on the left keeps early frames from wrapping below zero, as an unsigned
            // subtraction would.
            it = checks.others.erase(it);
        } else {
            ++it;
        }
    }
    // A watcher or someone without a seat still compares above, but sends no check of its own.
    if (watching || our_seat > 3) return;
    std::vector<std::uint8_t> message{kFrameCheck};
    put_u64(message, frame);
    put_u64(message, value);
    send_to_others(message);
}

void Session::Impl::take_frame_check(std::uint8_t seat, Reader& in) {
    const std::uint64_t frame = in.u64();
    const std::uint64_t value = in.u64();
    if (!in.ok() || seat >= seat_count || seat > 3) return;
    // Our value stays in place after the comparison, since other seats' checks for this frame need
    // it too.
    if (auto own = checks.own.find(frame); own != checks.own.end()) {
        compare_check(seat, frame, value, own->second);
        return;
    }
    checks.others[{frame, seat}] = value;
}

void Session::Impl::ask_for_boards(std::uint8_t seat, std::uint64_t frame) {
    // Only the authority seat's boards can settle a mismatch, and asked_for_boards holds back
    // further requests until every_board_state_taken clears it.
    if (is_host || seat != authority_seat() || asked_for_boards || !in_game) return;
    // With a put-back at game frame 150, keys up to 603 divide to 150 or less and are ignored; 604
    // gives 151 and may ask.
    if (checks.put_back && checks.put_back_frame >= frame / 4) return;
    asked_for_boards = true;
    note("out of step with " + (seats[seat].name.empty() ? std::string("the host") : seats[seat].name) +
         ": asking for its boards");
    const std::uint8_t message[] = {kBoardsWanted};
    send_reliable(seat, message);
}

void Session::Impl::ask_boards_again() {
    if (asked_for_boards || !in_game || watching) return;
    const std::uint8_t a = authority_seat();
    if (a > 3 || a == our_seat) return;
    asked_for_boards = true;
    note("far behind the room while watching: asking " +
         (seats[a].name.empty() ? std::string("the host") : seats[a].name) + " for its boards again");
    const std::uint8_t message[] = {kBoardsWanted};
    send_reliable(a, message);
}

void Session::Impl::take_boards_wanted(std::uint8_t seat) {
    if (seat >= seat_count || seat > 3) return;
    note(display_name(seat) + " asks for every board's state");
    seats[seat].wants_state = true;
    checks.asked_boards[seat] = true;
    if (callbacks.on_every_board_wanted) callbacks.on_every_board_wanted();
}

void Session::Impl::every_board_state_taken(std::uint64_t frame) {
    asked_for_boards = false;
    checks.put_back = true;
    checks.put_back_frame = frame;
    // Values from before the put-back describe boards that have been replaced, so comparing them
    // could report a false mismatch.
    checks.own.clear();
    checks.others.clear();
}

// on_desync can run under this lock, so its handler must not call these methods on the same
// thread.
void Session::note_frame_check(std::uint64_t frame, std::uint64_t value) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->note_frame_check(frame, value);
}

void Session::ask_boards_again() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->ask_boards_again();
}

}  // namespace net
