// The game hooks on synthetic HUD drawing and synthetic waiting loops: layer descriptors, cell
// owners, the side columns of text lines, row clearing, the routine attribution, the idle skips
// and the loop restart, each with and without its switch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jit/game_hooks.hpp"
#include "jit/switches.hpp"
#include "m3/bus/bus.hpp"
#include "m3/rom/rom_set.hpp"

namespace {

using recomp::Context;

const m3::RomSet& empty_roms() {
    static const m3::RomSet roms;
    return roms;
}

class NoEvents final : public recomp::Scheduler {
public:
    std::uint64_t advance(Context&) override { return ~0ull; }
};

constexpr std::uint32_t descriptor = 0x200000;
constexpr std::uint32_t working_map = 0x210000;
constexpr std::uint32_t source_array = 0x220000;
constexpr std::uint32_t tile_table = 0x230000;

struct Board {
    std::unique_ptr<m3::Bus> bus = std::make_unique<m3::Bus>(empty_roms());
    Context c{*bus, {}};
    m3::HudCorners& t = bus->tilegen;

    Board() { recomp::install_game_hook(c); }

    void put16(std::uint32_t a, std::uint32_t v) {
        bus->ram[a] = static_cast<std::uint8_t>(v >> 8);
        bus->ram[a + 1] = static_cast<std::uint8_t>(v);
    }
    void put32(std::uint32_t a, std::uint32_t v) { m3::Bus::store_be32(bus->ram + a, v); }
    void describe(std::uint32_t at, int width, int height, std::uint32_t map, std::uint32_t working = working_map) {
        put16(at + 8, static_cast<std::uint16_t>(width));
        put16(at + 10, static_cast<std::uint16_t>(height));
        put32(at + 16, working);
        put32(at + 20, map);
    }
    void hook(std::uint32_t address) { recomp::game_hook(&c, address, c.hook_data); }
    std::uint8_t owner(int layer, int row, int col) { return t.id_at(layer, row, col); }
    void calls(std::vector<std::uint32_t> stack) {
        std::copy(stack.begin(), stack.end(), c.call_stack);
        c.call_depth = stack.size();
    }
};

TEST(GameHooks, LayerDescriptors) {
    struct Case {
        int width, height;
        std::uint32_t map;
        int layer;
    };
    const Case cases[] = {
        {64, 32, 0xF10F8000, 0}, {64, 64, 0xF10FE000, 3}, {64, 1, 0xF10FA000, 1}, {32, 32, 0xF10F8000, -1},
        {64, 0, 0xF10F8000, -1}, {64, 65, 0xF10F8000, -1}, {64, 32, 0xF10F8100, -1}, {64, 32, 0xF1100000, -1},
        {64, 32, 0xF10F6000, -1}, {-64, 32, 0xF10F8000, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " at " << std::hex << k.map);
        Board b;
        b.describe(descriptor, k.width, k.height, k.map);
        EXPECT_EQ(recomp::layer_of(*b.bus, descriptor), k.layer);
    }
}

// A handler of its own, as the one-board mode installs: it keeps its own user pointer and passes
// the addresses it does not handle on to the game hook, which works on the context's board.
struct Forwarder {
    int handled = 0;
    static std::uint32_t hook(Context* c, std::uint32_t address, void* data) {
        auto* self = static_cast<Forwarder*>(data);
        if (address == 0x33A6C) {
            ++self->handled;
            return 0;
        }
        return recomp::game_hook(c, address, data);
    }
};

TEST(GameHooks, TheUserPointerIsNotTheHooks) {
    Board b;
    EXPECT_EQ(b.c.hook_data, nullptr);
    Forwarder f;
    b.c.hook = Forwarder::hook;
    b.c.hook_data = &f;
    b.describe(descriptor, 64, 32, 0xF10FA000);
    b.c.regs.gpr[16] = descriptor;
    b.c.hook(&b.c, 0x33A6C, b.c.hook_data);
    b.c.hook(&b.c, 0x8230, b.c.hook_data);
    EXPECT_EQ(f.handled, 1);
    EXPECT_EQ(b.t.text_buffer[1], working_map);
    b.describe(descriptor, 64, 32, 0xF10FC000);
    recomp::game_hook(&b.c, 0x8230, nullptr);
    EXPECT_EQ(b.t.text_buffer[2], working_map);
}

TEST(GameHooks, OwnersComeFromTheNearestClassedCaller) {
    struct Case {
        std::vector<std::uint32_t> stack;
        std::uint8_t cls;
    };
    const Case cases[] = {
        {{}, 0},
        {{0x1000, 0x2000}, 0},
        {{0x29C28}, 1},
        {{0x2A12B}, 1},
        {{0x2A12C}, 0},
        {{0x1A7A8}, 2},
        {{0x13804, 0x29C30}, 1},  // the top of the stack decides
        {{0x29C30, 0x13804, 0x5000}, 5},
        {{0x11D8C}, 9},
        {{0x137D8}, 3},
    };
    for (const Case& k : cases) {
        Board b;
        b.calls(k.stack);
        recomp::record_hud_draw(b.c, *b.bus, 0, 10, 5, 1, 1);
        EXPECT_EQ(b.owner(0, 5, 10), k.cls);
        EXPECT_EQ(b.t.changed[5 * 64 + 10], k.cls != 0 ? 1 : 0);
    }
}

TEST(GameHooks, DrawnRectanglesAreClipped) {
    Board b;
    b.calls({0x13804});
    recomp::record_hud_draw(b.c, *b.bus, 2, -3, 62, 5, 10);
    for (int col = 0; col < 64; ++col) {
        EXPECT_EQ(b.owner(2, 62, col), col < 2 ? 5 : 0) << col;
        EXPECT_EQ(b.owner(2, 63, col), col < 2 ? 5 : 0) << col;
    }
    EXPECT_EQ(b.t.changed[62 * 64], 0);  // only layer 0 marks changes
    // Out of range layers and values at the ends of the 32-bit range write nothing and do not wrap.
    recomp::record_hud_draw(b.c, *b.bus, 4, 0, 0, 64, 64);
    recomp::record_hud_draw(b.c, *b.bus, 1, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    recomp::record_hud_draw(b.c, *b.bus, 1, INT32_MIN, INT32_MIN, INT32_MAX, 1);
    for (int layer : {0, 1, 3})
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 64; ++col) ASSERT_EQ(b.owner(layer, row, col), 0);
}

// A text line of the source array: row `row` of a g-wide array, drawn at (x, y) with width w.
struct TextLine {
    std::int32_t x = 0, y = 3, w = 20, h = 1;
    std::uint32_t g = 20, row = 0, col = 0, attribute = 5, flags = 0;
    std::vector<std::uint16_t> chars;  // the source row
};

Board& draw(Board& b, const TextLine& l) {
    b.describe(descriptor, 64, 32, 0xF10F8000);
    b.put16(source_array, 4);  // rows
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t i = 0; i < l.g; ++i)
            b.put16(source_array + 2 + (r * l.g + i) * 2, r == l.row && i < l.chars.size() ? l.chars[i] : 0x41 + i);
    for (std::uint32_t i = 0; i < 512; ++i) b.put16(tile_table + i * 2, 0x0100 * (i + 1));
    auto& r = b.c.regs.gpr;
    r[19] = descriptor;
    r[6] = static_cast<std::uint32_t>(l.x);
    r[5] = static_cast<std::uint32_t>(l.y);
    r[26] = static_cast<std::uint32_t>(l.w);
    r[27] = static_cast<std::uint32_t>(l.h);
    r[23] = l.attribute;
    r[28] = l.g;
    r[9] = l.row;
    r[10] = l.col;
    // The game's pointer stands one character before the array's first character.
    r[25] = source_array + (l.row * l.g + l.col) * 2;
    r[29] = tile_table;
    r[18] = l.flags;
    b.hook(0x9628);
    b.t.end_layer(0);
    return b;
}

