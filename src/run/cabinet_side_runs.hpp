// The side runs of one-board mode as a board's steps reach them: the other cabinets of this board
// (its `tools::remote::Cabinets`) run at each frame's lines and end, and their account at the end
// of the run. No shadow workers here.
#pragma once

#include "run/remote/cabinets.hpp"
#include "run/side_runs.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class CabinetSideRuns final : public SideRuns {
public:
    CabinetSideRuns(tools::remote::Cabinets& cabinets, size_t board) : cabinets_(cabinets), board_(board) {}

    // The frame end: the workers' results gathered, frame F - 1's side runs run to F's start, each
    // linked remote's link run still due at F - 1 made and its net board given its frame step.
    void frame_end(uint64_t frame) override;
    bool has_cabinets() override { return true; }
    std::vector<uint64_t> shadow_seats() override { return {}; }
    bool waits_for_shadow(uint64_t) override { return false; }
    bool shadow_ready(uint64_t) override { return false; }
    bool shadows_stopped() override { return false; }
    void run_to(uint64_t frame, uint64_t cycle) override;
    double side_run_seconds() override;
    std::optional<SideRunReport> end_of_run(size_t board) override;

private:
    tools::remote::Cabinets& cabinets_;
    size_t board_;
    std::mutex lock_;
};

// A board's side runs there from a frame on (`inner`, once set): until then, and at that frame's end
// (the whole run's), the board runs as it would alone.
class LateSideRuns final : public SideRuns {
public:
    std::unique_ptr<CabinetSideRuns> inner;
    uint64_t from = 0;

    void frame_end(uint64_t frame) override {
        if (inner && frame > from) inner->frame_end(frame);
    }
    bool has_cabinets() override { return inner != nullptr; }
    std::vector<uint64_t> shadow_seats() override { return {}; }
    bool waits_for_shadow(uint64_t) override { return false; }
    bool shadow_ready(uint64_t) override { return false; }
    bool shadows_stopped() override { return false; }
    void run_to(uint64_t frame, uint64_t cycle) override {
        if (inner) inner->run_to(frame, cycle);
    }
    double side_run_seconds() override { return inner ? inner->side_run_seconds() : 0; }
    std::optional<SideRunReport> end_of_run(size_t board) override {
        return inner ? inner->end_of_run(board) : std::nullopt;
    }
};
