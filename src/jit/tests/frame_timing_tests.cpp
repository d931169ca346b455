// The frame timing against its schedule: the lead-in's serial ticks, the 384 raster lines with
// their interrupts, the Real3D flip and frame end, the net board's steps, the device horizon, and
// its saved section with the checks a damaged state must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jit/frame_timing.hpp"
#include "m3/bus/bus.hpp"
#include "m3/link/net_board.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/state.hpp"

namespace {

using recomp::FrameTiming;

constexpr std::uint64_t clock_rate = 166000000;
constexpr std::uint64_t frame = 2885744;
constexpr std::uint64_t line_cycles = 6806;
constexpr std::uint64_t lead = 272240;

const m3::RomSet& empty_roms() {
    static const m3::RomSet roms;
    return roms;
}

struct Event {
    std::uint64_t cycle;
    std::string what;
    bool operator==(const Event&) const = default;
};

class FakeNet final : public m3::NetBoardDevice {
public:
    std::vector<Event>* log;
    const std::uint64_t* now;
    explicit FakeNet(std::vector<Event>* l, const std::uint64_t* n) : log(l), now(n) {}
    std::uint8_t read8(std::uint32_t) override { return 0xFF; }
    std::uint32_t read16(std::uint32_t) override { return 0xFFFF; }
    std::uint32_t read32(std::uint32_t) override { return ~0u; }
    void write8(std::uint32_t, std::uint8_t) override {}
    void write16(std::uint32_t, std::uint16_t) override {}
    void write32(std::uint32_t, std::uint32_t) override {}
    void run_until(std::uint64_t t) override { log->push_back({*now, "net to " + std::to_string(t)}); }
    void frame_tick() override { log->push_back({*now, "net frame"}); }
    std::string describe() const override { return "fake"; }
    bool copy_shared_ram(std::uint8_t*, std::uint32_t) override { return false; }
    void transfer_state(m3::State&) override {}
};

// A board whose interrupts, lines and frames are written to a log with the cycle they came at.
struct Board {
    std::unique_ptr<m3::Bus> bus = std::make_unique<m3::Bus>(empty_roms());
    FrameTiming timing{clock_rate, *bus};
    std::vector<Event> log;
    std::uint64_t now = 0;
    std::uint32_t seen_pending = 0;

    Board() {
        bus->interrupt_changed = {[](void* p) {
                                      auto* b = static_cast<Board*>(p);
                                      std::uint32_t raised = b->bus->pending & ~b->seen_pending;
                                      b->log.push_back({b->now, "irq " + std::to_string(raised)});
                                      // Acknowledge at once, as a handler would, so each raise shows.
                                      b->bus->pending = 0;
                                  },
                                  this};
        bus->net_board = std::make_unique<FakeNet>(&log, &now);
        timing.on_line = [this](std::uint32_t l) { log.push_back({now, "line " + std::to_string(l)}); };
        timing.on_frame = [this] {
            log.push_back({now, "frame " + std::to_string(timing.frames)});
        };
    }

    // Steps from event to event as the slow tick would, up to `end`.
    void run_to(std::uint64_t end) {
        std::uint64_t due = 0;
        while (due <= end) {
            now = due;
            due = timing.advance_to(due);
        }
    }

