// This build's identity: see build_hash.hpp.
#include "run/build_hash.hpp"

#include "jit/loader.hpp"
#include "saves/save_file.hpp"

uint64_t build_hash() {
    static const uint64_t hash = saves::build_hash_of(jit::function_rows(), jit::block_rows());
    return hash;
}
