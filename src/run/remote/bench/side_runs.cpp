// The side runs' costs beside their references, measured in one run: the workers' snapshot brought
// up to this board's RAM when 2 % of its pages were written (goal: at most 0.1 x an 8 MB memcpy),
// a world image equal to RAM written over it (goal: within 1.2 x a 0x48000-byte memcmp), and a
// worker's whole count beside its guest routine run alone (with a stand-in routine, so the figure
// to read is what the count adds around the guest: the goal of 1.25 x is the game's own counts'),
// and a link run whose link copy is this board's beside a 64 KB memcmp and its routine alone
// (goal: within 3 x), with and without a region image to patch in and take back.
#include "run/remote/cabinets.hpp"
#include "run/remote/world_image.hpp"
#include "run/remote/worker.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/bench/figures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Each iteration writes one byte in each of 41 pages picked at random (2 % of 2048), then times the
// refresh and, beside it, a memcpy of the whole 8 MB.
void SnapshotRefreshBesideMemcpy(benchmark::State& state) {
    remote_test::RemoteBoard b;
    tools::remote::Cabinets& c = b.cabinets;
    c.refresh_snapshot();
    std::vector<uint8_t> copy(m3::Bus::ram_size);
    std::mt19937 rng(20270103);
    uint64_t whole = 0;
    bench::beside(
        state, "refresh_us",
        [&] {
            for (int i = 0; i < 41; ++i) b.ram()[(rng() % m3::Bus::ram_pages) * 4096 + rng() % 4096] ^= 1;
        },
        [&] { whole += c.refresh_snapshot(); },
        [&] {
            std::memcpy(copy.data(), b.ram(), copy.size());
            benchmark::DoNotOptimize(copy.data());
        });
    state.counters["whole_copies"] = double(whole);
}
BENCHMARK(SnapshotRefreshBesideMemcpy)->UseManualTime()->Iterations(300);

// An image equal to RAM: each iteration times the write and, beside it, one memcmp of as many bytes
// against the same RAM.
void EqualWorldImageBesideMemcmp(benchmark::State& state) {
    remote_test::RemoteBoard b;
    std::mt19937 rng(57524);
    for (uint32_t a = 0x180000; a < 0x230000; ++a) b.ram()[a] = uint8_t(rng());
    const std::vector<uint8_t> image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    const std::vector<uint8_t> flat(b.ram() + 0x180000, b.ram() + 0x180000 + image.size());
    bench::beside(
        state, "apply_us", [] {}, [&] { tools::remote::apply_world_image(*b.bus, image); },
        [&] { benchmark::DoNotOptimize(std::memcmp(flat.data(), b.ram() + 0x180000, flat.size())); });
}
BENCHMARK(EqualWorldImageBesideMemcmp)->UseManualTime()->Iterations(2000);

// The world step's stand-in: a word written in every eighth page of the game's variables and the
// outgoing slot, as a count's tasks spread their writes.
void stand_in_step(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    for (uint32_t a = 0x100000; a < 0x230000; a += 0x8000) bus.write32(a + 0x40, bus.read32(a + 0x40) + 1);
    bus.write32(0x140200, bus.read32(0x100100));
    c->cycles += 1000;
}
void stand_in_nothing(recomp::Context* c) { c->cycles += 1; }
const jit::EntryRow kStandIn[] = {
    {0x32578, stand_in_nothing, 0}, {0x33A6C, stand_in_nothing, 0}, {0x492AC, stand_in_step, 0}};

