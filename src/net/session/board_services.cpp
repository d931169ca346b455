// What the board links ask of the session: a frame's bytes to every other seat as plain datagrams
// (sent twice, nothing resent) or as room message 25 (resent until taken), one board's state asked of the seat that runs it, and that state
// sent (message 15) and taken only where it was expected.
#include "net/session/session_impl.hpp"

namespace net {

namespace {

constexpr std::size_t kMaxAskedStates = 256;
constexpr std::size_t kGoneByBody = 8;

}  // namespace

void Session::send_unreliable(std::uint64_t frame, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->send_unreliable(frame, bytes);
}

void Session::Impl::send_unreliable(std::uint64_t frame, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> d = datagram_header(static_cast<std::uint8_t>(DatagramKind::unreliable_25), session_id,
                                                  send_context(now()).sender);
    put_u64(d, frame);
    write_blob(d, bytes);
    for (std::uint8_t s = 0; s < 4; ++s) {
        if (s == our_seat || !seats[s].present || !seats[s].linked || seats[s].left) continue;
        datagram_to_seat(s, d);
        datagram_to_seat(s, d);
    }
}

void Session::send_side_data(std::uint64_t value, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->send_side_data(value, bytes);
}

void Session::Impl::send_side_data(std::uint64_t value, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> message{25};
    message.reserve(13 + bytes.size());
    put_u64(message, value);
    write_blob(message, bytes);
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && seats[s].linked && !seats[s].left) send_reliable(s, message);
}

void Session::ask_board_state(std::uint8_t board, std::uint64_t frame, bool whole) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->ask_board_state(board, frame, whole);
}

void Session::Impl::ask_board_state(std::uint8_t board, std::uint64_t frame, bool whole) {
    if (board > 3 || board == our_seat || !seats[board].present) return;
    std::vector<std::uint8_t> message{14};
    put_u64(message, frame);
    put_u8(message, whole ? 1 : 0);
    expect_board_state(board, frame);
    send_urgent(board, message);
}

void Session::Impl::expect_board_state(std::uint8_t board, std::uint64_t frame) {
    asked_states.emplace(board, frame);
    while (asked_states.size() > kMaxAskedStates) asked_states.erase(asked_states.begin());
}

void Session::send_board_state(std::uint8_t seat, std::uint64_t frame, std::vector<std::uint8_t> body) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->send_board_state(seat, frame, body);
}

void Session::Impl::send_board_state(std::uint8_t seat, std::uint64_t frame, std::span<const std::uint8_t> body) {
    if (seat > 3 || seat == our_seat || !seats[seat].present || seats[seat].left) return;
    std::vector<std::uint8_t> message{15};
    message.reserve(13 + body.size());
    put_u64(message, frame);
    write_blob(message, body);
    send_reliable(seat, message);
    // A gone-by answer is only the frame we are at: the seat still has no state of ours.
    if (body.size() > kGoneByBody) room.seats[seat].wants_whole = false;
}

bool Session::wants_whole(std::uint8_t seat) const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->wants_whole(seat);
}

bool Session::Impl::wants_whole(std::uint8_t seat) const {
    return seat <= 3 && seat != our_seat && seats[seat].present && room.seats[seat].wants_whole;
}

void Session::Impl::take_board_state(std::uint8_t s, Reader& in) {
    const std::uint64_t frame = in.u64();
    std::vector<std::uint8_t> block = read_blob(in);
    if (!in.ok()) return;
    // Only a state we asked for or were told is coming: anything else could put a board anywhere.
    if (asked_states.erase({s, frame}) == 0) {
        note("a board's state from seat " + std::to_string(s + 1) + " at frame " + std::to_string(frame) +
             " not asked for: ignored");
        return;
    }
    if (callbacks.on_board_state) callbacks.on_board_state(s, frame, std::move(block));
}

}  // namespace net
