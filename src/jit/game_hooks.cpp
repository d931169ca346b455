/*
 * Handles the calls that translated code makes at chosen guest addresses; they all arrive at
 * game_hook, which sorts them by address. The drawing handlers read the guest's registers, resolve
 * the layer through layer_of and mark the drawn cells with the class of the routine found on the
 * guest call stack. Routines that change the working map themselves are followed by comparing a
 * snapshot from their start with the map at their end. These records live in the board's tile
 * generator, while the head block's charge is shared by the whole process.
 */
#include "jit/game_hooks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jit/guest_errors.hpp"
#include "jit/switches.hpp"
#include "m3/bus/bus.hpp"

namespace recomp {

namespace {

// An entry's position decides its class in owner_class (3 plus the index), so inserting or
// reordering here renumbers the entries that follow.
constexpr std::array<std::uint32_t, 7> routine_ends = {0x137D8, 0x137DC, 0x13804, 0x1381C, 0x13828, 0x13834, 0x11D8C};
constexpr std::array<std::uint32_t, 7> routine_starts = {0x1A804, 0x1ADE8, 0x1B67C, 0x1BCE8, 0x2A4AC, 0x6252C, 0x1DC48};
// This address is in routine_ends but not in game_hook_addresses, so its changes are settled by
// routine_start when the next routine begins.
constexpr std::uint32_t unhooked_routine_end = 0x137D8;
constexpr std::uint32_t map_bytes = 8192;
constexpr std::uint32_t map_cells = 4096;

// The translator charges the loop head's block by its cost model; 8 is its charge for the game's
// own block, and a restart that finds another charge keeps that one.
std::atomic<std::uint32_t> head_cost{8};
std::atomic<bool> restart_message_shown{false};

// The variable is looked up once, on the first call, and being set at all turns the output on,
// even with an empty value.
bool hud_debug() {
    static const bool on = std::getenv("QUARREND_HUD_DEBUG") != nullptr;
    return on;
}

// RAM is read directly and everything beyond it through the bus. The wider readers below lower the
// limit, so a value that would run past the end of RAM takes the bus path as well.
std::uint32_t read8(m3::Bus& b, std::uint32_t a) { return a < m3::Bus::ram_size ? b.ram[a] : b.read8(a) & 0xFF; }
std::uint32_t read16(m3::Bus& b, std::uint32_t a) {
    if (a <= m3::Bus::ram_size - 2) return std::uint32_t{b.ram[a]} << 8 | b.ram[a + 1];
    return b.read16(a) & 0xFFFF;
}
std::uint32_t read32(m3::Bus& b, std::uint32_t a) {
    return a <= m3::Bus::ram_size - 4 ? m3::Bus::load_be32(b.ram + a) : b.read32(a);
}

// Compares the space left rather than address + map_bytes, which could wrap in 32 bits; the first
// test keeps the subtraction from going below zero.
bool holds_map(std::uint32_t address) { return address < m3::Bus::ram_size && m3::Bus::ram_size - address >= map_bytes; }

std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

int clamp_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// The owner records lie layer after layer, one byte for each of the 64 by 64 cells, so layer 2
// begins at byte 8192.
std::uint8_t* owner_grid(m3::Bus& b, int layer) { return b.tilegen.ids.data() + layer * map_cells; }

// The text rows at 9628: a line from a source array of g characters a row, drawn into a layer, and
// continued into the side columns when it reaches the screen's edges.
void text_rows(Context& c, m3::Bus& b) {
    const std::uint32_t* r = c.regs.gpr;
    int height = 0;
    int n = layer_of(b, r[19], nullptr, &height);
    if (n < 0) return;
    // Widened to 64 bits because sums such as x + w come straight from guest registers and could
    // overflow 32.
    const std::int64_t x = s32(r[6]), y = s32(r[5]), w = s32(r[26]), h = s32(r[27]);
    const std::uint16_t attribute = static_cast<std::uint16_t>(r[23]);
    const std::int64_t g = s32(r[28]);
    b.tilegen.element_drawn(n, attribute, clamp_int(y), clamp_int(y + std::max<std::int64_t>(h, 0)));
    record_hud_draw(c, b, static_cast<std::uint32_t>(n), s32(r[6]), s32(r[5]), s32(r[26]), s32(r[27]));
    // The limit on g also bounds the scan in repeats, which reads up to a whole row from guest
    // memory.
    if (w < 1 || h < 1 || g < 1 || g > 1024) return;

    const std::uint32_t row0 = r[9], col0 = r[10];
    // r25 stands two bytes before the first character drawn, the one at row0 and col0. Going back
    // from there gives the array's start, where a halfword with the row count precedes the
    // characters. With g = 40, row0 = 1 and col0 = 2 that is 84 bytes back.
    const std::uint32_t source = r[25] - (static_cast<std::uint32_t>(g) * row0 + col0) * 2;
    const std::uint32_t rows = read16(b, source);
    const bool blanks = r[18] & 0x8000;
    auto character = [&](std::int64_t k, std::int64_t column) {
        return read16(b, source + 2 + static_cast<std::uint32_t>(k * g + column) * 2);
    };
    const std::int64_t right_end = x + w;
    for (std::int64_t i = std::max<std::int64_t>(y, 0), end = std::min<std::int64_t>(y + h, height); i < end; ++i) {
        // Rows cut off above the map still use up source rows: with y = -2 and row0 = 0, map row 0
        // shows source row 2.
        const std::int64_t k = std::int64_t{s32(row0)} + i - y;
        if (k < 0 || k >= rows) continue;
        // An edge character that occurs at least four times in its row counts as filler that can
        // be stretched outwards; the scan stops at the fourth.
        auto repeats = [&](std::uint32_t e) {
            int count = 0;
            for (std::int64_t col = 0; col < g && count < 4; ++col)
                if (character(k, col) == e) ++count;
            return count >= 4;
        };
        // Gives the tile for source column m, which may lie outside the row: a repeated edge takes
        // the nearest column inside it, other lines wrap round.
        auto value = [&](std::int64_t m, bool repeated) -> std::uint16_t {
            std::int64_t col = m;
            if (repeated) {
                col = std::clamp<std::int64_t>(m, 0, g - 1);
            } else {
                // Wraps with a period of 31 columns: -1 and -32 both become 30, and with g = 40
                // columns 40 and 71 both become 9. It is reached only with g above 31, which keeps
                // the result inside the row.
                if (col < 0) col += (-col + 30) / 31 * 31;
                if (col >= g) col -= (col - g) / 31 * 31 + 31;
            }
            if (blanks) return 32;
            std::uint32_t ch = character(k, col);
            // The low seven bits come from the character; its higher bits select a halfword in the
            // table at r29, which supplies the upper nine bits of the tile.
            return static_cast<std::uint16_t>((ch & 0x7F) | (read16(b, r[29] + (ch >> 7) * 2) & 0xFF80));
        };
        const int row = static_cast<int>(i);
        if (x < 1) {
            if (!blanks && ((attribute >= 57 && attribute <= 60) || attribute == 129)) {
                for (int l = -26; l <= -1; ++l) b.tilegen.put_blank(n, row, l, attribute);
            } else {
                bool repeated = repeats(character(k, 0));
                if (repeated || (g > 31 && attribute == 83))
                    for (std::int64_t l = -26; l <= std::min<std::int64_t>(right_end, 0) - 1; ++l)
                        b.tilegen.put_tile(n, row, static_cast<int>(l), value(std::int64_t{s32(col0)} + (l - x), repeated),
                                           attribute);
            }
        }
        // The right side columns are 62 to 87. A line that starts beyond column 62 is filled only
        // from its own start.
        if (right_end >= 62) {
            if (!blanks && attribute == 129) {
                for (int l = 62; l <= 87; ++l) b.tilegen.put_blank(n, row, l, 129);
            } else {
                bool repeated = repeats(character(k, g - 1));
                if ((repeated || (g > 31 && attribute == 83)) && x <= 87)
                    for (std::int64_t l = x < 63 ? 62 : x; l <= 87; ++l)
                        b.tilegen.put_tile(n, row, static_cast<int>(l), value(std::int64_t{s32(col0)} + (l - x), repeated),
                                           attribute);
            }
        }
    }
}

// Row clearing at 7E34: a rectangle of the map is blanked, and with it the side columns it reaches.
void row_clearing(Context& c, m3::Bus& b) {
    const std::uint32_t* r = c.regs.gpr;
    int width = 0, height = 0;
    int n = layer_of(b, r[3], &width, &height);
    if (n < 0) return;
    const std::int64_t p = s32(r[11]), w = s32(r[4]), h = s32(r[5]);
    const std::int64_t stride = 2 * std::int64_t{width};
    std::int64_t y = p / stride;
    // Division rounds towards zero, so a negative offset within a row is moved one row up to keep
    // x between 0 and 63. With a stride of 128, p = -2 gives row -1 and column 63.
    if (p % stride != 0 && p < 0) --y;
    const std::int64_t x = (p - y * stride) / 2;
    record_hud_draw(c, b, static_cast<std::uint32_t>(n), clamp_int(x), clamp_int(y), s32(r[4]), s32(r[5]));
    // Noted before the test below, so a clear that reaches no side column sets it too.
    if (c.regs.lr == 0xA168) b.tilegen.caller_a168_drew = 1;
    // The left side is reached only from column 0, and the right side only when x + w exceeds 61;
    // a clear that does neither leaves both alone.
    if ((x != 0 && x + w <= 61) || h <= 0) return;
    // Rows above the map are ignored by the tile generator, so the loop starts at the top.
    for (std::int64_t row = std::max<std::int64_t>(y, 0); row < height && row < y + h; ++row) {
        if (x + w <= 61) {
            b.tilegen.clear_row_side(n, static_cast<int>(row), 0);
        } else if (x != 0) {
            b.tilegen.clear_row_side(n, static_cast<int>(row), 1);
        } else {
            b.tilegen.clear_row_side(n, static_cast<int>(row), 0);
            b.tilegen.clear_row_side(n, static_cast<int>(row), 1);
        }
    }
}

// The map address report at 8230: the game names its working copy of a layer's map.
void map_address_report(Context& c, m3::Bus& b) {
    const std::uint32_t d = c.regs.gpr[16];
    int n = layer_of(b, d);
    if (n < 0) return;
    const std::uint32_t m = read32(b, d + 16);
    b.tilegen.text_buffer[static_cast<std::size_t>(n)] = m;
    if (n == 0 && holds_map(m)) {
        const std::uint8_t* map = b.ram + m;
        std::uint8_t* grid = owner_grid(b, 0);
        for (std::uint32_t cell = 0; cell < map_cells; ++cell) {
            const std::uint8_t* was = &b.tilegen.text_copy[cell * 2];
            // The top bit of the cell's first byte is left out, so a change in that bit alone
            // doesn't cost the cell its owner.
            bool differs = ((map[cell * 2] ^ was[0]) & 0x7F) != 0 || map[cell * 2 + 1] != was[1];
            // The cell has new content that no known owner has claimed since the last report, so
            // its old class no longer applies.
            if (differs && !b.tilegen.changed[cell]) grid[cell] = 0;
        }
        // The new copy and the emptied marks begin the next interval, so they must come after the
        // comparison that needs the old ones.
        std::memcpy(b.tilegen.text_copy.data(), map, map_bytes);
        b.tilegen.changed.fill(0);
    }
    b.tilegen.end_layer(n);
}

// Records one glyph, whose size in cells follows from r5: 2 by 3 for kinds 6 and 7, 1 by 2 for
// kind 5, otherwise a single cell. r11 is a byte offset into the map: at 128 bytes a row, 266 is
// row 2, column 5.
void single_glyph(Context& c, m3::Bus& b) {
    const std::uint32_t* r = c.regs.gpr;
    int width = 0;
    int n = layer_of(b, r[3], &width);
    const std::int64_t p = s32(r[11]);
    if (n < 0 || p < 0) return;
    const std::uint32_t kind = r[5];
    std::int32_t gw = 1, gh = 1;
    if (kind == 6 || kind == 7) {
        gw = 2;
        gh = 3;
    } else if (kind == 5) {
        gh = 2;
    }
    const std::int64_t stride = 2 * std::int64_t{width};
    record_hud_draw(c, b, static_cast<std::uint32_t>(n), clamp_int(p % stride / 2), clamp_int(p / stride), gw, gh);
}

// Takes the snapshot that attribute_hud_changes later compares with. The link register tells where
// the routine will return, and that address both names the owner and marks the end to wait for.
void routine_start(Context& c, m3::Bus& b) {
    auto& t = b.tilegen;
    // Must run before the snapshot and pending_routine are overwritten, since settling the earlier
    // routine needs both.
    if (static_cast<std::uint32_t>(t.pending_routine) == unhooked_routine_end) attribute_hud_changes(b, unhooked_routine_end);
    t.pending_routine = 0;
    const std::uint32_t m = t.text_buffer[0];
    if (!holds_map(m)) return;
    const std::uint32_t lr = c.regs.lr;
    if (std::find(routine_ends.begin(), routine_ends.end(), lr) == routine_ends.end()) return;
    std::memcpy(t.text_snapshot.data(), b.ram + m, map_bytes);
    t.pending_routine = static_cast<std::int32_t>(lr);
}

// The waiting loops: when the guest would only spin until its next slow tick, the passes up to the
// deadline are counted at once.
void idle_skip(Context& c, m3::Bus& b, std::uint32_t address) {
    const std::uint32_t r13 = c.regs.gpr[13], r3 = c.regs.gpr[3];
    bool idle = false;
    std::uint64_t pass = 4;
    switch (address) {
    case 0x36E08: idle = read8(b, r13 - 0x7FC8) == (r3 & 0xFF); break;
    case 0x36F44: idle = read8(b, r13 - 0x7FC5) == (r3 & 0xFF); break;
    case 0x36EF8: idle = read32(b, r13 - 0x7F6C) == 0; break;
    case 0x36F24:
        idle = s32(c.read_dec()) < 0;
        pass = 5;
        break;
    default: return;
    }
    // At or past the deadline there is nothing to skip, and the unsigned subtraction below would
    // wrap.
    if (!idle || c.cycles >= c.deadline) return;
    // Rounds up to whole passes, so the counter reaches the deadline or runs slightly past it.
    // With 10 cycles left and 4 a pass, n is 9 / 4 + 1 = 3 and the counter ends 2 beyond.
    const std::uint64_t n = (c.deadline - c.cycles - 1) / pass + 1;
    c.cycles += pass * n;
    c.block_count += n;
    c.idle_skipped += n;
}

}  // namespace

// Relaxed order is enough, because the number stands alone and no other data is published through
// it.
std::uint32_t loop_head_cost() { return head_cost.load(std::memory_order_relaxed); }

std::uint32_t owner_class(std::uint32_t a) {
    for (std::size_t i = 0; i < routine_ends.size(); ++i)
        if (routine_ends[i] == a) return static_cast<std::uint32_t>(3 + i);
    if (a >= 0x29C28 && a <= 0x2A12B) return 1;
    if (a == 0x1A780 || a == 0x1A7A8 || a == 0x1A7D0) return 2;
    return 0;
}

// Turns a guest descriptor into a layer from 0 to 3, or -1 when it doesn't describe one. The
// pointer at offset 20 must be the exact start of one of four maps of 0x2000 bytes: 0xF10FC000 is
// 0x4000 past the first and gives layer 2.
int layer_of(m3::Bus& b, std::uint32_t d, int* width, int* height) {
    const auto w = static_cast<std::int16_t>(read16(b, d + 8));
    const auto h = static_cast<std::int16_t>(read16(b, d + 10));
    const std::uint32_t map = read32(b, d + 20);
    // The sizes are handed out even if the descriptor is then rejected, so callers must check the
    // result before they divide by the width.
    if (width) *width = w;
    if (height) *height = h;
    if (w != 64 || h < 1 || h > 64) return -1;
    if (map < 0xF10F8000u || map > 0xF10FFFFFu || (map - 0xF10F8000u) % 0x2000 != 0) return -1;
    return static_cast<int>((map - 0xF10F8000u) / 0x2000);
}

void record_hud_draw(Context& c, m3::Bus& b, std::uint32_t n, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h) {
    const std::uint64_t stored = std::min<std::uint64_t>(c.call_depth, call_stack_capacity);
    std::uint32_t owner = 0, cls = 0;
    // Searches from the innermost stored call outwards, so the nearest caller with a class of its
    // own becomes the owner.
    for (std::uint64_t i = stored; i-- > 0;) {
        if (std::uint32_t k = owner_class(c.call_stack[i])) {
            owner = c.call_stack[i];
            cls = k;
            break;
        }
    }
    if (hud_debug()) {
        std::fprintf(stderr, "hud %x layer %d x %d y %d w %d h %d pc %x calls", owner, static_cast<int>(n), x, y, w, h,
                     c.regs.pc);
        for (std::uint64_t i = 0; i < stored; ++i) std::fprintf(stderr, " %x", c.call_stack[i]);
        std::fprintf(stderr, "\n");
    }
    if (n > 3) return;
    // The rectangle may begin off the map, and its end is computed in 64 bits so that it can't
    // overflow. An empty or negative size leaves no cells.
    const std::int64_t r0 = std::max<std::int64_t>(y, 0), r1 = std::min<std::int64_t>(std::int64_t{y} + h, 64);
    const std::int64_t c0 = std::max<std::int64_t>(x, 0), c1 = std::min<std::int64_t>(std::int64_t{x} + w, 64);
    std::uint8_t* grid = owner_grid(b, static_cast<int>(n));
    for (std::int64_t row = r0; row < r1; ++row)
        for (std::int64_t col = c0; col < c1; ++col) {
            const auto cell = static_cast<std::size_t>(row * 64 + col);
            // Without a known owner this writes class 0, which takes the cell from whichever
            // routine had it before.
            grid[cell] = static_cast<std::uint8_t>(cls);
            if (n == 0 && owner != 0) b.tilegen.changed[cell] = 1;
        }
}

// Gives every cell that differs from the snapshot to the routine that has just ended. It acts only
// if that routine is the pending one, so an end without a matching start changes nothing.
void attribute_hud_changes(m3::Bus& b, std::uint32_t owner) {
    auto& t = b.tilegen;
    if (owner == 0 || static_cast<std::uint32_t>(t.pending_routine) != owner) return;
    // Cleared before the map is checked, so each snapshot is used at most once.
    t.pending_routine = 0;
    const std::uint32_t m = t.text_buffer[0];
    if (m == 0 || !holds_map(m)) return;  // 0: the game has not reported its working map yet
    const std::uint8_t* map = b.ram + m;
    const auto cls = static_cast<std::uint8_t>(owner_class(owner));
    std::uint8_t* grid = owner_grid(b, 0);
    for (std::uint32_t cell = 0; cell < map_cells; ++cell) {
        if (std::memcmp(map + cell * 2, &t.text_snapshot[cell * 2], 2) == 0) continue;
        grid[cell] = cls;
        t.changed[cell] = 1;
    }
}

// Compares the counters with those restart_loop noted before it took the tick back. The repeated
// head block should have brought them to the same values; if only the cycles differ, the charge is
// corrected for later restarts.
void check_loop_restart(Context& c) {
    // Only the pass right after a restart is checked: later passes of the loop run on their own time.
    if (!c.restart_taken) return;
    c.restart_taken = false;
    if (c.block_count == c.taken_back_blocks && c.cycles == c.taken_back_cycles) return;
    if (c.block_count == c.taken_back_blocks) {
        // Only the block's charge differed from what was taken back: take that charge from now on.
        // The block came back with taken + (cycles - taken_back) cycles.
        std::uint64_t charged = loop_head_cost() + (c.cycles - c.taken_back_cycles);
        if (charged > 0 && charged < 0x10000) head_cost.store(static_cast<std::uint32_t>(charged), std::memory_order_relaxed);
    } else if (!restart_message_shown.exchange(true)) {
        std::fprintf(stderr,
                     "loop restart at %08x: the block's tick was not the one taken back (%llu/%llu blocks, %llu/%llu "
                     "cycles)\n",
                     c.regs.pc, static_cast<unsigned long long>(c.block_count),
                     static_cast<unsigned long long>(c.taken_back_blocks), static_cast<unsigned long long>(c.cycles),
                     static_cast<unsigned long long>(c.taken_back_cycles));
    }
    // Whatever was found, the counters return to their values from before the restart, so it costs
    // the guest no time.
    c.block_count = c.taken_back_blocks;
    c.cycles = c.taken_back_cycles;
}

void install_game_hook(Context& c) {
    c.hook = game_hook;
    c.hook_data = nullptr;
}

// Returns 0 on every path that returns, the same answer qrd_hook gives without a hook. Hooked
// addresses that match no case and neither list pass through without effect.
std::uint32_t game_hook(Context* c, std::uint32_t address, void*) {
    m3::Bus& b = *c->bus;
    switch (address) {
    case loop_head_address:
        // The previous restart has to be checked first, because restart_loop overwrites the values
        // it is checked against and leaves by throwing.
        check_loop_restart(*c);
        if (jit::loop_restart() && c->running && c->scheduler && c->exception_returns.empty() && c->call_depth != 0)
            restart_loop(*c, loop_head_address, loop_head_cost());
        return 0;
    case 0x9628: text_rows(*c, b); return 0;
    case 0x7E34: row_clearing(*c, b); return 0;
    case 0x8230: map_address_report(*c, b); return 0;
    case 0x795C:
        if (int n = layer_of(b, c->regs.gpr[3]); n >= 0) b.tilegen.clear_layer(n);
        return 0;
    case 0x7A68: single_glyph(*c, b); return 0;
    case 0x36E08:
    case 0x36F44:
    case 0x36EF8:
    case 0x36F24:
        if (jit::idle_skip()) idle_skip(*c, b, address);
        return 0;
    default: break;
    }
    if (std::find(routine_starts.begin(), routine_starts.end(), address) != routine_starts.end()) {
        routine_start(*c, b);
    } else if (std::find(routine_ends.begin(), routine_ends.end(), address) != routine_ends.end()) {
        attribute_hud_changes(b, address);
    }
    return 0;
}

}  // namespace recomp
