// Cutting every board's state for a joiner: the synthetic set's four linked boards saved as a
// network game saves every cabinet (or the state in the file QUARREND_BENCH_STATE names), cut with
// cut_state beside packing the same bytes whole, in-process and by the zstd program (its in-memory
// benchmark, -b3 --long=27, and a whole run of zstd -3 --long=27), in the same run.
#include "jit/board_build.hpp"
#include "jit/loader.hpp"
#include "m3/link/link_ring.hpp"
#include "net/formats/bench/bench_support.hpp"
#include "net/formats/pack.hpp"
#include "net/session/state_chunks.hpp"
#include "platform/files.hpp"
#include "play/net_save_job.hpp"
#include "run/tests/support/translated_set.hpp"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::vector<std::uint8_t> four_boards() {
    const auto rom = testsupport::translated_synthetic_set("plain");
    constexpr std::size_t n = 4;
    m3::LinkRing ring(n);
    std::vector<std::unique_ptr<recomp::Board>> boards;
    Shared shared;
    for (std::size_t b = 0; b < n; ++b) {
        recomp::BoardSettings s;
        s.ring = &ring;
        s.ring_board = b;
        boards.push_back(std::make_unique<recomp::Board>(*rom, jit::function_rows(), jit::block_rows(), s));
        boards.back()->context().block_count = 1;  // at a safe point
        shared.boards[b].bus = &boards.back()->bus();
    }
    std::vector<std::uint8_t> state;
    shared.save_path = "bench.state";
    shared.on_saved = [&](std::string, std::vector<std::uint8_t> s) { state = std::move(s); };
    NetSaveJob job(n, [&] { return &ring; }, [](const std::string&) {});
    for (auto& board : boards) job.save(board->context(), board->timing(), board->bus(), {}, shared);
    job.wait();
    return state;
}

// The speed of the last line of zstd -b that gives both figures (it rewrites its line with
// carriage returns).
double zstd_bench_pack_speed(const std::string& path) {
    const std::string out = bench::run_capture("zstd -b3 --long=27 -i3 " + path);
    double pack = 0, unpack = 0;
    std::size_t end = out.size();
    while (end > 0 && unpack == 0) {
        const std::size_t begin = out.find_last_of("\r\n", end - 1);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::string line = out.substr(from, end - from);
        const std::size_t paren = line.find("),");
        if (paren != std::string::npos) std::sscanf(line.c_str() + paren + 2, " %lf MB/s, %lf MB/s", &pack, &unpack);
        if (begin == std::string::npos) break;
        end = begin;
    }
    return pack;
}

}  // namespace

int main() {
    std::vector<std::uint8_t> state;
    const char* given = std::getenv("QUARREND_BENCH_STATE");
    if (given && *given) {
        if (const auto r = platform::read_regular_file(given, 160u << 20, state); !r) {
            std::fprintf(stderr, "bench: %s\n", r.error.c_str());
            return 1;
        }
    } else {
        state = four_boards();
    }
    if (state.empty()) {
        std::fprintf(stderr, "bench: no state to cut\n");
        return 1;
    }
    const std::string path = bench::temp_file("every-board.state");
    bench::write_file(path, state.data(), state.size());
    const double size = double(state.size());

    std::vector<net::StateChunk> chunks;
    const double cut = bench::best_of(5, [&] { chunks = net::cut_state(state); });
    std::size_t packed = 0, based = 0;
    bool whole = true;
    for (const auto& c : chunks) {
        packed += c.packed.size();
        based += c.base >= 0;
        whole = whole && !c.packed.empty();
    }
    // Where the cut's time goes: the checks alone, and each chunk packed plainly.
    std::uint64_t sum = 0;
    const double checks = bench::best_of(5, [&] {
        for (const auto& c : chunks) sum += net::state_check(state.data() + c.offset, c.size);
    });
    const double chunks_plain = bench::best_of(3, [&] {
        for (const auto& c : chunks) sum += net::compress(std::span(state).subspan(c.offset, c.size), 3).size();
    });
    std::vector<std::uint8_t> frame;
    const double plain = bench::best_of(5, [&] { frame = net::compress(state, 3); });
    const double zstd_mbs = zstd_bench_pack_speed(path);
    const double program = bench::best_of(3, [&] {
        bench::run_capture("zstd -q -f -3 --long=27 -c " + path + " > /dev/null");
    });
    std::remove(path.c_str());

    std::printf("every board's state, %s: %zu bytes (%.1f MiB)\n", given && *given ? given : "4 linked boards",
                state.size(), size / 1048576.0);
    std::printf("cut_state: %zu chunks (%zu against a base), %zu bytes packed, %.0f ms, %.0f MB/s%s\n", chunks.size(),
                based, packed, cut * 1e3, bench::mb_per_s(size, cut), whole ? "" : " (A CHUNK DIDN'T PACK)");
    std::printf("  of it: the checks %.0f ms; every chunk packed plainly instead %.0f ms (%llu)\n", checks * 1e3,
                chunks_plain * 1e3, static_cast<unsigned long long>(sum % 10));
    std::printf("whole, net::compress: %zu bytes, %.0f ms, %.0f MB/s\n", frame.size(), plain * 1e3,
                bench::mb_per_s(size, plain));
    std::printf("whole, zstd -b3 --long=27: %.0f MB/s, so %.0f ms; zstd -3 --long=27 run whole: %.0f ms\n", zstd_mbs,
                zstd_mbs > 0 ? size / zstd_mbs / 1e3 : 0.0, program * 1e3);
    if (zstd_mbs > 0)
        std::printf("cut_state takes %.2f times zstd -b3's time (goal 1.2), %.2f times zstd -3's whole run\n",
                    cut / (size / zstd_mbs / 1e6), cut / program);
    return whole ? 0 : 1;
}
