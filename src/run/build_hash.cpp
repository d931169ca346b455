// This build's identity: see build_hash.hpp.
#include "run/build_hash.hpp"

#include "jit/loader.hpp"
#include "saves/save_file.hpp"

uint64_t build_hash() {
    // Held while read: the full-speed tier may be made current meanwhile (its rows hash the same).
    static const uint64_t hash = [] {
        const std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
        return code ? saves::build_hash_of(code->functions(), code->blocks()) : saves::build_hash_of({}, {});
    }();
    return hash;
}
