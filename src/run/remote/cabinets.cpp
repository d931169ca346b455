/*
 * Runs the game's own routines again on behalf of other boards, with each remote's state put over
 * this board's RAM. The running game drives it through hook, which is called with guest addresses:
 * the world step at 0x492AC leads to schedule, which brings each remote up to the current count
 * either here or through worker jobs, and the end of the count keeps link words and RAM images.
 * frame_step separately moves the remotes' net boards and starts their link runs by cycle. The
 * remotes list is shared with the workers, so the paths that change it call wait_workers first.
 * Histories are maps keyed by count and trimmed to a few recent entries.
 */
#include "run/remote/cabinets.hpp"

#include "m3/link/net_board.hpp"
#include "m3/state/tracked_memory.hpp"
#include "run/remote/world_image.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tools::remote {

using recomp::Registers;

namespace {

// The four kept fields of a player record: offset and size.
constexpr std::array<std::pair<uint32_t, uint32_t>, 4> kept_fields{{{0x3F02, 2}, {0x3F22, 2}, {0x34A0, 4}, {0x34FC, 4}}};

}  // namespace

Cabinets::Cabinets(recomp::Context& context_, m3::Bus& bus_, Clock& clock_, uint64_t own_board_, Inputs inputs_,
                   uint64_t first_cycle_)
    : context(context_), bus(bus_), clock(clock_), own_board(own_board_), inputs(std::move(inputs_)),
      first_cycle(first_cycle_), own_addresses(own_variable_addresses()) {
    // A set mask bit is taken from the remote, a clear one from this board's RAM (see own_byte).
    // Whole bytes are the default; the two exceptions below are bytes in which only some bits
    // belong to the player.
    own_masks.assign(own_addresses.size(), 0xFF);
    for (size_t i = 0; i < own_addresses.size(); ++i) {
        const uint32_t a = own_addresses[i];
        // A player record's byte 3 holds the player's view bits; 0x140113 one flag.
        if (a >= ram::player_records && a < ram::player_record(ram::records) && (a - ram::player_records) % ram::player_record_size == 3)
            own_masks[i] = 0x18;
        if (a == 0x140113) own_masks[i] = 0x01;
    }
    // Each kept field is found by its last byte: offset 0x34A0 with size 4 is looked up at 0x34A3.
    // An index of -1 means that byte is not among own_addresses.
    for (uint32_t j = 0; j < ram::records; ++j)
        for (size_t k = 0; k < kept_fields.size(); ++k)
            kept_index[j][k] = own_index(ram::player_record(j) + kept_fields[k].first + kept_fields[k].second - 1);
    side_check = std::getenv("QUARREND_SIDE_CHECK") != nullptr;
    ram_watcher = m3::new_page_watcher();
    // The runner holds plain addresses of this object and its members, so they are good only while
    // this Cabinets stays where it was built.
    own_runner.cabinets = this;
    own_runner.context = &context;
    own_runner.bus = &bus;
    own_runner.statistics = &statistics;
}

// Workers hold pointers to remotes, so they have to be stopped before the members go.
Cabinets::~Cabinets() { stop_workers(); }

// The remote starts without a camera, which is how schedule knows that it must be seeded through
// seed_source first. Board numbers are not checked for repeats, and find_remote returns the first
// match, so add a board once.
void Cabinets::add_remote(uint64_t board, int lag, std::function<bool(uint64_t, uint32_t, Seed&)> seed_source) {
    Remote r;
    r.board = board;
    r.lag = lag;
    r.seed_source = std::move(seed_source);
    remotes.push_back(std::move(r));
}

Cabinets::Remote* Cabinets::find_remote(uint64_t board) {
    for (Remote& r : remotes)
        if (r.board == board) return &r;
    return nullptr;
}

// The index returned serves own_addresses, own_masks and a remote's own_values alike; -1 means the
// address is shared by the boards rather than a player's own.
int Cabinets::own_index(uint32_t address) const {
    const auto it = std::find(own_addresses.begin(), own_addresses.end(), address);
    return it == own_addresses.end() ? -1 : int(it - own_addresses.begin());
}

