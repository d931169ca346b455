// Our inflater and CRC-32 against zlib's on the same data: text-like, binary program-like and
// run-heavy data, deflated by zlib at level 6.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "m3/rom/crc32.hpp"
#include "m3/rom/inflate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes make_data(int kind) {
    std::mt19937 rng(42);
    Bytes d;
    d.reserve(8 << 20);
    static const char* words[] = {"the ", "board ", "region ", "chip ", "quarrend ", "inflate ", "table ",
                                  "\n", "    ", "return ", "value ", "0x", "ff", "00", ";", "{", "}"};
    while (d.size() < (8u << 20)) {
        if (kind == 0) {
            const char* w = words[rng() % 17];
            d.insert(d.end(), w, w + std::char_traits<char>::length(w));
        } else if (kind == 1) {
            // Program-like: 32-bit words from a small vocabulary with varying fields.
            const std::uint32_t ops[] = {0x38600000, 0x7C0802A6, 0x94210000, 0x4E800020, 0x80010000, 0x48000001};
            std::uint32_t w = ops[rng() % 6] | (rng() % 64) << (rng() % 2 ? 0 : 16);
            for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(w >> (24 - 8 * i)));
        } else {
            const std::size_t n = 1 + rng() % 300;
            d.insert(d.end(), n, std::uint8_t(rng() % 3));
            for (int i = 0; i < 20; ++i) d.push_back(std::uint8_t(rng()));
        }
    }
    return d;
}

Bytes deflate_raw(const Bytes& in) {
    Bytes out(compressBound(uLong(in.size())) + 64);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

struct Corpus {
    Bytes plain, packed;
};
const Corpus& corpus(int kind) {
    static Corpus c[3];
    if (c[kind].plain.empty()) {
        c[kind].plain = make_data(kind);
        c[kind].packed = deflate_raw(c[kind].plain);
    }
    return c[kind];
}
const char* kind_name(int k) { return k == 0 ? "text" : k == 1 ? "program" : "runs"; }

void BM_inflate_ours(benchmark::State& state) {
    const auto& c = corpus(int(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        if (!m3::inflate(c.packed.data(), c.packed.size(), out, c.plain.size())) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.plain.size()));
    state.SetLabel(kind_name(int(state.range(0))));
}

void BM_inflate_zlib(benchmark::State& state) {
    const auto& c = corpus(int(state.range(0)));
    Bytes out(c.plain.size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(c.packed.data());
        z.avail_in = uInt(c.packed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.plain.size()));
    state.SetLabel(kind_name(int(state.range(0))));
}

void BM_crc32_ours(benchmark::State& state) {
    const auto& c = corpus(1);
    for (auto _ : state) benchmark::DoNotOptimize(m3::crc32(c.plain.data(), c.plain.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.plain.size()));
}

void BM_crc32_zlib(benchmark::State& state) {
    const auto& c = corpus(1);
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, c.plain.data(), uInt(c.plain.size())));
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.plain.size()));
}

}  // namespace

BENCHMARK(BM_inflate_ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
