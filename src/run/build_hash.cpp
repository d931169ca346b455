// This build's identity: see build_hash.hpp.
#include "run/build_hash.hpp"

#include "jit/loader.hpp"

namespace {

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= static_cast<uint8_t>(v >> (8 * i));
            h *= 0x100000001b3ull;
        }
    }
};

}  // namespace

uint64_t build_hash_of(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks) {
    Fnv f;
    for (std::span<const jit::EntryRow> table : {functions, blocks}) {
        f.add(table.size(), 8);
        for (const jit::EntryRow& row : table) {
            f.add(row.address, 4);
            f.add(row.resume, 4);
        }
    }
    return f.h;
}

uint64_t build_hash() {
    static const uint64_t hash = build_hash_of(jit::function_rows(), jit::block_rows());
    return hash;
}
