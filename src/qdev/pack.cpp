// qdev pack and unpack: files packed and unpacked as board states are, optionally against a
// reference file (a frame packed against one unpacks only with the same bytes).
#include <cstdio>

#include "net/formats/pack.hpp"
#include "platform/files.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

// 1 GiB, applied to the input and to the reference separately, since read_inputs passes it for
// each file.
constexpr std::uint64_t max_input = std::uint64_t(1) << 30;

struct PackArgs {
    std::string in, out, ref;
    // 0xA000000 is 167,772,160 bytes, or 160 MiB. The help of --limit and the summary of unpack
    // spell that figure out, so they have to change with it.
    std::uint64_t limit = 0xA000000;  // the largest that the program's callers pass
};

void pack_table(qdev::OptionTable& t, PackArgs& a) {
    t.word("IN", "the file to pack", a.in).required();
    t.word("OUT", "the frame to write", a.out).required();
    // Without --ref the path stays empty, read_inputs skips it, and the frame is made with an
    // empty prefix.
    t.value("--ref", "FILE", "packs against these reference bytes", a.ref);
}

void unpack_table(qdev::OptionTable& t, PackArgs& a) {
    t.word("IN", "the frame", a.in).required();
    t.word("OUT", "the file to write", a.out).required();
    t.value("--ref", "FILE", "the reference bytes it was packed against", a.ref);
    t.value("--limit", "N", "the most bytes it may unpack to (160 MiB without it)",
            qdev::count(a.limit, 0, UINT64_MAX, "--limit takes a count of bytes, not {}"));
}

// Reads the input first and then the reference, and stops at the first failure with its message
// already printed, so the callers only return 1. The name is the command shown before the message.
bool read_inputs(const PackArgs& a, const char* name, std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& ref) {
    // The pairs hold pointers, so the bytes land in the caller's vectors although each pair is
    // copied.
    for (auto [path, bytes] : {std::pair{&a.in, &in}, std::pair{&a.ref, &ref}}) {
        if (path->empty()) continue;
        if (const auto r = platform::read_regular_file(*path, max_input, *bytes); !r) {
            std::fprintf(stderr, "qdev %s: %s\n", name, r.error.c_str());
            return false;
        }
    }
    return true;
}

// An empty string from replace_file means success. The view only lends it the bytes, without a
// copy.
bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const char* name) {
    const std::string error =
        platform::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!error.empty()) std::fprintf(stderr, "qdev %s: %s\n", name, error.c_str());
    return error.empty();
}

int pack(PackArgs& a) {
    std::vector<std::uint8_t> in, ref;
    if (!read_inputs(a, "pack", in, ref)) return 1;
    // Level 3 is also named in the command's summary. Even an empty input makes a zstd frame with
    // a header, so an empty result can stand for failure.
    const auto frame = net::compress_with_prefix(in, ref, 3);
    if (frame.empty()) {
        std::fprintf(stderr, "qdev pack: zstd refused %s\n", a.in.c_str());
        return 1;
    }
    // The figures are printed only once the frame is written, so a failed write leaves just the
    // error.
    if (!write_output(a.out, frame, "pack")) return 1;
    std::printf("%s: %zu bytes packed to %zu%s\n", a.in.c_str(), in.size(), frame.size(),
                ref.empty() ? "" : " against the reference");
    return 0;
}

int unpack(PackArgs& a) {
    std::vector<std::uint8_t> in, ref;
    if (!read_inputs(a, "unpack", in, ref)) return 1;
    // The reference must hold the bytes used for packing, and the limit bounds the result. An
    // empty optional doesn't say which cause applied, so the message lists them together.
    const auto bytes = net::decompress_with_prefix(in, ref, a.limit);
    if (!bytes) {
        std::fprintf(stderr, "qdev unpack: %s doesn't unpack (no frame, no size in its header, over %llu bytes, "
                     "damaged, or packed against other reference bytes)\n",
                     a.in.c_str(), (unsigned long long)a.limit);
        return 1;
    }
    if (!write_output(a.out, *bytes, "unpack")) return 1;
    std::printf("%s: %zu bytes unpacked to %zu\n", a.in.c_str(), in.size(), bytes->size());
    return 0;
}

QDEV_COMMAND("pack", "packs a file as board states are packed (zstd level 3)", PackArgs, pack_table, pack);
QDEV_COMMAND("unpack", "unpacks such a frame (limit 160 MiB by default)", PackArgs, unpack_table, unpack);

}  // namespace
