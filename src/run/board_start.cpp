// A board's start: see board_start.hpp.
#include "run/board_start.hpp"

#include "audio/audio_output.hpp"
#include "m3/state/state.hpp"
#include "run/build_hash.hpp"
#include "net/transport/direct_room.hpp"
#include "tools/direct_net_link.hpp"

#include <chrono>
#include <span>

// A direct link's exchanges into the packet log: what board b sent, then each piece taken. The
// stamps are the steady clock's own, so that the linked processes of one machine compare.
static tools::DirectNetLink::Watch direct_packet_log(size_t b, const std::function<void(const Shared::LinkPacket&)>& log,
                                                     const net::DirectRoom& room) {
    // The view is read once, when the log is made: the lambda keeps its own copies of the seat
    // count and our seat. A seat count of 0 becomes 1, so that the modulo below never divides by
    // zero.
    const net::DirectRoomView view = room.view();
    const unsigned seats = view.seat_count ? view.seat_count : 1, ours = view.our_seat;
    return [b, log, seats, ours](uint64_t n, std::span<const uint8_t> sent,
                                        const std::vector<std::vector<uint8_t>>& taken, uint64_t took_ns) {
        const uint64_t taken_at = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
        // Nanoseconds become the stamps' microseconds: taken at 5000 with took_ns 1200000 gives a
        // sending at 3800. An exchange longer than the clock's own count gives 0 instead of
        // wrapping round.
        const uint64_t took = took_ns / 1000, sent_at = taken_at > took ? taken_at - took : 0;
        log({b, 'S', 0, uint8_t(ours), n, sent_at, sent.data(), sent.size()});
        // Piece k is put down to the seat k + 1 places before ours. With 4 seats and ours 1,
        // pieces 0, 1 and 2 come from seats 0, 3 and 2, and piece 3 is our own come round.
        // Reducing k first keeps the unsigned subtraction from going below zero.
        for (size_t k = 0; k < taken.size(); ++k)
            log({b, 'R', uint8_t(k), uint8_t((ours + seats - 1 - k % seats) % seats), n, taken_at, taken[k].data(),
                 taken[k].size()});
    };
}

recomp::BoardSettings board_start_settings(size_t b, const Shared& shared, const m3::LinkRing* ring,
                                           int64_t clock_seconds) {
    recomp::BoardSettings s;
    s.midi_burst = shared.midi_burst;
    s.dma_instant = shared.dma_instant;
    s.netboard_real = shared.real_net_board;
    s.old_link = shared.old_link;
    s.ring = ring;
    s.ring_board = b;
    s.clock_seconds = shared.net ? shared.host_clock : clock_seconds;
    if (net::DirectRoom* room = shared.direct_link) {
        tools::DirectNetLink::Watch watch;
        if (shared.link_packets) watch = direct_packet_log(b, shared.link_packets, *room);
        // The maker holds the room by bare pointer, so the room must outlive these settings and
        // each link made from them. Without a packet log the watch it passes on is empty.
        s.link_maker = [room, watch] {
            return std::unique_ptr<m3::NetLink>(std::make_unique<tools::DirectNetLink>(*room, watch));
        };
    }
    return s;
}

LinkPlace link_place(size_t b, const Shared& shared, const m3::LinkRing* ring) {
    // The room's link goes before a ring, and the board's number plays no part in the role then.
    if (shared.direct_link) return {true, uint8_t(shared.direct_link_slave == 0 ? 1 : 2)};
    return {ring != nullptr, uint8_t(b == 0 ? 1 : 2)};
}

void take_start_memories(size_t b, Shared& shared, recomp::Board& built, int64_t clock_seconds,
                         std::unique_ptr<BoardRecording>& recording, const LinePrinter& print) {
    m3::Bus& bus = built.bus();
    std::span<uint8_t> backup(bus.backup_ram, m3::Bus::backup_ram_size);
    std::lock_guard<std::mutex> g(shared.lock);
    if (shared.net) {
        // Stands in for a board past the end of the room's list, which gets an empty EEPROM image
        // and a null backup RAM.
        static const std::vector<uint8_t> none;
        const std::vector<uint8_t>& eeprom = b < shared.room_eeproms.size() ? shared.room_eeproms[b] : none;
        apply_room_memories(bus.eeprom.words, backup, eeprom,
                            b < shared.room_backup_rams.size() ? &shared.room_backup_rams[b] : nullptr);
    } else if (b < kBoardSlots) {
        apply_slot_memories(bus.eeprom.words, backup, shared.boards[b].eeprom, shared.boards[b].backup_ram);
    }
    // Set only once the memories are in, under the same lock; run_game clears it when the run is
    // over.
    if (b < kBoardSlots) shared.boards[b].bus = &bus;
    // Comes after the memories are applied, so the recording is handed what the board really
    // starts with. The count goes up first: from 0, the first recording is number 1.
    if (b == 0 && !shared.net && !shared.record_path.empty())
        recording = start_board_recording(shared.record_path, ++shared.recordings, clock_seconds, bus.eeprom.words,
                                          backup, print);
}

m3::StateSection board_sound_section(size_t b, Shared& shared, recomp::Board& built) {
    audio::AudioOutput* sound = shared.sound;
    if (!sound || b != (shared.net ? shared.own_board : 0)) return {};
    recomp::Context& context = built.context();
    // The cycle count is read when a state is transferred, not here. The context is held by
    // reference, so the section must not be used after the board is gone.
    return [sound, &context](m3::State& s) { sound->save_sound_state(s, context.cycles); };
}

StartState read_start_state(size_t b, Shared& shared, recomp::Board& built, const m3::StateSection& sound,
                            std::unique_ptr<BoardRecording>& recording, const LinePrinter& print) {
    // The frame count is read after the transfer, so it is the loaded state's.
    auto load = [&](std::span<const uint8_t> bytes) {
        m3::State s(bytes.data(), bytes.size());
        built.transfer_state(s, sound);
        return built.timing().frames;
    };
    if (shared.net) {
        // The exchange leaves the entry empty, so a second call for this board returns the default
        // start state.
        if (b < shared.host_states.size() && !shared.host_states[b].empty())
            return load_host_state(std::exchange(shared.host_states[b], {}), load, print);
        return {};
    }
    if (b != 0) return {};
    std::string path;
    Shared::CheckedLoad checked;
    {
        // Both requests are taken together, even though one at most is used, so the other cannot
        // linger into a later run. The lock is released before the loading itself.
        std::lock_guard<std::mutex> g(shared.lock);
        path = std::exchange(shared.load_state_path, {});
        checked = std::exchange(shared.checked_load, {});
    }
    // A checked state wins over a path, which is then dropped.
    if (!checked.state.empty())
        return load_checked_state(checked.path, checked.state, checked.other_version, load, recording, print);
    if (path.empty()) return {};
    const uint64_t hash = shared.build_hash != 0 ? shared.build_hash : build_hash();
    return load_state_file(path, shared.save_parser, load, hash, recording, print);
}
