// Test fixture: a main board's bus over a ROM set that holds only the given program ROM bytes,
// with the dirty-page map and a count of the writes that took the bus's general path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jit/bus.hpp"
#include "m3/rom/rom_set.hpp"

namespace jit_test {

class TestBus {
public:
    explicit TestBus(std::vector<std::uint8_t> crom = {}) {
        if (!crom.empty()) crom.resize(0x800000, 0);
        rom_.regions[m3::crom] = std::move(crom);
        bus_ = std::make_unique<jit::Bus>(rom_);
        bus_->watch_begin = 0;
        bus_->watch_end = 0xFFFFFFFF;
        bus_->write_watch = {[](void* count, std::uint32_t, std::uint32_t, std::uint32_t) {
                                 ++*static_cast<std::uint64_t*>(count);
                             },
                             &slow_writes_};
    }

    jit::Bus& operator*() { return *bus_; }
    jit::Bus* operator->() { return bus_.get(); }
    operator jit::Bus&() { return *bus_; }

    void watch_pages() {
        pages_.assign(jit::work_ram_size >> 12, 0);
        bus_->dirty_pages = pages_.data();
    }
    std::span<std::uint8_t> ram() { return {bus_->ram, jit::work_ram_size}; }
    std::span<const std::uint8_t> pages() const { return pages_; }
    std::uint64_t slow_writes() const { return slow_writes_; }

private:
    m3::RomSet rom_;
    std::unique_ptr<jit::Bus> bus_;
    std::vector<std::uint8_t> pages_;
    std::uint64_t slow_writes_ = 0;
};

}  // namespace jit_test
