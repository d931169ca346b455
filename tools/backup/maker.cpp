/*
 * Turns a board's state into backup messages, out of a snapshot store that holds the newest
 * contents and the pages the last save changed. A snapshot comes either straight from take or,
 * when a frame may be run again, from keep followed by take_settled; both end in taken_now, which
 * adds the changed pages to the held seats and the history. The message writers then differ in the
 * base frame and page set they choose, but all copy contents as of the newest snapshot, so a
 * message describes the last frame taken.
 */
#include "tools/backup/maker.hpp"

#include <cstring>

#include "m3/state/tracked_memory.hpp"

namespace tools::backup {

KeptBase::~KeptBase() { unwatch(); }

KeptBase& KeptBase::operator=(KeptBase&& other) noexcept {
    if (this == &other) return *this;
    unwatch();
    regions_ = std::move(other.regions_);
    buffers_ = std::move(other.buffers_);
    changed_ = std::move(other.changed_);
    whole_since_ = other.whole_since_;
    watcher_ = other.watcher_;
    // The watch now belongs to this object: with -1 left behind, the other's destructor doesn't
    // end it.
    other.watcher_ = -1;
    other.regions_.clear();
    return *this;
}

void KeptBase::unwatch() {
    if (watcher_ < 0) return;
    for (const auto& [data, size] : regions_) m3::unwatch_pages(watcher_, data);
}

void KeptBase::keep(const m3::BoardStateFn& board, std::vector<uint8_t>& small) {
    m3::State s;
    m3::RegionList walked;
    s.regions = &walked;
    board(s);
    small = std::move(s.out);
    // Buffers are recognised by address and size, in walk order. If any differs, neither the
    // stored copies nor the page marks can be matched to the board, and everything is taken anew.
    bool same = walked.list.size() == regions_.size();
    for (size_t i = 0; same && i < regions_.size(); ++i)
        same = walked.list[i].first == regions_[i].first && walked.list[i].second == regions_[i].second;
    if (!same) {
        // Another board's buffers (or the first keep): the whole of them, watched from here.
        unwatch();
        regions_.clear();
        for (const auto& [data, size] : walked.list) regions_.emplace_back(static_cast<uint8_t*>(data), size);
        if (m3::page_method() != m3::PageMethod::compared) {
            if (watcher_ < 0) watcher_ = m3::new_page_watcher();
            for (const auto& [data, size] : regions_) m3::watch_pages(watcher_, data, size);
        }
        buffers_.resize(regions_.size());
        for (size_t i = 0; i < regions_.size(); ++i) buffers_[i].assign(regions_[i].first, regions_[i].first + regions_[i].second);
        changed_.assign(regions_.size(), {});
        whole_since_ = true;
        return;
    }
    for (size_t i = 0; i < regions_.size(); ++i) {
        const auto [data, size] = regions_[i];
        uint8_t* copy = buffers_[i].data();
        if (watcher_ < 0 || !m3::pages_written(watcher_, data, size, scratch_)) {
            // No write marks here: the pages that differ.
            scratch_.clear();
            // The loop takes in a short last page: a region of 10000 bytes has pages 0, 1 and 2,
            // as 2 * 4096 is below 10000 and 3 * 4096 isn't.
            for (uint64_t p = 0; p * page_size < size; ++p)
                if (std::memcmp(data + p * page_size, copy + p * page_size, m3::page_length(size, p)) != 0)
                    scratch_.push_back(p);
        }
        for (uint64_t p : scratch_) {
            std::memcpy(copy + p * page_size, data + p * page_size, m3::page_length(size, p));
            // The set grows over several keeps until forget_changes, so pages from a keep that
            // never became a snapshot still count for the next one.
            changed_[i].insert(p);
        }
    }
}

std::optional<std::vector<std::vector<uint64_t>>> KeptBase::changes() const {
    if (whole_since_) return std::nullopt;
    std::vector<std::vector<uint64_t>> out;
    for (const std::set<uint64_t>& c : changed_) out.emplace_back(c.begin(), c.end());
    return out;
}

void KeptBase::forget_changes() {
    for (std::set<uint64_t>& c : changed_) c.clear();
    whole_since_ = false;
}

void Maker::take(uint64_t new_frame, const m3::BoardStateFn& board, uint64_t taken_then, uint64_t sent_then) {
    // Must come before taken_now, which overwrites `frame`: the old value is the base that the
    // newest changes build on.
    previous_frame = frame;
    snapshots.save(new_frame, board);
    taken_now(new_frame, taken_then, sent_then);
}

void Maker::take_settled(uint64_t new_frame, const m3::BoardStateFn& board) {
    auto it = settled_states.find(new_frame);
    if (it == settled_states.end()) return;
    SettledState s = std::move(it->second);
    // The entry is used up even if its frame turns out not to be newer or the store doesn't accept
    // it.
    settled_states.erase(it);
    if (frame >= new_frame) return;
    const std::vector<std::vector<uint8_t>>& contents = s.in_base ? base.buffers() : s.buffers;
    // The store's copy is the base as of base_frame: only the pages written since can differ.
    const auto changes = s.in_base ? base.changes() : std::nullopt;
    // The base's page list holds only against the store's copy at base_frame. Say both stand at 40
    // and frames 60 and 80 are kept before 60 is taken: 60 then has buffers of its own and is
    // saved without a list, leaving base_frame at 40. When 80 is taken the newest save is 60, not
    // 40, so the list isn't used either; after that, base and store agree at 80 and lists work
    // again.
    const bool known = changes && base_frame != 0 && !snapshots.saves.empty() && snapshots.saves.back().frame == base_frame;
    if (!(known ? snapshots.save_given(new_frame, board, contents, s.state, *changes)
                : snapshots.save_given(new_frame, board, contents, s.state)))
        return;
    if (s.in_base) {
        base.forget_changes();
        base_frame = new_frame;
    }
    previous_frame = frame;
    taken_now(new_frame, s.taken, s.sent);
}

void Maker::keep(uint64_t at_frame, const m3::BoardStateFn& board, uint64_t taken_then, uint64_t sent_then) {
    // An older state kept reads the base still: it gets a copy of its own before the base moves on.
    for (auto& [f, older] : settled_states)
        if (older.in_base && f != at_frame) {
            older.buffers = base.buffers();
            older.in_base = false;
        }
    SettledState& s = settled_states[at_frame];
    base.keep(board, s.state);
    // A frame kept again after a rollback reuses its entry, which may have been given buffers of
    // its own since; the base replaces them.
    s.buffers.clear();
    s.in_base = true;
    s.taken = taken_then;
    s.sent = sent_then;
}

PageSet Maker::newest_pages() const {
    PageSet pages;
    if (snapshots.saves.empty()) return pages;
    // The newest save's undo list names the pages that save replaced, which makes it the list of
    // changed pages too.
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
    // The first entry after a fresh start has no pages and needs none: it serves only as a base,
    // and changes_since adds up the pages of the entries after it.
    history.push_back({frame, previous_frame != 0 ? newest_pages() : PageSet{}});
    while (history.size() > history_limit) history.pop_front();
}

void Maker::hold(uint8_t seat) {
    // A seat already held keeps its older base, since its pages have been collected from there on.
    if (held.count(seat) || previous_frame == 0) return;
    // The newest changes are included because the seat misses that message too. Held at frame 20
    // after 10, it has base 10 and the pages of 20; taking 30 adds its pages, and make_for then
    // writes one message from 10 to 30.
    held[seat] = {previous_frame, newest_pages()};
}

void Maker::write_header(std::vector<uint8_t>& out, Kind kind, uint64_t base) const {
    // The qualifier is needed: the member of the same name hides the free function.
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
            // Contents come from the store's current copy, so a page changed in several snapshots
            // is written once, in its newest form.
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
    // From here on the seat is up to date, and its next message is the plain changes one again.
    held.erase(it);
    return out;
}

std::optional<std::vector<uint8_t>> Maker::changes_since(uint64_t held_frame) const {
    if (frame < held_frame) return std::nullopt;
    size_t i = history.size();
    while (i > 0 && history[i - 1].frame > held_frame) --i;
    // The search stops at the newest entry not after held_frame. With entries 10, 20 and 30, a
    // seat at 25 gets base 20 and the pages of 30, which a copy at 25 accepts; a seat at 5 gets
    // nothing, as pages changed before 10 aren't listed.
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
    // 64 covers the fixed parts: 37 bytes of header and 8 for the state's length.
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
