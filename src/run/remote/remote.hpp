// A remote cabinet of one-board mode as this PC follows it: the bytes of game state that are its
// own (camera, own variables, region image, link copy and area), its link state and its records,
// with the game's RAM layout that they come from.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace m3 {
class NetBoardDevice;
}

namespace tools::remote {

// Thrown by the guest hook to cut a side run short; the code that started the run catches them.
struct DrawingDone {};
struct LinkSkipped {};
struct TasksDrawing {};

// The game's RAM layout as the side runs use it.
namespace ram {
inline constexpr uint32_t count = 0x1000A8;
inline constexpr uint32_t player_records = 0x1A0000;
inline constexpr uint32_t player_record_size = 0x4000;
inline constexpr uint32_t records = 12;
inline constexpr uint32_t camera = 0x11D480;
inline constexpr uint32_t camera_size = 3072;
inline constexpr uint32_t heading = 42;  // camera offset of the heading halfword
inline constexpr uint32_t link_region = 0x140000;
inline constexpr uint32_t link_region_size = 0x10000;
inline constexpr uint32_t link_area = 0x141000;
inline constexpr uint32_t link_area_words = 576;
inline constexpr uint32_t outgoing_slot = 0x140200;
inline constexpr uint32_t slot_words = 128;
inline constexpr uint32_t slot_count_offset = 0xDC;
inline constexpr uint32_t region_image_size = 0x48000;
inline constexpr uint32_t mode_byte = 0x104008;
inline constexpr uint32_t seat_pointer = 0x104114;

struct Range {
    uint32_t begin, end;
};
// The region image's four ranges, in image order.
inline constexpr std::array<Range, 4> region_ranges{{
    {0x180000, 0x1A0000}, {0x1A8000, 0x1AC000}, {0x1AC000, 0x1B0000}, {0x210000, 0x230000}}};
// The 25 game-switch bytes, in their kept order.
inline constexpr std::array<Range, 3> switch_ranges{{{0x100004, 0x100008}, {0x1000A4, 0x1000AC}, {0x106288, 0x106295}}};
inline constexpr uint32_t switch_bytes = 25;

inline constexpr uint32_t player_record(uint64_t board) { return player_records + player_record_size * uint32_t(board); }
}  // namespace ram

// The link area as the game holds it: 576 big-endian words, kept here in host order.
using LinkArea = std::array<uint32_t, ram::link_area_words>;

// What a remote's seed source gives for a count.
struct Seed {
    std::vector<uint8_t> camera;
    std::vector<uint8_t> own_values;
    std::vector<uint8_t> region_image;
    uint32_t count = 0;
};

// A record field of one character kept at a take: this board's value and the taken board's.
struct KeptField {
    uint32_t here = 0;
    uint32_t its = 0;
    bool active = false;
};
struct KeptCharacter {
    std::array<KeptField, 4> fields;  // +0x3F02, +0x3F22, +0x34A0, +0x34FC
};
// The seven summed fields of one character, here and on the taken board.
struct CharacterSums {
    uint32_t here_sum = 0;
    uint32_t its_sum = 0;
    std::array<uint32_t, 7> here{};
    std::array<uint32_t, 7> its{};
    bool differs = false;
};

// One other cabinet of the room.
struct Remote {
    struct Shadow {
        std::vector<uint8_t> own_values, camera, region_image;
    };
    struct LinkCopy {
        std::vector<uint8_t> link_copy, switches;
    };

    uint64_t board = 0;
    int lag = 0;
    int tasks_cut = 0;
    m3::NetBoardDevice* net_board = nullptr;  // not owned
    std::function<bool(uint64_t board, uint32_t count, Seed& seed)> seed_source;

    std::vector<uint8_t> camera;  // 3072 bytes, or empty: no camera yet, not run
    std::vector<uint8_t> own_values;
    uint32_t last_count = 0;
    uint64_t input_frame = ~0ull;

    std::map<uint32_t, uint16_t> headings;
    std::set<uint32_t> slot_counts;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> views;  // (count, player-record address)
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint8_t>>> own_changes;  // (own index, byte)
    uint32_t own_changes_applied = 0;

    bool linked = false;
    std::vector<uint8_t> link_copy;  // the link region, 64 KB
    std::vector<uint8_t> switches;
    std::vector<uint8_t> own_before;
    std::array<uint8_t, 48> entry_bytes{};
    uint32_t entry_count = 0;
    LinkArea link_area{};

    uint64_t stepped_frame = ~0ull;
    uint64_t pending_link_frame = ~0ull;
    uint64_t step_limit = 0;
    std::vector<uint64_t> lost_frames;
    uint32_t link_count = 0;
    uint64_t link_frame = 0;
    std::map<uint32_t, uint64_t> count_frames;
    std::map<uint32_t, std::array<uint8_t, 32>> link_bytes;
    uint32_t tested_count = 0;
    std::map<uint32_t, std::array<uint32_t, ram::slot_words>> sent_slots;  // host-order words

    bool shadow = false;
    bool hand_back = false;
    bool spoken_hand_back = false;
    bool hand_back_run = false;
    bool spoken = false;
    int hand_back_at = 0;
    int hand_back_ram_count = 0;
    std::shared_ptr<const std::vector<uint8_t>> hand_back_image, done_image;

    std::vector<uint8_t> region_image;
    std::map<uint32_t, Shadow> shadows;
    std::map<uint32_t, LinkCopy> link_copies;
    bool keep_outgoing = false;

    std::array<KeptCharacter, ram::records> kept{};
    std::array<CharacterSums, ram::records> sums{};
};

}  // namespace tools::remote
