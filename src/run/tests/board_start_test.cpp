// A board's start over a real board (no guest code runs): the settings it is built with, the
// memories it takes from its slot or the room, the recording, and the state it starts from with
// its sound section.
#include "run/board_start.hpp"

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/link/sim_net_board.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/state.hpp"
#include "net/transport/direct_room.hpp"
#include "tools/direct_net_link.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const m3::RomSet& empty_roms() {
    static const m3::RomSet roms;
    return roms;
}

struct NetStub final : NetGame {
    void stop_inputs() override {}
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Bare board states behind "BS" and this build's tag 6.
struct BareParser final : SaveFileParser {
    SavedBoardState parse(std::vector<uint8_t> file) override {
        if (file.size() < 3 || file[0] != 'B' || file[1] != 'S') throw std::runtime_error("not a save file");
        SavedBoardState s;
        s.build_tag = file[2];
        s.build_hash = 0x5eed;
        s.board_state.assign(file.begin() + 3, file.end());
        return s;
    }
};

}  // namespace

TEST(BoardStart, SettingsOfTheBoard) {
    Shared shared;
    shared.midi_burst = true;
    shared.old_link = true;
    m3::LinkRing ring(2);
    recomp::Board b(empty_roms(), {}, {}, board_start_settings(1, shared, &ring, 1234));
    EXPECT_EQ(b.bus().rtc.seconds, 1234);
    EXPECT_TRUE(b.bus().serial_direct);
    EXPECT_TRUE(b.bus().dma_timed);
    auto* comm = dynamic_cast<m3::CommBoard*>(b.bus().net_board.get());
    ASSERT_NE(comm, nullptr);
    EXPECT_EQ(comm->config.relay, 0);  // the old link
    EXPECT_EQ(dynamic_cast<m3::LinkRing::Port*>(comm->link.get())->index, 1u);

    NetStub net;
    shared.net = &net;
    shared.host_clock = 99;
    shared.real_net_board = false;
    shared.dma_instant = true;
    recomp::Board n(empty_roms(), {}, {}, board_start_settings(0, shared, nullptr, 1234));
    EXPECT_EQ(n.bus().rtc.seconds, 99);  // the host's clock
    EXPECT_FALSE(n.bus().dma_timed);
    EXPECT_NE(dynamic_cast<m3::SimNetBoard*>(n.bus().net_board.get()), nullptr);
}

// The arcade link over a room: the simulated board over the room's link whatever the ring and
// the net board setting, its place from the slave mark alone.
TEST(BoardStart, TheArcadeLinkOverARoom) {
    Shared shared;
    m3::LinkRing ring(2);
    EXPECT_EQ(link_place(0, shared, nullptr), (LinkPlace{false, 1}));
    EXPECT_EQ(link_place(0, shared, &ring), (LinkPlace{true, 1}));
    EXPECT_EQ(link_place(1, shared, &ring), (LinkPlace{true, 2}));

    net::DirectRoom room(1, {});
    shared.direct_link = &room;
    shared.real_net_board = true;
    recomp::Board b(empty_roms(), {}, {}, board_start_settings(1, shared, &ring, 0));
    auto* sim = dynamic_cast<m3::SimNetBoard*>(b.bus().net_board.get());
    ASSERT_NE(sim, nullptr);
    EXPECT_NE(dynamic_cast<tools::DirectNetLink*>(sim->link.get()), nullptr);
    for (size_t board : {0, 1, 3}) {
        shared.direct_link_slave = 0;
        EXPECT_EQ(link_place(board, shared, &ring), (LinkPlace{true, 1})) << board;
        shared.direct_link_slave = 1;
        EXPECT_EQ(link_place(board, shared, nullptr), (LinkPlace{true, 2})) << board;
    }
}

