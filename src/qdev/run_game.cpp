// qdev run-game: translates the ROM set's game (or loads it from the translation cache) and runs
// one to four boards as the program does, on their board threads, paced or unpaced, until the
// frame --frames names; a stand-in for the window thread takes the pictures and prints a line a
// second. The boards print their end-of-run lines; each board's status follows. With --gpu-picture
// and --picture the stand-in keeps a texture sheet of the rows handed over, and the last GPU
// picture's scene is drawn over it by the software renderer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/tier_one.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/real3d/real3d.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/tiles/compose.hpp"
#include "play/board_memories.hpp"
#include "play/net_replay.hpp"
#include "play/save_job.hpp"
#include "ppc/decoder.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "qdev/run_game_direct.hpp"
#include "qdev/run_game_net.hpp"
#include "qdev/run_game_replay.hpp"
#include "qdev/save_at.hpp"
#include "render/png_writer.hpp"
#include "tools/watchdog.hpp"
#include "run/board_thread.hpp"
#include "run/frame_switches.hpp"
#include "run/game_board.hpp"
#include "run/game_identity.hpp"
#include "run/one_board_start.hpp"

namespace {

// Board 0's input bytes (the window's input word) from a frame on.
struct TimedInput {
    uint32_t word;
    uint64_t frame;
};
// The input word to set before frame f + 1 (the inputs of frame N are taken at the end of frame
// N - 1): one given from that frame, or, at the first call, the latest given from a frame up to it
// (a joiner's first call comes late).
std::optional<uint32_t> input_due(const std::vector<TimedInput>& inputs, uint64_t f, bool& first) {
    std::optional<uint32_t> word;
    uint64_t from = 0;
    for (const TimedInput& in : inputs)
        if (in.frame == f + 1 || (first && in.frame <= f + 1 && in.frame >= from)) {
            word = in.word;
            from = in.frame;
        }
    first = false;
    return word;
}
// Board 0's work RAM at the end of a frame, into a file.
struct RamDump {
    uint64_t frame;
    std::string path;
};

bool write_file(const std::string& path, const uint8_t* bytes, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// The window's copy of the texture sheet, from the rows the board hands over.
void take_rows(std::vector<TextureRowRun>& rows, m3::Real3d* sheet) {
    if (sheet)
        for (const TextureRowRun& r : rows)
            if (uint64_t(r.first) + r.count <= kTextureRows && r.bytes.size() == size_t(r.count) * kTextureRowBytes)
                std::memcpy(reinterpret_cast<uint8_t*>(sheet->sheet) + size_t(r.first) * kTextureRowBytes,
                            r.bytes.data(), r.bytes.size());
    rows.clear();
}

// The shown board's last picture: the software one, or the GPU picture drawn here.
bool write_picture(GameShared& shared, m3::Real3d* sheet, const std::string& path) {
    const uint64_t shown = std::min<uint64_t>(shared.show_board.load(), kBoardSlots - 1);
    std::vector<uint32_t> pixels = shared.boards[shown].window.pixels;
    const m3::TileFrame& tiles = shared.picture.tiles;
    if (shared.gpu_picture && sheet && tiles.below.size() == pixels.size() && tiles.above.size() == pixels.size()) {
        take_rows(shared.texture_rows, sheet);
        m3::Real3dRenderer renderer(0);
        renderer.scene = shared.picture.scene;
        renderer.draw_scene(*sheet);
        m3::compose_2d(pixels, tiles.below, tiles.above, renderer.colour);
    }
    if (!render::write_png(path, pixels.data(), kPictureWidth, kPictureHeight)) {
        std::printf("run-game: can't write %s\n", path.c_str());
        return false;
    }
    return true;
}

// --packets: each board's link packets into PREFIX-packets-<board>, one record each: kind ('S'
// sent, 'R' taken), piece, seat, a spare byte, the byte count (u32), number and stamp (u64), all
// little-endian, then the bytes (the link test reads them, test_link.py); with --packet-times the
// heads alone (the link's speed benchmark reads them).
class PacketFiles {
public:
    PacketFiles(std::string prefix, bool heads_only) : prefix_(std::move(prefix)), heads_only_(heads_only) {}
    ~PacketFiles() {
        for (std::FILE* f : files_)
            if (f) std::fclose(f);
    }
    PacketFiles(const PacketFiles&) = delete;
    PacketFiles& operator=(const PacketFiles&) = delete;

    void write(const Shared::LinkPacket& p) {
        std::lock_guard<std::mutex> g(lock_);
        if (p.board >= files_.size()) files_.resize(p.board + 1, nullptr);
        std::FILE*& f = files_[p.board];
        if (!f && !failed_) {
            const std::string path = prefix_ + "-packets-" + std::to_string(p.board);
            f = std::fopen(path.c_str(), "wb");
            if (!f) {
                std::printf("run-game: can't write %s\n", path.c_str());
                failed_ = true;
            }
        }
        if (!f) return;
        uint8_t head[24] = {uint8_t(p.kind), p.piece, p.seat, 0};
        const auto put = [&head](size_t at, uint64_t v, int bytes) {
            for (int k = 0; k < bytes; ++k) head[at + k] = uint8_t(v >> (8 * k));
        };
        put(4, p.size, 4);
        put(8, p.number, 8);
        put(16, p.stamp, 8);
        if (std::fwrite(head, 1, sizeof head, f) != sizeof head ||
            (!heads_only_ && std::fwrite(p.data, 1, p.size, f) != p.size))
            failed_ = true;
    }
    // False when a file could not be opened or written.
    bool close() {
        std::lock_guard<std::mutex> g(lock_);
        for (std::FILE*& f : files_) {
            if (f && std::fclose(f) != 0) failed_ = true;
            f = nullptr;
        }
        return !failed_;
    }

private:
    std::string prefix_;
    bool heads_only_;
    std::mutex lock_;
    std::vector<std::FILE*> files_;
    bool failed_ = false;
};

// --hashes in single play: each board's RAM hash record of every frame ended, into PREFIX-<board>
// (the records a network game writes, so hashes-diff reads both).
class HashFiles {
public:
    HashFiles(const std::string& prefix, size_t boards) {
        for (size_t b = 0; b < boards; ++b) {
            const std::string path = prefix + "-" + std::to_string(b);
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) {
                std::printf("run-game: can't write %s\n", path.c_str());
                failed_ = true;
            }
            files_.push_back(f);
        }
    }
    ~HashFiles() { close(); }
    HashFiles(const HashFiles&) = delete;
    HashFiles& operator=(const HashFiles&) = delete;
    bool opened() const { return !failed_; }

    // On board b's thread only: each board writes its own file.
    void write(size_t b, uint64_t frame, std::span<const uint8_t> ram) {
        std::FILE* f = files_[b];
        if (!f) return;
        const std::string record = ram_hash_record(frame, game_logic_counter(ram), ram);
        if (std::fwrite(record.data(), 1, record.size(), f) != record.size()) failed_ = true;
    }
    // False when a file could not be opened or written.
    bool close() {
        for (std::FILE*& f : files_) {
            if (f && std::fclose(f) != 0) failed_ = true;
            f = nullptr;
        }
        return !failed_;
    }

private:
    std::vector<std::FILE*> files_;
    std::atomic<bool> failed_{false};
};

struct Options {
    std::string rom_set, record, picture, packets;
    uint64_t seats = 1, stop_at_frame = 0;  // 0: no end
    bool unpaced = false, gpu_picture = false, sim_net_board = false, packet_times = false;
    std::vector<TimedInput> inputs;
    std::vector<RamDump> dumps;
    std::vector<qdev::SaveAt> saves_at;
    std::string load_state, board_files;  // board_files: the folder that holds "nvram/"
    qdev::NetOptions net;
    std::string direct;  // "--direct": the arcade link over a direct room
    NetReplay replay;    // "--net-replay": a network game's recording played back
    qdev::ReplaySpec backup_replay;  // "--replay": a board run on from its backup copy
    std::optional<uint64_t> one_board;  // "--one-board": the board that stays, the others following it
    uint32_t input_release = 0;         // "--input-release": bits of every seeded word held released
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("ROMSET", "the ROM set", o.rom_set).required("no ROM set");
    const qdev::Row boards = t.value("--boards", "N", "boards run, 1 to 4 (linked as cabinets)",
                                     qdev::count(o.seats, 1, 4, "the boards are 1 to 4, not {}"));
    const qdev::Row frames = t.value("--frames", "N", "the frame the boards stop at",
                                     qdev::count(o.stop_at_frame, 1, UINT64_MAX, "not a count of frames: {}"));
    t.value("--record", "PATH", "records the run there", o.record);
    t.flag("--unpaced", "as fast as the boards go", o.unpaced);
    t.flag("--gpu-picture", "the boards hand over GPU pictures", o.gpu_picture);
    t.value("--netboard", "sim|real", "the net board the boards run with (real by default; a direct link's is sim)",
            [&o](const std::string& v) {
                if (v != "sim" && v != "real") throw qdev::Refusal("--netboard takes sim or real");
                o.sim_net_board = v == "sim";
            });
    t.value("--input", "HEX@FRAME", "board 0's three input bytes from that frame on", [&o](const std::string& v) {
         const size_t at = v.find('@');
         auto word = at == std::string::npos ? std::nullopt : qdev::parse_hex32(std::string_view(v).substr(0, at));
         auto frame = at == std::string::npos ? std::nullopt : qdev::parse_count(std::string_view(v).substr(at + 1));
         if (!word || *word > 0xFFFFFF || !frame || *frame == 0)
             throw qdev::refusal("expected three input bytes and a frame, HEX@FRAME, not {}", v);
         // Frame 1's inputs are the board's own, taken before any frame's end.
         if (*frame == 1) throw qdev::refusal("{}: frame 1 runs with every input released; inputs start at frame 2", v);
         o.inputs.push_back({*word, *frame});
     }).repeated();
    t.value("--ram-at", "FRAME:PATH", "board 0's work RAM at the end of that frame, into the file", [&o](const std::string& v) {
         const size_t colon = v.find(':');
         auto frame = colon == std::string::npos ? std::nullopt : qdev::parse_count(std::string_view(v).substr(0, colon));
         if (!frame || colon + 1 >= v.size()) throw qdev::refusal("expected FRAME:PATH, not {}", v);
         o.dumps.push_back({*frame, v.substr(colon + 1)});
     }).repeated();
    t.value("--picture", "OUT.png", "the shown board's last picture (see --watch-seat)", o.picture);
    t.value("--packets", "PREFIX",
            "each board's link packets (sent and taken: number, stamp, bytes; a direct link's exchanges) into "
            "PREFIX-packets-<board>",
            o.packets);
    t.flag("--packet-times", "with --packets: each record's head alone, without its bytes (for long runs' timing)",
           o.packet_times);
    qdev::save_options(t, o.saves_at, o.load_state, o.board_files);
    qdev::net_options(t, o.net);
    t.value("--direct", "host:SEATS|join:ADDR",
            "one board linked to other PCs' cabinets through a direct room (ready at once, started when full; "
            "--port and --name as for --net)",
            [&o](const std::string& v) {
                qdev::DirectSpec spec;
                if (std::string why = qdev::parse_direct(v, spec); !why.empty()) throw qdev::Refusal(why);
                o.direct = v;
            });
    const qdev::Row replay =
        t.value("--net-replay", "BASE",
                "plays a network game's recording back (BASE.state and BASE.inputs, as --net-record names them) and "
                "compares every board's check values with it; --hashes as for --net",
                o.replay.base)
            .excludes(boards)
            .excludes(frames);
    t.value("--to", "F", "with --net-replay: the last frame run (the recording's last by default)",
            qdev::count(o.replay.to, 1, UINT64_MAX, "not a frame: {}"))
        .needs(replay);
    qdev::replay_options(t, o.backup_replay);
    t.value("--input-release", "HEX",
            "with --input-seed in single play: these bits of every seeded word held released (FF: no coin or start)",
            [&o](const std::string& v) {
                const auto bits = qdev::parse_hex32(v);
                if (!bits || *bits > 0xFFFFFF) throw qdev::refusal("--input-release takes up to three input bytes, not {}", v);
                o.input_release = *bits;
            });
    t.value("--one-board", "B",
            "board B stays and the other cabinets follow it, as shadows or made by its side runs (one-board mode "
            "without a network)",
            [&o](const std::string& v) {
                const auto b = qdev::parse_count(v);
                if (!b || *b > 3) throw qdev::refusal("--one-board takes a board, 0 to 3, not {}", v);
                o.one_board = *b;
            });
    // A network game's cabinets are known at its start; without a room the boards run are.
    t.check([&o] {
        if (o.backup_replay.on && (!o.net.mode.empty() || !o.direct.empty() || !o.replay.base.empty()))
            throw qdev::Refusal("--replay runs the boards here: not with --net, --direct or --net-replay");
        if (o.backup_replay.on && o.backup_replay.board >= o.seats)
            throw qdev::refusal("--replay {}: " + std::to_string(o.seats) + " boards run, 0 to " +
                                std::to_string(o.seats - 1), std::to_string(o.backup_replay.board));
        if (!o.replay.base.empty() && (!o.net.mode.empty() || !o.direct.empty()))
            throw qdev::Refusal("--net-replay plays a recording without a room: not with --net or --direct");
        if (o.input_release && (!o.net.input_seed || !o.net.mode.empty()))
            throw qdev::Refusal("--input-release holds bits of the seeded words: with --input-seed, without --net");
        if (o.one_board) {
            if (!o.net.mode.empty() || !o.direct.empty() || !o.replay.base.empty() || o.backup_replay.on)
                throw qdev::Refusal("--one-board runs every board here without a network: not with --net, --direct, "
                                    "--net-replay or --replay");
            if (o.seats < 2) throw qdev::Refusal("--one-board needs linked boards: --boards 2 to 4");
            if (*o.one_board >= o.seats)
                throw qdev::refusal("--one-board {}: " + std::to_string(o.seats) + " boards run, 0 to " +
                                    std::to_string(o.seats - 1), std::to_string(*o.one_board));
            if (!o.record.empty() || !o.load_state.empty())
                throw qdev::Refusal("--one-board: not every board runs whole here, so no --record or --load-state");
        }
        if (o.net.mode.empty() && o.net.watch_seat && *o.net.watch_seat >= o.seats)
            throw qdev::refusal("--watch-seat {}: " + std::to_string(o.seats) + " boards run, 0 to " +
                                std::to_string(o.seats - 1), std::to_string(*o.net.watch_seat));
    });
}

int run_game_command(Options& o) {
    GameShared shared;
    shared.load_state_path = o.load_state;
    shared.seats = o.seats;
    shared.real_net_board = !o.sim_net_board;
    std::unique_ptr<PacketFiles> packet_files;
    if (!o.packets.empty()) {
        packet_files = std::make_unique<PacketFiles>(o.packets, o.packet_times);
        shared.link_packets = [files = packet_files.get()](const Shared::LinkPacket& p) { files->write(p); };
    }
    shared.stop_at_frame = o.stop_at_frame;
    shared.record_path = o.record;
    shared.gpu_picture = o.gpu_picture;
    const bool unpaced = o.unpaced;
    const std::string& picture_path = o.picture;
    const std::vector<TimedInput>& inputs = o.inputs;
    const std::vector<RamDump>& dumps = o.dumps;
    const std::string& path = o.rom_set;
    if (std::string verdict = m3::check_rom_set(path); !verdict.empty()) {
        std::printf("%s\n", verdict.c_str());
        return 1;
    }
    m3::RomSet rom;
    // Kept through the run: the boards switch to the full-speed tier when it comes, as in the game.
    jit::PrepareResult prepared;
    try {
        rom = m3::load_rom_set(m3::game_spec(), path, recomp::decode_insn);
        jit::Options options;
        options.switch_when_ready = true;
        options.boards = static_cast<std::uint32_t>(shared.seats);
        prepared = jit::prepare(m3::game_spec(), rom, options, recomp::game_hook_addresses);
    } catch (const std::exception& e) {
        std::printf("run-game: %s\n", e.what());
        return 1;
    }
    shared.fast_forward = unpaced;

    // The window thread's stand-in: takes each picture as it is made, and once a second says how
    // far the game is.
    std::atomic<bool> ended{false};
    std::unique_ptr<m3::Real3d> sheet;
    // --one-board: a board's input word at a frame's start, the one the whole run gives it.
    // The word set at the end of frame f for frame f + 1, by the seed; board 0's --input words on top.
    const auto seeded_word = [seed = o.net.input_seed, release = o.input_release, &o](uint64_t b, uint64_t f) {
        uint32_t word = qdev::seeded_input(*seed, f, b) | release;
        if (b == 0)
            for (const TimedInput& in : o.inputs)
                if (in.frame == f + 1) word = in.word;
        return word;
    };
    std::unique_ptr<SinglePlayOneBoard> one_board;
    if (o.one_board)
        one_board = std::make_unique<SinglePlayOneBoard>(
            shared, shared.seats, *o.one_board,
            [&shared, &o, seeded_word](uint64_t b, uint64_t f) -> uint32_t {
                if (o.net.input_seed) return f >= 2 ? seeded_word(b, f - 1) : 0u;
                std::lock_guard<std::mutex> g(shared.lock);
                return static_cast<uint32_t>(shared.boards[b].window.input_word);
            });
    if (shared.gpu_picture && !picture_path.empty()) sheet = std::make_unique<m3::Real3d>(nullptr, 0);
    std::thread window([&] {
        uint64_t taken = 0;
        auto next_line = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::vector<TextureRowRun> rows;
        std::unique_lock<std::mutex> g(shared.lock);
        while (!ended) {
            shared.pictures_ready.wait_for(g, std::chrono::milliseconds(50));
            taken = shared.pictures_made;
            rows.swap(shared.texture_rows);
            g.unlock();
            take_rows(rows, sheet.get());
            g.lock();
            // Not once the boards stop: their end-of-run lines are being printed.
            if (!shared.stop && o.net.mode.empty() && std::chrono::steady_clock::now() >= next_line) {
                std::printf("run-game: frame %llu, %llu pictures\n",
                            static_cast<unsigned long long>(shared.frame_now.load()),
                            static_cast<unsigned long long>(taken));
                if (one_board)
                    if (const std::string life = one_board->take_life_line(); !life.empty())
                        std::printf("run-game: %s\n", life.c_str());
                std::fflush(stdout);
                next_line += std::chrono::seconds(1);
            }
        }
    });

    if (!o.replay.base.empty()) {
        o.replay.hashes = o.net.hashes;
        const int code = replay_net_recording(shared, rom, o.replay);
        ended = true;
        shared.pictures_ready.notify_all();
        window.join();
        return code;
    }
    if (!o.board_files.empty()) load_board_memories(o.board_files, shared, shared.seats);
    GameSaveJob save_job(shared);
    SaveFileReader save_reader;
    shared.save_job = &save_job;
    shared.save_parser = &save_reader;
    const std::vector<qdev::SaveAt>& saves_at = o.saves_at;

    std::atomic<bool> dump_failed{false};
    if (!o.net.mode.empty()) {
        // Every PC runs every cabinet: our own board takes the dumps and the saves (of every board).
        const BoardTiming timing = BoardTiming::with_old_link(shared.old_link);
        uint64_t build_id = game_identity(rom, jit::function_rows().size(), shared.real_net_board ? &timing : nullptr);
        // A test room's state: only PCs that hold the same file meet, and each starts from it.
        if (const char* state = std::getenv("QUARREND_TEST_NET_STATE"); state && *state)
            o.net.start_state = read_test_net_state(state, build_id);
        tools::problems::StandInSaver saver;
        shared.saver = &saver;
        bool first_hook = true;
        int code = qdev::run_net_game(o.net, shared, rom, build_id, [&](recomp::Board& board) {
            const uint64_t f = board.timing().frames;
            if (const auto word = input_due(inputs, f, first_hook)) {
                std::lock_guard<std::mutex> g(shared.lock);
                shared.boards[shared.own_board].window.input_word = static_cast<int>(*word);
            }
            for (const RamDump& d : dumps)
                if (f == d.frame && !write_file(d.path, board.bus().ram, m3::Bus::ram_size)) dump_failed = true;
            for (const qdev::SaveAt& s : saves_at)
                if (f == s.frame) shared.net_save_wanted = true;
        });
        ended = true;
        window.join();
        if (dump_failed) {
            std::printf("run-game: a RAM dump could not be written\n");
            code = 1;
        }
        if (!picture_path.empty() && !write_picture(shared, sheet.get(), picture_path)) code = 1;
        return code;
    }
    // The arcade link: this seat's one cabinet, linked through the room; its numbers every 10 s.
    std::unique_ptr<net::DirectRoom> room;
    std::thread direct_lines;
    if (!o.direct.empty()) {
        qdev::DirectSpec spec;
        qdev::parse_direct(o.direct, spec);
        std::string error;
        room = qdev::open_direct_room(spec, o.net.port, o.net.name,
                                      link_identity(rom, jit::function_rows().size()), error);
        if (!room) {
            std::printf("run-game: %s\n", error.c_str());
            ended = true;
            window.join();
            return 1;
        }
        const net::DirectRoomView v = room->view();
        std::printf("run-game: direct: the game starts, seat %u of %u\n", v.our_seat + 1u, unsigned(v.seat_count));
        std::fflush(stdout);
        shared.seats = 1;
        shared.direct_link = room.get();
        shared.direct_link_slave = v.our_seat == 0 ? 0 : 1;
        direct_lines = std::thread([&] {
            std::unique_lock<std::mutex> g(shared.lock);
            while (!ended && !shared.stop) {
                if (shared.pictures_ready.wait_for(g, std::chrono::seconds(10), [&] { return ended || shared.stop.load(); }))
                    break;
                std::printf("run-game: %s\n", qdev::direct_line(room->link_stats()).c_str());
                std::fflush(stdout);
            }
        });
    }
    if (o.net.watch_seat) {
        shared.show_board = *o.net.watch_seat;
        shared.shown_board_free = true;
    }
    bool first_hook = true;
    // A direct link runs one board whatever the seat: its file is -0.
    std::unique_ptr<HashFiles> hash_files;
    if (!o.net.hashes.empty()) {
        hash_files = std::make_unique<HashFiles>(o.net.hashes, shared.seats);
        if (!hash_files->opened()) {
            ended = true;
            shared.pictures_ready.notify_all();
            window.join();
            return 1;
        }
    }
    const std::optional<uint64_t> input_seed = o.net.input_seed;
    BoardThreads boards;
    BoardTimes times;
    // --replay: the boards run past its last frame, whose inputs its board writes at its end.
    qdev::BackupReplayRun backup_replay(o.backup_replay);
    if (o.backup_replay.on && (shared.stop_at_frame == 0 || shared.stop_at_frame < o.backup_replay.to + 2))
        shared.stop_at_frame = o.backup_replay.to + 2;
    if (one_board) one_board->install();
    start_boards(shared, boards);
    if (o.backup_replay.on) backup_replay.watch_ring(boards.ring.get());
    start_board_threads(shared, boards, [&](size_t b) {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, shared, times);
        if (input_seed || hash_files)
            run->before_frame_step = [&, b](recomp::Board& board) {
                const uint64_t f = board.timing().frames;
                if (hash_files) hash_files->write(b, f, {board.bus().ram, m3::Bus::ram_size});
                if (input_seed) {
                    std::lock_guard<std::mutex> g(shared.lock);
                    shared.boards[b].window.input_word =
                        static_cast<int>(qdev::seeded_input(*input_seed, f, b) | o.input_release);
                }
            };
        if (b == 0 && (!inputs.empty() || !dumps.empty() || !saves_at.empty()))
            run->before_frame_step = [&, seeded = std::move(run->before_frame_step)](recomp::Board& board) {
                if (seeded) seeded(board);
                const uint64_t f = board.timing().frames;
                if (const auto word = input_due(inputs, f, first_hook)) {
                    std::lock_guard<std::mutex> g(shared.lock);
                    shared.boards[0].window.input_word = static_cast<int>(*word);
                }
                for (const RamDump& d : dumps)
                    if (f == d.frame && !write_file(d.path, board.bus().ram, m3::Bus::ram_size)) dump_failed = true;
                // With --one-board the staying board takes the saves (and refuses them).
                if (!one_board)
                    for (const qdev::SaveAt& s : saves_at)
                        if (f == s.frame) qdev::ask_for_save(shared, s);
            };
        if (one_board) {
            run->side_runs = one_board->side_runs_of(b);
            GameBoardRun* self = run.get();
            run->before_frame_step = [&, b, self, then = std::move(run->before_frame_step)](recomp::Board& board) {
                if (then) then(board);
                one_board->frame_end(b, board, [self] { return self->held_code(); });
                if (b == *o.one_board)
                    for (const qdev::SaveAt& s : saves_at)
                        if (board.timing().frames == s.frame) qdev::ask_for_save(shared, s);
            };
        }
        if (o.backup_replay.on && b == o.backup_replay.board) {
            // The copy and the inputs as the frame before left them, ahead of board 0's own step.
            run->before_frame_step = [&, then = std::move(run->before_frame_step)](recomp::Board& board) {
                backup_replay.before_frame(board, boards.ring.get());
                if (then) then(board);
            };
        }
        return run;
    });
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();
    save_job.wait();
    if (!o.board_files.empty()) write_board_memories(o.board_files, shared, shared.seats);
    ended = true;
    shared.pictures_ready.notify_all();
    window.join();
    if (room) {
        direct_lines.join();
        if (!room->error().empty()) std::printf("run-game: direct: %s\n", room->error().c_str());
        std::printf("run-game: %s\n", qdev::direct_line(room->link_stats()).c_str());
        shared.direct_link = nullptr;
        room->leave();
    }

    int code = 0;
    if (hash_files && !hash_files->close()) {
        std::printf("run-game: a RAM hash file could not be written\n");
        code = 1;
    }
    if (o.backup_replay.on && code == 0) code = backup_replay.finish(rom, shared);
    if (packet_files && !packet_files->close()) {
        std::printf("run-game: a packet log could not be written\n");
        code = 1;
    }
    if (dump_failed) {
        std::printf("run-game: a RAM dump could not be written\n");
        code = 1;
    }
    if (!picture_path.empty() && !write_picture(shared, sheet.get(), picture_path)) code = 1;
    for (size_t b = 0; b < boards.turns->boards(); ++b) {
        const std::string& status = shared.boards[b].status;
        std::printf("board %zu: %s\n", b, status.c_str());
        // A board that followed the staying one may end with the game's note: its cabinet on side runs.
        const bool followed = one_board && b != *o.one_board && status.rfind("one board: ", 0) == 0;
        if (status != "quit" && !followed) code = 1;
    }
    return code;
}

}  // namespace

QDEV_COMMAND("run-game",
             "runs the game's boards on their threads as the program does, to the frame asked for, and prints their "
             "end-of-run lines",
             Options, table, run_game_command);
