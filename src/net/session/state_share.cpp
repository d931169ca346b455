/*
 * Splits packed chunks among senders by load, and rebuilds a state from chunks that may arrive in
 * any order. After begin sizes the buffer from the plan, take drops a chunk, holds it, or hands it
 * to place, which unpacks it into the buffer and counts it. finish moves the buffer out and resets
 * all the rest, so summary and the counters must be read before it.
 */
#include "net/session/state_share.hpp"

#include <cstdio>

namespace net {

// Sizes 5, 3, 4 with two senders give 0, 1, 1: the loads go 5/0, then 5/3, then 5/7. With no
// senders the result is empty, not one entry per chunk.
std::vector<std::size_t> assign_chunks(std::span<const std::uint32_t> packed_sizes, std::size_t senders) {
    std::vector<std::size_t> out;
    if (senders == 0) return out;
    std::vector<std::uint64_t> load(senders, 0);
    out.reserve(packed_sizes.size());
    for (std::uint32_t size : packed_sizes) {
        std::size_t least = 0;
        for (std::size_t i = 1; i < senders; ++i)
            if (load[i] < load[least]) least = i;
        load[least] += size;
        out.push_back(least);
    }
    return out;
}

void ChunkIntake::begin(const ChunkPlan& plan, std::uint8_t plan_sender, std::int64_t now) {
    reset();
    active_ = true;
    plan_ = plan;
    plan_sender_ = plan_sender;
    buffer_.assign(plan.total_size, 0);
    received_.assign(plan.entries.size(), false);
    for (const ChunkPlanEntry& e : plan.entries) {
        planned_ += e.packed_size;
        last_at_[e.sender] = now;
        // A planned seat starts at zero bytes, which summary leaves out if nothing comes from it.
        by_seat_.emplace(e.sender, 0);
    }
    started_ = last_chunk_ = now;
    note_memory();
}

void ChunkIntake::note_memory() { peak_ = std::max(peak_, memory()); }

// Needs n in range and its base already placed, since the base's bytes are read from the buffer. A
// failed unpack changes nothing, so the same chunk can be taken again.
bool ChunkIntake::place(std::uint32_t n, std::span<const std::uint8_t> packed) {
    const ChunkPlanEntry& e = plan_.entries[n];
    std::span<const std::uint8_t> base;
    if (e.base >= 0) {
        const ChunkPlanEntry& b = plan_.entries[static_cast<std::size_t>(e.base)];
        base = std::span<const std::uint8_t>(buffer_).subspan(b.offset, b.size);
    }
    auto bytes = unpack_planned_chunk(e, packed, base);
    if (!bytes) return false;
    std::copy(bytes->begin(), bytes->end(), buffer_.begin() + e.offset);
    received_[n] = true;
    ++chunks_in_;
    bytes_in_ += packed.size();
    unpacked_in_ += e.size;
    return true;
}

ChunkIntake::Taken ChunkIntake::take(std::uint32_t n, std::uint8_t from, std::vector<std::uint8_t> packed,
                                     std::int64_t now) {
    Taken out;
    if (!active_ || n >= count() || received_[n] || waiting_.count(n)) {
        out.ignored = true;
        return out;
    }
    // Counted before unpacking, so a seat's total includes held and bad chunks, while bytes_in_
    // grows only in place.
    by_seat_[from] += packed.size();
    last_at_[from] = now;
    const std::int32_t base = plan_.entries[n].base;
    if (base >= 0 && !received_[static_cast<std::size_t>(base)]) {
        held_bytes_ += packed.size();
        waiting_.emplace(n, std::move(packed));
        note_memory();
        return out;
    }
    if (!place(n, packed)) {
        out.bad.push_back(n);
        return out;
    }
    out.placed.push_back(n);
    last_chunk_ = now;
    // Chunks only ever wait on a base that has none of its own, so one pass resolves them.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (plan_.entries[it->first].base != static_cast<std::int32_t>(n)) {
            ++it;
            continue;
        }
        const std::uint32_t k = it->first;
        const bool good = place(k, it->second);
        // The size must come off before erase destroys the held bytes; k was copied out for the
        // same reason.
        held_bytes_ -= it->second.size();
        it = waiting_.erase(it);
        (good ? out.placed : out.bad).push_back(k);
    }
    out.done = chunks_in_ == count();
    return out;
}

std::string ChunkIntake::summary() const {
    std::string text = "all " + std::to_string(chunks_in_) + " chunks here (";
    bool first = true;
    for (const auto& [seat, bytes] : by_seat_) {
        if (bytes == 0) continue;
        const auto at = last_at_.find(seat);
        // Times are in nanoseconds, hence the division by 1e9.
        const double seconds = at == last_at_.end() ? 0.0 : static_cast<double>(at->second - started_) / 1e9;
        char entry[96];
        std::snprintf(entry, sizeof entry, "%sseat %u %zu KB by %.1f s", first ? "" : ", ", seat + 1u,
                      static_cast<std::size_t>(bytes / 1024), seconds);
        text += entry;
        first = false;
    }
    return text + ")";
}

std::vector<std::uint8_t> ChunkIntake::finish() {
    std::vector<std::uint8_t> state = std::move(buffer_);
    reset();
    return state;
}

}  // namespace net