TEST(BoardStart, MemoriesFromTheSlotOrTheRoom) {
    struct Case {
        bool network;
        size_t eeprom_bytes, backup_bytes;
        uint16_t word0;
        uint8_t backup0;
    };
    const Case cases[] = {
        {false, 128, 131072, 0x0702, 0x44}, {false, 129, 131071, 0xFFFF, 0x00},
        {true, 128, 131072, 0x0207, 0x44},  {true, 126, 5, 0xFFFF, 0x00},
    };
    for (const Case& c : cases) {
        Shared shared;
        NetStub net;
        if (c.network) shared.net = &net;
        std::vector<uint8_t> eeprom(c.eeprom_bytes, 0x02);
        if (!eeprom.empty()) eeprom[1] = 0x07;
        std::vector<uint8_t> backup(c.backup_bytes, 0x44);
        // The slot keeps the words in the board's own order, the room as big-endian pairs.
        shared.boards[1].eeprom = eeprom;
        shared.boards[1].backup_ram = backup;
        shared.room_eeproms = {eeprom, eeprom};
        shared.room_backup_rams = {backup, backup};
        recomp::Board b(empty_roms(), {}, {}, board_start_settings(1, shared, nullptr, 0));
        b.bus().backup_ram[0] = 0x99;
        std::unique_ptr<BoardRecording> rec;
        take_start_memories(1, shared, b, 0, rec);
        EXPECT_EQ(b.bus().eeprom.words[0], c.word0) << c.network << c.eeprom_bytes;
        EXPECT_EQ(b.bus().backup_ram[0], c.network || c.backup_bytes == 131072 ? c.backup0 : 0x99)
            << c.network << c.backup_bytes;
        EXPECT_EQ(shared.boards[1].bus, &b.bus());
        EXPECT_FALSE(rec);  // only board 0 records
    }
}

TEST(BoardStart, RecordThenLoadState) {
    const std::string dir = testsupport::fresh_folder("board-start");
    // A state of a board whose RAM says where it came from.
    recomp::Board source(empty_roms(), {}, {}, board_start_settings(0, Shared{}, nullptr, 0));
    source.bus().ram[0x1234] = 0x5A;
    source.timing().frames = 321;
    m3::State saving;
    source.transfer_state(saving);
    std::vector<uint8_t> file{'B', 'S', 6};
    file.insert(file.end(), saving.out.begin(), saving.out.end());
    const std::string save = dir + "/s.sav";
    std::ofstream(save, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    for (bool with_parser : {true, false}) {
        Shared shared;
        BareParser parser;
        if (with_parser) shared.save_parser = &parser;
        shared.build_hash = 0x5eed;
        shared.record_path = dir + "/run.bin";
        shared.recordings = with_parser ? 0 : 1;  // the second recording of the process is numbered
        shared.load_state_path = save;
        std::vector<std::string> lines;
        auto print = [&](const std::string& s) { lines.push_back(s); };
        recomp::Board b(empty_roms(), {}, {}, board_start_settings(0, shared, nullptr, 77));
        std::unique_ptr<BoardRecording> rec;
        take_start_memories(0, shared, b, 77, rec, print);
        ASSERT_TRUE(rec);
        const std::string path = with_parser ? dir + "/run.bin" : dir + "/run-2.bin";
        EXPECT_EQ(rec->path(), path);

        StartState st = read_start_state(1, shared, b, {}, rec, print);  // board 1 never loads it
        EXPECT_FALSE(st.resume);
        EXPECT_EQ(shared.load_state_path, save);
        st = read_start_state(0, shared, b, {}, rec, print);
        EXPECT_TRUE(shared.load_state_path.empty());
        EXPECT_FALSE(rec);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "quarrend: recording to " + path + "\n");
        if (with_parser) {
            EXPECT_TRUE(st.resume);
            EXPECT_EQ(lines[1], "quarrend: loaded " + save + " (frame 321)\n");
            EXPECT_EQ(b.bus().ram[0x1234], 0x5A);
        } else {
            EXPECT_FALSE(st.resume);
            EXPECT_EQ(st.load_error, save + ": this build reads no save files yet");
            EXPECT_EQ(lines[1], "quarrend: can't load " + st.load_error + "\n");
        }
        EXPECT_EQ(lines[2], "quarrend: not recording (a recording starts at power-on)\n");
        // The recording holds its header: the clock and the board's memories as it started.
        const std::vector<uint8_t> header = read_file(path);
        ASSERT_EQ(header.size(), 148u + 131072u);
        EXPECT_EQ(header[8], 77);
        EXPECT_EQ(header[16], 0xFF);  // an erased EEPROM
        EXPECT_EQ(read_start_state(0, shared, b, {}, rec, print).resume, false);  // taken once
    }
}

