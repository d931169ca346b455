// qdev side-run: a linked set's boards whole to frame F, then board B alone as one-board mode runs
// it (the other cabinets remotes taken back at F, their packets made here), its made packets
// compared with a whole run's (`run-game --boards N --input-seed S --packets PREFIX`): the first
// difference (exit 1) or "made packets: the same to frame G". A missing or cut packet file of the
// whole run is said in a line, exit 2.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/decoder.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "qdev/run_game_net.hpp"
#include "run/side_run.hpp"

namespace {

// Judges side runs by the packets they make. read_sent first loads what each board but --own sent
// in the whole run, keyed by packet number; this comes before the ROM set is loaded, so a missing
// file ends the command early. run_side_run then calls s.made for the packets made, which looks
// each number up and keeps the first difference as text. The command reports once the run has
// returned. The comparison means something only when boards, seed and net board match the whole
// run's.
struct Options {
    std::string rom_set, against, hashes;
    uint64_t boards = 2, own = 0, from = 0, frames = 0, seed = 0;
    std::optional<uint64_t> workers;
    bool inline_jobs = false, side_check = false, sim_net_board = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("SET", "the linked ROM set", o.rom_set).required("no ROM set");
    t.value("--boards", "N", "the set's boards, 1 to 4 (1: an unlinked board alone, to measure beside)",
            qdev::count(o.boards, 1, 4, "the boards are 1 to 4, not {}"))
        .required();
    // The range here is that of the largest set; whether the board exists in this set is tested in
    // the check below.
    t.value("--own", "B", "the board that runs alone after --from", qdev::count(o.own, 0, 3, "not a board: {}")).required();
    t.value("--from", "F", "the last frame every board runs whole", qdev::count(o.from, 1, UINT64_MAX, "not a frame: {}"))
        .required();
    t.value("--frames", "G", "the frame the run stops at", qdev::count(o.frames, 2, UINT64_MAX, "not a frame: {}"))
        .required();
    t.value("--input-seed", "S", "the whole run's --input-seed", qdev::count(o.seed, 0, UINT64_MAX, "not a seed: {}"))
        .required();
    t.value("--against", "PREFIX", "the whole run's packets (PREFIX-packets-<board>, run-game --packets)", o.against)
        .required();
    t.value("--hashes", "PREFIX", "board B's RAM hash record of every frame, into PREFIX-<B>", o.hashes);
    // Kept optional because 0 is a real choice, distinct from not giving the option, which is
    // passed on as -1.
    t.value("--workers", "K", "side-run workers (0: every side run on board B's own thread)",
            [&o](const std::string& v) {
                const auto n = qdev::parse_count(v);
                if (!n || *n > 3) throw qdev::refusal("--workers takes 0 to 3, not {}", v);
                o.workers = *n;
            });
    t.value("--netboard", "sim|real", "the net board the boards run with, as the whole run's (real by default)",
            [&o](const std::string& v) {
                if (v != "sim" && v != "real") throw qdev::Refusal("--netboard takes sim or real");
                o.sim_net_board = v == "sim";
            });
    t.flag("--inline", "the workers' jobs run on board B's thread, each on its worker's board", o.inline_jobs);
    t.flag("--side-check", "each job run again inline and compared with the worker's result", o.side_check);
    // Rules between two options wait until here, since either may come first on the command line.
    // With --boards 2, --own 2 is refused: the boards are 0 to 1.
    t.check([&o] {
        if (o.own >= o.boards) throw qdev::refusal("--own {}: the boards are 0 to " + std::to_string(o.boards - 1), std::to_string(o.own));
        if (o.frames <= o.from) throw qdev::Refusal("--frames must be past --from");
    });
}

// A record's head: its kind in byte 0, the payload's size in 4 bytes at 4 and the packet's number
// in 8 bytes at 8. The payload follows the head directly.
constexpr size_t kHead = 24;
// A link area's size: a head of 0x100 bytes and four slots of 0x200, 256 + 4 * 512 = 2304.
constexpr size_t kArea = 2304;

// Reads a little-endian number of up to 8 bytes, highest byte first: 34 12 00 00 gives 0x1234.
uint64_t le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

// The packets a board sent in the whole run, by number; an error line when the file is missing or
// cut inside a record.
std::string read_sent(const std::string& path, std::map<uint64_t, std::vector<uint8_t>>& sent) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return path + ": no such packet file (run-game --packets writes it)";
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 at the end of the file and on an error alike, so only ferror tells them
    // apart.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return path + ": read error";
    size_t at = 0, record = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < kHead) return path + ": cut short inside record " + std::to_string(record) + "'s head";
        const uint8_t* h = bytes.data() + at;
        const uint64_t size = le(h + 4, 4), number = le(h + 8, 8);
        // Comparing what is left, rather than adding to at, can't wrap: the test above has made
        // sure of the head. With 40 bytes left and a size of 20, only 16 follow the head, so the
        // record is cut.
        if (bytes.size() - at - kHead < size)
            return path + ": cut short inside record " + std::to_string(record) + " (" + std::to_string(size) + " bytes)";
        // Records of another kind are left out but still stepped over and counted, so the record
        // numbers in the errors are places in the file. A number that comes twice keeps its last
        // payload.
        if (h[0] == 'S') sent[number].assign(h + kHead, h + kHead + size);
        at += kHead + size;
        ++record;
    }
    return {};
}

