// The side-run workers' hand-out: the snapshot of this board's RAM that the workers bring their
// boards up to, kept current by the pages this board wrote since the last hand-out.
#include "run/remote/cabinets.hpp"

#include "m3/state/tracked_memory.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools::remote {

namespace {

// A page into the snapshot with streaming stores: the snapshot's lines are not read before they
// are written, and the copy leaves the cache to the game.
void copy_page(uint8_t* to, const uint8_t* from, size_t length) {
    if (length % 64 != 0 || reinterpret_cast<uintptr_t>(to) % 16 != 0) {
        std::memcpy(to, from, length);
        return;
    }
    for (size_t i = 0; i < length; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
}

}  // namespace

int Cabinets::choose_worker_count(const char* side_thread, const char* side_workers, unsigned hardware_threads,
                                  size_t remotes) {
    if (side_thread && side_thread[0] == '0') return 0;
    unsigned long count;
    if (side_workers)
        count = side_workers[0] >= '0' && side_workers[0] <= '9' ? std::strtoul(side_workers, nullptr, 10) : 0;
    else if (hardware_threads <= 1)
        count = 0;
    else if (hardware_threads == 2)
        count = 1;
    else
        count = hardware_threads - 2;
    return int(std::min<unsigned long>(count, remotes));
}

void Cabinets::copy_device_state(const m3::Bus& from, m3::Bus& to) {
    to.pending = from.pending;
    to.enabled = from.enabled;
    to.crom_bank = from.crom_bank;
    to.bank_register = from.bank_register;
    to.io_control = from.io_control;
    std::memcpy(to.tile_regs, from.tile_regs, sizeof to.tile_regs);
    to.dma_source = from.dma_source;
    to.dma_dest = from.dma_dest;
    to.dma_data = from.dma_data;
    to.dma_status = from.dma_status;
    to.dma_control = from.dma_control;
    to.dma_busy = from.dma_busy;
    to.dma_done_at = from.dma_done_at;
    to.rtc = from.rtc;
    to.real3d_status_bit = from.real3d_status_bit;
}

void Cabinets::after_counts(Runner& runner, Remote& r, uint32_t count) {
    const uint32_t record_address = ram::player_record(r.board);
    uint32_t here = 0;
    if (!runner.worker)
        here = bus.read32(record_address);
    else if (snapshot.size() == m3::Bus::ram_size && record_address <= m3::Bus::ram_size - 4)
        here = m3::Bus::load_be32(snapshot.data() + record_address);
    const int bits = own_index(record_address + 3);
    const bool has_bits = bits >= 0 && size_t(bits) < r.own_values.size();
    if (here == 0 && has_bits) r.own_values[size_t(bits)] &= uint8_t(~own_masks[size_t(bits)]);
    if (count != r.tested_count) {
        uint32_t view = 0;
        if (side_runs)
            view = here == 0 ? 0 : (here & ~0xFFu) | (has_bits ? r.own_values[size_t(bits)] & 0x18u : 0u);
        else
            run_pass(runner, r, 0x33A6C, &view, false, 0, record_address, false);
        r.views[{count, record_address}] = view;
    }
    if (r.camera.size() == ram::camera_size) r.headings[count] = uint16_t(r.camera[ram::heading] << 8 | r.camera[ram::heading + 1]);

    static const std::pair<uint32_t, uint32_t> logged = [] {
        unsigned first = 0, last = 0;
        if (const char* text = std::getenv("ONEBOARD_OWN_LOG")) std::sscanf(text, "%u-%u", &first, &last);
        return std::pair<uint32_t, uint32_t>(first, last);
    }();
    if (std::getenv("ONEBOARD_OWN_LOG") && count >= logged.first && count <= logged.second) {
        const auto view = r.views.find({count, record_address});
        auto camera = [&](size_t i) { return i < r.camera.size() ? unsigned(r.camera[i]) : 0u; };
        std::printf("own: seat %zu count %u: heading %02x%02x, follows %02x%02x%02x%02x, its player's view bits %02x, its "
                    "word here %08x, view %08x (%s)\n",
                    size_t(r.board + 1), count, camera(42), camera(43), camera(74), camera(75), camera(76), camera(77),
                    has_bits ? unsigned(r.own_values[size_t(bits)]) : 0xFFFFFFFFu, here,
                    view != r.views.end() ? view->second : 0xFFFFFFFFu, count == r.tested_count ? "tested in its tasks" : "kept");
    }
    std::erase_if(r.headings, [&](const auto& e) { return uint64_t(e.first) + 16 < count; });
    std::erase_if(r.views, [&](const auto& e) { return uint64_t(e.first.first) + 16 < count; });
}

void Cabinets::mark_lost(Remote& r, uint32_t count, uint32_t n) {
    static const bool log = std::getenv("ONEBOARD_LOST_LOG") != nullptr;
    auto lost = [&](uint64_t f) { return std::find(r.lost_frames.begin(), r.lost_frames.end(), f) != r.lost_frames.end(); };
    // The frames after the one the remote reached `count` at.
    const uint64_t base = clock.frame_of(r, count);
    for (uint32_t i = 1; i <= n; ++i) {
        const uint64_t f = base + i;
        if (!lost(f)) r.lost_frames.push_back(f);
        if (log) std::printf("seat %zu: count %u: its frame %llu lost\n", size_t(r.board), count, (unsigned long long)f);
    }
}

bool Cabinets::refresh_snapshot() {
    constexpr uint64_t page = m3::tracked_page_size;
    if (snapshot_valid && snapshot.size() == m3::Bus::ram_size &&
        m3::pages_written(ram_watcher, bus.ram, m3::Bus::ram_size, snapshot_pages)) {
        for (uint64_t p : snapshot_pages) {
            const uint64_t at = p * page;
            if (at >= m3::Bus::ram_size) continue;
            copy_page(snapshot.data() + at, bus.ram + at, std::min<uint64_t>(page, m3::Bus::ram_size - at));
        }
        _mm_sfence();  // the workers read the snapshot on other threads
        return false;
    }
    m3::watch_pages(ram_watcher, bus.ram, m3::Bus::ram_size);
    snapshot.assign(bus.ram, bus.ram + m3::Bus::ram_size);
    snapshot_pages.clear();
    snapshot_valid = true;
    return true;
}

}  // namespace tools::remote
