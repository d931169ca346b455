// Hostile RAM and remote records through a remote's side pass on a worker, a link run on this
// board and the made slot: no crash, no host access outside the 8 MB of guest RAM (the address
// sanitizer), and each runner put back as it was (RAM, registers, cycle accounting, write log and
// limits, the bus's quiet mark), else abort.
//
// The guest routines are host stand-ins at the game's addresses (the world step, camera routine
// and step, view word, 2D routine, link routine, one task and one interrupt routine), each writing
// through the bus where its registers or RAM point, so the pass's own reads (the task walk, the
// seat pointer, the interrupt routine's address, the result word) and the link run's slot fix-ups
// all meet the fuzzer's values. An input: a byte of choices, then (selector, word) pairs written
// into RAM at one of the addresses the pass reads or anywhere, then the remote's record.
#include "run/remote/cabinets.hpp"
#include "run/remote/worker.hpp"
#include "run/remote/world_image.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/fuzz/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

namespace ram = tools::remote::ram;
using tools::remote::Cabinets;

using fuzz::Reader;

// Guest addresses a routine may write at, kept inside RAM so that the check is about RAM; the
// pass's own reads go where the fuzzer says.
uint32_t in_ram(uint32_t address) { return address % (m3::Bus::ram_size - 4) & ~3u; }

void world_step(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    bus.write32(in_ram(bus.read32(0x100100) * 16 + 0x100000), c->regs.gpr[3]);
    c->cycles += 1000;
}
void task(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    const uint32_t record = c->regs.gpr[12];
    bus.write32(in_ram(bus.read32(record + 4)), bus.read32(record + 0x10));
    c->cycles += 500;
}
void interrupt_routine(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    bus.write32(0x100120, bus.read32(0x100110) ^ bus.read32(0x10011C));
}
void camera_step(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    const uint32_t camera = in_ram(c->regs.gpr[12]);
    bus.write(camera + ram::heading, bus.read16(camera + ram::heading) + 1, 2);
}
void camera_routine(recomp::Context* c) { c->bus->write32(ram::camera + 0x10, c->regs.gpr[5]); }
void view_word(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    bus.write32(in_ram(c->regs.gpr[14]), uint32_t(c->regs.fpr[20]));
}
void draw_2d(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    bus.write32(0x210000 + (bus.read32(0x180000) & 0x1FFFC), 1);
}
void link_routine(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    const uint32_t next = bus.read32(ram::count) + (bus.read8(0x140000) & 1);
    const uint32_t slot = ram::link_area + 0x100 + 0x200 * (next & 3);
    for (uint32_t i = 0; i < ram::slot_words; ++i) bus.write32(slot + 4 * i, bus.read32(ram::outgoing_slot + 4 * i));
    bus.write32(slot + ram::slot_count_offset, next);
    bus.write32(ram::count, next);
    bus.write32(in_ram(bus.read32(0x140300)), next);
}
constexpr uint32_t task_address = 0x50000, interrupt_address = 0x50100;
const jit::EntryRow kRows[] = {{0x2C4DC, camera_routine, 0}, {0x32578, camera_step, 0},  {0x33A6C, view_word, 0},
                               {0x492AC, world_step, 0},     {task_address, task, 0},     {interrupt_address, interrupt_routine, 0},
                               {0x62AF4, draw_2d, 0},        {0x6D758, link_routine, 0}};

// Where the pass and the link run read: the task list, count and links, the interrupt routine's
// address, the seat pointer and seat words, the player records, the camera, the count, the link
// area's slot counts and the flag byte of the world image.
const uint32_t kHot[] = {0x8CF64, 0x110000, 0x110008, 0x11000C, 0x110010, 0x110018, 0x11001C, 0x100018, 0x104114,
                         0x104024, 0x10065B, 0x106008, 0x150010, 0x150014, 0x1A0000, 0x1A4000, 0x11D480, 0x11DAC0,
                         ram::count, 0x1411DC, 0x1413DC, 0x1415DC, 0x1417DC, 0x140128, 0x104400, 0x106288, 0x140300};

struct Runner {
    recomp::Registers regs;
    uint64_t cycles, cycle_limit, block_count;
};
Runner state_of(const recomp::Context& c) { return {c.regs, c.cycles, c.cycle_limit, c.block_count}; }
bool same(const Runner& a, const Runner& b) {
    return std::memcmp(&a.regs, &b.regs, sizeof a.regs) == 0 && a.cycles == b.cycles && a.cycle_limit == b.cycle_limit &&
           a.block_count == b.block_count;
}

struct Bench {
    remote_test::RemoteBoard board{kRows};
    std::vector<uint8_t> base;
    Cabinets::Worker* worker = nullptr;
    Bench() {
        uint8_t* r = board.ram();
        for (uint32_t a = 0x100000; a < 0x230000; ++a) r[a] = uint8_t(a * 2654435761u >> 24);
        board.put32(0x8CF64, 2);
        for (uint32_t k = 0; k < 2; ++k) {
            board.put32(0x110000 + 0x20 * k, 1);
            board.put32(0x110008 + 0x20 * k, 0x20);
            board.put32(0x11000C + 0x20 * k, task_address);
        }
        board.put32(0x100018, interrupt_address);
        board.put32(ram::seat_pointer, 0x150000);
        board.context.regs.gpr[1] = 0x7F0000;
        base.assign(r, r + m3::Bus::ram_size);
        Cabinets& c = board.cabinets;
        c.add_remote(1, 0, {});
        c.side_runs = true;
        c.worker_count = 1;
        setenv("QUARREND_SIDE_INLINE", "1", 1);
        c.start_workers({});
        c.wait_workers();
        worker = c.workers.at(0).get();
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bench bench;
    Reader in{data, size};
    remote_test::RemoteBoard& b = bench.board;
    Cabinets& c = b.cabinets;
    std::memcpy(b.ram(), bench.base.data(), m3::Bus::ram_size);

    const uint8_t choices = in.byte();
    const uint32_t pairs = in.byte() % 48;
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint8_t selector = in.byte();
        const uint32_t value = in.word();
        const uint32_t at = selector < std::size(kHot) ? kHot[selector] : in_ram(in.word());
        b.put32(at, value);
    }