// Where a byte of a packet lies: a link area's head or one of its four slots.
std::string place_of(size_t offset, size_t size) {
    char text[64];
    // Offset 0x312 of a link area is 0x212 past the head: slot 1, byte +0x012. Offset 0x10 lies in
    // the head. A packet of another size gets the plain offset.
    if (size == kArea && offset >= 0x100)
        std::snprintf(text, sizeof text, "slot %zu, byte +0x%03zx", (offset - 0x100) / 0x200, (offset - 0x100) % 0x200);
    else
        std::snprintf(text, sizeof text, "%s byte +0x%03zx", size == kArea ? "head," : "", offset);
    return text;
}

// Exit code 2 is kept for a packet file that can't be used; the other failures, a packet
// difference among them, give 1.
int side_run_command(Options& o) {
    std::map<uint64_t, std::map<uint64_t, std::vector<uint8_t>>> sent;
    for (uint64_t b = 0; b < o.boards; ++b) {
        // This board runs for real throughout, so no packets of its own are compared and its file
        // isn't needed.
        if (b == o.own) continue;
        if (std::string error = read_sent(o.against + "-packets-" + std::to_string(b), sent[b]); !error.empty()) {
            std::printf("side-run: %s\n", error.c_str());
            return 2;
        }
    }
    // These two switches reach the side runs through the environment, so they are set before the
    // run starts.
    if (o.inline_jobs) setenv("QUARREND_SIDE_INLINE", "1", 1);
    if (o.side_check) setenv("QUARREND_SIDE_CHECK", "1", 1);
    if (std::string verdict = m3::check_rom_set(o.rom_set); !verdict.empty()) {
        std::printf("%s\n", verdict.c_str());
        return 1;
    }
    m3::RomSet rom;
    jit::PrepareResult prepared;
    try {
        rom = m3::load_rom_set(m3::game_spec(), o.rom_set, recomp::decode_insn);
        jit::Options options;
        options.switch_when_ready = true;
        options.boards = static_cast<std::uint32_t>(o.boards);
        prepared = jit::prepare(m3::game_spec(), rom, options, recomp::game_hook_addresses);
    } catch (const std::exception& e) {
        std::printf("side-run: %s\n", e.what());
        return 1;
    }

    // Guards difference and made_count while the callback runs. The code after run_side_run reads
    // both without it, which relies on no callback coming after the return.
    std::mutex lock;
    std::string difference;
    std::map<uint64_t, uint64_t> made_count;
    SideRunSettings s;
    s.boards = o.boards;
    s.own = o.own;
    s.from = o.from;
    s.frames = o.frames;
    s.hashes = o.hashes;
    s.sim_net_board = o.sim_net_board;
    s.workers = o.workers ? int(*o.workers) : -1;
    // The callback gets board then frame, while seeded_input takes frame then board.
    s.input = [seed = o.seed](uint64_t board, uint64_t frame) { return qdev::seeded_input(seed, frame, board); };
    s.made = [&](uint64_t board, uint64_t number, uint64_t frame, const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> g(lock);
        // Counted before the early return, so the counts take in packets made after a difference
        // was found. The difference kept is the first to get this lock.
        ++made_count[board];
        if (!difference.empty()) return;
        char line[200];
        const auto real = sent[board].find(number);
        if (real == sent[board].end()) {
            std::snprintf(line, sizeof line, "frame %llu, seat %llu: packet %llu made, the whole run sent none of that number",
                          static_cast<unsigned long long>(frame), static_cast<unsigned long long>(board),
                          static_cast<unsigned long long>(number));
            difference = line;
            return;
        }
        const std::vector<uint8_t>& want = real->second;
        size_t i = 0;
        while (i < bytes.size() && i < want.size() && bytes[i] == want[i]) ++i;
        // Here i is the first unequal byte or the shorter length. Both ends reached means equal
        // packets; one end means different lengths, such as 100 bytes against 120; otherwise i is
        // valid in both, as the last message needs.
        if (i == bytes.size() && i == want.size()) return;
        if (i == bytes.size() || i == want.size())
            std::snprintf(line, sizeof line, "frame %llu, seat %llu: packet %llu made of %zu bytes, the whole run's of %zu",
                          static_cast<unsigned long long>(frame), static_cast<unsigned long long>(board),
                          static_cast<unsigned long long>(number), bytes.size(), want.size());
        else
            std::snprintf(line, sizeof line, "frame %llu, seat %llu, %s: made %02x, the whole run's %02x (packet %llu)",
                          static_cast<unsigned long long>(frame), static_cast<unsigned long long>(board),
                          place_of(i, want.size()).c_str(), bytes[i], want[i], static_cast<unsigned long long>(number));
        difference = line;
    };
    s.figures = [&o](uint64_t frame, double ms, double wait_ms, double hand_out_ms, uint64_t lost, double grown_mb,
                     size_t workers) {
        std::printf("side-run: frame %llu: board %llu %.3f ms a frame, waits %.3f ms, hand-outs %.3f ms, lost frames %llu, "
                    "resident +%.1f MB since frame %llu (%zu workers)\n",
                    static_cast<unsigned long long>(frame), static_cast<unsigned long long>(o.own), ms, wait_ms,
                    hand_out_ms, static_cast<unsigned long long>(lost), grown_mb, static_cast<unsigned long long>(o.from),
                    workers);
        // Flushed so that the figures show during a long run even when the output goes to a pipe
        // or file.
        std::fflush(stdout);
    };
    const SideRunEnd end = run_side_run(rom, s);
    if (!end.error.empty()) {
        std::printf("%s\n", end.error.c_str());
        return 1;
    }
    // What went wrong in a side run (what a packet difference below may come from).
    if (!end.problem.empty()) std::printf("side runs: %s\n", end.problem.c_str());
    // A board that ended other than by "quit" sets the exit code but doesn't stop the packet
    // verdict below.
    int code = 0;
    for (size_t b = 0; b < end.statuses.size(); ++b)
        if (end.statuses[b] != "quit") {
            std::printf("board %zu: %s\n", b, end.statuses[b].c_str());
            code = 1;
        }
    if (!difference.empty()) {
        std::printf("side-run: %s\n", difference.c_str());
        return 1;
    }
    // The callback sees only packets that were made, so a seat that made none has to be looked for
    // here. A seat whose highest number in the whole run is 0 is let off; one that sent 0 and 1 is
    // not.
    for (const auto& [board, packets] : sent)
        if (made_count[board] == 0 && !packets.empty() && packets.rbegin()->first > 0) {
            std::printf("side-run: seat %llu made no packet; the whole run sent %zu\n",
                        static_cast<unsigned long long>(board), packets.size());
            return 1;
        }
    uint64_t made = 0;
    for (const auto& [board, n] : made_count) made += n;
    std::printf("side-run: %llu packets made, each the same as the whole run's\n", static_cast<unsigned long long>(made));
    // Withheld when a board ended badly, as the run may then not have reached that frame.
    if (code == 0)
        std::printf("made packets: the same to frame %llu\n", static_cast<unsigned long long>(o.frames));
    return code;
}

}  // namespace

QDEV_COMMAND("side-run",
             "runs a linked set's boards whole to a frame, then one alone with the others as remote cabinets on side "
             "runs, and compares the packets made for them with a whole run's",
             Options, table, side_run_command);
