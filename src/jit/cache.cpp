#include "jit/cache.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/Support/MemoryBuffer.h>
#include <sys/stat.h>
#include <unistd.h>

#include "m3/rom/crc32.hpp"
#include "platform/files.hpp"
#include "ppc/code_image.hpp"

namespace fs = std::filesystem;

namespace jit {

void KeyHash::add_bytes(const void* bytes, std::size_t length) {
    auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
}

void KeyHash::add_number(std::uint64_t value) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    add_bytes(bytes, 8);
}

void KeyHash::add_string(std::string_view text) {
    add_bytes(text.data(), text.size());
    add_number(text.size());
}

std::uint64_t cache_key(const CacheKeyInputs& in) {
    KeyHash h;
    h.add_string(cache_stamp);
    h.add_string(LLVM_VERSION_STRING);
    h.add_string(in.triple);
    h.add_string(in.cpu);
    h.add_string(in.features);
    h.add_string(in.level.pipeline);
    h.add_number(static_cast<std::uint64_t>(static_cast<std::int64_t>(in.level.codegen)));
    h.add_number(static_cast<std::uint64_t>(static_cast<std::int64_t>(in.tier)));
    h.add_number(in.parts);
    h.add_number(in.piece_words);
    h.add_number(layout_hash(in.layout));
    h.add_string(in.short_name);
    for (std::uint32_t a : in.hooks) h.add_number(a);
    h.add_number(in.image_digest);
    return h.value();
}

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full, prime3 = 0x165667B19E3779F9ull;

std::uint64_t round(std::uint64_t lane, std::uint64_t word) { return std::rotl(lane + word * prime2, 31) * prime1; }

std::uint64_t avalanche(std::uint64_t h) {
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    return h ^ (h >> 32);
}

std::uint64_t bytes_digest(const std::uint8_t* p, std::size_t length) {
    std::uint64_t lanes[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32)
        for (int l = 0; l < 4; ++l) {
            std::uint64_t w;
            std::memcpy(&w, p + i + 8 * l, 8);
            lanes[l] = round(lanes[l], w);
        }
    std::uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
    for (; i < length; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return avalanche(h ^ length);
}

}  // namespace

std::uint64_t image_digest(const recomp::CodeImage& image) {
    KeyHash h;
    for (const auto& s : image.segments) {
        h.add_string(s.name);
        h.add_number(s.base);
        h.add_number(s.bytes.size());
        h.add_number(bytes_digest(s.bytes.data(), s.bytes.size()));
    }
    for (const auto& seed : image.seeds) h.add_number(seed.address);
    return h.value();
}

fs::path cache_folder_path(const fs::path& root, std::uint64_t key) {
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
    return root / name;
}

namespace {

std::string part_name(std::size_t j) { return "part" + std::to_string(j) + ".o"; }

// Why another user could change what the path holds, if one could (following links, as opening
// does): its mode lets the group or others write, or it belongs to someone else, who can write it
// whatever its mode (the superuser's is trusted).
std::optional<std::string> open_to_others(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "the cache folder " + path.string() + " can be written by other users";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "the cache folder " + path.string() + " belongs to another user";
    return std::nullopt;
}

// Writes bytes to a new file under a temporary name that the old-folder rule still recognises
// (it begins "part" and ends ".o"), flushes it to disk and renames it into place. The name is this
// process's own and the file new: another start writing the same folder at the same time must not
// write into the file that becomes our part, nor we into its.
bool write_file(const fs::path& folder, const std::string& temporary, const std::string& final_name,
                const char* bytes, std::size_t length) {
    static std::atomic<unsigned> serial{0};
    fs::path tmp = folder / (temporary + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".o");
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tmp.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), flags, 0600);  // left by a crash
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < length;) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    std::error_code error;
    if (ok) fs::rename(tmp, folder / final_name, error);
    if (!ok || error) {
        fs::remove(tmp, error);
        return false;
    }
    return true;
}