// Each iteration: one whole count of a remote on a worker (its camera, own variables, inputs and
// region image patched in, the step run, what it changed taken back and the worker's RAM put back
// to the snapshot), then the same routine called alone on the same worker's context.
void WorkerCountBesideGuestAlone(benchmark::State& state) {
    remote_test::RemoteBoard b{kStandIn};
    tools::remote::Cabinets& c = b.cabinets;
    std::mt19937 rng(1103515245);
    for (uint32_t a = 0x100000; a < 0x230000; ++a) b.ram()[a] = uint8_t(rng());
    b.put32(0x8CF64, 0);
    b.put32(0x100018, 0);
    b.put32(tools::remote::ram::seat_pointer, 0);
    c.add_remote(1, 0, {});
    tools::remote::Remote& r = *c.find_remote(1);
    r.camera.assign(tools::remote::ram::camera_size, 7);
    r.own_values.assign(c.own_addresses.size(), 0x21);
    r.region_image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    c.side_runs = true;
    c.worker_count = 1;
    setenv("QUARREND_SIDE_INLINE", "1", 1);
    c.start_workers({});  // the worker made and its RAM filled
    unsetenv("QUARREND_SIDE_INLINE");
    c.wait_workers();
    tools::remote::Cabinets::Worker& w = *c.workers[0];
    recomp::Context& guest = w.board.context();
    const tools::remote::Cabinets::Job job{&r, 40, 1, 0, 0, 0, 0};
    bench::beside(
        state, "count_us", [] {}, [&] { c.run_job(w.runner, r, job); },
        [&] {
            guest.cycle_limit = guest.cycles + 30000000;
            guest.run(0x492AC, false);
        });
    state.counters["count_less_guest_us"] = state.counters["count_us"] - state.counters["reference_us"];
    // Where the count's time goes, from the pass's own account: the patch before the routine, the
    // routine's run (the step, its camera step and view word), the take-back and put-back after.
    const auto& t = w.statistics.routine_times[0x492AC | 1];
    if (t.calls) {
        state.counters["patch_us"] = t.before_s / double(t.calls) * 1e6;
        state.counters["run_us"] = t.call_s / double(t.calls) * 1e6;
        state.counters["take_back_us"] = t.after_s / double(t.calls) * 1e6;
    }
}
BENCHMARK(WorkerCountBesideGuestAlone)->UseManualTime()->Iterations(2000);

// The link routine's stand-in: the outgoing slot copied into the link area's slot for the next
// count, the area's head count set and the count moved on, as the game's routine leaves them.
void stand_in_link(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    const uint32_t next = bus.read32(tools::remote::ram::count) + 1;
    const uint32_t slot = tools::remote::ram::link_area + 0x100 + 0x200 * (next & 3);
    for (uint32_t i = 0; i < tools::remote::ram::slot_words; ++i)
        bus.write32(slot + 4 * i, bus.read32(tools::remote::ram::outgoing_slot + 4 * i));
    bus.write32(slot + tools::remote::ram::slot_count_offset, next);
    bus.write32(tools::remote::ram::link_area + 0x1C, next);
    bus.write32(tools::remote::ram::count, next);
    c->cycles += 2000;
}
const jit::EntryRow kLinkStandIn[] = {{0x6D758, stand_in_link, 0}};

// Each iteration (untimed) gives the remote this board's link region as its link copy, so the
// patch finds it unchanged; then the link run is timed beside a memcmp of the 64 KB region against
// an equal copy (so it reads every byte) and the routine called alone. Argument 1: the remote also has a region image.
void LinkRunBesideMemcmpAndRoutine(benchmark::State& state) {
    namespace ram = tools::remote::ram;
    remote_test::RemoteBoard b{kLinkStandIn};
    tools::remote::Cabinets& c = b.cabinets;
    std::mt19937 rng(6770);
    for (uint32_t a = 0x100000; a < 0x230000; ++a) b.ram()[a] = uint8_t(rng());
    b.put32(ram::count, 40);
    for (uint32_t k = 0; k < 4; ++k) b.put32(ram::link_area + 0x100 + 0x200 * k + ram::slot_count_offset, 37 + k);
    c.add_remote(1, 0, {});
    tools::remote::Remote& r = *c.find_remote(1);
    r.link_count = 40;
    r.link_area = tools::remote::read_link_area(*b.bus);
    r.own_values.assign(c.own_addresses.size(), 0);
    for (size_t i = 0; i < c.own_addresses.size(); ++i) r.own_values[i] = b.ram()[c.own_addresses[i]];
    r.own_before = r.own_values;
    if (state.range(0)) r.region_image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    std::vector<uint8_t> region_copy(b.ram() + ram::link_region, b.ram() + ram::link_region + ram::link_region_size);
    recomp::Context& guest = b.context;
    uint64_t frame = 1000;
    bench::beside(
        state, "link_run_us",
        [&] {
            r.link_copy.assign(b.ram() + ram::link_region, b.ram() + ram::link_region + ram::link_region_size);
            region_copy = r.link_copy;
        },
        [&] { c.link_run(r, frame++); },
        [&] {
            benchmark::DoNotOptimize(std::memcmp(region_copy.data(), b.ram() + ram::link_region, region_copy.size()));
            guest.cycle_limit = guest.cycles + 30000000;
            guest.run(0x6D758, false);
            b.put32(ram::count, 40);
        });
    const auto& t = c.statistics.routine_times[0x6D758];
    if (t.calls) {
        state.counters["patch_us"] = t.before_s / double(t.calls) * 1e6;
        state.counters["run_us"] = t.call_s / double(t.calls) * 1e6;
        state.counters["take_back_us"] = t.after_s / double(t.calls) * 1e6;
    }
}
BENCHMARK(LinkRunBesideMemcmpAndRoutine)->UseManualTime()->Iterations(2000)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