std::vector<std::uint16_t> row_with(std::uint32_t g, std::uint16_t first, int copies) {
    std::vector<std::uint16_t> v;
    for (std::uint32_t i = 0; i < g; ++i) v.push_back(static_cast<std::uint16_t>(i < static_cast<std::uint32_t>(copies) ? first : 0x30 + i));
    return v;
}

TEST(GameHooks, TextLinesReachIntoTheSideColumns) {
    {
        SCOPED_TRACE("a repeated first character fills the left side with itself");
        Board b;
        TextLine l;
        l.chars = row_with(20, 0x85, 4);  // the tile table's entry 1 gives the upper bits
        draw(b, l);
        for (int col = -26; col <= -1; ++col) EXPECT_EQ(b.t.cell(0, 3, col), (0x05 | 0x0200)) << col;
        EXPECT_EQ(b.t.cell(0, 2, -1), -1);
        EXPECT_EQ(b.t.cell(0, 3, 62), -1);  // the line ends at column 20
    }
    {
        SCOPED_TRACE("three copies are not enough");
        Board b;
        TextLine l;
        l.chars = row_with(20, 0x85, 3);
        draw(b, l);
        EXPECT_EQ(b.t.cell(0, 3, -1), -1);
    }
    {
        SCOPED_TRACE("blank flag");
        Board b;
        TextLine l;
        l.chars = row_with(20, 0x85, 4);
        l.flags = 0x8000;
        draw(b, l);
        EXPECT_EQ(b.t.cell(0, 3, -26), 32);
        EXPECT_EQ(b.t.cell(0, 3, -1), 32);
    }
    {
        SCOPED_TRACE("wide source with attribute 83 wraps by 31");
        Board b;
        TextLine l;
        l.g = 40;
        l.attribute = 83;
        for (std::uint16_t i = 0; i < 40; ++i) l.chars.push_back(static_cast<std::uint16_t>(0x10 + i));
        draw(b, l);
        EXPECT_EQ(b.t.cell(0, 3, -1), 0x0100 | (0x10 + 30));  // table entry 0 gives 0x0100
        EXPECT_EQ(b.t.cell(0, 3, -26), 0x0100 | (0x10 + 5));
    }
    {
        SCOPED_TRACE("right side from a repeated last character, clamped to the row");
        Board b;
        TextLine l;
        l.x = 44;
        l.w = 20;
        l.chars = row_with(20, 0x30, 0);
        for (int i = 10; i < 20; ++i) l.chars[i] = 0x66;
        draw(b, l);
        for (int col = 62; col <= 87; ++col) EXPECT_EQ(b.t.cell(0, 3, col), 0x0100 | 0x66) << col;
        EXPECT_EQ(b.t.cell(0, 3, -1), -1);
    }
    {
        SCOPED_TRACE("attribute 129 clears both sides");
        Board b;
        TextLine l;
        l.x = 0;
        l.w = 64;
        l.attribute = 129;
        l.chars = row_with(20, 0x85, 4);
        b.t.put_tile(0, 3, -5, 7, 1);
        b.t.put_tile(0, 3, 70, 7, 1);
        draw(b, l);
        EXPECT_EQ(b.t.cell(0, 3, -5), -2);
        EXPECT_EQ(b.t.cell(0, 3, 70), -2);
    }
    {
        SCOPED_TRACE("hostile registers end without a fault");
        Board b;
        TextLine l;
        l.x = INT32_MIN;
        l.w = INT32_MAX;
        l.y = INT32_MAX;
        l.h = INT32_MAX;
        l.col = 0x7FFFFFFF;
        l.chars = row_with(20, 0x85, 4);
        draw(b, l);
        l.y = 0;
        l.h = 64;
        l.x = -INT32_MAX;
        draw(b, l);
    }
}

