/*
 * Builds the line in a fixed order, seats, then links, then failure, showing at most four seats
 * and numbering them from 1 though the indexes start at 0.
 */
#include "qdev/room_view.hpp"

namespace qdev {

std::string room_view_line(const net::DirectRoomView& v) {
    std::string line = "room:";
    for (int i = 0; i < v.seat_count && i < 4; ++i) {
        const auto& s = v.seats[i];
        line += " [" + std::to_string(i + 1) + " " + (s.taken ? s.name : "empty") + (s.taken && s.ready ? " ready" : "") +
                (i == v.our_seat ? " (us)" : "") + "]";
    }
    // Each pair appears once and only links[j][k] with j below k is read: three seats give 1-2,
    // 1-3 and 2-3.
    for (int j = 0; j < v.seat_count && j < 4; ++j)
        for (int k = j + 1; k < v.seat_count && k < 4; ++k)
            line += " " + std::to_string(j + 1) + "-" + std::to_string(k + 1) + ":" +
                    (v.links[j][k].reached ? std::to_string(v.links[j][k].delay_ms) + "ms" : "unreached");
    if (!v.failure.empty()) line += " failure: " + v.failure;
    return line;
}

}  // namespace qdev
