// One side pass of a remote cabinet: its own state patched into a runner's RAM, one of the game's
// routines run as that cabinet, what it changed taken back into the remote, and the runner left as
// it was (its RAM by the write journal on this board, by the snapshot's pages on a worker).
#include "run/remote/cabinets.hpp"

#include "run/remote/side_call.hpp"
#include "run/remote/world_image.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace tools::remote {

namespace {

constexpr uint32_t world_step = 0x492AC, view_word = 0x33A6C, camera_routine = 0x2C4DC, draw_2d = 0x62AF4;
constexpr uint32_t camera_step = 0x32578;
// task_count is the address of the word that holds the number of tasks, not the number itself.
// max_tasks bounds the walk whatever that word says.
constexpr uint32_t task_list = 0x110000, task_count = 0x8CF64, max_tasks = 1024;
// The link bytes a count leaves, in their kept order.
constexpr std::array<ram::Range, 5> link_byte_ranges{
    {{0x140044, 0x140046}, {0x140118, 0x14011C}, {0x14013F, 0x140140}, {0x140150, 0x140154}, {0x14015C, 0x140160}}};

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// f20-f31 as the view-word routine expects them: the singles at 0x11DAC0, widened.
void load_view_floats(recomp::Context& c, m3::Bus& bus) {
    // Register f20 comes from 0x11DAC0 and f31 from 0x11DAEC. The register file holds doubles as
    // bit patterns, hence the two bit casts around the widening.
    for (uint32_t i = 0; i < 12; ++i) {
        const float f = std::bit_cast<float>(bus.read32(0x11DAC0 + 4 * i));
        c.regs.fpr[20 + i] = std::bit_cast<uint64_t>(double(f));
    }
}

// The 64-bit FNV-1a hash, used here only to print short fingerprints of a region image in the log.
uint64_t fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

}  // namespace

