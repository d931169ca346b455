// The side runs of one-board mode as a board's steps reach them: the other cabinets of this board
// (its `tools::remote::Cabinets`) run at each frame's lines and end, and their account at the end
// of the run. No shadow workers here.
#pragma once

#include "m3/link/net_board.hpp"
#include "run/remote/cabinets.hpp"
#include "run/side_runs.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

// A net board standing in for another: every access goes to it, its frame tick as this one says.
// The ring's boards exchange in board order at a frame's end, each taking what the boards before
// it sent at that end: a remote before the own board ticks just before the own board's net board,
// not after it with the others at the side runs' frame end.
class TickedNetBoard final : public m3::NetBoardDevice {
public:
    TickedNetBoard(m3::NetBoardDevice& device, std::function<void()> tick) : device_(device), tick_(std::move(tick)) {}
    uint8_t read8(uint32_t a) override { return device_.read8(a); }
    uint32_t read16(uint32_t a) override { return device_.read16(a); }
    uint32_t read32(uint32_t a) override { return device_.read32(a); }
    void write8(uint32_t a, uint8_t v) override { device_.write8(a, v); }
    void write16(uint32_t a, uint16_t v) override { device_.write16(a, v); }
    void write32(uint32_t a, uint32_t v) override { device_.write32(a, v); }
    void run_until(uint64_t t) override { device_.run_until(t); }
    void frame_tick() override {
        if (tick_) tick_();
    }
    std::string describe() const override { return device_.describe(); }
    bool copy_shared_ram(uint8_t* buffer, uint32_t length) override { return device_.copy_shared_ram(buffer, length); }
    void transfer_state(m3::State& s) override { device_.transfer_state(s); }

private:
    m3::NetBoardDevice& device_;
    std::function<void()> tick_;
};
