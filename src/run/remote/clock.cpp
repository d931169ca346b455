#include "run/remote/clock.hpp"

#include "jit/frame_timing.hpp"
#include "run/remote/remote.hpp"

#include <algorithm>
#include <vector>

namespace tools::remote {

uint64_t Clock::frame() const { return timing_->frames; }
uint64_t Clock::cycles_per_frame() const { return timing_->cycles_per_frame; }
uint64_t Clock::cycles_per_line() const { return timing_->cycles_per_line; }
uint64_t Clock::cycle_mark() const { return timing_->frame_start; }

void Clock::move_ahead(uint64_t frames) {
    timing_->frames += frames;
    timing_->frame_start += frames * timing_->cycles_per_frame;
}

uint64_t Clock::frame_of(const Remote& remote, uint32_t count) const {
    if (!remote.linked || remote.link_frame == 0) return frame() - uint64_t(int64_t(remote.lag));
    if (auto it = remote.count_frames.find(count); it != remote.count_frames.end()) return it->second;
    if (count <= remote.link_count) return remote.link_frame;
    // One frame a count, each lost frame passed over: counted in one go, so that a count far
    // ahead (a damaged state's) costs no more than the lost frames listed.
    uint64_t frame = remote.link_frame + (count - remote.link_count);
    std::vector<uint64_t> lost(remote.lost_frames.begin(), remote.lost_frames.end());
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    for (uint64_t f : lost)
        if (f > remote.link_frame && f <= frame) ++frame;
    return frame;
}

}  // namespace tools::remote
