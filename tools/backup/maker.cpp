#include "tools/backup/maker.hpp"

namespace tools::backup {

void Maker::take(uint64_t new_frame, const m3::BoardStateFn& board, uint64_t taken_then, uint64_t sent_then) {
    previous_frame = frame;
    snapshots.save(new_frame, board);
    taken_now(new_frame, taken_then, sent_then);
}

void Maker::take_settled(uint64_t new_frame, const m3::BoardStateFn& board) {
    auto it = settled_states.find(new_frame);
    if (it == settled_states.end()) return;
    SettledState s = std::move(it->second);
    settled_states.erase(it);
    if (frame >= new_frame) return;
    if (!snapshots.save_given(new_frame, board, s.buffers, s.state)) return;
    previous_frame = frame;
    taken_now(new_frame, s.taken, s.sent);
}

void Maker::keep(uint64_t at_frame, const m3::BoardStateFn& board, uint64_t taken_then, uint64_t sent_then) {
    SettledState& s = settled_states[at_frame];
    m3::capture_state(board, s.buffers, s.state);
    s.taken = taken_then;
    s.sent = sent_then;
}

PageSet Maker::newest_pages() const {
    PageSet pages;
    if (snapshots.saves.empty()) return pages;
    for (const m3::Snapshots::Page& p : snapshots.saves.back().undo) pages[p.region].insert(p.page);
    return pages;
}

void Maker::taken_now(uint64_t new_frame, uint64_t taken_then, uint64_t sent_then) {
    frame = new_frame;
    taken = taken_then;
    sent = sent_then;
    if (snapshots.was_full) {
        // A snapshot that started over was compared with nothing: no seat can build on it.
        previous_frame = 0;
        held.clear();
        history.clear();
    } else {
        const PageSet pages = newest_pages();
        for (auto& [seat, h] : held)
            for (const auto& [region, set] : pages) h.pages[region].insert(set.begin(), set.end());
    }
    history.push_back({frame, previous_frame != 0 ? newest_pages() : PageSet{}});
    while (history.size() > history_limit) history.pop_front();
}

void Maker::hold(uint8_t seat) {
    if (held.count(seat) || previous_frame == 0) return;
    held[seat] = {previous_frame, newest_pages()};
}

void Maker::write_header(std::vector<uint8_t>& out, Kind kind, uint64_t base) const {
    backup::write_header(out, {uint8_t(kind), frame, base, taken, sent, uint32_t(snapshots.regions.size())});
}

void Maker::write_state(std::vector<uint8_t>& out) const {
    static const std::vector<uint8_t> none;
    const std::vector<uint8_t>& state = snapshots.saves.empty() ? none : snapshots.saves.back().small;
    put_u64(out, state.size());
    out.insert(out.end(), state.begin(), state.end());
}

void Maker::write_pages(std::vector<uint8_t>& out, const PageSet& pages) const {
    uint64_t count = 0, bytes = 0;
    for (const auto& [region, set] : pages) {
        count += set.size();
        for (uint32_t p : set) bytes += 8 + page_bytes(snapshots.regions[region].size, p);
    }
    // The state follows: one allocation for the whole message.
    out.reserve(out.size() + 4 + bytes + 8 + (snapshots.saves.empty() ? 0 : snapshots.saves.back().small.size()));
    put_u32(out, uint32_t(count));
    for (const auto& [region, set] : pages) {
        const m3::Snapshots::Region& r = snapshots.regions[region];
        for (uint32_t p : set) {
            put_u32(out, region);
            put_u32(out, p);
            const uint8_t* at = r.copy.data() + uint64_t(p) * page_size;
            out.insert(out.end(), at, at + page_bytes(r.size, p));
        }
    }
}

// The store lists a save's pages by region and ascending page, the order of the set.
std::vector<uint8_t> Maker::changes() const {
    std::vector<uint8_t> out;
    write_header(out, Kind::changes, previous_frame);
    write_pages(out, newest_pages());
    write_state(out);
    return out;
}

std::vector<uint8_t> Maker::make_for(uint8_t seat) {
    auto it = held.find(seat);
    if (it == held.end()) return changes();
    std::vector<uint8_t> out;
    write_header(out, Kind::changes, it->second.base);
    write_pages(out, it->second.pages);
    write_state(out);
    held.erase(it);
    return out;
}

std::optional<std::vector<uint8_t>> Maker::changes_since(uint64_t held_frame) const {
    if (frame < held_frame) return std::nullopt;
    size_t i = history.size();
    while (i > 0 && history[i - 1].frame > held_frame) --i;
    if (i == 0) return std::nullopt;
    const size_t found = i - 1;
    PageSet pages;
    for (size_t j = found + 1; j < history.size(); ++j)
        for (const auto& [region, set] : history[j].pages) pages[region].insert(set.begin(), set.end());
    std::vector<uint8_t> out;
    write_header(out, Kind::changes, history[found].frame);
    write_pages(out, pages);
    write_state(out);
    return out;
}

std::vector<uint8_t> Maker::make_whole() const {
    uint64_t reserve = 64;
    for (const m3::Snapshots::Region& r : snapshots.regions) reserve += r.size + 8;
    if (!snapshots.saves.empty()) reserve += snapshots.saves.back().small.size();
    std::vector<uint8_t> out;
    out.reserve(reserve);
    write_header(out, Kind::whole, previous_frame);
    for (const m3::Snapshots::Region& r : snapshots.regions) {
        put_u64(out, r.size);
        out.insert(out.end(), r.copy.begin(), r.copy.end());
    }
    write_state(out);
    return out;
}

}  // namespace tools::backup