    // The remote's record: each part the right size, the wrong size or missing, as the choices say.
    tools::remote::Remote& r = *c.find_remote(1);
    r = tools::remote::Remote{};
    r.board = 1;
    auto sized = [&](std::vector<uint8_t>& v, size_t right, int pick) {
        const size_t n = pick == 0 ? 0 : pick == 1 ? right : right - 1;
        v.resize(n);
        for (size_t i = 0; i < n && in.left(); ++i) v[i] = in.byte();
        if (n && !in.left()) std::memcpy(v.data(), b.ram() + 0x180000, std::min<size_t>(n, 0x1000));
    };
    sized(r.camera, ram::camera_size, in.byte() % 3);
    sized(r.own_values, c.own_addresses.size(), in.byte() % 3);
    r.own_before = r.own_values;
    if (in.byte() & 1) r.region_image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    if (!r.region_image.empty())
        for (int i = 0, n = in.byte(); i < n; ++i) r.region_image[in.word() % r.region_image.size()] = in.byte();
    if (in.byte() & 1) r.link_copy.assign(b.ram() + ram::link_region, b.ram() + ram::link_region + ram::link_region_size);
    for (int i = 0, n = in.byte() % 16; i < n && !r.link_copy.empty(); ++i) r.link_copy[in.word() % r.link_copy.size()] = in.byte();
    for (uint32_t& w : r.link_area) w = in.left() ? in.word() : w;
    r.link_count = in.word();
    r.last_count = in.word();
    for (int i = 0, n = in.byte() % 8; i < n; ++i) r.views[{in.word(), in.word()}] = in.word();
    for (int i = 0, n = in.byte() % 8; i < n; ++i) r.headings[in.word()] = uint16_t(in.word());
    for (int i = 0, n = in.byte() % 8; i < n; ++i) r.slot_counts.insert(in.word());
    for (int i = 0, n = in.byte() % 8; i < n; ++i) r.own_changes[in.word()].push_back({in.word(), in.byte()});
    for (int i = 0, n = in.byte() % 4; i < n; ++i) {
        r.link_bytes[in.word()].fill(in.byte());
        r.sent_slots[in.word()].fill(in.word());
    }
    r.keep_outgoing = in.byte() & 1;
    c.player_frames.clear();
    for (int i = 0, n = in.byte() % 4; i < n; ++i) {
        Cabinets::PlayerFrame& f = c.player_frames[in.word()];
        f.mask = in.word();
        for (auto& e : f.records) e = {in.word(), in.word(), in.word(), in.word(), in.word()};
    }

    // A side pass on the worker, from its snapshot of this board's RAM.
    c.start_workers({});
    c.wait_workers();
    Cabinets::Worker& w = *bench.worker;
    m3::Bus& wb = w.board.bus();
    static std::vector<uint8_t> worker_before, own_before;  // kept, so no input pays for their pages
    worker_before.assign(wb.ram, wb.ram + m3::Bus::ram_size);
    const Runner worker_state = state_of(w.board.context());
    const uint32_t entries[] = {0x492AC, 0x33A6C, 0x2C4DC, 0x62AF4};
    const uint32_t entry = entries[choices & 3];
    w.runner.input = in.word();
    w.runner.previous_input = in.word();
    w.runner.job_frame = 40;
    uint32_t result = 0;
    c.run_pass(w.runner, r, entry, &result, choices & 4, in.word(), choices & 8 ? in.word() : 0, choices & 16);
    check(std::memcmp(worker_before.data(), wb.ram, m3::Bus::ram_size) == 0);
    check(same(worker_state, state_of(w.board.context())));
    w.runner.problem.clear();

    // A link run on this board.
    own_before.assign(b.ram(), b.ram() + m3::Bus::ram_size);
    const Runner own_state = state_of(b.context);
    const size_t log_size = b.bus->write_log.size();
    const bool logging = b.bus->log_writes;
    const uint32_t limits[] = {b.bus->write_limit8, b.bus->write_limit16, b.bus->write_limit32};
    const uint8_t quiet = b.bus->quiet;
    try {
        c.link_run(r, 1000 + (choices >> 5));
    } catch (const std::bad_alloc&) {
        std::abort();
    }
    check(std::memcmp(own_before.data(), b.ram(), m3::Bus::ram_size) == 0);
    check(same(own_state, state_of(b.context)));
    check(b.bus->write_log.size() == log_size && b.bus->log_writes == logging && b.bus->quiet == quiet);
    check(b.bus->write_limit8 == limits[0] && b.bus->write_limit16 == limits[1] && b.bus->write_limit32 == limits[2]);

    // The made slot at any offset of a link area.
    tools::remote::LinkArea area = r.link_area;
    c.make_slot(r, area, tools::remote::read_link_area(*b.bus), in.word(), in.word(), in.word());
    c.problem.clear();
    return 0;
}
