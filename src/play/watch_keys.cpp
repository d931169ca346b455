// A spectator's seat keys: see watch_keys.hpp.
#include "play/watch_keys.hpp"

#include <cstdio>

std::optional<uint64_t> watch_key_seat(const SDL_Event& e, bool watching, uint64_t boards, uint64_t watched) {
    if (!watching || boards < 2) return std::nullopt;
    const uint64_t previous = (watched + boards - 1) % boards, next = (watched + 1) % boards;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_LEFTSHOULDER) return previous;
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) return next;
        return std::nullopt;
    }
    if (e.type != SDL_KEYDOWN || e.key.repeat) return std::nullopt;
    switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_LEFT: return previous;
        case SDL_SCANCODE_RIGHT: return next;
        case SDL_SCANCODE_1:
        case SDL_SCANCODE_2:
        case SDL_SCANCODE_3:
        case SDL_SCANCODE_4: {
            const uint64_t seat = uint64_t(e.key.keysym.scancode - SDL_SCANCODE_1);
            if (seat < boards) return seat;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

bool watch_seat(Shared& shared, WatchedSeat& watched, uint64_t& input_seat, uint64_t seat, int64_t now_ns,
                const LinePrinter& print) {
    if (seat == watched.seat) return false;
    // One board here: the seat's board is made whole first, and the game switches once it is.
    if (shared.one_board && shared.one_board_from != ~0ull) {
        int64_t none = -1;
        if (shared.seat_switch.compare_exchange_strong(none, static_cast<int64_t>(seat)))
            print_line(print, "quarrend: watching seat " + std::to_string(seat + 1) +
                                  " asked for: on one board here, its board made whole first\n");
        return false;
    }
    if (shared.seat_switch != -1) return false;  // a switch under way
    watched.seat = seat;
    input_seat = seat;
    shared.show_board.exchange(seat);
    watched.label_until = now_ns + 5'000'000'000;
    const std::string line = "quarrend: watching seat " + std::to_string(seat + 1) + "\n";
    print_line(print, line);
    return true;
}

bool watch_seat_event(const SDL_Event& event, Shared& shared, WatchedSeat& watched, uint64_t& input_seat,
                      uint64_t boards, int64_t now_ns, const LinePrinter& print) {
    // A spectator's, not a player's who watches for a while (stepped aside or catching up).
    const std::optional<uint64_t> seat = watch_key_seat(event, shared.spectator, boards, watched.seat);
    return seat && watch_seat(shared, watched, input_seat, *seat, now_ns, print);
}