TEST(GameHooks, RowClearingClearsTheSidesItReaches) {
    struct Case {
        std::int32_t x, w;
        bool left, right;
    };
    const Case cases[] = {{0, 10, true, false}, {40, 24, false, true}, {0, 64, true, true}, {10, 20, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "x " << k.x << " w " << k.w);
        Board b;
        b.describe(descriptor, 64, 32, 0xF10FC000);  // layer 2
        for (int row : {4, 5, 6}) {
            b.t.put_tile(2, row, -3, 9, 1);
            b.t.put_tile(2, row, 80, 9, 1);
        }
        b.t.end_layer(2);  // cells put in this frame are not cleared
        b.c.regs.gpr[3] = descriptor;
        b.c.regs.gpr[11] = static_cast<std::uint32_t>(4 * 128 + k.x * 2);
        b.c.regs.gpr[4] = static_cast<std::uint32_t>(k.w);
        b.c.regs.gpr[5] = 2;
        b.c.regs.lr = 0xA168;
        b.hook(0x7E34);
        b.t.end_layer(2);
        for (int row : {4, 5}) {
            EXPECT_EQ(b.t.cell(2, row, -3), k.left ? -1 : 9) << row;
            EXPECT_EQ(b.t.cell(2, row, 80), k.right ? -1 : 9) << row;
        }
        EXPECT_EQ(b.t.cell(2, 6, -3), 9);
        EXPECT_EQ(b.t.caller_a168_drew, 1);
    }
}