// The whole file, mapped when it is large enough for that to pay; nothing when it can't be read or
// is empty. The cache's files are only ever replaced by renaming, never rewritten in place, so a
// mapping keeps the bytes that were checked.
std::unique_ptr<llvm::MemoryBuffer> read_file(const fs::path& path) {
    // A FIFO in the folder would hold the start up for ever, and a device would be read without end.
    if (!platform::not_a_regular_file(path.string()).empty()) return nullptr;
    auto read = llvm::MemoryBuffer::getFile(path.string(), /*IsText=*/false, /*RequiresNullTerminator=*/false);
    if (!read || (*read)->getBufferSize() == 0) return nullptr;
    return std::move(*read);
}

}  // namespace

std::optional<std::string> cache_refusal(const fs::path& root, const fs::path& folder) {
    if (auto why = open_to_others(root)) return why;
    return open_to_others(folder);
}

std::optional<std::vector<std::unique_ptr<llvm::MemoryBuffer>>> load_cache(const fs::path& folder, std::size_t parts) {
    auto marker = read_file(folder / "complete");
    if (!marker) return std::nullopt;
    std::istringstream lines(marker->getBuffer().str());
    std::string line;
    if (!std::getline(lines, line) || line != cache_stamp) return std::nullopt;

    std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects(parts);
    for (std::size_t j = 0; j < parts; ++j) {
        std::string name;
        unsigned long long size = 0;
        unsigned crc = 0;
        if (!std::getline(lines, line)) return std::nullopt;
        char text[64];
        if (std::sscanf(line.c_str(), "%63s %llu %x", text, &size, &crc) != 3) return std::nullopt;
        if (text != part_name(j)) return std::nullopt;
        objects[j] = read_file(folder / part_name(j));
        if (!objects[j]) return std::nullopt;
        const llvm::MemoryBuffer& o = *objects[j];
        if (o.getBufferSize() != size || m3::crc32(o.getBufferStart(), o.getBufferSize()) != crc) return std::nullopt;
    }
    return objects;
}

bool write_cache(const fs::path& folder, const std::vector<std::vector<char>>& objects) {
    std::error_code error;
    std::vector<fs::path> made;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!fs::is_directory(folder, error)) return false;
    // A half-written folder must not look complete while its parts change.
    fs::remove(folder / "complete", error);

    std::string marker(cache_stamp);
    marker += '\n';
    for (std::size_t j = 0; j < objects.size(); ++j) {
        const auto& o = objects[j];
        if (!write_file(folder, "part" + std::to_string(j) + "-writing", part_name(j), o.data(), o.size()))
            return false;
        char line[96];
        std::snprintf(line, sizeof line, "%s %zu %08x\n", part_name(j).c_str(), o.size(), m3::crc32(o.data(), o.size()));
        marker += line;
    }
    return write_file(folder, "part-complete-writing", "complete", marker.data(), marker.size());
}

void remove_old_folders(const fs::path& root, const fs::path& current) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        std::error_code e;
        if (!entry.is_directory(e) || e) continue;
        if (fs::equivalent(entry.path(), current, e)) continue;
        std::string name = entry.path().filename().string();
        if (name.size() != 16 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        if (!fs::exists(entry.path() / "part0.o", e)) continue;
        bool cache_only = true;
        fs::directory_iterator inner(entry.path(), e);
        if (e) continue;
        for (const fs::directory_entry& f : inner) {
            std::error_code fe;
            std::string n = f.path().filename().string();
            bool regular = f.is_regular_file(fe) && !f.is_symlink(fe);
            bool part = n.size() >= 4 && n.rfind("part", 0) == 0 && f.path().extension() == ".o";
            if (!regular || !(n == "complete" || part)) {
                cache_only = false;
                break;
            }
        }
        if (cache_only) fs::remove_all(entry.path(), e);
    }
}

void drop_cache_folder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace jit
