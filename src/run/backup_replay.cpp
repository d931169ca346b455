// A board run on from its backup copy: see backup_replay.hpp.
#include "run/backup_replay.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "jit/guest_state.hpp"
#include "jit/loader.hpp"
#include "m3/state/state.hpp"
#include "tools/backup/replay_link.hpp"

namespace tools::backup {

namespace {

// Thrown from the board's callbacks to leave its run; only `run` catches it.
struct Stop {};

}  // namespace

std::optional<Replay::Result> Replay::run(uint64_t target) const {
    const auto started = std::chrono::steady_clock::now();
    if (!roms || !start_copy) throw std::logic_error("backup: a replay needs its ROM set and copy");
    const uint32_t step = lines_per_step ? lines_per_step : 1;

    // Held for the run, so that the code it runs stays loaded.
    const std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
    std::span<const jit::EntryRow> functions, blocks;
    if (code) {
        functions = code->functions();
        blocks = code->blocks();
    }
    recomp::BoardSettings settings = board_settings;
    settings.ring = nullptr;
    settings.link_maker = nullptr;
    recomp::Board board(*roms, functions, blocks, settings);
    m3::Bus& bus = board.bus();
    if (prepare_bus) prepare_bus(bus);
    auto link = std::make_unique<ReplayLink>(packet_history, start_copy->taken);
    ReplayLink* replay_link = link.get();
    bus.net_board = std::make_unique<m3::CommBoard>(std::move(link), comm_settings);
    recomp::Context& context = board.context();
    if (prepare_context) prepare_context(context);
    recomp::FrameTiming& timing = board.timing();
    auto walk = [&](m3::State& s) { recomp::transfer_board_state(s, context, timing, bus); };

    // The board's regions, in the stream's order, and the copy's buffers into them.
    m3::RegionList regions;
    {
        m3::State list;
        list.regions = &regions;
        walk(list);
    }
    uint64_t region_bytes = 0;
    for (const auto& region : regions.list) region_bytes += region.second;
    if (regions.list.size() != start_copy->buffers.size()) throw std::runtime_error("backup: not this board's buffers");
    for (size_t i = 0; i < regions.list.size(); ++i) {
        const std::vector<uint8_t>& buffer = start_copy->buffers[i];
        if (regions.list[i].second != buffer.size()) throw std::runtime_error("backup: a buffer's size differs");
        // Only the pages that differ from the fresh board's: most of a board is as it starts, and a
        // page left alone isn't faulted in for writing.
        auto* into = static_cast<uint8_t*>(regions.list[i].first);
        for (size_t at = 0; at < buffer.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, buffer.size() - at);
            if (std::memcmp(into + at, buffer.data() + at, n) != 0) std::memcpy(into + at, buffer.data() + at, n);
        }
    }
    {
        // Lengths only in the copy's state: the stream still checks each against its region.
        const std::vector<uint8_t> state = start_copy->state;
        m3::RegionList loaded;
        m3::State load(state.data(), state.size());
        load.regions = &loaded;
        walk(load);
    }

    bool stopped = false;
    std::optional<Result> result;
    // Whatever leaves the run, the timing's callbacks (which point into this frame) go with it.
    struct Unhook {
        recomp::FrameTiming& timing;
        ~Unhook() {
            timing.on_line = nullptr;
            timing.on_frame = nullptr;
        }
    } unhook{timing};
    timing.on_line = [&](uint32_t line) {
        if (line % step == step - 1) bus.net_device().run_until(context.cycles);
    };
    timing.on_frame = [&] {
        const uint64_t f = timing.frames;
        if (on_frame) on_frame(f, bus);
        const std::optional<std::array<uint8_t, 4>> in = inputs_for(f);
        if (!in) {
            stopped = true;
            throw Stop{};
        }
        std::memcpy(bus.inputs, in->data(), in->size());
        if (f == target) {
            context.at_safe_point([&](uint32_t) {
                m3::State whole;
                // The whole board in one allocation: grown as it is written, its regions' bytes are
                // copied over and over, which cost more than the replay's frames.
                whole.out.reserve(region_bytes + start_copy->state.size() + 65536);
                walk(whole);
                Result r;
                r.state = std::move(whole.out);
                r.taken = replay_link->next;
                r.sent = start_copy->sent + replay_link->sent_count;
                result = std::move(r);
                throw Stop{};
            });
            return;
        }
        if (go_on(f + 1)) return;
        stopped = true;
        throw Stop{};
    };

    const uint64_t f0 = timing.frames;
    if (!go_on(f0 + 1)) return std::nullopt;
    try {
        board.run(context.regs.pc, true);
    } catch (const Stop&) {
    }
    if (stopped || !result) return std::nullopt;
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace tools::backup
