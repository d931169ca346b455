// How far a scrolling 2D layer's picture moved between two frames, for the in-between pictures of
// motion smoothing: the scroll words predict the move, and the planes are compared at that shift
// and at the shifts around it in steps of 8 pixels.
#pragma once

#include <cstdint>
#include <span>

namespace m3 {

// earlier and later are 496 x 384 planes, the scroll words the layer's of the two frames. True
// with (dx, dy) such that later(y, x) matches earlier(y - dy, x - dx) when the best shift matches
// well; else false with dx = dy = 0.
bool find_2d_shift(std::span<const uint32_t> earlier, std::span<const uint32_t> later, uint32_t earlier_scroll,
                   uint32_t later_scroll, int& dx, int& dy);

}  // namespace m3