// The byte as the remote's board would see it. With 0xFF here, mask 0x18 and a remote value of
// 0x08, the result is 0xE7 | 0x08 = 0xEF. An address outside the list, or a remote without values
// yet, gives this board's byte.
uint8_t Cabinets::own_byte(const Remote& remote, uint32_t address) const {
    const uint8_t here = uint8_t(bus.read8(address));
    const int i = own_index(address);
    if (i < 0 || size_t(i) >= remote.own_values.size()) return here;
    return uint8_t((here & ~own_masks[i]) | (remote.own_values[i] & own_masks[i]));
}

// Lends the guest routine the remote's link data between two addresses: at 0x6F434 the listed
// entries and what they point to are written over RAM, at 0x6F504 the old bytes go back, newest
// first. Without a remote, or with a link copy of the wrong size, nothing is patched.
void Cabinets::Runner::hook(uint32_t pc) {
    if (pc == 0x6F504) {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) bus->write8(it->address, it->old);
        undo.clear();
        return;
    }
    if (pc != 0x6F434 || !remote || remote->link_copy.size() != ram::link_region_size) return;
    const std::vector<uint8_t>& copy = remote->link_copy;
    // Every write goes through the bus and is remembered, so that 0x6F504 can take it back.
    auto take = [&](uint32_t address, uint32_t length) {
        for (uint32_t b = 0; b < length; ++b) {
            const uint32_t a = address + b;
            const uint8_t want = copy[a - ram::link_region];
            const uint8_t old = uint8_t(bus->read8(a));
            // Equal bytes are neither written nor logged, so a byte reached through two
            // overlapping entries is logged once, with its true old value.
            if (old == want) continue;
            undo.push_back({a, old});
            bus->write8(a, want);
        }
    };
    const uint32_t n = std::min<uint32_t>(bus->read8(0x10065A), 7);
    for (uint32_t i = 1; i <= n; ++i) {
        const uint32_t entry = 0x140018 + 4 * (i - 1);
        take(entry, 4);
        const uint32_t target = m3::Bus::load_be32(&copy[entry - ram::link_region]);
        // The target comes from the remote's copy and may be any word, so it is checked before
        // use: 24 bytes from 0x14FFE8 end exactly at 0x150000.
        if (target >= ram::link_region && target <= 0x14FFE8) take(target, 24);
    }
}

// Stores the input word with its changes, then runs the routine whose address is at 0x100018. For
// old 0110 and new 0011, the pressed word is 0001, the released word 0100, and the word at
// 0x10011C flips bit 0001. The context's registers are replaced and not restored here, so the
// caller must keep its own if it still needs them.
void Cabinets::Runner::interrupt(uint32_t inputs, const recomp::Registers& registers) {
    static const bool off = std::getenv("ONEBOARD_NO_INTERRUPT") != nullptr;
    if (off) return;
    const uint32_t old = bus->read32(0x100110);
    bus->write32(0x100110, inputs);
    bus->write32(0x100114, inputs & ~old);
    bus->write32(0x100118, old & ~inputs);
    bus->write32(0x10011C, (inputs & ~old) ^ bus->read32(0x10011C));
    const uint32_t routine = bus->read32(0x100018);
    if (routine == 0) return;
    context->regs = registers;
    // On PowerPC this MSR bit enables external interrupts, so the routine starts with them masked.
    context->regs.msr &= ~0x8000u;
    context->run(routine, false);
}

