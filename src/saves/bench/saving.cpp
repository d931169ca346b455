// What a save costs: the in-frame half (the synthetic set's whole board with its sound section,
// into the recycled buffer as the program's save job does, and into a fresh one as the first save
// of a run without its ready buffer would), a memcpy of the same bytes beside it, the checksum,
// the file's write with fsync and rename against dd conv=fsync of the same size, and the check
// of a save before a load (scratch boards made, loaded and released).
#include <benchmark/benchmark.h>

#include "audio/audio_output.hpp"
#include "jit/loader.hpp"
#include "m3/state/state.hpp"
#include "platform/files.hpp"
#include "run/tests/support/translated_set.hpp"
#include "saves/save_check.hpp"
#include "saves/save_file.hpp"
#include "saves/save_writer.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Fixture {
    std::unique_ptr<m3::RomSet> rom = testsupport::translated_synthetic_set("plain");
    std::unique_ptr<recomp::Board> board =
        std::make_unique<recomp::Board>(*rom, jit::function_rows(), jit::block_rows());
    std::unique_ptr<audio::SoundSource> sound = audio::make_board_source(*rom);
    std::vector<uint8_t> queued = {1, 2, 3};
    m3::StateSection section = [this](m3::State& s) { audio::transfer_sound_section(s, *sound, queued); };
    std::string folder;
    Fixture() {
        // Every memory of the board touched once, as a running game has them.
        saves::take_save_state(board->context(), board->timing(), board->bus(), section, "", false, 1);
        char tmpl[] = "/tmp/quarrend-saves-bench-XXXXXX";
        folder = std::string(mkdtemp(tmpl)) + "/";
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    saves::SaveJob take(std::vector<uint8_t> buffer) {
        return saves::take_save_state(board->context(), board->timing(), board->bus(), section, folder + "bench.state",
                                      false, 1, std::move(buffer));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TakeSaveState(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer = f.take({}).state;
    uint64_t moved = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const uint8_t* before = buffer.data();
        saves::SaveJob job = f.take(std::move(buffer));
        moved += job.state.data() != before;
        bytes = job.state.size();
        buffer = std::move(job.state);
    }
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["reallocations"] = double(moved);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_TakeSaveState)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TakeSaveStateFreshBuffer(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.take({}).state.data());
}
BENCHMARK(BM_TakeSaveStateFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first save of a board just made: its memories never read before.
void BM_TakeSaveStateOfANewBoard(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer = f.take({}).state;
    for (auto _ : state) {
        state.PauseTiming();
        auto board = std::make_unique<recomp::Board>(*f.rom, jit::function_rows(), jit::block_rows());
        state.ResumeTiming();
        saves::SaveJob job = saves::take_save_state(board->context(), board->timing(), board->bus(), f.section, "",
                                                    false, 1, std::move(buffer));
        buffer = std::move(job.state);
        state.PauseTiming();
        board.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TakeSaveStateOfANewBoard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same after the board's start mapped its memories (what the program does), and the mapping.
void BM_TakeSaveStateOfANewBoardPrefaulted(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer = f.take({}).state;
    double prefault_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto board = std::make_unique<recomp::Board>(*f.rom, jit::function_rows(), jit::block_rows());
        const auto t0 = std::chrono::steady_clock::now();
        saves::prefault_board_memories(board->context(), board->timing(), board->bus());
        prefault_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
        saves::SaveJob job = saves::take_save_state(board->context(), board->timing(), board->bus(), f.section, "",
                                                    false, 1, std::move(buffer));
        buffer = std::move(job.state);
        state.PauseTiming();
        board.reset();
        state.ResumeTiming();
    }
    state.counters["prefault_ms"] = prefault_ms / double(state.iterations());
}
BENCHMARK(BM_TakeSaveStateOfANewBoardPrefaulted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_MemcpyOfAState(benchmark::State& state) {
    const std::vector<uint8_t> from = fixture().take({}).state;
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyOfAState)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Checksum(benchmark::State& state) {
    const std::vector<uint8_t> bytes = fixture().take({}).state;
    for (auto _ : state) benchmark::DoNotOptimize(saves::save_checksum(bytes));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Checksum)->Unit(benchmark::kMillisecond);

// The file's write as the writer thread does it, and dd's of as many bytes, one after the other
// in each iteration so that both see the same disk.
void BM_WriteAgainstDd(benchmark::State& state) {
    Fixture& f = fixture();
    const saves::SaveJob job = f.take({});
    const size_t mib = (job.state.size() + 64 + (1 << 20) - 1) >> 20;
    const std::string dd = "dd if=/dev/zero of='" + f.folder + "dd.state' bs=1M count=" + std::to_string(mib) +
                           " conv=fsync status=none";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const saves::SaveWritten w = saves::write_save_file(job);
        auto t1 = std::chrono::steady_clock::now();
        const int rc = std::system(dd.c_str());
        auto t2 = std::chrono::steady_clock::now();
        if (!w || rc != 0) state.SkipWithError("a write failed");
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["dd_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_WriteAgainstDd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_CheckSaveFile(benchmark::State& state) {
    Fixture& f = fixture();
    const saves::SaveJob job = f.take({});
    saves::write_save_file(job);
    for (auto _ : state) {
        saves::CheckedState c = saves::check_save_file(job.path, *f.rom, {}, 1);
        if (!c) state.SkipWithError(c.error.c_str());
        benchmark::DoNotOptimize(c.payload.data());
    }
}
BENCHMARK(BM_CheckSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
