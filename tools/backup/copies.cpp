/*
 * Keeps a copy of each seat's board up to date, from packed backup messages or from whole copies
 * made here. A message is unpacked and checked in full before anything is written to the copy; one
 * refused while a whole copy is expected waits in a short queue, which put_copy replays on top of
 * that copy. After a copy moves on, the packets and seat inputs that the oldest copy kept won't
 * need are dropped. The _locked methods rely on their caller holding the mutex.
 */
#include "tools/backup/copies.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "net/formats/pack.hpp"
#include "tools/backup/message.hpp"

namespace tools::backup {

bool Copy::apply(std::span<const uint8_t> packed) {
    const auto bytes = net::decompress(packed, unpack_limit);
    if (!bytes) return false;
    Header h;
    if (!read_header(*bytes, h)) return false;
    std::vector<uint64_t> sizes;
    if (h.kind == uint8_t(Kind::changes)) {
        if (frame == 0) return false;
        if (h.frame < frame) return frame >= h.base;  // older than the copy: nothing to do
        // Pages carry full contents, not differences, so a copy newer than the base can take them
        // too. With base 100 and frame 130, a copy at 120 moves to 130; one at 90 may lack pages
        // changed between 90 and 100 and is refused.
        if (frame < h.base) return false;
        sizes.reserve(buffers.size());
        for (const auto& b : buffers) sizes.push_back(b.size());
    }
    Message m;
    if (!read_message(*bytes, sizes, m).empty()) return false;
    if (h.kind == uint8_t(Kind::whole)) {
        std::vector<std::vector<uint8_t>> fresh;
        fresh.reserve(m.buffers.size());
        for (auto b : m.buffers) fresh.emplace_back(b.begin(), b.end());
        std::vector<uint8_t> fresh_state(m.state.begin(), m.state.end());
        buffers = std::move(fresh);
        state = std::move(fresh_state);
    } else {
        // Allocated before the first page is written: if this throws, the copy is still whole at
        // its old frame.
        std::vector<uint8_t> fresh_state(m.state.begin(), m.state.end());
        for (const Message::Page& p : m.pages)
            std::memcpy(buffers[p.region].data() + uint64_t(p.page) * page_size, p.bytes.data(), p.bytes.size());
        state = std::move(fresh_state);
    }
    frame = h.frame;
    taken = h.taken;
    sent = h.sent;
    return true;
}

uint64_t Copies::trim_locked(size_t board) {
    const Copy& oldest = older[board].empty() ? copies[board] : older[board].front();
    packet_histories[board].trim_below(oldest.taken);
    return oldest.frame;
}

bool Copies::receive_locked(size_t board, std::span<const uint8_t> packed, uint64_t& forget_before) {
    Copy& c = copies[board];
    std::optional<Copy> before;
    // Copied before apply, which writes pages in place. The current copy counts towards `keep`: at
    // 3, `older` holds at most two.
    if (keep > 1 && c.frame != 0) before = c;
    if (c.apply(packed)) {
        if (before) {
            older[board].push_back(std::move(*before));
            while (older[board].size() > keep - 1) older[board].pop_front();
        }
        forget_before = trim_locked(board);
        return true;
    }
    const bool is_expected = expected.count(board) != 0;
    if (std::getenv("BACKUP_LOG"))
        std::printf("backup: seat %zu's backup refused here (its copy at frame %lld%s)\n", board + 1,
                    c.frame ? (long long)c.frame : -1LL, is_expected ? ", a base expected: held" : "");
    if (!is_expected) return false;
    auto& kept = pending[board];
    kept.emplace_back(packed.begin(), packed.end());
    while (kept.size() > pending_limit) kept.pop_front();
    return true;
}

bool Copies::receive_backup(size_t board, std::span<const uint8_t> packed) {
    if (board >= boards) return false;
    uint64_t forget_before = kNoFrame;
    bool ok = false;
    try {
        std::lock_guard lock(mutex);
        ok = receive_locked(board, packed, forget_before);
    } catch (const std::exception& e) {
        // Unwinding has already released the lock taken in the try block; the mutex isn't
        // recursive, so it couldn't be locked here otherwise.
        std::lock_guard lock(mutex);
        if (!told_of_a_throw_)
            std::printf("backup: seat %zu's backup couldn't be read here (%s): refused\n", board + 1, e.what());
        told_of_a_throw_ = true;
        return false;
    }
    if (forget_before != kNoFrame) seat_inputs.forget_before(board, forget_before);
    return ok;
}

void Copies::put_copy(size_t board, Copy&& copy) {
    if (board >= boards) return;
    uint64_t forget_before;
    {
        std::lock_guard lock(mutex);
        expected.erase(board);
        // Taken out before the frame check, so the kept messages are used up even when the new
        // copy is no newer and is dropped.
        auto node = pending.extract(board);
        Copy& c = copies[board];
        if (c.frame != 0 && c.frame >= copy.frame) return;
        c = std::move(copy);
        older[board].clear();
        // Replayed in order of arrival; a message that doesn't fit the new copy leaves it
        // unchanged and the next one is still tried.
        if (node)
            for (const auto& m : node.mapped()) c.apply(m);
        forget_before = trim_locked(board);
    }
    seat_inputs.forget_before(board, forget_before);
}

void Copies::expect(size_t board, uint64_t frame) {
    if (board >= boards) return;
    std::lock_guard lock(mutex);
    if (frame == kNoFrame) {
        expected.erase(board);
        pending.erase(board);
    } else {
        expected[board] = frame;
    }
}

}  // namespace tools::backup