uint32_t Cabinets::hook(uint32_t pc) {
    // Both values are the address with its low byte cleared; handled also sets bit 0. For 0x492AC
    // they are 0x49201 and 0x49200.
    const uint32_t handled = (pc & ~0xFFu) | 1, passed = pc & ~0xFFu;
    // These early exits come before the switch because guest code run inside a pass reaches the
    // same hook addresses; falling through would start passes within a pass and log a remote's
    // state as this board's. The exceptions cut the guest routine short at the given address.
    if (own_runner.drawing) {
        if (pc == 0x4DD8) bus.write8(0x7100B4, 0);
        if (pc == 0x36E08) bus.write8(0x100038, bus.read8(0x100038) + 1);
        if (pc == 0x36F24) throw DrawingDone{};
        return 1;
    }
    if (linking && pc == 0x36E94) throw LinkSkipped{};
    if (own_runner.tasks && pc == 0x36E04) throw TasksDrawing{};
    if (own_runner.active) {
        if (pc == 0x4DD8) bus.write8(0x7100B4, 0);
        own_runner.hook(pc);
        return 1;
    }
    const uint32_t count = bus.read32(ram::count);
    // Entries up to 16 counts old stay: at count 100, 84 is kept and 83 dropped. The sum is made
    // in 64 bits so that a large count can't wrap.
    auto trim = [&](Remote& r) {
        std::erase_if(r.headings, [&](const auto& e) { return uint64_t(e.first) + 16 < count; });
        std::erase_if(r.views, [&](const auto& e) { return uint64_t(e.first.first) + 16 < count; });
    };
    switch (pc) {
    case 0x36F24: master_msr = context.regs.msr; return 0;
    case 0x33A6C: {
        wait_workers();
        world_hold = false;
        // The count can go back, for instance after put_back; entries of later counts would then
        // describe a course the game no longer takes. Several register files may be logged for one
        // count, and schedule replays them for a remote that has been handed back.
        register_log.erase(register_log.upper_bound(count), register_log.end());
        register_log[count].push_back(context.regs);
        while (register_log.size() > 4) register_log.erase(register_log.begin());
        const uint32_t r14 = context.regs.gpr[14];
        for (Remote& r : remotes) {
            if (r.camera.empty()) continue;
            uint32_t word = 0;
            run_pass(own_runner, r, 0x33A6C, &word, false, 0, 0, false);
            r.views[{count, r14}] = word;
            // A link run that was put off waits for the view word of the remote's link count,
            // which the pass above may just have supplied. The pending mark is cleared before the
            // run so that it happens once; ~0 means none is waiting.
            if (r.pending_link_frame != ~0ull && r.views.count({r.link_count, ram::player_record(r.board)})) {
                const uint64_t frame = r.pending_link_frame;
                r.pending_link_frame = ~0ull;
                link_run(r, frame);
            }
        }
        return handled;
    }
    case 0x492AC:
        wait_workers();
        schedule(count);
        return handled;
    case 0x36E94: count_end(); return passed;
    case 0xC670:
        // This routine has other callers; only the return address 0x32514 ends the hold that
        // 0x2C4DC began.
        if (context.regs.lr == 0x32514) camera_hold = false;
        return 1;
    case 0x21C88: case 0x22750: case 0x26070: camera_mode(pc); return 1;
    // The order matters: kept_hook sees the camera before the pass, the 0x2C4DC pass moves it on,
    // and the view word and heading are then taken from the new camera. With side runs on,
    // schedule does this work per count instead.
    case 0x2C4DC:
        camera_hold = true;
        world_hold = false;
        if (side_runs) return 1;
        for (Remote& r : remotes) {
            if (r.camera.empty()) continue;
            if (kept_hook) kept_hook(r.board, count, r.camera);
            const uint32_t record_address = ram::player_record(r.board);
            run_pass(own_runner, r, 0x2C4DC, nullptr, true, 0, 0, false);
            uint32_t word = 0;
            run_pass(own_runner, r, 0x33A6C, &word, false, 0, record_address, false);
            r.views[{count, record_address}] = word;
            if (r.camera.size() == ram::camera_size) r.headings[count] = uint16_t(r.camera[ram::heading] << 8 | r.camera[ram::heading + 1]);
            trim(r);
        }
        return 1;
    case 0x32578: world_hold = true; return 1;
    case 0x62AF4:
        if (side_runs) return 1;
        for (Remote& r : remotes)
            if (!r.camera.empty() && r.region_image.size() == ram::region_image_size)
                run_pass(own_runner, r, 0x62AF4, nullptr, false, 0, 0, false);
        return 1;
    case 0x6DA90: record_player_frame(); return 1;
    default: return passed;
    }
}

