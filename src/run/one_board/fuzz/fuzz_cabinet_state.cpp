// A peer's cabinet state through this PC's fetch of it and the shadow's load: the bytes go into
// network play's mailbox as the session puts an asked state there, are unpacked by the fetch and
// loaded into the shadow board through the board state stream. Any bytes must end in a loaded
// shadow, a refusal or a thrown error: no crash, no sanitizer report, no allocation past the
// fuzzer's bound; and a state that isn't fetched leaves the shadow and its remote as they were.
//
// The first byte picks the form:
//   0: the rest is the cabinet state as it came (head and zstd frame), for the unpacking;
//   1: a real board's state stream, patched by the rest, packed here behind a head, so that the
//      fuzzer works on the stream rather than on zstd's frames;
//   2: the head alone, the board's copy here at that frame being that patched stream with the
//      board's buffers (one resized when the next byte says).
// A patch: a u32 length the stream is cut to (0: kept), then (u32 offset, u8 count, bytes) runs.
#include "jit/guest_state.hpp"
#include "m3/state/state.hpp"
#include "net/formats/pack.hpp"
#include "run/one_board/fetch.hpp"
#include "run/one_board/game.hpp"
#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/fuzz/reader.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace tools::one_board;

constexpr uint64_t kBoard = 1, kFrame = 1200;

using fuzz::Reader;

// The staying board 0 and the shadow board 1, made once (a board holds megabytes) and put back
// to the shadow's start before each input.
struct Pair {
    remote_test::RemoteBoard own, other;
    Board staying, shadow;
    Game game;
    tools::InputTable table;
    tools::NetPlay play{table, 1, [](const std::string&) {}};
    Bytes stream;                 // the shadow's own state stream, its regions apart
    std::vector<Bytes> buffers;   // those regions as they were
    bool changed = false;         // the last input loaded into the shadow, or tried to

    Pair() {
        one_board_test::on_test_board(staying, own, 0);
        one_board_test::on_test_board(shadow, other, kBoard);
        staying.game = shadow.game = &game;
        staying.partner = 1;
        shadow.partner = 0;
        staying.cabinets = std::make_unique<tools::remote::Cabinets>(
            own.context, *own.bus, own.clock, 0, [](uint64_t, uint64_t) { return 0u; }, 2800000);
        staying.cabinets->add_remote(kBoard, 0, nullptr);
        game.boards = {&staying, &shadow};
        game.settings.own = 0;
        game.settings.others = {kBoard};
        game.write_line = [](const std::string&) {};
        game.settings.fetch_remote = [this](uint64_t board, uint64_t frame) {
            MachineFetch fetch;
            fetch.play = &play;
            fetch.print = [](const std::string&) {};
            fetch.from_backup = [this](uint64_t b, uint64_t f) { return kept_backup(play, b, f); };
            fetch.wait = std::chrono::milliseconds(0);
            return fetch_from_machine(fetch, board, frame);
        };
        for (uint32_t a = 0; a < m3::Bus::ram_size; a += 64) other.bus->ram[a] = uint8_t(a >> 6);
        m3::RegionList regions;
        m3::State save;
        save.regions = &regions;
        recomp::transfer_board_state(save, other.context, other.timing, *other.bus);
        stream = std::move(save.out);
        for (const auto& [data, size] : regions.list)
            buffers.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    tools::remote::Remote& remote() { return *staying.cabinets->find_remote(kBoard); }

    // The shadow board as it was made, after a load that changed it: each input starts alike.
    void restore() {
        m3::RegionList regions;
        m3::State list;
        list.regions = &regions;
        recomp::transfer_board_state(list, other.context, other.timing, *other.bus);
        for (size_t i = 0; i < regions.list.size(); ++i)
            std::memcpy(regions.list[i].first, buffers[i].data(), buffers[i].size());
        m3::RegionList loaded;
        m3::State load(stream.data(), stream.size());
        load.regions = &loaded;
        recomp::transfer_board_state(load, other.context, other.timing, *other.bus);
    }

    void reset() {
        if (changed) restore();
        changed = false;
        shadow.is_shadow = false;
        tools::remote::Remote& r = remote();
        r.shadow = false;
        r.linked = true;
        r.spoken = true;
        game.states.clear();
        game.gone_with_backup.clear();
        game.gone_without_backup.clear();
        {
            std::lock_guard lock(play.copies.mutex);
            play.copies.copies[kBoard] = {};
        }
        std::lock_guard lock(play.mailbox_lock);
        play.mailbox.clear();
        play.kept_backups.clear();
    }
};

Pair& pair() {
    static Pair* p = new Pair;  // never freed: the fuzzer ends the process
    return *p;
}

Bytes head(uint64_t taken, uint64_t sent) {
    Bytes h(kCabinetHead);
    for (int i = 0; i < 8; ++i) {
        h[i] = uint8_t(taken >> (8 * i));
        h[8 + i] = uint8_t(sent >> (8 * i));
    }
    return h;
}

Bytes patched(const Bytes& stream, Reader& in) {
    Bytes s = stream;
    if (const uint32_t cut = in.word(); cut != 0 && cut < s.size()) s.resize(cut);
    while (in.left() >= 6 && !s.empty()) {
        const uint32_t at = in.word() % s.size();
        for (uint8_t k = in.byte(); k != 0 && in.left() != 0; --k) s[(at + k) % s.size()] = in.byte();
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Pair& p = pair();
    p.reset();
    Reader in{data + 1, size - 1};
    Bytes body;
    switch (data[0] % 3) {
    case 0:
        body.assign(data + 1, data + size);
        break;
    case 1: {
        body = head(5, 6);
        const Bytes packed = net::compress(patched(p.stream, in), 1);
        body.insert(body.end(), packed.begin(), packed.end());
        break;
    }
    default: {
        body = head(5, 6);
        tools::backup::Copy copy;
        copy.frame = kFrame;
        copy.taken = 5;
        copy.sent = 6;
        copy.buffers = p.buffers;
        if (const uint8_t which = in.byte(); which & 0x80 && !copy.buffers.empty())
            copy.buffers[which % copy.buffers.size()].resize(in.word() % 0x10000);
        copy.state = patched(p.stream, in);
        std::lock_guard lock(p.play.copies.mutex);
        p.play.copies.copies[kBoard] = std::move(copy);
    }
    }
    p.play.on_board_state(uint8_t(kBoard), kFrame, std::move(body));
    bool loaded = false;
    try {
        loaded = p.game.load_remote_shadow(p.shadow, kFrame);
    } catch (...) {
        std::abort();  // a state that doesn't load is refused, never the end of the game
    }
    p.changed = true;  // a refused load may have written part of the shadow's board
    // Refused: the shadow is still not one, and its remote still follows its machine.
    if (!loaded && (p.shadow.is_shadow || p.remote().shadow || !p.remote().linked)) std::abort();
    if (loaded && !p.shadow.is_shadow) std::abort();
    return 0;
}
