// Fuzz targets of the updater's readers of outside bytes, chosen by UPDATE_TARGET: 0 the unpacker
// (the first byte picks a tar gzipped here, the bytes as a .tar.gz or as a .zip; it may only fail
// with its sentences and never write outside the staged folder), 1 the state file's reader, 2 the
// journals' reader (what they accept must hold only plain names and write back the same).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "update/journal.hpp"
#include "update/program_folders.hpp"
#include "update/unpack.hpp"
#include "update/update_state.hpp"

namespace fs = std::filesystem;

namespace {

std::string gzipped(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void unpack_target(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    static const fs::path root = fs::path("/dev/shm") / ("fuzz-update-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const int kind = data[0] % 3;
    const fs::path archive = root / (kind == 2 ? "release.zip" : "release.tar.gz");
    std::ofstream(archive, std::ios::binary) << (kind == 0 ? gzipped(rest) : rest);
    try {
        net::install::unpack_download(archive, root / "staged");
    } catch (const std::runtime_error&) {
        // Its sentences (and the file-system library's, a runtime_error too).
    }
    for (const auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name != "staged" && e.path() != archive) {
            std::fprintf(stderr, "the unpacker wrote outside the staged folder: %s\n", name.c_str());
            __builtin_trap();
        }
    }
    if (fs::exists(root / "staged"))
        for (const auto& e : fs::recursive_directory_iterator(root / "staged"))
            if (e.is_symlink()) __builtin_trap();
}

void state_target(const std::uint8_t* data, std::size_t size) {
    const auto state = net::install::parse_update_state(std::string(reinterpret_cast<const char*>(data), size));
    if (!state) return;
    for (const auto& n : state->files)
        if (!net::install::is_plain_name(n)) __builtin_trap();
    for (const auto& n : state->had)
        if (!net::install::is_plain_name(n)) __builtin_trap();
    // Written and read back: the same state, unless a version holds a line feed (not ours to write).
    if (state->from.find('\n') == std::string::npos && state->to.find('\n') == std::string::npos &&
        state->from.find('\r') == std::string::npos && state->to.find('\r') == std::string::npos) {
        const auto again = net::install::parse_update_state(net::install::update_state_text(*state));
        if (!again || again->files != state->files || again->had != state->had || again->starts != state->starts)
            __builtin_trap();
    }
}

void journal_target(const std::uint8_t* data, std::size_t size) {
    const auto journal = net::install::parse_journal(std::string(reinterpret_cast<const char*>(data), size));
    if (!journal) return;
    for (const auto& e : journal->entries)
        if (!net::install::is_plain_name(e.installed) || !net::install::is_plain_name(e.staged)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if UPDATE_TARGET == 0
    unpack_target(data, size);
#elif UPDATE_TARGET == 1
    state_target(data, size);
#else
    journal_target(data, size);
#endif
    return 0;
}