TEST(GameHooks, FinishedRoutinesOwnWhatTheyChanged) {
    Board b;
    b.describe(descriptor, 64, 32, 0xF10F8000);
    b.c.regs.gpr[16] = descriptor;
    b.hook(0x8230);
    ASSERT_EQ(b.t.text_buffer[0], working_map);

    // A routine called from 13804 draws two cells; its end gives them class 5.
    b.c.regs.lr = 0x13804;
    b.hook(0x1A804);
    EXPECT_EQ(static_cast<std::uint32_t>(b.t.pending_routine), 0x13804u);
    b.put16(working_map + (7 * 64 + 3) * 2, 0x1234);
    b.put16(working_map + (7 * 64 + 4) * 2, 0x1235);
    b.hook(0x13828);  // another routine's end changes nothing
    EXPECT_EQ(b.owner(0, 7, 3), 0);
    b.hook(0x13804);
    EXPECT_EQ(b.owner(0, 7, 3), 5);
    EXPECT_EQ(b.owner(0, 7, 4), 5);
    EXPECT_EQ(b.owner(0, 7, 5), 0);
    EXPECT_EQ(b.t.pending_routine, 0);

    // At the next report, a cell changed by nobody known loses its owner; owned changes stay.
    b.put16(working_map + (9 * 64) * 2, 0x0077);
    recomp::record_hud_draw(b.c, *b.bus, 0, 0, 9, 1, 1);  // no classed caller: class 0
    b.hook(0x8230);
    EXPECT_EQ(b.owner(0, 7, 3), 5);
    EXPECT_EQ(b.t.changed[7 * 64 + 3], 0);
    // Only the low 7 bits of a cell's first byte count.
    b.t.id_at(0, 7, 3) = 6;
    b.put16(working_map + (7 * 64 + 3) * 2, 0x1234 | 0x8000);
    b.hook(0x8230);
    EXPECT_EQ(b.owner(0, 7, 3), 6);
    b.put16(working_map + (7 * 64 + 3) * 2, 0x1334);
    b.hook(0x8230);
    EXPECT_EQ(b.owner(0, 7, 3), 0);

    // A routine called from 137D8, which has no hook, is settled at the next routine start.
    b.c.regs.lr = 0x137D8;
    b.hook(0x1B67C);
    b.put16(working_map + 20 * 2, 0x4444);
    b.c.regs.lr = 0x5000;
    b.hook(0x1DC48);
    EXPECT_EQ(b.owner(0, 0, 20), 3);
    EXPECT_EQ(b.t.pending_routine, 0);

    // A working map too close to the end of RAM is left alone.
    b.describe(descriptor, 64, 32, 0xF10F8000, m3::Bus::ram_size - 8191);
    b.hook(0x8230);
    b.c.regs.lr = 0x13804;
    b.hook(0x1A804);
    EXPECT_EQ(b.t.pending_routine, 0);
}

TEST(GameHooks, BeforeAnyMapReportRoutinesOwnNothing) {
    // Layer 0's working map is not known yet: what a routine writes at the bottom of RAM is no
    // map of the HUD's.
    Board b;
    ASSERT_EQ(b.t.text_buffer[0], 0u);
    b.c.regs.lr = 0x13804;
    b.hook(0x1A804);
    b.put16((7 * 64 + 3) * 2, 0x1234);
    b.hook(0x13804);
    EXPECT_EQ(b.owner(0, 7, 3), 0);
    EXPECT_EQ(b.t.changed[7 * 64 + 3], 0);
    EXPECT_EQ(b.t.pending_routine, 0);
}