// Brings the remotes up to count c. Shadows and spoken remotes are left out, one without a camera
// is seeded first, and one already at c is skipped, which also keeps c - last_count from wrapping
// below.
void Cabinets::schedule(uint32_t c) {
    std::vector<Job> jobs;
    for (Remote& r : remotes) {
        take_hand_back_images(r, c);
        if (!r.shadow) {
            // A handed-back remote's take count, run once from the image of the board that ran it,
            // then its view words as this board's registers asked for them.
            if (r.hand_back_run) {
                // The flag is cleared whether or not the run happens. The image is used only if
                // its count directly follows the last one run: with last_count 99 it must be 100.
                // The step starts from RAM as it was before that count, the view words from RAM as
                // it was at its end.
                r.hand_back_run = false;
                const uint32_t at = uint32_t(r.hand_back_ram_count);
                if (at == r.last_count + 1 && r.hand_back_image) {
                    base_image = r.hand_back_image;
                    run_pass(own_runner, r, 0x492AC, nullptr, true, at, 0, true);
                    r.last_count = at;
                    base_image = r.done_image;
                    if (const auto files = register_log.find(at); files != register_log.end())
                        for (const Registers& file : files->second) {
                            // The logged registers stand in for the live ones during this pass
                            // alone, with the current msr kept; the game's own file must be back
                            // before the next pass or the return to the guest.
                            const Registers kept = context.regs;
                            context.regs = file;
                            context.regs.msr = kept.msr;
                            uint32_t word = 0;
                            run_pass(own_runner, r, 0x33A6C, &word, false, 0, 0, false);
                            context.regs = kept;
                            r.views[{at, file.gpr[14]}] = word;
                        }
                    base_image.reset();
                    if (r.camera.size() == ram::camera_size)
                        r.headings[at] = uint16_t(r.camera[ram::heading] << 8 | r.camera[ram::heading + 1]);
                }
            }
            r.hand_back_image.reset();
            r.done_image.reset();
        }
        if (r.shadow || r.spoken) continue;
        if (r.camera.empty() && !seed_remote(r, c)) continue;
        if (r.last_count >= c) continue;
        keep_shadow(r);
        // At most eight counts are caught up. From last_count 90 to c 100, n is 8 and the loop
        // below runs 93 to 100, so 91 and 92 are passed over.
        const uint32_t n = std::min<uint32_t>(c - r.last_count, 8);
        if (side_runs && kept_hook) kept_hook(r.board, c, r.camera);
        r.last_count = c;
        if (side_runs) {
            if (worker_count < 0)
                worker_count = choose_worker_count(std::getenv("QUARREND_SIDE_THREAD"), std::getenv("QUARREND_SIDE_WORKERS"),
                                                   std::thread::hardware_concurrency(), remotes.size());
            if (worker_count > 0) {
                // The frame and inputs are found here: workers never ask the clock or the inputs.
                const uint64_t frame = clock.frame_of(r, c);
                // The job points into the remotes list, so neither the list nor this remote may
                // change until wait_workers has returned.
                jobs.push_back({&r, c, n, frame, inputs(r.board, frame), inputs(r.board, frame - 1), clock.frame()});
                continue;
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            const bool final_count = side_runs && i + 1 == n;
            run_pass(own_runner, r, 0x492AC, nullptr, final_count, c - n + 1 + i, 0, final_count);
        }
        if (side_runs) after_counts(own_runner, r, c);
    }
    if (jobs.empty()) return;
    if (side_check) {
        // Each job run here first on a copy of its remote, for the workers' results to be held
        // against once they are in.
        side_copies.clear();
        // Copying and running must come before start_workers, since the workers change the
        // originals.
        for (const Job& job : jobs) {
            SideCopy entry{job.remote, *job.remote, {}, job.count};
            run_job(own_runner, entry.copy, job);
            entry.record = record;
            side_copies.push_back(std::move(entry));
        }
    }
    start_workers(std::move(jobs));
}

void Cabinets::record_player_frame() {
    const uint32_t count = bus.read32(ram::count);
    // Frames of later counts, left from before the count went back, are dropped; an entry for this
    // same count is overwritten.
    player_frames.erase(player_frames.upper_bound(count), player_frames.end());
    PlayerFrame& f = player_frames[count];
    for (uint32_t j = 0; j < f.records.size(); ++j) {
        const uint32_t p = ram::player_record(j);
        f.records[j] = {bus.read32(p), bus.read32(p + 0x44), bus.read16(p + 0x2A), bus.read16(p + 0x74),
                        bus.read16(p + 0x76)};
    }
    const uint64_t pointer = bus.read32(ram::seat_pointer);
    // The guest pointer is widened to 64 bits for the range check: 0xFFFFFFF0 + 80 would wrap to
    // 0x40 in 32 bits. If the word at pointer + 80 isn't wholly between 0x100000 and the end of
    // RAM, the mask has all bits set.
    f.mask = pointer + 80 >= 0x100000 && pointer + 84 <= m3::Bus::ram_size ? bus.read32(uint32_t(pointer + 80)) : 0xFFFFFFFF;
    while (!player_frames.empty() && uint64_t(player_frames.begin()->first) + 16 < count) player_frames.erase(player_frames.begin());
}

// Words read during count 40 are filed under 41. Calls from frame_step pass false and refresh the
// entry only until count_end has stored the complete words, which later partial reads then can't
// replace.
void Cabinets::keep_link_words(bool complete) {
    LinkWords& w = link_words[bus.read32(ram::count) + 1];
    if (complete || !w.complete)
        for (uint32_t i = 0; i < w.words.size(); ++i) w.words[i] = bus.read32(0x140214 + 4 * i);
    w.complete = w.complete || complete;
    while (link_words.size() > 8) link_words.erase(link_words.begin());
}

// Adds the second image of a hand-back: RAM at the end of the count whose start hand_back_image
// holds. schedule needs both to run that count for the remote.
void Cabinets::count_end() {
    wait_workers();
    const uint32_t count = bus.read32(ram::count);
    for (Remote& r : remotes)
        if (r.hand_back_image && uint32_t(r.hand_back_ram_count) == count)
            r.done_image = std::make_shared<const std::vector<uint8_t>>(bus.ram, bus.ram + m3::Bus::ram_size);
    keep_link_words(true);
}

// Decides for each remote whether the camera-mode change the game is making here would apply to
// its player too, and if so copies the mode's table entry into its camera. The tests read the
// remote's own flags through own_byte and compare the guest's record registers with the remote's
// record.
void Cabinets::camera_mode(uint32_t pc) {
    if (side_runs) return;
    const Registers& g = context.regs;
    const uint32_t r13 = g.gpr[13], r14 = g.gpr[14], r15 = g.gpr[15], r28 = g.gpr[28];
    // Entry a of the game's camera-mode table: camera bytes 210-211 and 212-215.
    auto copy_entry = [&](Remote& r, uint32_t a) {
        // Entry 0 changes nothing. For entry 7, t is 0x90140: the byte at 0x90144 fills camera
        // bytes 210 and 211, and 0x90148 to 0x9014B fill 212 to 215.
        if (a == 0) return;
        const uint32_t t = 0x90108 + 8 * a;
        r.camera[210] = r.camera[211] = uint8_t(bus.read8(t + 4));
        for (uint32_t i = 0; i < 4; ++i) r.camera[212 + i] = uint8_t(bus.read8(t + 8 + i));
    };
    for (Remote& r : remotes) {
        if (r.camera.size() != ram::camera_size) continue;
        const uint32_t record_address = ram::player_record(r.board);
        if (pc == 0x22750) {
            if (r.camera[74] == bus.read8(r14 + 114)) copy_entry(r, 7);
            continue;
        }
        const uint8_t x0 = own_byte(r, r13 - 0x3FFC), x1 = own_byte(r, r13 - 0x3FFB), x4 = own_byte(r, r13 - 0x3FF8);
        const bool own_mode = (x0 & 1) || (x1 & 8);
        if (pc == 0x26070) {
            // With x4 at 3 and bit 2 of the word at r14 clear, the change applies whichever record
            // is concerned; otherwise r14 or r15 must be the remote's record.
            bool word_test_only = false;
            if (x4 == 3) {
                if (!own_mode) continue;
                word_test_only = (bus.read32(r14) & 2) == 0;
            }
            if (!word_test_only && r14 != record_address && r15 != record_address) continue;
            // Stops when 0x4000000 is set without bit 2: a word of 0x4000000 is skipped, 0x4000002
            // goes on.
            if ((bus.read32(r15) & 0x4000002) == 0x4000000) continue;
            copy_entry(r, bus.read8(r14 + 0x1E68));
        } else if (pc == 0x21C88) {
            const bool qualifies =
                x4 == 3 ? own_mode
                        : (bus.read32(r14) & 0x4000000) == 0 &&
                              (r14 == record_address ||
                               ((bus.read32(r14 + 68) & 0x1000) && bus.read32(r14 + 272) == record_address));
            if (qualifies) copy_entry(r, bus.read8(r28 + 4));
        }
    }
}

// Copies the game's writes to its own camera into the remotes' cameras, so that they follow
// changes made outside the passes. Writes made during a pass, a hold or side runs stay out, as do
// those from the listed store addresses, since they would overwrite what the remote worked out for
// itself.
void Cabinets::mirror_write(uint32_t address, uint32_t value, uint32_t size) {
    if (own_runner.active || world_hold || camera_hold || side_runs) return;
    switch (context.regs.pc) {
    case 0x345EC: case 0x7682C: case 0x76868: case 0x76944: case 0x76F78: return;
    default: break;
    }
    for (uint32_t i = 0; i < size && i < 4; ++i) {
        // An address below the camera wraps to a huge offset and fails the size test. Bytes go
        // most significant first: a two-byte write of 0x1234 gives 0x12, then 0x34.
        const uint32_t offset = address + i - ram::camera;
        if (offset >= ram::camera_size || offset < 8 || (offset >= 1192 && offset <= 1215)) continue;
        const uint8_t byte = uint8_t(value >> (8 * (size - 1 - i)));
        for (Remote& r : remotes)
            if (r.camera.size() == ram::camera_size) r.camera[offset] = byte;
    }
}

// Takes the RAM image from which a shadow's hand-back count is run. schedule calls it before the
// world step, so the image shows RAM ahead of that count. A shadow not being handed back drops its
// images.
void Cabinets::take_hand_back_images(Remote& r, uint32_t count) {
    if (r.shadow && !r.hand_back) {
        r.hand_back_image.reset();
        r.done_image.reset();
        return;
    }
    if (!r.shadow || !r.hand_back) return;
    auto whole_ram = [&] { return std::make_shared<const std::vector<uint8_t>>(bus.ram, bus.ram + m3::Bus::ram_size); };
    // Zero means the count isn't chosen yet. Lag 2 at count 100 sets 102, and the image is taken
    // when 103 arrives. Lag -1 sets 99, so the image is taken at once and the test below matches
    // in the same call.
    if (r.hand_back_at == 0) {
        r.hand_back_at = r.spoken_hand_back ? 1 : int(uint32_t(r.lag) + count);
        if (r.lag < 0) {
            r.hand_back_image = whole_ram();
            r.hand_back_ram_count = int(count);
        }
    }
    if (count == uint32_t(r.hand_back_at) + 1) {
        if (!r.hand_back_image) r.hand_back_image = whole_ram();
        r.hand_back_ram_count = int(count);
    }
}

// Sizes are checked before anything is moved, so a refused seed leaves the remote without a camera
// and schedule tries again at a later count. last_count becomes the seed's count, from which the
// catch-up starts.
bool Cabinets::seed_remote(Remote& r, uint32_t count) {
    Seed seed;
    if (!r.seed_source || !r.seed_source(r.board, count, seed)) return false;
    if (seed.camera.size() != ram::camera_size || seed.own_values.size() != own_addresses.size()) return false;
    r.camera = std::move(seed.camera);
    r.own_values = std::move(seed.own_values);
    r.last_count = seed.count;
    if (const int x = own_index(0x100038); x >= 0 && r.own_values[size_t(x)] != 0) ++r.own_values[size_t(x)];
    r.tasks_cut = 0;
    // A seed without a full region image starts from this board's current game variables instead.
    r.region_image = seed.region_image.size() == ram::region_image_size ? std::move(seed.region_image) : copy_game_variables({bus.ram, m3::Bus::ram_size});
    return true;
}

// Filed under the next count to run, this is the state from before it; the newest four are kept.
// It must be called before last_count moves.
void Cabinets::keep_shadow(Remote& r) {
    r.shadows[r.last_count + 1] = {r.own_values, r.camera, r.region_image};
    while (r.shadows.size() > 4) r.shadows.erase(r.shadows.begin());
}

void Cabinets::frame_step(uint64_t frame, uint64_t cycle) {
    keep_link_words(false);
    using clock_type = std::chrono::steady_clock;
    const auto start = clock_type::now();
    double link_seconds = 0;
    const uint64_t frame_start = first_cycle + frame * clock.cycles_per_frame();
    for (Remote& r : remotes) {
        if (!r.linked) continue;
        // The net board is first brought to the frame's start, or to an earlier step limit, then
        // the link run is made, then the board goes on to cycle. With a frame start of 5000, a
        // limit of 4800 and cycle 5100, it stops at 4800 for the link run and then runs to 5100.
        // stepped_frame keeps this to once per frame.
        const uint64_t due = r.step_limit != 0 && r.step_limit < frame_start ? r.step_limit : frame_start;
        if (frame != r.stepped_frame && cycle >= due) {
            if (r.net_board) r.net_board->run_until(std::min(cycle, due));
            r.stepped_frame = frame;
            wait_workers();
            if (!r.spoken) {
                const auto link_start = clock_type::now();
                link_or_defer(r, frame);
                link_seconds += std::chrono::duration<double>(clock_type::now() - link_start).count();
            }
        }
        if (r.net_board) r.net_board->run_until(cycle);
    }
    // Link runs are side runs and counted as those.
    statistics.net_board_seconds += std::chrono::duration<double>(clock_type::now() - start).count() - link_seconds;
}

// Waits first, so that no remote is copied half written. The RAM images are held by shared
// pointers to constant data, so keeping a state shares them rather than copying them.
std::shared_ptr<Cabinets::Kept> Cabinets::keep() {
    wait_workers();
    return std::make_shared<Kept>(
        Kept{remotes, player_frames, link_words, record, register_log, master_ram, master_registers, master_msr});
}

void Cabinets::put_back(const Kept& kept) {
    wait_workers();
    // With equal sizes the remotes are assigned in place and keep their addresses. Otherwise the
    // list is replaced, and pointers obtained from find_remote before must not be used again.
    if (kept.remotes.size() == remotes.size())
        for (size_t i = 0; i < remotes.size(); ++i) remotes[i] = kept.remotes[i];
    else
        remotes = kept.remotes;
    player_frames = kept.player_frames;
    link_words = kept.link_words;
    record = kept.record;
    register_log = kept.register_log;
    master_ram = kept.master_ram;
    master_registers = kept.master_registers;
    master_msr = kept.master_msr;
}

// A linked remote stops being run here: its empty camera and the spoken flag make the passes,
// schedule and link runs skip it, while frame_step still runs its net board. A shadow starts its
// hand-back instead, with hand_back_at at zero so that the count is chosen anew.
void Cabinets::mark_spoken(uint64_t board) {
    wait_workers();
    Remote* r = find_remote(board);
    if (!r) return;
    if (r->linked) {
        r->spoken = true;
        r->camera.clear();
        r->pending_link_frame = ~0ull;
    } else if (r->shadow && !r->hand_back) {
        r->spoken_hand_back = true;
        r->hand_back = true;
        r->hand_back_at = 0;
    }
}

uint64_t Cabinets::kept_bytes() {
    wait_workers();
    // Map entries counted at their payload plus about three pointers and a colour of overhead.
    constexpr uint64_t node = 32;
    // sizeof doesn't evaluate v[0], so empty vectors are fine. Capacity rather than size is
    // counted, as that is the memory held.
    auto bytes = [](const auto& v) { return uint64_t(v.capacity()) * sizeof(v[0]); };
    uint64_t total = bytes(own_addresses) + bytes(own_masks) + bytes(record) + bytes(snapshot) + bytes(master_ram);
    total += player_frames.size() * (node + sizeof(PlayerFrame)) + link_words.size() * (node + sizeof(LinkWords));
    for (const auto& [count, files] : register_log) total += node + bytes(files);
    for (const Remote& r : remotes) {
        total += sizeof(Remote) + bytes(r.camera) + bytes(r.own_values) + bytes(r.link_copy) + bytes(r.switches) +
                 bytes(r.own_before) + bytes(r.region_image) + bytes(r.lost_frames);
        total += (r.headings.size() + r.slot_counts.size() + r.views.size() + r.count_frames.size()) * (node + 16);
        total += r.link_bytes.size() * (node + 36) + r.sent_slots.size() * (node + 4 + 512);
        for (const auto& [count, changes] : r.own_changes) total += node + bytes(changes);
        for (const auto& [count, s] : r.shadows) total += node + bytes(s.own_values) + bytes(s.camera) + bytes(s.region_image);
        for (const auto& [count, l] : r.link_copies) total += node + bytes(l.link_copy) + bytes(l.switches);
        for (const auto& image : {r.hand_back_image, r.done_image})
            if (image) total += bytes(*image);
    }
    for (const SideCopy& c : side_copies) total += sizeof(SideCopy) + bytes(c.copy.link_copy) + bytes(c.copy.region_image);
    return total;
}

// Estimates how far the furthest other seat has got. Say a report of frame 600 whose age and half
// trip make two frames: w is 602, a backlog of 1 gives 601, and plan values of 3 for this seat and
// 1 for the other give 603. frames is then 603 and at 602.
Cabinets::SeatsAhead Cabinets::seats_ahead(const tools::SeatReports& reports, const std::optional<net::TimingPlan>& plan,
                                           uint64_t own_seat, const std::array<uint64_t, 4>& start_frames) {
    auto ahead_of = [&](uint64_t seat) { return plan && seat < 4 ? double(int8_t(plan->ahead[seat])) : 0.0; };
    // Adding a half and truncating rounds correctly only for values that aren't negative, hence
    // the e > 0 tests before its use.
    auto rounded = [](double x) { return uint64_t(x + 0.5); };
    SeatsAhead out;
    for (uint64_t s = 0; s < 4; ++s) {
        // A report's age stands for both when it was heard and how old the seat's last word is.
        const uint32_t heard = reports.age_ms[s];
        // Skips this seat, seats that have reported no frame, and reports over a second old. If
        // none is left, valid keeps its initial value.
        if (s == own_seat || reports.frame[s] == 0 || heard > 1000) continue;
        const double trip = reports.trip_ms[s] < 1 ? 0.0 : reports.trip_ms[s] * 0.5;
        const double w = (heard + trip) / kFrameMs + double(reports.frame[s]);
        double e = reports.backlog[s] >= 1 ? w - reports.backlog[s] : w;
        e += ahead_of(own_seat) - ahead_of(s);
        const uint64_t f = reports.frame[s] > start_frames[s] ? reports.frame[s] - start_frames[s] : 0;
        // The first usable report fills the result even when its estimate isn't positive, which
        // then counts as 0. Later ones raise floor and frames independently, so the two may come
        // from different seats, while at goes with frames.
        if (!out.valid) {
            out.valid = true;
            out.floor = f;
            out.frames = e > 0 ? rounded(e) : 0;
            out.at = rounded(w);
            continue;
        }
        out.floor = std::max(out.floor, f);
        if (e > 0 && rounded(e) > out.frames) {
            out.frames = rounded(e);
            out.at = rounded(w);
        }
    }
    return out;
}

LinkArea read_link_area(m3::Bus& bus) {
    LinkArea a;
    for (uint32_t i = 0; i < a.size(); ++i) a[i] = m3::Bus::load_be32(bus.ram + ram::link_area + 4 * i);
    return a;
}

// Reads the same big-endian words from a RAM image; one too short to hold the whole area gives all
// zeros rather than a partial read.
LinkArea read_link_area(std::span<const uint8_t> ram) {
    LinkArea a{};
    if (ram.size() < ram::link_area + 4 * a.size()) return a;
    for (uint32_t i = 0; i < a.size(); ++i) a[i] = m3::Bus::load_be32(ram.data() + ram::link_area + 4 * i);
    return a;
}

}  // namespace tools::remote