TEST(BoardStart, TheHostsStateInANetworkGame) {
    Shared shared;
    NetStub net;
    shared.net = &net;
    recomp::Board source(empty_roms(), {}, {}, board_start_settings(0, shared, nullptr, 0));
    source.bus().ram[0x10] = 0x33;
    m3::State saving;
    source.transfer_state(saving);
    shared.host_states = {{}, saving.out, {1, 2, 3}};
    std::vector<std::string> lines;
    auto print = [&](const std::string& s) { lines.push_back(s); };
    recomp::Board b(empty_roms(), {}, {}, board_start_settings(1, shared, nullptr, 0));
    std::unique_ptr<BoardRecording> rec;
    EXPECT_FALSE(read_start_state(0, shared, b, {}, rec, print).resume);  // no state for board 0: power-on
    EXPECT_TRUE(read_start_state(1, shared, b, {}, rec, print).resume);
    EXPECT_TRUE(shared.host_states[1].empty());
    EXPECT_EQ(b.bus().ram[0x10], 0x33);
    StartState bad = read_start_state(2, shared, b, {}, rec, print);
    EXPECT_FALSE(bad.resume);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("quarrend: can't run on from the host's state: ", 0), 0u) << lines[0];
}

namespace {

// A sound output over a source that saves a counter, on SDL's dummy driver, paused so that the
// queued bytes stay queued.
struct Sound {
    std::shared_ptr<audio_test::CounterSource::Seen> seen = std::make_shared<audio_test::CounterSource::Seen>();
    std::unique_ptr<audio::AudioOutput> output;
    Sound() {
        output = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(seen), 100, 100, {},
                                          [] { return std::vector<std::string>{}; });
        output->pause();
    }
};

}  // namespace

TEST(BoardStart, TheSoundSectionTravelsInTheShownBoardsStates) {
    audio_test::AudioDriver driver("dummy");
    const std::string dir = testsupport::fresh_folder("board-sound");
    auto a = std::make_unique<Sound>();
    a->seen->rendered = 12345;
    const m3::SentByte sent[] = {{0x90, 10}, {0x3C, 20}, {0x01, 30}};
    a->output->add_sound_commands(sent);
    ASSERT_EQ(a->output->queued_bytes(), 3u);

    Shared one;
    one.sound = a->output.get();
    recomp::Board source(empty_roms(), {}, {}, board_start_settings(0, one, nullptr, 0));
    source.bus().ram[0x777] = 0x42;
    const m3::StateSection section = board_sound_section(0, one, source);
    ASSERT_TRUE(section);
    m3::State saving;
    source.transfer_state(saving, section);
    m3::State sound_alone;
    section(sound_alone);
    // The sound part comes last, before the closing tag, as the output writes it.
    const std::vector<uint8_t>& state = saving.out;
    ASSERT_GT(state.size(), sound_alone.out.size() + 4);
    EXPECT_TRUE(std::equal(sound_alone.out.begin(), sound_alone.out.end(), state.end() - 4 - sound_alone.out.size()));

    std::vector<uint8_t> file{'B', 'S', 6};
    file.insert(file.end(), state.begin(), state.end());
    const std::string save = dir + "/s.sav";
    std::ofstream(save, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    a.reset();  // the dummy driver opens one device at a time

    // Loaded through "--load-state" into another board and sound output, then saved again:
    // the same bytes.
    Sound b;
    Shared two;
    BareParser parser;
    two.sound = b.output.get();
    two.save_parser = &parser;
    two.build_hash = 0x5eed;
    two.load_state_path = save;
    recomp::Board loaded(empty_roms(), {}, {}, board_start_settings(0, two, nullptr, 0));
    const m3::StateSection loaded_section = board_sound_section(0, two, loaded);
    std::unique_ptr<BoardRecording> rec;
    std::vector<std::string> lines;
    StartState st = read_start_state(0, two, loaded, loaded_section, rec, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(st.resume) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(loaded.bus().ram[0x777], 0x42);
    EXPECT_EQ(b.seen->rendered, 12345u);
    EXPECT_EQ(b.output->queued_bytes(), 3u);
    ++loaded.context().block_count;  // as when the guest has run on into the block it stood at
    m3::State again;
    loaded.transfer_state(again, loaded_section);
    EXPECT_EQ(again.out, state);

    // Only the board whose sound is played carries it: board 0 in single play, the own board in
    // a network game; nothing without sound.
    NetStub net;
    struct Case {
        size_t board;
        bool network, sound;
        bool carries;
    };
    const Case cases[] = {{0, false, true, true},  {1, false, true, false}, {0, true, true, false},
                          {1, true, true, true},   {0, false, false, false}};
    for (const Case& c : cases) {
        Shared sh;
        sh.sound = c.sound ? b.output.get() : nullptr;
        if (c.network) {
            sh.net = &net;
            sh.own_board = 1;
        }
        EXPECT_EQ(bool(board_sound_section(c.board, sh, source)), c.carries) << c.board << c.network << c.sound;
    }
}