// Layers the remote's state over the runner's RAM, runs the routine picked by `entry`, reads the
// results back and restores RAM and registers. `whole` carries a world step on through the tasks,
// camera and view word. `last` lets the camera be taken back. `count` is the key under which
// results are filed, with 0 meaning that no slot, link bytes or view word are kept.
// `word_address`, if not 0, names the word the view routine fills and `result` reads. A guest
// failure is noted, not thrown, and the taking back still happens.
void Cabinets::run_pass(Runner& runner, Remote& r, uint32_t entry, uint32_t* result, bool last, uint32_t count,
                        uint32_t word_address, bool whole) {
    using clock_type = std::chrono::steady_clock;
    const bool own = &runner == &own_runner;
    if (own) wait_workers();
    const auto start = clock_type::now();
    recomp::Context& c = *runner.context;
    m3::Bus& b = *runner.bus;
    const SavedContext saved(c);

    // The inputs first: an empty `inputs` throws before anything is patched.
    uint64_t f = runner.job_frame;
    // A worker uses the frame and inputs placed in its runner beforehand; otherwise they are
    // looked up from the clock and the remote.
    uint32_t in = runner.input, previous = runner.previous_input;
    if (!runner.worker) {
        f = clock.frame_of(r, b.read32(ram::count));
        in = inputs(r.board, f);
        previous = inputs(r.board, f - 1);
    }
    std::optional<Journal> journal;
    // With a worker bus there is no journal, and the end of the pass restores pages from the
    // snapshot instead.
    if (!runner.worker_bus) journal.emplace(b);

    // Only bytes that differ are written, compared 64 at a time, so the journal or the page
    // marks stay small.
    auto put = [&](uint32_t address, uint8_t value) {
        if (b.ram[address] != value) b.write8(address, value);
    };
    // The last block may be short: a size of 150 is compared as 64, 64 and 22 bytes.
    auto put_block = [&](uint32_t at, const uint8_t* from, uint32_t size) {
        for (uint32_t o = 0; o < size; o += 64) {
            const uint32_t n = std::min<uint32_t>(64, size - o);
            if (std::memcmp(b.ram + at + o, from + o, n) == 0) continue;
            for (uint32_t k = 0; k < n; ++k) put(at + o + k, from[o + k]);
        }
    };
    // The layers go from general to particular: the base image covers all RAM, so it must come
    // first, or it would overwrite the link region, camera and own variables put in after it.
    if (base_image && base_image->size() == m3::Bus::ram_size) put_block(0, base_image->data(), m3::Bus::ram_size);
    if (master_shadow_running && r.link_copy.size() == ram::link_region_size) {
        put_block(ram::link_region, r.link_copy.data(), ram::link_region_size);
        if (r.switches.size() == ram::switch_bytes) {
            uint32_t i = 0;
            for (const ram::Range& sw : ram::switch_ranges)
                for (uint32_t a = sw.begin; a < sw.end; ++a) put(a, r.switches[i++]);
        }
    }
    if (r.camera.size() == ram::camera_size) put_block(ram::camera, r.camera.data(), ram::camera_size);
    if (r.own_values.size() == own_addresses.size())
        for (size_t i = 0; i < own_addresses.size(); ++i) {
            const uint32_t a = own_addresses[i];
            // Bits outside the mask keep what the earlier layers left in RAM.
            put(a, uint8_t((r.own_values[i] & own_masks[i]) | (b.ram[a] & ~own_masks[i])));
        }

    b.write32(0x100100, in);
    b.write32(0x100104, in & ~previous);
    b.write32(0x100108, previous & ~in);
    // The word at 0x10010C has its newly pressed bits flipped: a press of 4 turns 5 into 1.
    // input_frame limits this to the first pass for a frame, since flipping again for the same
    // press would cancel it.
    if (f != r.input_frame) {
        b.write32(0x10010C, (in & ~previous) ^ b.read32(0x10010C));
        r.input_frame = f;
    }
    const uint32_t record_address = ram::player_record(r.board);
    b.write32(0x104024, record_address);
    b.write8(0x10065B, uint32_t(r.board + 1));
    // Each seat has two bytes from 0x1062B0 on, so board 3 points at 0x1062B6.
    b.write32(0x106008, 0x1062B0 + 2 * uint32_t(r.board));

    start_side_run(c);
    runner.active = true;
    runner.remote = &r;
    runner.undo.clear();
    b.enter_quiet();

    std::vector<uint8_t> before;
    // Only a world step files its own-variable changes, so only it needs the values from before
    // the run. They are read after the patches above so that those don't count as changes.
    if (entry == world_step) {
        before.resize(own_addresses.size());
        for (size_t i = 0; i < own_addresses.size(); ++i) before[i] = b.ram[own_addresses[i]];
    }
    const bool image_wanted = entry == draw_2d || whole;
    if (image_wanted && r.region_image.size() == ram::region_image_size) apply_world_image(b, r.region_image);

    auto call = [&](uint32_t address) { c.run(address, false); };
    // Each further routine starts from the registers saved at the start of the pass, not from what
    // the routine before it left behind.
    auto call_fresh = [&](uint32_t address) {
        saved.load_registers(c);
        call(address);
    };
    // Returns the cycles the interrupt used, so that they can be taken off the world step's own
    // time.
    auto interrupt = [&] {
        const uint64_t at = c.cycles;
        runner.interrupt(in, saved.block.regs);
        return c.cycles - at;
    };

    const auto run_start = clock_type::now();
    try {
        switch (entry) {
        case view_word:
            // Without an address, register 14 stays as the caller had it, and the result is later
            // read through that same saved register.
            if (word_address) c.regs.gpr[14] = word_address;
            load_view_floats(c, b);
            call(view_word);
            break;
        case camera_routine:
            call(camera_routine);
            // The camera step gets the saved registers again, with the camera's address in
            // register 12.
            saved.load_registers(c);
            c.regs.gpr[12] = ram::camera;
            call(camera_step);
            break;
        case draw_2d: call(draw_2d); break;
        case world_step: call(world_step); break;
        default: break;
        }
        if (entry == world_step && whole) {
            bool tasks_run = true;
            if (master_shadow_running) {
                // With `drawing` set, the run is expected to end in DrawingDone. At that point
                // registers and the whole RAM are copied out for the master, with the program
                // counter set to 0x36F24. If both calls simply return, the earlier copy stays.
                runner.drawing = true;
                try {
                    call_fresh(0x11DF4);
                    call_fresh(0x11AE0);
                } catch (const DrawingDone&) {
                    master_registers = c.regs;
                    master_registers.pc = 0x36F24;
                    master_ram.assign(b.ram, b.ram + m3::Bus::ram_size);
                }
                runner.drawing = false;
                // The master's path takes the place of the task walk, so the cycle checks inside
                // that walk don't apply to it either.
                tasks_run = false;
            }
            if (tasks_run) {
                // The link region is patched in only on the master's path, so here just these
                // eight link bytes are taken from the remote's copy.
                if (r.link_copy.size() == ram::link_region_size)
                    for (const uint32_t a : {0x140150u, 0x140151u, 0x140152u, 0x140153u, 0x14015Cu, 0x14015Du, 0x14015Eu, 0x14015Fu})
                        put(a, r.link_copy[a - ram::link_region]);
                runner.tasks = true;
                const uint64_t step_start = c.cycles;
                uint64_t interrupt_cycles = 0;
                const uint32_t n = b.read32(task_count);
                uint32_t task = task_list;
                // Bit 0 of a task's first word marks it as due, +0x0C holds its routine and +0x08
                // the distance to the next task. A task at 0x110000 with 0x80 there is followed by
                // one at 0x110080. A task that isn't due is still stepped over by its length.
                for (uint32_t k = 0; k < n && k < max_tasks; ++k) {
                    if (b.read32(task) & 1) {
                        saved.load_registers(c);
                        c.regs.gpr[12] = task;
                        // The catch sits inside the loop, so reaching the drawing point ends that
                        // one task's call and the walk goes on with the next task.
                        try {
                            call(b.read32(task + 0x0C));
                        } catch (const TasksDrawing&) {
                            // The game reached its drawing point: the frame's input interrupt is due here.
                            interrupt_cycles += interrupt();
                            b.write8(0x100038, 0);
                            r.tasks_cut = 1;
                        }
                    }
                    task += b.read32(task + 0x08);
                }
                runner.tasks = false;
                // If no drawing point was reached, the interrupt is still owed and runs after the
                // tasks.
                if (!r.tasks_cut) interrupt_cycles += interrupt();
                const uint64_t step_cycles = c.cycles - step_start - interrupt_cycles;
                if (n != 0 || !r.tasks_cut) {
                    if ((step_cycles > 400000 || interrupt_cycles > 200000) && std::getenv("ONEBOARD_LOST_LOG"))
                        std::fprintf(stderr, "seat %zu: count %u's world step %llu cycles, its interrupt %llu\n",
                                     size_t(r.board), count, static_cast<unsigned long long>(step_cycles),
                                     static_cast<unsigned long long>(interrupt_cycles));
                    // A step that uses more than four fifths of a frame marks its count as lost;
                    // with 1,000,000 cycles per frame the limit is 800,000. A worker only queues
                    // the mark in its runner, while this board sets it directly.
                    if (step_cycles > clock.cycles_per_frame() * 4 / 5) {
                        if (runner.worker)
                            runner.lost_counts.push_back({1, count, &r});
                        else
                            mark_lost(r, count, 1);
                    }
                    if (step_cycles > 1000000) {
                        SideStatistics& s = *runner.statistics;
                        // The post-increment is 0 only for the first long step, so
                        // first_long_frame keeps that one's frame.
                        if (s.long_world_steps++ == 0) s.first_long_frame = runner.worker ? runner.now : clock.frame();
                    }
                }
            }
            saved.load_registers(c);
            c.regs.gpr[12] = ram::camera;
            call(camera_step);
            if (!master_shadow_running && count != 0) {
                const uint32_t a = b.read32(ram::seat_pointer) + 4 * uint32_t(r.board);
                // The sums are 64-bit so that a pointer near the top of the address range can't
                // wrap into RAM.
                const bool in_ram = uint64_t(a) + 0x10 > 0xFFFFF && uint64_t(a) + 0x14 <= m3::Bus::ram_size;
                // A pointer outside RAM doesn't hold the view word back; one inside must have bit
                // 0 set in the word at +0x10.
                if (!in_ram || (b.read32(a + 0x10) & 1)) {
                    saved.load_registers(c);
                    c.regs.gpr[14] = record_address;
                    load_view_floats(c, b);
                    call(view_word);
                    // link_or_defer waits for this entry, and link_run reads it when it corrects
                    // the slots of later counts.
                    r.views[{count, record_address}] = b.read32(record_address);
                    r.tested_count = count;
                }
            }
        }
    } catch (const DrawingDone&) {
        // A count whose drawing isn't wanted ends there, and a count reaching its end in a link
        // run: both are normal ends.
    } catch (const LinkSkipped&) {
    } catch (const std::exception& e) {
        const std::string text = "seat " + std::to_string(r.board + 1) + ", side run at " + std::to_string(entry) + ": " + e.what();
        if (runner.worker) {
            // Only a worker's first problem is kept; later ones don't replace it.
            if (runner.problem.empty()) runner.problem = text;
        } else {
            note_problem(text);
        }
    }
    // An exception can leave the task walk or the drawing part with its flag still set, so both
    // are cleared here for every way out.
    runner.tasks = false;
    runner.drawing = false;
    const auto run_end = clock_type::now();
    ++runner.statistics->side_runs;
    runner.statistics->side_seconds += seconds_between(run_start, run_end);

    runner.active = false;
    runner.remote = nullptr;
    runner.undo.clear();
    b.leave_quiet();

    // RAM still holds the remote's state from here down to the undo, so everything taken back must
    // be read within this stretch.
    if (last) r.camera.assign(b.ram + ram::camera, b.ram + ram::camera + ram::camera_size);
    r.own_values.resize(own_addresses.size());
    for (size_t i = 0; i < own_addresses.size(); ++i) r.own_values[i] = b.ram[own_addresses[i]];
    if (image_wanted && r.region_image.size() == ram::region_image_size) {
        r.region_image = copy_game_variables({b.ram, m3::Bus::ram_size});
        // The environment is asked once per process, so setting the variable later has no effect.
        static const bool log_2d = std::getenv("OWN_2D_LOG") != nullptr;
        if (log_2d && entry == world_step && whole) {
            std::string line = "own2d made seat " + std::to_string(r.board) + " count " + std::to_string(count) + ":";
            for (uint32_t k = 0; k < 16; ++k) {
                char group[8];
                std::snprintf(group, sizeof group, " %04x", unsigned(fnv1a(r.region_image.data() + k * 8192, 8192) & 0xFFFF));
                line += group;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    // Read before the undo, which would put the old word back.
    if (result) *result = b.read32(word_address ? word_address : saved.block.regs.gpr[14]);

    if (entry == world_step) {
        // A worker fills its runner's record, so the shared one is written only by a pass that
        // isn't on a worker.
        std::vector<uint32_t>& slot = runner.worker ? runner.record : record;
        slot.resize(ram::slot_words);
        for (uint32_t i = 0; i < ram::slot_words; ++i) slot[i] = b.read32(ram::outgoing_slot + 4 * i);
        if (whole && count != 0) {
            auto& sent = r.sent_slots[count];
            std::copy(slot.begin(), slot.end(), sent.begin());
            while (r.sent_slots.size() > 8) r.sent_slots.erase(r.sent_slots.begin());
            // link_run looks these bytes up by count and uses them as the header of the packet it
            // makes.
            std::array<uint8_t, 32> bytes{};
            uint32_t i = 0;
            for (const ram::Range& h : link_byte_ranges)
                for (uint32_t a = h.begin; a < h.end; ++a) bytes[i++] = b.ram[a];
            r.link_bytes[count] = bytes;
            while (r.link_bytes.size() > 8) r.link_bytes.erase(r.link_bytes.begin());
        }
        // A second step for the same count replaces the first one's list. link_run later merges
        // these lists in count order.
        auto& changes = r.own_changes[count];
        changes.clear();
        for (size_t i = 0; i < own_addresses.size(); ++i)
            if (r.own_values[i] != before[i]) changes.push_back({uint32_t(i), r.own_values[i]});
        // Lists more than 16 counts behind go: at count 100, 84 stays and 83 is dropped.
        while (!r.own_changes.empty() && uint64_t(r.own_changes.begin()->first) + 16 < count)
            r.own_changes.erase(r.own_changes.begin());
    }

    if (journal) {
        runner.statistics->undone_entries += journal->undo();
    } else {
        restore_written_pages(b, snapshot);
    }
    // The registers come back only after the RAM is restored, and the time for both goes into
    // after_s.
    saved.restore(c);

    // The entry addresses are even, so the low bit is free to keep whole steps apart: 0x492AC is
    // filed as 0x492AD when whole.
    SideStatistics::Routine& t = runner.statistics->routine_times[entry | (whole ? 1u : 0u)];
    ++t.calls;
    t.before_s += seconds_between(start, run_start);
    t.call_s += seconds_between(run_start, run_end);
    t.after_s += seconds_between(run_end, clock_type::now());
}

// Makes a remote carry on from a seed and a RAM image. The image is indexed by guest address, so
// it must reach past the highest address read here. A remote that isn't found or has no net board
// is left alone.
void Cabinets::take_back(uint64_t board, const Seed& seed, std::span<const uint8_t> image, uint64_t frame) {
    wait_workers();
    Remote* found = find_remote(board);
    if (!found || !found->net_board) return;
    Remote& r = *found;
    // Comes first because link_count, used below as the key for the link bytes, belongs to the
    // remote's state.
    take_state(board, r.net_board, image, frame);
    // This kind of hand-back uses nothing from the seed. The emptied camera also keeps link_run
    // from running a catch-up step, which asks for a full-sized one, and the all-ones frame stands
    // for no pending link run.
    if (r.spoken_hand_back) {
        r.shadow = r.hand_back = r.hand_back_run = false;
        r.hand_back_at = 0;
        r.spoken = true;
        r.spoken_hand_back = false;
        r.camera.clear();
        r.pending_link_frame = ~0ull;
        r.hand_back_image.reset();
        r.done_image.reset();
        return;
    }
    // A seed whose camera is too short gives 0 in place of the missing bytes.
    const auto seed_byte = [&](size_t offset) { return offset < seed.camera.size() ? seed.camera[offset] : 0; };
    if (std::getenv("HANDBACK_LOG")) {
        const int own = own_index(0x1A3F23);
        const uint32_t own_value =
            own >= 0 && seed.own_values.size() == own_addresses.size() ? seed.own_values[size_t(own)] : 0xFFFFFFFF;
        std::fprintf(stderr,
                     "hand-back: seat %zu at frame %llu: seed count %u, RAM's count %u, this board's %u; heading seed "
                     "%02x%02x RAM %02x%02x; player 1 +0x3F23 seed %02x RAM %02x, its working record's entry +5 %02x\n",
                     size_t(board), static_cast<unsigned long long>(frame), seed.count, r.link_count, bus.read32(ram::count),
                     seed_byte(42), seed_byte(43), image[0x11D4AA], image[0x11D4AB], own_value, image[0x1A3F23], image[0x140219]);
    }
    r.shadow = r.hand_back = false;
    r.hand_back_at = 0;
    r.camera = seed.camera;
    r.own_values = seed.own_values;
    r.last_count = seed.count;
    if (seed.region_image.size() == ram::region_image_size) r.region_image = seed.region_image;
    // link_run starts its patching from own_before, so it must begin with the seed's values too.
    r.own_before = seed.own_values;
    // The next link run then leaves the outgoing slot as it finds it, once.
    r.keep_outgoing = true;
    r.hand_back_run = r.hand_back_image != nullptr;
    // These tables are keyed by count, and entries from before the hand-back could match counts
    // that come again with other contents. They must be emptied before the fresh entries below go
    // in.
    r.shadows.clear();
    r.link_copies.clear();
    r.own_changes.clear();
    r.headings.clear();
    r.views.clear();
    r.sent_slots.clear();
    r.link_bytes.clear();
    std::array<uint8_t, 32> bytes{};
    uint32_t n = 0;
    for (const ram::Range& h : link_byte_ranges)
        for (uint32_t a = h.begin; a < h.end; ++a) bytes[n++] = image[a];
    // Filed under the count the next link run starts from, so that it finds this header and
    // doesn't fall back to this board's.
    r.link_bytes[r.link_count] = bytes;
    // Two camera bytes, high byte first: 0x12 and 0x34 give 0x1234.
    r.headings[seed.count] = uint16_t(seed_byte(ram::heading) << 8 | seed_byte(ram::heading + 1));
    // link_run looks views up one and two counts back, so both the seed's count and the one before
    // are filled. The older words come from entries 12 bytes apart: record 2's is at 0x14022C.
    for (uint32_t k = 0; k < ram::records; ++k) {
        const uint32_t record_address = ram::player_record(k);
        r.views[{seed.count, record_address}] = m3::Bus::load_be32(image.data() + record_address);
        r.views[{seed.count - 1, record_address}] = m3::Bus::load_be32(image.data() + 0x140214 + 12 * k);
    }
}

}  // namespace tools::remote
