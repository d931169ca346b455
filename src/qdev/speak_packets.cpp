// qdev speak-packets: link areas to speak packets and back, as one PC sends its cabinet's link
// packets to the others and they take them. AREAS holds 2304-byte areas one after another; each
// becomes a speak packet (whole, or the XOR with the area before it), one line each with its kind,
// reference, size, hash and bytes; --out writes them, each after its length (4 bytes, low first).
// With --decode the file holds such packets, and --out gets the areas they give back.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "platform/files.hpp"
#include "tools/speak_packet.hpp"

#include <cstdio>
#include <fstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using tools::speak::Area;
// The most the input may hold, 1073741824 bytes, since the file is read into memory as a whole.
constexpr std::uint64_t kMaxFile = 1ull << 30;

// An empty out means that no file was asked for and only the lines are printed.
struct Options {
    std::string in, out;
    bool decode = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("AREAS", "the areas (or, with --decode, the packets)", o.in).required("no file");
    t.flag("--decode", "the file holds speak packets: give back their areas", o.decode);
    t.value("--out", "PATH", "where the packets (or the areas) go", o.out);
}

// The kind comes as a raw byte from a packet's header, so values outside the three known ones
// still need a text.
const char* kind_name(std::uint8_t kind) {
    switch (kind) {
        case tools::speak::whole: return "whole";
        case tools::speak::delta: return "delta";
        case tools::speak::no_area: return "no area";
        default: return "unknown";
    }
}

// Messages go to stdout, errors too. A malformed file ends the run at once with 1, while a packet
// that can't be used in decoding is only dropped and the run goes on.
int speak_packets_command(Options& o) {
    Bytes in;
    if (auto read = platform::read_regular_file(o.in, kMaxFile, in); !read) {
        std::printf("speak-packets: %s\n", read.error.c_str());
        return 1;
    }
    std::ofstream out;
    // The input is already in memory when this truncates the output, so an unreadable input leaves
    // an existing output file as it was.
    if (!o.out.empty()) {
        out.open(o.out, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::printf("speak-packets: can't write %s\n", o.out.c_str());
            return 1;
        }
    }
    int code = 0;
    if (!o.decode) {
        // 4608 bytes are two areas and 4609 are refused. An empty file passes and gives no
        // packets.
        if (in.size() % tools::speak::kAreaSize != 0) {
            std::printf("speak-packets: %s holds %zu bytes, not whole areas of 2304\n", o.in.c_str(), in.size());
            return 1;
        }
        // One encoder serves the whole file, because a delta is built on an area it was given
        // earlier.
        tools::speak::Encoder encoder;
        for (std::size_t n = 0; n * tools::speak::kAreaSize < in.size(); ++n) {
            Area a;
            std::copy_n(in.begin() + std::ptrdiff_t(n * tools::speak::kAreaSize), a.size(), a.begin());
            // Packets are numbered from 1, and decoding counts the same way, so a reference in a
            // delta finds its packet by position.
            const Bytes p = encoder.build(&a, std::uint32_t(a.size()), tools::speak::fnv1a(a), n + 1, false);
            // The printed fields are read back from the finished bytes, so the line shows what a
            // receiver would see.
            const auto h = tools::speak::read_header(p);
            std::printf("packet %zu: %s, reference %llu, size %u, hash %016llx, %zu bytes\n", n + 1, kind_name(h->kind),
                        static_cast<unsigned long long>(h->reference), h->size, static_cast<unsigned long long>(h->hash),
                        p.size());
            // The length doesn't include its own 4 bytes. A packet of 300 bytes (0x12c) is
            // preceded by 2c 01 00 00.
            const std::uint32_t length = std::uint32_t(p.size());
            const std::uint8_t le[4] = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                                        std::uint8_t(length >> 24)};
            if (out) {
                out.write(reinterpret_cast<const char*>(le), 4);
                out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
            }
        }
    } else {
        // As a receiver takes them: a delta only on the area of the number it names.
        Area base{};
        // The number of the packet that gave the area in base. It means nothing until has_base is
        // set.
        std::uint64_t base_number = 0;
        bool has_base = false;
        std::size_t at = 0;
        // Dropped packets are counted too; otherwise the numbers after a drop would no longer
        // match the references.
        for (std::uint64_t n = 1; at < in.size(); ++n) {
            if (in.size() - at < 4) {
                std::printf("speak-packets: the file ends inside a packet's length\n");
                return 1;
            }
            // Each byte is widened before its shift, since a high byte of 0x80 or more shifted by
            // 24 as an int would reach the sign bit.
            const std::size_t length = std::size_t(in[at]) | std::size_t(in[at + 1]) << 8 | std::size_t(in[at + 2]) << 16 |
                                       std::size_t(in[at + 3]) << 24;
            at += 4;
            // Comparing with what is left avoids the sum at + length, and bounds the copy below.
            if (length > in.size() - at) {
                std::printf("speak-packets: packet %llu runs past the file's end\n", static_cast<unsigned long long>(n));
                return 1;
            }
            const Bytes p(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + length));
            // Moving on before the checks lets a dropped packet's successor be read from the right
            // place.
            at += length;
            const auto h = tools::speak::read_header(p);
            Area a;
            std::string why;
            // The order matters: the later branches read the header through h, and the hash can
            // only be checked once the body is unpacked.
            if (!h) {
                why = "shorter than its header";
            } else if (h->kind == tools::speak::no_area) {
                why = "no area (size " + std::to_string(h->size) + ")";
            } else if (!tools::speak::unpack_body(p, a)) {
                why = "its body isn't one area";
            } else if (h->kind == tools::speak::delta && (!has_base || base_number != h->reference)) {
                why = "its base " + std::to_string(h->reference) + " isn't here";
            } else {
                // XOR with the base undoes the delta: a base byte 0x5a and a delta byte 0x05 give
                // 0x5f. The hash is that of the restored area, so it is compared after this.
                if (h->kind == tools::speak::delta)
                    for (std::size_t i = 0; i < a.size(); ++i) a[i] ^= base[i];
                if (h->size != a.size() || tools::speak::fnv1a(a) != h->hash) why = "its area's hash differs from the header's";
            }
            // A drop leaves the base alone. If packet 2 is lost, a packet 3 that is a delta on 2
            // finds base number 1 and is dropped too, until a whole packet or a delta on 1 comes.
            if (!why.empty()) {
                std::printf("packet %llu: dropped: %s\n", static_cast<unsigned long long>(n), why.c_str());
                code = 1;
                continue;
            }
            base = a;
            base_number = n;
            has_base = true;
            std::printf("packet %llu: %s, area hash %016llx\n", static_cast<unsigned long long>(n), kind_name(h->kind),
                        static_cast<unsigned long long>(h->hash));
            if (out) out.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
        }
    }
    if (out && !out.flush()) {
        std::printf("speak-packets: can't write %s\n", o.out.c_str());
        return 1;
    }
    return code;
}

}  // namespace

QDEV_COMMAND("speak-packets",
             "turns 2304-byte link areas into speak packets (kind, reference, size, hash) and, with --decode, back",
             Options, table, speak_packets_command);
