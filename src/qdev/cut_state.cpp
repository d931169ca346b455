// qdev cut-state: every board's state in a file (a linked "quarrend-net-" save, say) cut and packed
// as it goes to a joiner: each chunk's place, base, check and packed size, the time the cut took,
// and with --out the packed chunks as files that the zstd program unpacks.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "net/session/chunk_plan.hpp"
#include "net/session/state_chunks.hpp"
#include "platform/files.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

struct CutArgs {
    std::string file, out;
};

void cut_table(qdev::OptionTable& t, CutArgs& a) {
    t.word("FILE", "every board's state", a.file).required();
    t.value("--out", "DIR", "writes chunk-N.zst there (and chunk-N.base for a chunk with a base)", a.out);
}

// Only a view: the bytes must outlive it, as the state and the chunks' packed bytes do here until
// replace_file returns.
std::string_view view(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

int cut_state(CutArgs& a) {
    std::vector<std::uint8_t> state;
    if (const auto r = platform::read_regular_file(a.file, net::kMaxJoinState, state); !r) {
        std::fprintf(stderr, "qdev cut-state: %s\n", r.error.c_str());
        return 1;
    }
    // The clock is read just before and just after the cut, so reading the file, printing and
    // writing the chunks don't count in the time shown.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<net::StateChunk> chunks = net::cut_state(state);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // The folder is made before the table is printed, so a bad --out ends the run without a
    // half-finished table. A folder that already exists is no error to create_directories.
    if (!a.out.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(a.out, ec);
        if (ec) {
            std::fprintf(stderr, "qdev cut-state: can't make %s: %s\n", a.out.c_str(), ec.message().c_str());
            return 1;
        }
    }
    std::printf("%8s %10s %8s %5s %16s %8s\n", "chunk", "offset", "size", "base", "check", "packed");
    std::size_t packed = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const net::StateChunk& c = chunks[i];
        std::printf("%8zu %10u %8u %5d %016llx %8zu\n", i, c.offset, c.size, c.base,
                    static_cast<unsigned long long>(c.check), c.packed.size());
        packed += c.packed.size();
        if (c.packed.empty()) std::printf("qdev cut-state: chunk %zu didn't pack\n", i);
        // Without --out a chunk's work ends here, with its row printed and its packed size in the
        // total.
        if (a.out.empty()) continue;
        const std::string name = a.out + "/chunk-" + std::to_string(i);
        std::string error = platform::replace_file(name + ".zst", view(c.packed));
        // base is the index of another chunk in the same list, and a negative one means the chunk
        // stands alone. The base file gets that chunk's plain bytes, taken from the state by
        // offset and size, because --patch-from needs the unpacked data.
        if (error.empty() && c.base >= 0) {
            const net::StateChunk& b = chunks[static_cast<std::size_t>(c.base)];
            error = platform::replace_file(name + ".base", view(std::span(state).subspan(b.offset, b.size)));
        }
        // The first file that can't be written ends the run; those written before it stay in the
        // folder.
        if (!error.empty()) {
            std::fprintf(stderr, "qdev cut-state: %s\n", error.c_str());
            return 1;
        }
    }
    // An empty state would divide zero by zero, so its share is given as 0. Otherwise 250 packed
    // bytes of 1000 show as 25.0%.
    std::printf("cut-state: %s: %zu bytes in %zu chunks, %zu bytes packed (%.1f%%), cut in %.0f ms\n", a.file.c_str(),
                state.size(), chunks.size(), packed, state.empty() ? 0.0 : 100.0 * double(packed) / double(state.size()),
                ms);
    if (!a.out.empty())
        std::printf("cut-state: unpack with zstd -d chunk-N.zst, or zstd -d --long=27 --patch-from=chunk-N.base "
                    "chunk-N.zst for a chunk with a base\n");
    return 0;
}

QDEV_COMMAND("cut-state", "cuts every board's state into packed chunks as joiners get it", CutArgs, cut_table,
             cut_state);

}  // namespace
