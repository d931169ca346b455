#include "run/remote/cabinets.hpp"

#include <algorithm>
#include <cstdlib>

namespace tools::remote {

namespace {

// The four kept fields of a player record: offset and size.
constexpr std::array<std::pair<uint32_t, uint32_t>, 4> kept_fields{{{0x3F02, 2}, {0x3F22, 2}, {0x34A0, 4}, {0x34FC, 4}}};

}  // namespace

Cabinets::Cabinets(recomp::Context& context_, m3::Bus& bus_, Clock& clock_, uint64_t own_board_, Inputs inputs_,
                   uint64_t first_cycle_)
    : context(context_), bus(bus_), clock(clock_), own_board(own_board_), inputs(std::move(inputs_)),
      first_cycle(first_cycle_), own_addresses(own_variable_addresses()) {
    own_masks.assign(own_addresses.size(), 0xFF);
    for (size_t i = 0; i < own_addresses.size(); ++i) {
        const uint32_t a = own_addresses[i];
        // A player record's byte 3 holds the player's view bits; 0x140113 one flag.
        if (a >= ram::player_records && a < ram::player_record(ram::records) && (a - ram::player_records) % ram::player_record_size == 3)
            own_masks[i] = 0x18;
        if (a == 0x140113) own_masks[i] = 0x01;
    }
    for (uint32_t j = 0; j < ram::records; ++j)
        for (size_t k = 0; k < kept_fields.size(); ++k)
            kept_index[j][k] = own_index(ram::player_record(j) + kept_fields[k].first + kept_fields[k].second - 1);
    side_check = std::getenv("QUARREND_SIDE_CHECK") != nullptr;
    own_runner.cabinets = this;
    own_runner.context = &context;
    own_runner.bus = &bus;
    own_runner.statistics = &statistics;
}

Cabinets::~Cabinets() { wait_workers(); }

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

void Cabinets::wait_workers() {
    // No worker runs a batch yet: side runs are made on the game thread only.
    workers_busy = false;
}

int Cabinets::own_index(uint32_t address) const {
    const auto it = std::find(own_addresses.begin(), own_addresses.end(), address);
    return it == own_addresses.end() ? -1 : int(it - own_addresses.begin());
}

uint8_t Cabinets::own_byte(const Remote& remote, uint32_t address) const {
    const uint8_t here = uint8_t(bus.read8(address));
    const int i = own_index(address);
    if (i < 0 || size_t(i) >= remote.own_values.size()) return here;
    return uint8_t((here & ~own_masks[i]) | (remote.own_values[i] & own_masks[i]));
}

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
        if (target >= ram::link_region && target <= 0x14FFE8) take(target, 24);
    }
}

LinkArea read_link_area(m3::Bus& bus) {
    LinkArea a;
    for (uint32_t i = 0; i < a.size(); ++i) a[i] = m3::Bus::load_be32(bus.ram + ram::link_area + 4 * i);
    return a;
}

LinkArea read_link_area(std::span<const uint8_t> ram) {
    LinkArea a{};
    if (ram.size() < ram::link_area + 4 * a.size()) return a;
    for (uint32_t i = 0; i < a.size(); ++i) a[i] = m3::Bus::load_be32(ram.data() + ram::link_area + 4 * i);
    return a;
}

}  // namespace tools::remote
