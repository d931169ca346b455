// What rollback keeps of the staying board's side runs beside each of its snapshots. A whole copy
// a frame is megabytes with three remotes (their region images and link copies, and each count's),
// most of it the same as the frame before: the large buffers are kept in pages shared with the
// keep before wherever their bytes are the same, and only the rest is copied.
#include "run/one_board/set_up_hooks.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/rollback/linked.hpp"

namespace tools::net_frame {

namespace {

using Bytes = std::vector<uint8_t>;

struct Page {
    static constexpr size_t kSize = 4096;
    uint32_t size = 0;
    uint8_t bytes[kSize];
};

// A buffer as pages, each shared with an earlier keep's when the bytes are the same.
struct Paged {
    size_t size = 0;
    std::vector<std::shared_ptr<const Page>> pages;
};

Paged paged(const Bytes& now, const Paged* before) {
    Paged p;
    p.size = now.size();
    p.pages.reserve((now.size() + Page::kSize - 1) / Page::kSize);
    for (size_t at = 0, i = 0; at < now.size(); at += Page::kSize, ++i) {
        const size_t n = std::min(Page::kSize, now.size() - at);
        if (before && i < before->pages.size() && before->pages[i]->size == n &&
            std::memcmp(before->pages[i]->bytes, now.data() + at, n) == 0) {
            p.pages.push_back(before->pages[i]);
            continue;
        }
        auto page = std::make_shared<Page>();
        page->size = uint32_t(n);
        std::memcpy(page->bytes, now.data() + at, n);
        p.pages.push_back(std::move(page));
    }
    return p;
}

void unpaged(const Paged& p, Bytes& out) {
    out.resize(p.size);
    size_t at = 0;
    for (const auto& page : p.pages) {
        std::memcpy(out.data() + at, page->bytes, page->size);
        at += page->size;
    }
}

// One remote's large buffers: its region image and link copy, and each kept count's.
struct Large {
    uint64_t board = 0;
    Paged region_image, link_copy;
    std::map<uint32_t, Paged> link_copies, shadow_images;
};

struct Kept {
    remote::Cabinets::Kept rest;  // the large buffers left empty
    std::vector<Large> large;
    Paged master_ram;
};

// The large buffers taken out of the cabinets for the copy of the rest, then put back where they
// were (the same storage: the side runs may hold on to it).
struct TakenOut {
    struct One {
        Bytes region_image, link_copy;
        std::map<uint32_t, Bytes> link_copies, shadow_images;
    };
    remote::Cabinets& cabinets;
    std::vector<One> remotes;
    Bytes master_ram;

    explicit TakenOut(remote::Cabinets& c) : cabinets(c), remotes(c.remotes.size()) {
        for (size_t i = 0; i < remotes.size(); ++i) {
            remote::Remote& r = c.remotes[i];
            One& o = remotes[i];
            o.region_image = std::move(r.region_image);
            o.link_copy = std::move(r.link_copy);
            for (auto& [count, l] : r.link_copies) o.link_copies[count] = std::move(l.link_copy);
            for (auto& [count, s] : r.shadows) o.shadow_images[count] = std::move(s.region_image);
        }
        master_ram = std::move(c.master_ram);
    }
    ~TakenOut() {
        for (size_t i = 0; i < remotes.size(); ++i) {
            remote::Remote& r = cabinets.remotes[i];
            One& o = remotes[i];
            r.region_image = std::move(o.region_image);
            r.link_copy = std::move(o.link_copy);
            for (auto& [count, l] : r.link_copies) l.link_copy = std::move(o.link_copies[count]);
            for (auto& [count, s] : r.shadows) s.region_image = std::move(o.shadow_images[count]);
        }
        cabinets.master_ram = std::move(master_ram);
    }
};

const Paged* find(const std::map<uint32_t, Paged>& map, uint32_t count) {
    auto it = map.find(count);
    return it == map.end() ? nullptr : &it->second;
}

std::shared_ptr<const Kept> keep(remote::Cabinets& c, const Kept* before) {
    c.wait_workers();
    auto k = std::make_shared<Kept>();
    {
        TakenOut out(c);
        k->rest = {c.remotes,  c.player_frames, c.link_words,       c.record,
                   c.register_log, {},           c.master_registers, c.master_msr};
        k->large.resize(out.remotes.size());
        for (size_t i = 0; i < out.remotes.size(); ++i) {
            const TakenOut::One& o = out.remotes[i];
            Large& l = k->large[i];
            l.board = c.remotes[i].board;
            const Large* b = before && i < before->large.size() && before->large[i].board == l.board ? &before->large[i]
                                                                                                     : nullptr;
            l.region_image = paged(o.region_image, b ? &b->region_image : nullptr);
            l.link_copy = paged(o.link_copy, b ? &b->link_copy : nullptr);
            // A count's buffers are mostly the remote's own of the time they were made.
            for (const auto& [count, bytes] : o.link_copies) {
                const Paged* from = b ? find(b->link_copies, count) : nullptr;
                l.link_copies[count] = paged(bytes, from ? from : &l.link_copy);
            }
            for (const auto& [count, bytes] : o.shadow_images) {
                const Paged* from = b ? find(b->shadow_images, count) : nullptr;
                l.shadow_images[count] = paged(bytes, from ? from : &l.region_image);
            }
        }
        k->master_ram = paged(out.master_ram, before ? &before->master_ram : nullptr);
    }
    return k;
}

void put_back(remote::Cabinets& c, const Kept& k) {
    remote::Cabinets::Kept whole = k.rest;
    for (size_t i = 0; i < whole.remotes.size() && i < k.large.size(); ++i) {
        remote::Remote& r = whole.remotes[i];
        const Large& l = k.large[i];
        unpaged(l.region_image, r.region_image);
        unpaged(l.link_copy, r.link_copy);
        for (auto& [count, copy] : r.link_copies)
            if (const Paged* p = find(l.link_copies, count)) unpaged(*p, copy.link_copy);
        for (auto& [count, s] : r.shadows)
            if (const Paged* p = find(l.shadow_images, count)) unpaged(*p, s.region_image);
    }
    unpaged(k.master_ram, whole.master_ram);
    c.put_back(whole);
}

}  // namespace

void install_kept_extras(rollback::Linked& linked, uint64_t own_board, remote::Cabinets& cabinets,
                         std::mutex& board_mutex) {
    if (own_board >= linked.boards.size()) return;
    auto& own = linked.boards[own_board];
    // The newest keep, whose pages the next one shares; under the board's mutex.
    auto newest = std::make_shared<std::shared_ptr<const Kept>>();
    own.keep_extra = [c = &cabinets, m = &board_mutex, newest]() -> std::shared_ptr<const void> {
        std::lock_guard lock(*m);
        *newest = keep(*c, newest->get());
        return *newest;
    };
    own.put_back_extra = [c = &cabinets, m = &board_mutex](const void* kept) {
        if (!kept) return;
        std::lock_guard lock(*m);
        put_back(*c, *static_cast<const Kept*>(kept));
    };
}

}  // namespace tools::net_frame