    std::vector<Event> with_prefix(const std::string& p) const {
        std::vector<Event> out;
        for (const Event& e : log)
            if (e.what.rfind(p, 0) == 0) out.push_back(e);
        return out;
    }
};

TEST(FrameTiming, ClockGivesTheFrameLineAndLeadIn) {
    Board b;
    EXPECT_EQ(b.timing.cycles_per_frame, frame);
    EXPECT_EQ(b.timing.cycles_per_line, line_cycles);
    EXPECT_EQ(b.timing.lead_in, lead);
    EXPECT_EQ(lead + 384 * line_cycles, frame);
}

TEST(FrameTiming, OneFrameWithoutSerialTicks) {
    Board b;
    b.bus->tile_regs[2] = 500;  // never flips
    b.run_to(frame + 10);
    std::vector<Event> irqs = b.with_prefix("irq");
    ASSERT_EQ(irqs.size(), 2u);
    EXPECT_EQ(irqs[0], (Event{lead, "irq 13"}));
    EXPECT_EQ(irqs[1], (Event{lead + 383 * line_cycles, "irq 2"}));
    EXPECT_EQ(lead + 383 * line_cycles, 2878938u);

    std::vector<Event> lines = b.with_prefix("line");
    ASSERT_EQ(lines.size(), 384u);
    for (std::uint32_t i = 0; i < 384; ++i) EXPECT_EQ(lines[i], (Event{lead + i * line_cycles, "line " + std::to_string(i)}));

    // The net board is stepped, then the frame counted, then on_frame told.
    auto tail = std::vector<Event>(b.log.end() - 3, b.log.end());
    EXPECT_EQ(tail, (std::vector<Event>{{frame, "net to " + std::to_string(frame)}, {frame, "net frame"}, {frame, "frame 1"}}));
    EXPECT_EQ(b.timing.frames, 1u);
    EXPECT_EQ(b.timing.frame_start, frame);
    EXPECT_FALSE(b.bus->real3d_status_bit);
}

TEST(FrameTiming, SerialTicksNeedEveryCondition) {
    struct Case {
        const char* name;
        bool direct;
        std::uint8_t control;
        std::uint32_t enabled;
        std::size_t ticks;
    };
    const Case cases[] = {
        {"all set", true, 0x20, 0x40, 129},
        {"timed port", false, 0x20, 0x40, 0},
        {"port interrupt off", true, 0x00, 0x40, 0},
        {"line masked", true, 0x20, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.bus->serial_direct = c.direct;
        b.bus->serial_control = c.control;
        b.bus->enabled = c.enabled;
        b.run_to(lead - 1);
        std::vector<Event> irqs = b.with_prefix("irq");
        ASSERT_EQ(irqs.size(), c.ticks);
        for (std::size_t i = 0; i < irqs.size(); ++i) EXPECT_EQ(irqs[i], (Event{i * 1000, "irq 64"}));
        EXPECT_EQ(b.timing.ticks, c.ticks);
        EXPECT_EQ(b.timing.phase, 1u);
    }
}

TEST(FrameTiming, ShortLeadInStopsTicksBeforeTheFirstLine) {
    // At a slow clock the lead-in holds fewer than 129 ticks: a tick must end before the first line.
    m3::Bus bus(empty_roms());
    FrameTiming t(5752416, bus);  // 100,000 cycles a frame
    bus.serial_direct = true;
    bus.serial_control = 0x20;
    bus.enabled = 0x40;
    ASSERT_EQ(t.lead_in, 235u * 40);
    std::uint64_t due = 0;
    while (due < t.lead_in) due = t.advance_to(due);
    EXPECT_EQ(t.ticks, 9u);  // 10 × 1000 would reach the first line
}

TEST(FrameTiming, FlipLineFlipsTheStatusBitOnce) {
    for (std::uint32_t flip : {0u, 100u, 383u, 384u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(flip);
        Board b;
        b.bus->tile_regs[2] = flip;
        b.run_to(lead + line_cycles * std::min<std::uint64_t>(flip, 383) - 1);
        EXPECT_FALSE(b.bus->real3d_status_bit);
        b.run_to(frame - 1);
        EXPECT_EQ(b.bus->real3d_status_bit, flip < 384);
        EXPECT_EQ(b.timing.flip_line, flip);
    }
}

TEST(FrameTiming, LateAdvanceRunsEveryMissedEventInOrder) {
    Board a, b;
    std::uint64_t target = 3 * frame + lead + 10 * line_cycles + 5;
    a.run_to(target);
    // One call from far behind: same events, in the same order, and the same next event.
    b.now = target;
    std::uint64_t next = b.timing.advance_to(target);
    // The net board is brought to the guest's own count, which differs between the two runs.
    auto names = [](const Board& x) {
        std::vector<std::string> out;
        for (const Event& e : x.log)
            if (e.what.rfind("net to", 0) != 0) out.push_back(e.what);
        return out;
    };
    EXPECT_EQ(names(a), names(b));
    EXPECT_EQ(b.with_prefix("net to " + std::to_string(target)).size(), 3u);
    EXPECT_EQ(next, 3 * frame + lead + 11 * line_cycles);
    EXPECT_EQ(b.timing.frames, 3u);
    EXPECT_EQ(b.with_prefix("line").size(), 3 * 384u + 11);
    EXPECT_EQ(b.with_prefix("net frame").size(), 3u);
}

TEST(FrameTiming, TimedDmaIsAHorizon) {
    Board b;
    b.timing.advance_to(0);  // the lead-in ends at once: the port is timed
    b.bus->dma_busy = true;
    b.bus->dma_done_at = 5000;
    EXPECT_EQ(b.timing.advance_to(10), 5000u);
    b.bus->dma_done_at = lead + 1;
    EXPECT_EQ(b.timing.advance_to(10), lead);  // the frame event comes first
}

TEST(FrameTiming, TimedSerialPortIsAHorizon) {
    Board b;
    b.timing.advance_to(0);
    m3::Usart& u = b.bus->usart;
    u.write_control(0x4E, 0);  // asynchronous mode
    u.write_control(0x01, 0);  // transmitter on
    u.write_data(0x90, 0);
    const std::uint64_t end = u.next_event();
    ASSERT_LT(end, lead);
    EXPECT_EQ(b.timing.advance_to(10), end);
    b.timing.advance_to(end);
    ASSERT_EQ(b.bus->serial_out.size(), 1u);
    EXPECT_EQ(b.bus->serial_out[0], (m3::SentByte{0x90, end}));
    // Sound commands sent straight skip the port's timing: no horizon.
    Board d;
    d.bus->serial_direct = true;
    d.bus->usart.write_control(0x4E, 0);
    d.bus->usart.write_control(0x01, 0);
    d.bus->usart.write_data(0x90, 0);
    d.timing.advance_to(0);
    EXPECT_EQ(d.timing.advance_to(10), lead);
}

TEST(FrameTiming, Real3dFrameMarks) {
    Board b;
    b.bus->tile_regs[2] = 50;
    b.run_to(lead + 49 * line_cycles);
    EXPECT_EQ(b.bus->real3d.busy, 0);
    b.run_to(lead + 50 * line_cycles);
    EXPECT_EQ(b.bus->real3d.busy, 1);  // the flip line begins the Real3D frame
    EXPECT_TRUE(b.bus->real3d_status_bit);
    b.run_to(frame - 1);
    EXPECT_EQ(b.bus->real3d.busy, 1);
    b.run_to(frame);
    EXPECT_EQ(b.bus->real3d.busy, 0);  // and the frame end ends it
    b.run_to(frame + lead + 50 * line_cycles);
    EXPECT_FALSE(b.bus->real3d_status_bit);  // flipped back in the next frame
}

TEST(FrameTiming, SectionRoundTripsAndRefusesDamage) {
    Board a;
    a.bus->tile_regs[2] = 7;
    a.run_to(2 * frame + lead + 3 * line_cycles);
    m3::State out;
    a.timing.transfer_state(out, a.now);
    ASSERT_EQ(out.out.size(), 45u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.out.data())), "frame timing");

    Board b;
    m3::State in(out.out.data(), out.out.size());
    b.timing.transfer_state(in, a.now);
    EXPECT_EQ(b.timing.frame_start, a.timing.frame_start);
    EXPECT_EQ(b.timing.frames, 2u);
    EXPECT_EQ(b.timing.flip_line, 7u);
    EXPECT_EQ(b.timing.line, 4u);
    EXPECT_EQ(b.timing.phase, 2u);
    EXPECT_EQ(b.timing.frame_event_time(), a.timing.frame_event_time());

    struct Damage {
        const char* name;
        std::size_t offset;
        std::uint64_t value;
        int width;
        std::uint64_t cycles;
        bool ok;
    };
    const std::uint64_t at = 10 * frame + 100;
    const std::uint64_t top = ~0ull - 3 * frame;
    const std::uint64_t long_run = 166000000ull * 3600 * 24 * 365 * 100;  // a hundred years
    const Damage cases[] = {
        {"phase 4", 41, 4, 4, at, false},
        {"line 384 in phase 2", 33, 384, 4, at, false},
        {"line 384 at the frame end", 33, 384, 4, at, true},
        {"ticks 130", 37, 130, 4, at, false},
        {"ticks 129", 37, 129, 4, at, true},
        {"frame far behind the cycles", 13, 0, 8, at, false},
        {"frame far ahead of the cycles", 13, at + 2 * frame, 8, at, false},
        {"cycles a little past the frame end", 13, at - frame - 50, 8, at, true},
        {"frame a frame ahead", 13, at + frame, 8, at, true},
        // Only a damaged state has a count this high; its frames would wrap past 2^64.
        {"cycles near the end of the count", 13, top - 100, 8, top, false},
        {"cycles where the frame end would wrap", 13, ~0ull - frame / 2, 8, ~0ull - frame / 2 + 100, false},
        {"cycles a long run in", 13, long_run - 100, 8, long_run, true},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<std::uint8_t> bytes = out.out;
        bytes[41] = 3;  // frame end, so any line ≤ 384 fits unless the case says otherwise
        std::uint64_t start = at - 100;
        std::memcpy(&bytes[13], &start, 8);
        if (std::string(d.name) == "line 384 in phase 2") bytes[41] = 2;
        std::memcpy(&bytes[d.offset], &d.value, d.width);
        Board c;
        m3::State s(bytes.data(), bytes.size());
        if (d.ok) {
            EXPECT_NO_THROW(c.timing.transfer_state(s, d.cycles));
        } else {
            EXPECT_THROW(c.timing.transfer_state(s, d.cycles), std::runtime_error);
        }
    }
}

}  // namespace