TEST(GameHooks, IdleSkipsRunToTheDeadline) {
    struct Case {
        std::uint32_t address;
        bool idle;
        std::uint64_t cycles, deadline;
        std::uint64_t blocks_added, cycles_after;
    };
    const Case cases[] = {
        {0x36E08, true, 100, 110, 3, 112},  {0x36E08, false, 100, 110, 0, 100}, {0x36F44, true, 100, 101, 1, 104},
        {0x36EF8, true, 100, 108, 2, 108},  {0x36EF8, false, 100, 108, 0, 100}, {0x36F24, true, 100, 111, 3, 115},
        {0x36F24, false, 100, 111, 0, 100}, {0x36E08, true, 110, 110, 0, 110},  {0x36E08, true, 0, ~0ull, 0x4000000000000000, 0},
    };
    for (bool on : {true, false}) {
        jit::set_idle_skip(on);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << k.address << " idle " << k.idle << " on " << on);
            Board b;
            b.c.regs.gpr[13] = 0x108000;
            b.c.regs.gpr[3] = 0x1207;
            b.bus->ram[0x108000 - 0x7FC8] = k.idle ? 0x07 : 0x08;
            b.bus->ram[0x108000 - 0x7FC5] = k.idle ? 0x07 : 0x06;
            b.put32(0x108000 - 0x7F6C, k.idle ? 0 : 1);
            b.c.cycles = k.cycles;
            b.c.write_dec(k.idle ? 0x80000000u : 0x7FFFFFFFu);
            b.c.cycles = k.cycles;
            b.c.deadline = k.deadline;
            b.c.block_count = 50;
            b.hook(k.address);
            std::uint64_t added = on ? k.blocks_added : 0;
            EXPECT_EQ(b.c.block_count, 50 + added);
            EXPECT_EQ(b.c.idle_skipped, added);
            EXPECT_EQ(b.c.cycles, on ? k.cycles_after : k.cycles);
        }
    }
    jit::set_idle_skip(true);
}

TEST(GameHooks, LoopRestartOnlyWithOpenCalls) {
    NoEvents none;
    struct Case {
        const char* name;
        bool switch_on, running, scheduler, exception;
        std::uint64_t depth;
        bool throws;
    };
    const Case cases[] = {
        {"open calls", true, true, true, false, 3, true},
        {"no open call", true, true, true, false, 0, false},
        {"switch off", false, true, true, false, 3, false},
        {"not running", true, false, true, false, 3, false},
        {"no scheduler", true, true, false, false, 3, false},
        {"inside a handler", true, true, true, true, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        jit::set_loop_restart(k.switch_on);
        Board b;
        b.c.running = k.running;
        b.c.scheduler = k.scheduler ? &none : nullptr;
        if (k.exception) b.c.exception_returns.push_back(0x100);
        b.c.call_depth = k.depth;
        b.c.cycles = 1000;
        b.c.block_count = 20;
        bool thrown = false;
        try {
            b.hook(recomp::loop_head_address);
        } catch (const Context::LoopRestart& r) {
            thrown = true;
            EXPECT_EQ(r.address, recomp::loop_head_address);
        }
        EXPECT_EQ(thrown, k.throws);
        EXPECT_EQ(b.c.loop_restarts, k.throws ? 1u : 0u);
        EXPECT_EQ(b.c.cycles, k.throws ? 1000 - recomp::loop_head_cost() : 1000u);
        EXPECT_EQ(b.c.block_count, k.throws ? 19u : 20u);
        EXPECT_EQ(b.c.restart_taken, k.throws);
    }
    jit::set_loop_restart(true);
}

// The restarted block charges itself again; the check after it puts the counters back exactly.
TEST(GameHooks, RestartedBlockTimeIsTakenBackOnce) {
    NoEvents none;
    Board b;
    b.c.running = true;
    b.c.scheduler = &none;
    auto pass = [&](std::uint32_t charge, std::uint64_t depth) {
        b.c.cycles += charge;
        b.c.block_count += 1;
        b.c.call_depth = depth;
        try {
            b.hook(recomp::loop_head_address);
        } catch (const Context::LoopRestart&) {
            b.c.call_depth = 0;
            return true;
        }
        return false;
    };
    const std::uint32_t charges[] = {8, 11, 8};
    for (std::uint32_t charge : charges) {
        SCOPED_TRACE(charge);
        b.c.cycles = 5000;
        b.c.block_count = 40;
        ASSERT_TRUE(pass(charge, 2));
        EXPECT_EQ(b.c.taken_back_cycles, 5000u + charge);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pass(charge, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(b.c.cycles, 5000u + charge);
        EXPECT_EQ(b.c.block_count, 41u);
        EXPECT_FALSE(b.c.restart_taken);
        EXPECT_EQ(recomp::loop_head_cost(), charge);
        // Later passes of the loop keep their own time.
        EXPECT_FALSE(pass(charge, 0));
        EXPECT_EQ(b.c.cycles, 5000u + 2 * charge);
        EXPECT_EQ(b.c.block_count, 42u);
    }
    EXPECT_EQ(b.c.loop_restarts, 3u);
}

}  // namespace
