// The translation cache: one folder per input, named by a 64-bit FNV-1a hash of everything that can
// change the generated code (the code image by its digest), holding one object per module and a "complete" marker written last
// that lists each part's size and CRC-32, so a damaged folder is noticed rather than run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <llvm/Support/MemoryBuffer.h>

#include "jit/context_layout.hpp"
#include "jit/options.hpp"

namespace recomp {
class CodeImage;
}

namespace jit {

// Names the cache format and the translation; hashed into the key and written into "complete".
inline constexpr std::string_view cache_stamp = "quarrend-jit 27";

class KeyHash {
public:
    void add_bytes(const void* bytes, std::size_t length);
    void add_number(std::uint64_t value);  // 8 bytes little-endian (sign- or zero-extended by the caller)
    void add_string(std::string_view text);  // the bytes, then the length as a number
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

struct CacheKeyInputs {
    std::string triple, cpu, features;  // the host as detected; features "+a,-b,..."
    CodeLevel level = code_level(1);
    std::int32_t tier = 1;  // 0 the fast tier, 1 the full-speed one
    std::uint32_t parts = 48;
    ContextLayout layout;
    std::string short_name;
    std::span<const std::uint32_t> hooks;
    std::uint64_t image_digest = 0;  // image_digest() of the code image
    std::uint32_t piece_words = 0;
};

std::uint64_t cache_key(const CacheKeyInputs& inputs);

// 64 bits over every segment's name, base and bytes and every seed's address, eight bytes at a time
// in four lanes: FNV-1a's byte at a time took 9 ms for an 8 MB image, once for each tier's key.
std::uint64_t image_digest(const recomp::CodeImage& image);

// root / the key in 16 lower-case hex digits.
std::filesystem::path cache_folder_path(const std::filesystem::path& root, std::uint64_t key);

// Cached native code is run, so the cache is used only when neither the root nor the folder (when
// they exist) can be written by other users, by their mode or by belonging to one; otherwise the
// text says why.
std::optional<std::string> cache_refusal(const std::filesystem::path& root, const std::filesystem::path& folder);

// The objects of a complete folder whose every part has the size and CRC-32 that "complete"
// lists; nothing otherwise. The parts are mapped from their files, not copied.
std::optional<std::vector<std::unique_ptr<llvm::MemoryBuffer>>> load_cache(const std::filesystem::path& folder,
                                                                           std::size_t parts);

// Each part under a temporary name, flushed, then renamed; "complete" last, the same way. Folders
// are made 0700. False on any failure.
bool write_cache(const std::filesystem::path& folder, const std::vector<std::vector<char>>& objects);

// Removes the cache folders under root other than current; errors are ignored.
void remove_old_folders(const std::filesystem::path& root, const std::filesystem::path& current);

// Removes a folder that could not be used, so that the next start translates anew.
void drop_cache_folder(const std::filesystem::path& folder);

}  // namespace jit
