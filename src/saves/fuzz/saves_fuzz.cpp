// libFuzzer targets of the save files, chosen at build time with SAVES_FUZZ_TARGET: 0 the header
// reader (with and without the check), 1 the whole board's loader with the sound section (the
// bus with its devices and the sound board with its music board, as a save's check reads them;
// the translated code's own sections are the run-time's), 2 the linked state's reader into a link
// ring of two or four boards (the input's first byte picks), whose ports then take what it holds,
// 3 a network game recording's reader (another PC's recording may come in a report).
// Built and run by scripts/fuzz-saves.sh; with SAVES_WRITE_SEEDS the same file is the program that
// writes the first inputs.
#include "audio/audio_output.hpp"
#include "m3/bus/board_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/state.hpp"
#include "saves/linked_state.hpp"
#include "saves/save_file.hpp"
#include "tools/net_recordings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

const m3::RomSet& roms() {
    static const m3::RomSet r = [] {
        m3::RomSet s;
        s.regions[m3::crom].assign(0x800000, 0x60);
        s.regions[m3::banked_crom].assign(0x1000000, 0x60);
        s.regions[m3::vrom].assign(0x1000000, 0x11);
        s.regions[m3::sound_program].assign(0x80000, 0x4E);
        s.regions[m3::sound_samples].assign(0x100000, 0);
        s.regions[m3::mpeg_program].assign(0x20000, 0x4E);
        s.regions[m3::mpeg_music].assign(0x100000, 0);
        return s;
    }();
    return r;
}

// One board and one sound board for every input: a load goes over a running board in the program.
struct Boards {
    m3::Bus bus{roms()};
    std::unique_ptr<audio::SoundSource> sound = audio::make_board_source(roms());
    std::vector<uint8_t> queued;
    void transfer(m3::State& s) {
        m3::serialize_game_state(s, {}, {}, bus, [this](m3::State& st) { audio::transfer_sound_section(st, *sound, queued); });
    }
};

Boards& boards() {
    static Boards b;
    return b;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "saves fuzz: %s\n", what);
    std::abort();
}

void header(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    saves::SaveHeader quick;
    try {
        quick = saves::read_save_header(file, false);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != saves::kNewerVersion) broken("an unknown refusal");
        return;
    }
    if (!quick.payload.empty() || quick.payload_offset > size) broken("the header alone has a payload");
    try {
        const saves::SaveHeader checked = saves::read_save_header(file, true);
        if (checked.payload.size() != size - checked.payload_offset ||
            (size > checked.payload_offset &&
             std::memcmp(checked.payload.data(), data + checked.payload_offset, checked.payload.size()) != 0))
            broken("the payload isn't the file's tail");
        if (checked.frame != quick.frame || checked.version != quick.version) broken("the two reads differ");
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != saves::kDamaged || !quick.has_checksum) broken("an unexpected refusal");
    }
}

void board(const uint8_t* data, size_t size) {
    m3::State s(data, size);
    try {
        boards().transfer(s);
    } catch (const std::runtime_error&) {
        // Every refusal is a "save state: ..." exception; anything else is a finding.
    }
}

size_t ring_boards(uint8_t pick) { return pick & 1 ? 4 : 2; }

void linked(const uint8_t* data, size_t size) {
    if (size == 0) return;
    m3::LinkRing ring(ring_boards(data[0]));
    std::vector<std::vector<uint8_t>> states(ring.state->boards());
    try {
        saves::read_linked_state({data + 1, size - 1}, &ring, states);
    } catch (const std::runtime_error&) {
        return;
    }
    for (uint64_t b = 0; b < ring.state->boards(); ++b) {
        std::unique_ptr<m3::LinkRing::Port> port = ring.make_port(b);
        for (int i = 0; i < 1000 && port->peek(); ++i) port->receive();
    }
}

