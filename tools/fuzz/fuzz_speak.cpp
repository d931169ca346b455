// The node check's intake of speak packets from the network: any bytes as the other seats' speak
// packets, between made packets that pair with them, must leave the check whole (no crash, no
// sanitizer report, no allocation past the fuzzer's bound). Records of the input, one after another:
//   kind byte: bit 0 set, a packet of the link area's shape encoded by the real sender, then
//     damaged by the record's bytes XORed in from an offset; clear, the record's bytes as they came;
//     bit 1 set, the same area also goes into the check as the seat's made packet;
//   seat (any: those past the check's three seats are dropped), number (u16), length (u16), bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/node_check.hpp"
#include "tools/speak_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kCycles = 1000;
    constexpr std::size_t kSeats = 3;
    tools::NodeCheck::Switches quiet;
    quiet.log_limit = 0;
    tools::NodeCheck check(kSeats, 0, kCycles, [](std::uint64_t, std::vector<std::uint8_t>, bool) {},
                           [](const std::string&) {}, quiet);
    tools::speak::Encoder encoders[4];
    tools::speak::Area area{};
    std::size_t at = 0;
    while (at + 6 <= size) {
        const std::uint8_t kind = data[at], seat = data[at + 1] % 5;
        const std::uint64_t number = data[at + 2] | std::uint64_t{data[at + 3]} << 8;
        std::size_t length = data[at + 4] | std::size_t{data[at + 5]} << 8;
        at += 6;
        length = std::min(length, size - at);
        const std::uint8_t* body = data + at;
        at += length;
        std::vector<std::uint8_t> packet;
        if (kind & 1) {
            // The area moves on by the record's bytes: its count and frame words with the number.
            for (std::size_t i = 0; i < length; ++i) area[(i * 37 + number) % area.size()] ^= body[i];
            std::memcpy(area.data() + 0x1C, &number, 4);
            std::memcpy(area.data(), &number, 4);
            packet = encoders[seat % 4].build(&area, tools::speak::kAreaSize, tools::speak::fnv1a(area), number,
                                              (kind & 4) != 0);
            if (length > 0 && !packet.empty()) packet[body[0] % packet.size()] ^= length > 1 ? body[1] : 0xFF;
        } else {
            packet.assign(body, body + length);
        }
        if (kind & 2) {
            const std::vector<std::uint8_t> made(area.begin(), area.end());
            check.packet((seat + 1) % kSeats, number, number * kCycles, made);
        }
        check.speak(seat, number, packet);
    }
    (void)check.summary();
    return 0;
}
