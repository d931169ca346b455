// The run loop's side of catching up: while this PC joined in progress (or was put back in step)
// the shown board runs the catch-up's rule once a frame, unpaced, and keeps in the shared record how
// far it has come for the room to hear; at its end the frames from a
// little ahead may run on guesses again and a player asks for its cabinet; it then runs towards
// the taking frame, and the room's answer that the cabinet is not taken after all starts the
// catch-up again.
#pragma once

#include "run/shared.hpp"
#include "tools/reach_seat.hpp"

#include <cstdint>
#include <functional>

class NetCatchUp {
public:
    // Asks the room for our cabinet: (our frame, the frame wanted or 0 for the room's choice, our
    // speed in frames a second or 0 when not measured).
    using AskForCabinet = std::function<void(uint64_t frame, uint64_t target, double speed)>;

    NetCatchUp(Shared& shared, tools::CatchUpRoom& room, AskForCabinet ask, LinePrinter print = {});

    // The shown board's step at frame F.
    void step(uint64_t frame);
    bool reaching() const { return reaching_; }

private:
    Shared& shared_;
    tools::CatchUpRoom& room_;
    AskForCabinet ask_;
    tools::CatchUp c_;
    tools::SeatReach reach_;
    bool reaching_ = false;
};