void recording(const uint8_t* data, size_t size) {
    tools::NetRecording r;
    const std::string error = tools::read_recording_bytes("in", data, size, r);
    if (!error.empty()) {
        if (error != "in isn't a network game's recording" && error != "in: a recording of another version" &&
            !(error.starts_with("in: ") && error.ends_with(" boards?")))
            broken("an unknown refusal");
        return;
    }
    if (r.boards < 1 || r.boards > 4 || r.inputs.size() % r.boards != 0) broken("words that aren't whole frames");
    // Never more words than the file's bytes hold, nor more check values.
    if (24 + 4 * r.inputs.size() > size || 24 + 8 * r.boards * r.check_values.size() > size)
        broken("more read than the file holds");
    for (const auto& [frame, values] : r.check_values) {
        bool any = false;
        for (uint64_t v : values) any |= v != 0;
        if (values.size() != r.boards || !any) broken("a check value entry that isn't kept");
    }
}

// A recording of two boards from frame 100, with the blocks of frames 120 and 240.
std::vector<uint8_t> recording_seed() {
    std::vector<uint8_t> out = {'Q', 'R', 'D', 'N', 'E', 'T', 'I', 'N', 2, 0, 0, 0, 2, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    for (uint64_t f = 100; f < 250; ++f) {
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t((f * 7 + b) >> (8 * i)));
        if (f % 120 == 0)
            for (int b = 0; b < 2; ++b)
                for (int i = 0; i < 8; ++i) out.push_back(uint8_t((f + b + 1) >> (8 * i)));
    }
    return out;
}

// A linked state as a save of every cabinet writes it: each port saved, a frame in flight to board 1.
std::vector<uint8_t> linked_seed(size_t boards) {
    m3::LinkRing ring(boards);
    std::vector<std::unique_ptr<m3::LinkRing::Port>> ports;
    for (size_t b = 0; b < boards; ++b) ports.push_back(ring.make_port(b));
    const uint8_t frame[] = {1, 2, 3, 4};
    ports[0]->send(frame, sizeof frame);
    saves::LinkedStateParts parts;
    for (auto& p : ports) {
        m3::State s;
        p->transfer_state(s);
        parts.boards.push_back(std::move(s.out));
    }
    m3::State r;
    ring.transfer_state(r);
    parts.ring = std::move(r.out);
    std::vector<uint8_t> out = saves::write_linked_state(parts);
    out.insert(out.begin(), uint8_t(boards == 4 ? 1 : 0));
    return out;
}

}  // namespace

#ifdef SAVES_WRITE_SEEDS
int main(int argc, char** argv) {
    if (argc != 5) return 2;
    m3::State s;
    boards().queued = {0x12, 0x34};
    boards().transfer(s);
    const std::string folder = argv[1];
    std::FILE* f = nullptr;
    // The whole state, and its first sections alone, which the fuzzer mutates much faster.
    for (size_t n : {s.out.size(), size_t(4096), size_t(1) << 20}) {
        f = std::fopen((folder + "/board-" + std::to_string(n)).c_str(), "wb");
        if (!f || std::fwrite(s.out.data(), 1, n, f) != n || std::fclose(f) != 0) return 1;
    }
    const auto h = saves::make_save_header(7, 300, saves::save_checksum({s.out.data(), 100}), {1, 2, 3});
    f = std::fopen((std::string(argv[2]) + "/header").c_str(), "wb");
    if (!f || std::fwrite(h.data(), 1, h.size(), f) != h.size() || std::fwrite(s.out.data(), 1, 100, f) != 100 ||
        std::fclose(f) != 0)
        return 1;
    for (size_t n : {2, 4}) {
        const std::vector<uint8_t> l = linked_seed(n);
        f = std::fopen((std::string(argv[3]) + "/linked-" + std::to_string(n)).c_str(), "wb");
        if (!f || std::fwrite(l.data(), 1, l.size(), f) != l.size() || std::fclose(f) != 0) return 1;
    }
    const std::vector<uint8_t> rec = recording_seed();
    f = std::fopen((std::string(argv[4]) + "/recording").c_str(), "wb");
    if (!f || std::fwrite(rec.data(), 1, rec.size(), f) != rec.size() || std::fclose(f) != 0) return 1;
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (SAVES_FUZZ_TARGET == 0)
        header(data, size);
    else if (SAVES_FUZZ_TARGET == 1)
        board(data, size);
    else if (SAVES_FUZZ_TARGET == 2)
        linked(data, size);
    else
        recording(data, size);
    return 0;
}
#endif
