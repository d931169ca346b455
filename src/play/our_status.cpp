// Our seat's status: see our_status.hpp.
#include "play/our_status.hpp"

#include <algorithm>

// Turns what this PC knows of its own play into the room's status record and hands it to the
// session; fields not set here keep the values from `rest`.
net::PlayerStatus our_status(const OurStatus& ours, net::PlayerStatus rest) {
    net::PlayerStatus st = rest;
    st.kind = kOurPlatform;
    st.board_mode = ours.one_board ? 2 : 1;
    st.input_mode = ours.rollback ? 2 : 1;
    // 65535 means unknown, so a real delay stops at 65534.
    st.input_delay = ours.input_delay < 0 ? 65535 : uint16_t(std::min(ours.input_delay, 65534));
    st.flag_d = ours.automatic_delay ? 1 : 0;
    if (ours.catching_up >= 0) {
        // Rounded down to steps of 5: 47 goes out as 45, and anything over 100 as 100.
        st.percent = uint8_t(std::min(ours.catching_up, 100) / 5 * 5);
        st.watching = ours.watching_because_slow ? 1 : 0;
    } else {
        st.percent = 255;
        st.watching = 0;
    }
    return st;
}

void publish_our_status(net::Session& session, const OurStatus& ours, bool in_room, bool watching_possible,
                        const net::PlayerStatus& rest) {
    if (!in_room || watching_possible) return;
    session.set_status(our_status(ours, rest));
}
