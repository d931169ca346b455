// What this PC tells the room about itself (message 19's record), once a pass while it plays in a
// room: the platform, whether it runs one board or all, rollback or waiting for inputs, the input
// delay and whether it is chosen automatically, and while it catches up its percent and whether it
// only watches until it keeps up. The session sends it only when it changed.
#pragma once

#include "net/session/session.hpp"

struct OurStatus {
    bool one_board = false;
    bool rollback = false;
    int input_delay = -1;  // frames; negative: not known yet
    bool automatic_delay = false;
    int catching_up = -1;  // percent while catching up; negative: not catching up
    bool watching_because_slow = false;
};

// This build's platform in the record ("linux").
inline constexpr uint8_t kOurPlatform = 3;

// The record; `rest` gives what network play control fills (the rollback room, the delay floor,
// the round trips and their spread).
net::PlayerStatus our_status(const OurStatus& ours, net::PlayerStatus rest = {});

// Published while in the room, unless this PC may only watch.
void publish_our_status(net::Session& session, const OurStatus& ours, bool in_room, bool watching_possible,
                        const net::PlayerStatus& rest = {});
