// A remote's link packet made on this board: for one call of the game's link routine this board
// becomes that cabinet (its link region, link slots, own variables and region image patched in
// with every write journaled, the net board its own), and afterwards every byte goes back.
#include "run/remote/cabinets.hpp"

#include "jit/runtime_errors.hpp"
#include "run/remote/side_call.hpp"
#include "run/remote/world_image.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace tools::remote {

namespace {

constexpr uint32_t link_routine = 0x6D758;
constexpr uint32_t header_bytes = 15;
// The link header's five ranges, in the order the made header holds them.
constexpr std::array<ram::Range, 5> header_ranges{
    {{0x140044, 0x140046}, {0x140118, 0x14011C}, {0x14013F, 0x140140}, {0x140150, 0x140154}, {0x14015C, 0x140160}}};
// The link area holds four slots of 0x200 bytes after its first 0x100, and a count's low two bits
// pick its slot. Count 6 gives 6 & 3 = 2, so link_area + 0x500. Count c + 4 lands on the slot of
// count c, so a reader must check the count stored in the slot.
constexpr uint32_t slot_at(uint32_t k) { return ram::link_area + 0x100 + 0x200 * (k & 3); }

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Tells whether slot a holds a smaller count than slot b. The slot numbers aren't masked here, so
// they must be 0 to 3. The comparison is strict, so equal counts rank neither way and a stable
// sort keeps them in slot order.
bool slot_order(m3::Bus& bus, uint32_t a, uint32_t b) {
    auto word = [&](uint32_t slot) {
        const uint32_t at = slot_at(0) + ram::slot_count_offset + 512 * slot;
        // The count is loaded straight from the RAM array as a big-endian word; an address in the
        // last four bytes or beyond goes through the bus instead.
        return at >= m3::Bus::ram_size - 4 ? bus.read32(at) : m3::Bus::load_be32(bus.ram + at);
    };
    return word(a) < word(b);
}

// Works in a fixed order: patch the remote's state over this board's RAM under a journal, run the
// routine, copy the results into the remote, then undo. A result that is still needed must be read
// before the undo, and a patch must be written after the journal exists.
void Cabinets::link_run(Remote& r, uint64_t frame) {
    wait_workers();
    using clock_type = std::chrono::steady_clock;
    const auto start = clock_type::now();
    record.clear();

    // L is the count the remote's link state stands at and T the count this run is to make.
    const uint32_t L = r.link_count, T = L + 1;
    const uint32_t record_address = ram::player_record(r.board);
    // Asked before anything is patched: an empty `inputs` throws with this board untouched.
    const uint32_t a = inputs(r.board, frame), b = inputs(r.board, frame - 1);
    // A remote whose link state is a count ahead of this board runs that count here first, its
    // camera left as it was.
    if (bus.read32(ram::count) + 1 == L && r.last_count < L && r.camera.size() == ram::camera_size) {
        // This pass has a journal of its own, so RAM is back to this board's before the patching
        // below. It also files the header and own-variable changes under count L, which the
        // lookups below use, so it has to come before them.
        run_pass(own_runner, r, 0x492AC, nullptr, false, L, 0, true);
        r.last_count = L;
    }

    // The slot for T, made into a copy of the remote's link area next to its newest slot.
    const LinkArea own_area = read_link_area(bus);
    LinkArea area = r.link_area;
    // LinkArea is indexed in words, hence the division by 4. Only a strictly larger count replaces
    // the choice, so the lowest slot wins a tie.
    uint32_t newest = 0;
    for (uint32_t k = 1; k < 4; ++k)
        if (area[(0x100 + 0x200 * k + ram::slot_count_offset) / 4] > area[(0x100 + 0x200 * newest + ram::slot_count_offset) / 4])
            newest = k;
    // The last argument is a byte offset into the area: slot 2 gives 2 * 512 + 256 = 0x500. Only
    // the local copy `area` gets the new slot; the parts of it that are needed are written to RAM
    // further down.
    make_slot(r, area, own_area, T, frame, newest * 512 + 256);

    const SavedContext saved(context);
    // Opened before the first patch, so that the undo at the end reaches back to this board's own
    // bytes.
    Journal journal(bus);

    // The header: the one the remote's side pass left for L, else this board's.
    std::array<uint8_t, 32> header{};
    const auto made = r.link_bytes.find(L);
    if (made != r.link_bytes.end()) {
        header = made->second;
    } else {
        // The five ranges add up to 2 + 4 + 1 + 4 + 4 = 15 bytes, so they fit the 32-byte array
        // and the rest stays zero.
        uint32_t i = 0;
        for (const ram::Range& h : header_ranges)
            for (uint32_t a = h.begin; a < h.end; ++a) header[i++] = uint8_t(bus.read8(a));
    }
    if (std::getenv("GAME_BYTES_LOG"))
        std::fprintf(stderr, "link_run: seat %zu frame %llu count %u: header %s %02x%02x%02x%02x\n", size_t(r.board),
                     static_cast<unsigned long long>(frame), T, made != r.link_bytes.end() ? "made" : "this board's",
                     header[7], header[8], header[9], header[10]);

    // The link region where it differs, compared 64 bytes at a time.
    if (r.link_copy.size() == ram::link_region_size &&
        std::memcmp(bus.ram + ram::link_region, r.link_copy.data(), ram::link_region_size) != 0)
        for (uint32_t block = 0; block < ram::link_region_size; block += 64) {
            // Full blocks of 64 are compared, so the loop relies on link_region_size being a
            // multiple of 64. Equal bytes are skipped to keep them out of the journal.
            const uint8_t* mine = bus.ram + ram::link_region + block;
            const uint8_t* its = r.link_copy.data() + block;
            if (std::memcmp(mine, its, 64) == 0) continue;
            for (uint32_t b = 0; b < 64; ++b)
                if (mine[b] != its[b]) bus.write8(ram::link_region + block + b, its[b]);
        }
    {
        // Written after the region copy because header addresses lie inside the link region, and
        // the copy would otherwise replace them.
        uint32_t i = 0;
        for (const ram::Range& h : header_ranges)
            for (uint32_t a = h.begin; a < h.end; ++a) bus.write8(a, header[i++]);
    }

    // Changes only the bits of an own variable that its mask claims. With 0xF0 in RAM, mask 0x0F
    // and value 0x35 the byte becomes 0xF5.
    auto merge_own = [&](size_t i, uint8_t value) {
        const uint32_t a = own_addresses[i];
        const uint8_t here = bus.ram[a];
        const uint8_t want = uint8_t((here & ~own_masks[i]) | (value & own_masks[i]));
        if (want != here) bus.write8(a, want);
    };
    if (r.own_before.size() == own_addresses.size())
        for (size_t i = 0; i < own_addresses.size(); ++i) merge_own(i, r.own_before[i]);
    if (r.region_image.size() == ram::region_image_size) apply_world_image(bus, r.region_image);
    // Starts just after the last count already merged and goes upward, so a later count's byte
    // wins. With 40 applied and L = 42, the changes of 41 and 42 go in.
    for (auto it = r.own_changes.upper_bound(r.own_changes_applied); it != r.own_changes.end() && it->first <= L; ++it)
        for (const auto& [index, byte] : it->second)
            if (index < own_addresses.size()) merge_own(index, byte);
    // The own bytes read back after the run will contain these changes, so the next link run must
    // start after L.
    r.own_changes_applied = L;

    // The slots of counts L - 3 to L, oldest count first (ties in slot order).
    std::array<uint32_t, 4> order{0, 1, 2, 3};
    auto ram_count = [&](uint32_t k) { return bus.read32(slot_at(k) + ram::slot_count_offset); };
    // Oldest first matters because the copy rule below reads the slot of the count before, which
    // must have its own corrections by then. With L = 10 the slots hold 8, 9, 10, 7 and are
    // visited as 3, 0, 1, 2.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return slot_order(bus, a, b); });
    const int own_mode = own_index(ram::mode_byte);
    // If the mode byte isn't an own variable, or no value is held for it, the remote counts as not
    // being in mode 3.
    const bool not_in_mode_3 = own_mode < 0 || size_t(own_mode) >= r.own_values.size() || r.own_values[size_t(own_mode)] != 3;
    for (const uint32_t k : order) {
        const uint32_t c = ram_count(k);
        // Compared in 64 bits so that a small L doesn't wrap: L = 2 gives a lower bound of -1 and
        // count 0 still passes.
        if (int64_t(c) < int64_t(L) - 3 || c > L) continue;
        const uint32_t s = slot_at(k);
        // Two corrections exclude each other: the copy rule repeats fields of the previous count's
        // slot, the heading rule takes the kept heading. A count with no player frame and no entry
        // in slot_counts keeps its word at +0x08 and gets only the heading.
        bool copy_rule = false, heading_rule = true;
        if (const auto pf = player_frames.find(c); pf != player_frames.end()) {
            if (r.board < pf->second.records.size()) {
                const PlayerFrame::Record& e = pf->second.records[r.board];
                // Seat 0 is the mask's top bit: board 3 tests bit 28.
                const bool seated = (pf->second.mask >> (31 - r.board)) & 1;
                if ((e.first & 2) == 0 && not_in_mode_3 && seated)
                    bus.write32(s + 0x08, e.h2a << 16 | (int32_t(e.w44) < 0 ? e.h76 : e.h74));
                else
                    copy_rule = true;
            } else {
                copy_rule = true;
            }
        } else {
            copy_rule = r.slot_counts.count(c) != 0;
        }
        if (copy_rule) {
            heading_rule = false;
            // The previous slot is used only if it really holds count c - 1. If it was overwritten
            // or never filled, this slot's fields stay as they are.
            const uint32_t p = slot_at(c - 1);
            if (bus.read32(p + ram::slot_count_offset) == c - 1) {
                bus.write32(s + 0x08, bus.read32(p + 0x08));
                const uint32_t h = bus.read16(p + 0x0C);
                bus.write8(s + 0x0C, h >> 8);
                bus.write8(s + 0x0D, h);
            }
        }
        // A slot carries the heading of the count before its own, so slot c looks up c - 1. The
        // two bytes go in high byte first.
        if (heading_rule)
            if (const auto h = r.headings.find(c - 1); h != r.headings.end()) {
                bus.write8(s + 0x0C, h->second >> 8);
                bus.write8(s + 0x0D, h->second);
            }
        // Byte +0x13 is the low byte of the big-endian word at +0x10. Only that byte is replaced,
        // and only when the word is above 255: 0x340 with a view byte of 0x12 becomes 0x312.
        if (const auto v = r.views.find({c - 1, record_address}); v != r.views.end() && bus.read32(s + 0x10) > 255)
            bus.write8(s + 0x13, v->second);
        // The per-record words lag one count more, so they look up c - 2. A zero word is left
        // alone. For record 2 the word is at +0x2C and its low byte at +0x2F.
        for (uint32_t i = 0; i < ram::records; ++i)
            if (const auto v = r.views.find({c - 2, ram::player_record(i)});
                v != r.views.end() && bus.read32(s + 0x14 + 12 * i) != 0)
                bus.write8(s + 0x17 + 12 * i, v->second);
    }

    // The remote's inputs and seat.
    bus.write32(0x100100, a);
    // Bits that went down since the previous frame, followed by bits that went up. With a = 6 and
    // b = 3 the first word is 4 and the second 1.
    bus.write32(0x100104, a & ~b);
    bus.write32(0x100108, b & ~a);
    bus.write32(0x104024, record_address);
    bus.write8(0x10065B, uint32_t(r.board + 1));
    bus.write32(0x106008, uint32_t(r.board) * 2 + 0x1062B0);
    bus.write32(0x100004, bus.read32(0x100004) + 1);
    if ((bus.read32(0x104400) & 0x4000000) == 0) bus.write32(0x1000A4, bus.read32(0x1000A4) + 1);
    // A word index into `area`: for T = 6 it is (0x100 + 0x400) / 4 = 0x140.
    const uint32_t made_slot = (0x100 + 0x200 * (T & 3)) / 4;
    bus.write32(record_address, area[made_slot + 0x10 / 4]);
    // Word 64 of the outgoing slot is an own variable, which the patch above already set.
    if (!r.keep_outgoing)
        for (uint32_t i = 0; i < ram::slot_words; ++i)
            if (i != 64) bus.write32(ram::outgoing_slot + 4 * i, area[made_slot + i]);
    // The flag, set by take_back, spares the outgoing slot for one link run only.
    r.keep_outgoing = false;

    // Taken after all patches, so that a difference found after the run is the routine's work and
    // not the patching's.
    std::vector<uint8_t> before(own_addresses.size());
    for (size_t i = 0; i < own_addresses.size(); ++i) before[i] = bus.ram[own_addresses[i]];

    // The guest run as that cabinet, on its net board, within a budget of its own.
    start_side_run(context);
    linking = true;
    own_runner.active = true;
    // The quiet state and net board in force are kept aside because this call may come while they
    // are already set. They must be put back after leave_quiet, which changes the quiet state
    // itself.
    m3::NetBoardDevice* const saved_net_board = bus.net_board_override;
    const uint8_t saved_quiet = bus.quiet;
    const uint64_t saved_bank = bus.quiet_saved_bank;
    bus.enter_quiet();
    if (r.net_board) bus.net_board_override = r.net_board;

    std::exception_ptr out_of_memory;
    const auto call_start = clock_type::now();
    const double before_s = std::chrono::duration<double>(call_start - start).count();
    try {
        context.run(link_routine, false);
        // Entries are taken only if the count in RAM really reached T; a run that stopped short
        // leaves the older entry bytes and entry_count standing.
        if (bus.read32(ram::count) == T) {
            for (uint32_t i = 0; i < ram::records; ++i)
                for (uint32_t j = 0; j < 4; ++j) r.entry_bytes[4 * i + j] = bus.ram[0x140218 + 12 * i + j];
            r.entry_count = L + 2;
        }
    } catch (const LinkSkipped&) {
    } catch (const std::bad_alloc&) {
        // Held back instead of thrown at once, so that RAM, registers and flags are restored
        // first. This handler must stay ahead of the std::exception one, which would also catch
        // it.
        out_of_memory = std::current_exception();
    } catch (const std::exception& e) {
        char tail[64];
        std::snprintf(tail, sizeof tail, " (link error %08x, count %u)", bus.read32(0x106288), bus.read32(ram::count));
        note_problem("seat " + std::to_string(r.board + 1) + ", link run: " + e.what() + tail);
    } catch (...) {
        char tail[64];
        std::snprintf(tail, sizeof tail, " (link error %08x, count %u)", bus.read32(0x106288), bus.read32(ram::count));
        note_problem("seat " + std::to_string(r.board + 1) + ", link run: a run cut short" + tail);
    }
    const double call_s = seconds_since(call_start);
    const auto after_start = clock_type::now();
    ++statistics.side_runs;
    statistics.side_seconds += call_s;
    if (link_observer)
        link_observer(r.board, [this](uint64_t address, uint8_t byte) {
            // Turns the observer's address into a RAM address, reversing the byte order within
            // each word: 0x40000000 becomes 0x103 and 0x40000001 becomes 0x102. Writes made here
            // precede the copying below, so they reach the remote's state, and the journal still
            // takes them off this board.
            bus.write8((uint32_t(address) ^ 3u) - 0x3FFFFF00u, byte);
        });

    bus.net_board_override = saved_net_board;
    bus.leave_quiet();
    bus.quiet = saved_quiet;
    bus.quiet_saved_bank = saved_bank;
    linking = false;
    own_runner.active = false;

    // What the run made, taken into the remote.
    r.link_copy.assign(bus.ram + ram::link_region, bus.ram + ram::link_region + ram::link_region_size);
    r.switches.clear();
    for (const ram::Range& sw : ram::switch_ranges) r.switches.insert(r.switches.end(), bus.ram + sw.begin, bus.ram + sw.end);
    r.own_before.resize(own_addresses.size());
    const bool has_own = r.own_values.size() == own_addresses.size();
    for (size_t i = 0; i < own_addresses.size(); ++i) {
        const uint32_t at = own_addresses[i];
        r.own_before[i] = bus.ram[at];
        // Only bytes inside the link region that the run itself changed go into own_values; the
        // others keep the value of the remote's last side pass.
        if (has_own && bus.ram[at] != before[i] && at >= ram::link_region && at < ram::link_region + ram::link_region_size)
            r.own_values[i] = bus.ram[at];
    }
    if (r.region_image.size() == ram::region_image_size) r.region_image = copy_game_variables({bus.ram, m3::Bus::ram_size});
    r.link_area = read_link_area(bus);
    // Read before the undo, which brings back this board's own count.
    const uint32_t C = bus.read32(ram::count);

    statistics.undone_entries += journal.undo();
    saved.restore(context);
    SideStatistics::Routine& routine = statistics.routine_times[link_routine];
    ++routine.calls;
    routine.before_s += before_s;
    routine.call_s += call_s;
    routine.after_s += seconds_since(after_start);

    // If the count didn't move, the remote's link count and frame stay as they were.
    if (C != L) {
        r.link_count = C;
        r.link_frame = frame;
        r.count_frames[C] = frame;
        // Keeps counts up to 16 behind: at C = 40, count 24 stays and 23 goes. The sum is 64-bit
        // so it can't wrap.
        while (!r.count_frames.empty() && uint64_t(r.count_frames.begin()->first) + 16 < C)
            r.count_frames.erase(r.count_frames.begin());
    }
    r.link_copies[r.link_count] = {r.link_copy, r.switches};
    while (r.link_copies.size() > 4) r.link_copies.erase(r.link_copies.begin());
    ++statistics.link_runs;
    if (out_of_memory) std::rethrow_exception(out_of_memory);
}

// A link run needs the view word of the count it builds on, which run_pass stores at the end of a
// whole world step. If it isn't there yet, the frame is noted for later, replacing one already
// noted. A frame on the lost list gets neither.
void Cabinets::link_or_defer(Remote& r, uint64_t frame) {
    if (std::find(r.lost_frames.begin(), r.lost_frames.end(), frame) != r.lost_frames.end()) return;
    if (r.views.count({r.link_count, ram::player_record(r.board)}))
        link_run(r, frame);
    else
        r.pending_link_frame = frame;
}

}  // namespace tools::remote
