// The frame clock that the remote cabinets and the one-board game share: a view of the own board's
// frame timing (its frame number, the cycles of a frame and of a line, and the cycle the frame
// started at), and the frame at which a remote cabinet reached a given count.
#pragma once

#include <cstdint>

namespace recomp {
class FrameTiming;
}

namespace tools::remote {

struct Remote;

class Clock {
public:
    explicit Clock(recomp::FrameTiming& timing) : timing_(&timing) {}

    uint64_t frame() const;
    uint64_t cycles_per_frame() const;
    uint64_t cycles_per_line() const;
    uint64_t cycle_mark() const;  // the cycle at which the current frame started

    // A shadow loaded `frames` ahead of this board: the frame number and its start move with it.
    void move_ahead(uint64_t frames);

    // The frame at which `remote` reached `count`: from its link state when it is linked (the
    // frame kept for that count, else one frame a count on from its link count, lost frames
    // passed over), else this frame less its lag. Changes nothing.
    uint64_t frame_of(const Remote& remote, uint32_t count) const;

private:
    recomp::FrameTiming* timing_;
};

}  // namespace tools::remote
