// What differs between this board and a remote cabinet's: the own variables, the per-character
// records kept at a take, the link slot a remote writes for a count, and the shadow state that
// turns this board into a remote's after a count.
#include "run/remote/cabinets.hpp"

#include "m3/link/net_board.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tools::remote {

namespace {

using ram::Range;

// The own variables' ranges, in list order; the twelve records' kept bytes follow them.
constexpr Range fixed_ranges[] = {
    {0x104000, 0x104014}, {0x10401A, 0x10401C}, {0x104024, 0x10402C}, {0x104051, 0x104052}, {0x10407B, 0x10407C},
    {0x104083, 0x104084}, {0x104090, 0x104094}, {0x1040B0, 0x1040BC}, {0x1040C7, 0x1040C8}, {0x1040F0, 0x1040FC},
    {0x104103, 0x104104}, {0x10065B, 0x10065C}, {0x106004, 0x10600C}, {0x106180, 0x106181}, {0x1061B7, 0x1061BB},
    {0x1061CD, 0x1061E6}, {0x106242, 0x10624D}, {0x106268, 0x10626C}, {0x106295, 0x1062A4}, {0x1062AD, 0x1062AE},
    {0x1062C7, 0x1062C8}, {0x1062DC, 0x1062DD}, {0x100100, 0x100120}, {0x140104, 0x140108}, {0x140154, 0x140157},
    {0x140300, 0x140304}, {0x10009C, 0x1000A0}, {0x140113, 0x140118}, {0x100038, 0x100039}};
constexpr Range per_record_ranges[] = {{0x1A34A0, 0x1A34C0}, {0x1A0003, 0x1A0004}};  // each for j = 0..11
constexpr Range last_range = {0x11CF80, 0x11D000};
// Offsets from the start of a player record, unlike the absolute addresses above; eight bytes a
// record.
constexpr Range record_bytes[] = {{0x34FC, 0x3500}, {0x3F02, 0x3F04}, {0x3F22, 0x3F24}};

// The kept fields (offset, size) and the summed fields, in table order.
struct Field {
    uint32_t offset, size;
};
// The order is part of the slot's layout: field j here is compared with byte j of a character's
// second slot word, through the field's low byte.
constexpr Field kept_fields[4] = {{0x3F02, 2}, {0x3F22, 2}, {0x34A0, 4}, {0x34FC, 4}};
// Slots carry these seven as one total, so a difference is tracked for the group and not for each
// field.
constexpr Field summed_fields[7] = {{0x74, 2}, {0x76, 2}, {0x3C, 2}, {0x3E, 2}, {0x380, 4}, {0x384, 4}, {0x388, 4}};

uint32_t read_field(m3::Bus& bus, uint32_t address, uint32_t size) {
    return size == 2 ? bus.read16(address) : bus.read32(address);
}
uint32_t be16(std::span<const uint8_t> ram, uint32_t a) { return uint32_t(ram[a]) << 8 | ram[a + 1]; }
uint32_t be32(std::span<const uint8_t> ram, uint32_t a) { return m3::Bus::load_be32(&ram[a]); }
uint32_t read_field(std::span<const uint8_t> ram, uint32_t address, uint32_t size) {
    return size == 2 ? be16(ram, address) : be32(ram, address);
}

// Byte offset of the slot a count lands in: the four slots are used in turn, so count 5 gives
// 0x100 + 0x200 * 1 = 0x300.
uint32_t slot_offset(uint32_t k) { return 0x100 + 0x200 * (k & 3); }
uint32_t slot_count(const LinkArea& a, uint32_t k) { return area_word(a, slot_offset(k) + ram::slot_count_offset); }

// The highest-numbered slot holding `count`, or -1.
int last_slot_with(const LinkArea& a, uint32_t count) {
    for (int k = 3; k >= 0; --k)
        if (slot_count(a, uint32_t(k)) == count) return k;
    return -1;
}

// The slot with the greatest count, the lower index on ties.
uint32_t newest_slot(const LinkArea& a) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < 4; ++k)
        if (slot_count(a, k) > slot_count(a, best)) best = k;
    return best;
}

// Turns big-endian guest bytes into host words. The caller must have checked that four bytes for
// each word of the area are there.
LinkArea area_of(const uint8_t* bytes) {
    LinkArea a;
    for (uint32_t i = 0; i < a.size(); ++i) a[i] = m3::Bus::load_be32(bytes + 4 * i);
    return a;
}

bool own_log() {
    static const bool on = std::getenv("OWN_LOG") != nullptr;
    return on;
}

}  // namespace

// Built on the first call and kept for the rest of the process, so the reference stays valid.
// Values are paired with these addresses by position, which makes the order matter as much as the
// content.
const std::vector<uint32_t>& own_variable_addresses() {
    static const std::vector<uint32_t>* list = [] {
        auto* v = new std::vector<uint32_t>;
        auto add = [v](Range r, uint32_t shift) {
            for (uint32_t a = r.begin; a < r.end; ++a) v->push_back(a + shift);
        };
        for (Range r : fixed_ranges) add(r, 0);
        for (Range r : per_record_ranges)
            for (uint32_t j = 0; j < ram::records; ++j) add(r, ram::player_record_size * j);
        add(last_range, 0);
        // Grouped by record, unlike the loop before last, which finishes one range for all records
        // before it starts the next.
        for (uint32_t j = 0; j < ram::records; ++j)
            for (Range r : record_bytes) add(r, ram::player_record(j));
        return v;
    }();
    return *list;
}

// Starts the link from the other board's RAM. Each kept field and sum is stored as a pair, the
// value on this board's bus (here) and the one in `ram` (its), so that later slots can have one
// swapped for the other. An unknown board is ignored.
void Cabinets::take_state(uint64_t board, m3::NetBoardDevice* device, std::span<const uint8_t> ram, uint64_t frame) {
    wait_workers();
    Remote* r = find_remote(board);
    if (!r) return;
    // Checked before the record is touched, so a failed take leaves it as it was.
    if (ram.size() < m3::Bus::ram_size) throw std::invalid_argument("take_state: the board's RAM is cut short");
    r->net_board = device;
    r->linked = true;
    // make_slot falls back on the slot sent for the count before; one from an earlier link must
    // not be found there.
    r->sent_slots.clear();
    r->link_bytes.clear();
    r->link_area = read_link_area(ram);
    r->link_copy.assign(ram.begin() + ram::link_region, ram.begin() + ram::link_region + ram::link_region_size);
    r->switches.clear();
    for (Range s : ram::switch_ranges) r->switches.insert(r->switches.end(), ram.begin() + s.begin, ram.begin() + s.end);
    r->own_before.resize(own_addresses.size());
    for (size_t i = 0; i < own_addresses.size(); ++i) r->own_before[i] = ram[own_addresses[i]];
    const uint32_t count = be32(ram, ram::count);
    r->link_count = count;
    r->count_frames[count] = frame;
    r->link_frame = frame;
    // The take's own frame counts as stepped, so remote_reached doesn't run the link a second time
    // in it.
    r->stepped_frame = frame;
    // The first slot made after the take uses the four bytes a character read below, in place of
    // bytes from the own variables.
    r->entry_count = count + 1;
    for (uint32_t i = 0; i < ram::records; ++i)
        for (uint32_t b = 0; b < 4; ++b) r->entry_bytes[4 * i + b] = ram[0x140218 + 12 * i + b];
    for (uint32_t i = 0; i < ram::records; ++i) {
        const uint32_t record = ram::player_record(i);
        for (size_t k = 0; k < 4; ++k) {
            KeptField& f = r->kept[i].fields[k];
            f.here = read_field(bus, record + kept_fields[k].offset, kept_fields[k].size);
            f.its = read_field(ram, record + kept_fields[k].offset, kept_fields[k].size);
            // Low bytes alone decide, since a slot carries no more of the field: 0x0105 here
            // against 0x0205 there counts as equal.
            f.active = (f.here & 0xFF) != (f.its & 0xFF);
        }
        CharacterSums& s = r->sums[i];
        s.here_sum = s.its_sum = 0;
        for (size_t j = 0; j < 7; ++j) {
            s.here[j] = read_field(bus, record + summed_fields[j].offset, summed_fields[j].size);
            s.its[j] = read_field(ram, record + summed_fields[j].offset, summed_fields[j].size);
            s.here_sum += s.here[j];
            s.its_sum += s.its[j];
        }
        // Compares totals, so differences that cancel out, such as 3 and 5 against 5 and 3, leave
        // the slot's sum word alone.
        s.differs = s.here_sum != s.its_sum;
    }
}

// Makes in `a` the slot the remote would write for count `c`. `b` is the reference link area, and
// `p` the byte offset of the previous slot in the remote's own area. Later steps overwrite earlier
// ones, so their order matters. The call also changes the remote (kept flags, sum flags, slot
// counts, own values), so making the same count twice can give different results.
void Cabinets::make_slot(Remote& r, LinkArea& a, const LinkArea& b, uint32_t c, uint64_t frame, uint32_t p) {
    const uint32_t s = slot_offset(c);
    const uint32_t sw = s / 4;
    const LinkArea& prev = r.link_area;

    // 1. The slot's 512 bytes: the reference's slot for the count, else the last one sent, the
    // worker's record or this board's outgoing slot.
    const int e = last_slot_with(b, c);
    auto copy_words = [&](auto get) {
        for (uint32_t i = 0; i < ram::slot_words; ++i) a[sw + i] = get(i);
    };
    if (e >= 0) {
        const uint32_t from = slot_offset(uint32_t(e)) / 4;
        copy_words([&](uint32_t i) { return b[from + i]; });
    } else if (auto sent = r.sent_slots.find(c - 1); sent != r.sent_slots.end()) {
        copy_words([&](uint32_t i) { return sent->second[i]; });
    } else if (c == area_word(b, 0x1C) + 2 && record.size() == ram::slot_words) {
        copy_words([&](uint32_t i) { return record[i]; });
    } else {
        copy_words([&](uint32_t i) { return bus.read32(ram::outgoing_slot + 4 * i); });
    }

    // 2. The character records as the count's link words hold them.
    if (auto w = link_words.find(c); w != link_words.end())
        for (uint32_t i = 0; i < 36; ++i) a[(s + 0x14) / 4 + i] = w->second.words[i];

    // 3. Bytes the game carries from the remote's previous slot.
    if (c == area_word(prev, p + ram::slot_count_offset) + 1) {
        const int t = last_slot_with(b, c - 1);
        if (t >= 0) {
            const uint32_t to = slot_offset(uint32_t(t));
            // A byte that didn't change here between the two counts keeps the remote's value; a
            // changed one stands. With 5 before and 5 now, the remote's 9 is carried; with 6 now,
            // 6 stays.
            auto carry = [&](uint32_t v) {
                if (area_byte(a, s + v) == area_byte(b, to + v)) set_area_byte(a, s + v, area_byte(prev, p + v));
            };
            carry(0x0E);
            carry(0x0F);
            for (uint32_t v = 0xA4; v < 0xD4; ++v) carry(v);
        }
    }

    // 4. The input word.
    set_area_word(a, s + 0x04, inputs(r.board, frame));

    // 5. The player's values, as recorded for the count when they were.
    const uint32_t record_address = ram::player_record(r.board);
    // The values in RAM now are the fallback; those recorded for the count replace them below, for
    // boards 0 to 3.
    uint32_t first = bus.read32(record_address), w44 = bus.read32(record_address + 0x44);
    uint32_t h2a = bus.read16(record_address + 0x2A), h74 = bus.read16(record_address + 0x74);
    uint32_t h76 = bus.read16(record_address + 0x76);
    const auto pf = r.board < 4 ? player_frames.find(c) : player_frames.end();
    if (pf != player_frames.end()) {
        const PlayerFrame::Record& e4 = pf->second.records[r.board];
        first = e4.first, w44 = e4.w44, h2a = e4.h2a, h74 = e4.h74, h76 = e4.h76;
    }

    // 6. Whether the slot carries the player word.
    const int mode_at = own_index(ram::mode_byte);
    const uint8_t mode = r.own_values.empty() || mode_at < 0 || size_t(mode_at) >= r.own_values.size()
                             ? 0 : r.own_values[size_t(mode_at)];
    uint32_t mask = 0xFFFFFFFF;
    if (pf != player_frames.end()) {
        mask = pf->second.mask;
    } else {
        // Held in 64 bits so the range check can't wrap: 0xFFFFFFF0 + 0x54 would be 0x44 in 32
        // bits. A pointer outside the range leaves the mask all ones, which excludes no board.
        const uint64_t pointer = bus.read32(ram::seat_pointer);
        if (pointer + 0x54 <= m3::Bus::ram_size && pointer + 0x50 > 0xFFFFF) mask = bus.read32(uint32_t(pointer + 0x50));
    }
    // Boards are numbered from the mask's top bit, so board 2 tests 0x20000000.
    const bool taken = (first & 2) == 0 && mode != 3 && (mask & (0x80000000u >> (r.board & 31))) != 0;
    const uint32_t heading_word = area_word(a, s + 0x0C) & 0xFFFF;
    // The word at 0x0C has two sources: its low half stays as copied in step 1, its upper half is
    // the remote's previous one unless a heading was kept for the count before.
    uint32_t upper = area_word(prev, p + 0x0C) >> 16;
    if (taken) {
        r.slot_counts.erase(c);
        // The sign of w44 picks the low half. With h2a 0x12, h74 0x34 and w44 zero the word is
        // 0x00120034.
        set_area_word(a, s + 0x08, h2a << 16 | (int32_t(w44) < 0 ? h76 : h74));
        if (auto h = r.headings.find(c - 1); h != r.headings.end()) upper = h->second;
    } else {
        // The set holds the counts whose slot repeated the previous player word. It is trimmed
        // below to a window of 16: at count 100, 84 stays and 83 goes.
        r.slot_counts.insert(c);
        set_area_word(a, s + 0x08, area_word(prev, p + 0x08));
    }
    set_area_word(a, s + 0x0C, upper << 16 | heading_word);
    while (!r.slot_counts.empty() && uint64_t(*r.slot_counts.begin()) + 16 < c) r.slot_counts.erase(r.slot_counts.begin());

    // 7. The player-record word, with the view bits the remote's run left.
    uint32_t word = first;
    // Just two bits come from the view: 0x81 with a view of 0x10 becomes 0x91. A zero word stays
    // zero.
    if (first != 0)
        if (auto v = r.views.find({c - 1, record_address}); v != r.views.end()) word = (word & ~0x18u) | (v->second & 0x18);
    set_area_word(a, s + 0x10, word);

    // 8. Seats 2 and 3 keep the remote's words while they have no player here.
    const uint32_t seats = bus.read32(0x140128);
    // 0x30 and 0x34 are the second and third words of character 2 (0x14 + 12 * 2 = 0x2C is its
    // marker), and 0x3C and 0x40 those of character 3. The markers are not touched here.
    if (!(seats & 0x20000000)) {
        set_area_word(a, s + 0x30, area_word(prev, p + 0x30));
        set_area_word(a, s + 0x34, area_word(prev, p + 0x34));
    }
    if (!(seats & 0x10000000)) {
        set_area_word(a, s + 0x3C, area_word(prev, p + 0x3C));
        set_area_word(a, s + 0x40, area_word(prev, p + 0x40));
    }

    // 9. Characters 4, 6, 7 and 8 keep the remote's marker bits.
    for (uint32_t k : {4u, 6u, 7u, 8u}) {
        const uint32_t marker = area_word(prev, p + 0x14 + 12 * k);
        if (marker > 255) set_area_byte(a, s + 0x17 + 12 * k, uint8_t(marker));
    }

    // 10. Where the remote's own bytes come from.
    const size_t n = own_addresses.size();
    const std::vector<uint8_t>* source = nullptr;
    const char* source_name = "none";
    // A shadow under key k holds the own variables after count k - 1, so for count 10 key 9 gives
    // those after count 8. The live values serve instead when the last count is 8: both sources
    // mean the same moment. With neither, the slot's bytes stay as they are.
    if (auto sh = r.shadows.find(c - 1); sh != r.shadows.end() && sh->second.own_values.size() == n) {
        source = &sh->second.own_values;
        source_name = "snap";
    } else if (c == r.last_count + 2 && r.own_values.size() == n) {
        source = &r.own_values;
        source_name = "now";
    }

    // 11. Each character's kept bytes, sum and own bytes.
    const bool kept_debug = std::getenv("KEPT_DEBUG") != nullptr;
    for (uint32_t i = 0; i < ram::records; ++i) {
        // Three words a character: marker, four kept bytes, sum. In the slot at 0x300, character 2
        // has them at 0x32C, 0x330 and 0x334.
        const uint32_t m_at = s + 0x14 + 12 * i, k_at = s + 0x18 + 12 * i, s_at = s + 0x1C + 12 * i;
        const uint32_t character = ram::player_record(i);
        const uint32_t marker = area_word(a, m_at);
        for (uint32_t j = 0; j < 4; ++j) {
            KeptField& f = r.kept[i].fields[j];
            if (!f.active) continue;
            const uint8_t byte = area_byte(a, k_at + j);
            if (kept_debug && j == 3)
                std::printf("kept: count %u frame %llu character %u: record %02x, here %02x, its %02x\n", c,
                            (unsigned long long)frame, i, byte, f.here & 0xFF, f.its & 0xFF);
            // The remote's value stands in while the slot still shows the one from the take. With
            // 0x12 here and 0x15 there, 0x12 is sent as 0x15; a 0x13 means the field has been
            // written since, so it passes through and the swap ends until another take.
            if (byte == (f.here & 0xFF))
                set_area_byte(a, k_at + j, uint8_t(f.its));
            else
                f.active = false;
        }
        CharacterSums& sums = r.sums[i];
        if (sums.differs) {
            if (area_word(a, s_at) == sums.here_sum)
                set_area_word(a, s_at, sums.its_sum);
            else
                sums.differs = false;
        }
        if (marker > 255) {
            if (c == r.entry_count) {
                for (uint32_t j = 0; j < 4; ++j) set_area_byte(a, k_at + j, r.entry_bytes[4 * i + j]);
            } else {
                // `own` is put together for the log alone, with 0xEE marking a byte that has no
                // source.
                uint32_t own = 0;
                for (uint32_t j = 0; j < 4; ++j) {
                    const int x = kept_index[i][j];
                    own = own << 8 | (source && x >= 0 ? (*source)[size_t(x)] : 0xEE);
                }
                if (own_log() && !(source && own == area_word(a, k_at))) {
                    std::printf("own: seat %zu count %u frame %llu character %u: record %08x, own %08x (%s; own after %u, snaps",
                                size_t(r.board), c, (unsigned long long)frame, i, area_word(a, k_at), own, source_name,
                                r.last_count);
                    for (const auto& [key, unused] : r.shadows) std::printf(" %u", key);
                    std::printf(")\n");
                }
                // Overrides the swap above where an own byte exists; a negative index leaves the
                // slot's byte.
                for (uint32_t j = 0; j < 4; ++j) {
                    const int x = kept_index[i][j];
                    if (source && x >= 0) set_area_byte(a, k_at + j, (*source)[size_t(x)]);
                }
            }
            // Two counts back, in step with the own bytes' source, whereas the player-record word
            // in step 7 uses the count before.
            if (auto v = r.views.find({c - 2, character}); v != r.views.end()) set_area_byte(a, m_at + 3, uint8_t(v->second));
        } else {
            set_area_word(a, m_at, 0);
            if (i >= 4) {
                // With the character gone, its masked bits are cleared in both value lists: 0x5B
                // under a mask of 0x18 becomes 0x43. Either list may be shorter than the address
                // list, so each index is checked.
                for (size_t x = 0; x < n; ++x) {
                    if (own_addresses[x] != character + 3) continue;
                    if (x < r.own_values.size()) r.own_values[x] &= uint8_t(~own_masks[x]);
                    if (x < r.own_before.size()) r.own_before[x] &= uint8_t(~own_masks[x]);
                }
            }
        }
    }

    // 12. The node sums' hook sees the made slot.
    if (slot_hook) slot_hook(r.board, a, s);
}

// Gathers what a shadow needs to go on as the remote after count `c`: its own variables and link
// memory, the slot for c + 1, and patches for fields that still differ. If a part wasn't kept, it
// prints which counts are and returns false with `out` untouched.
bool Cabinets::shadow_state(uint64_t board, uint32_t c, ShadowState& out) {
    wait_workers();
    Remote* r = find_remote(board);
    if (!r) return false;
    // Own variables are filed one count later than the link copy, hence the two different keys for
    // the same moment.
    const auto own = r->shadows.find(c + 1);
    const auto link = r->link_copies.find(c);
    if (own == r->shadows.end() || link == r->link_copies.end() || own->second.camera.empty()) {
        std::printf("(shadow state for count %u: own variables after it %s, link after it %s; its count %u, own variables after %u; kept:",
                    c, own == r->shadows.end() ? "missing" : own->second.camera.empty() ? "without a camera" : "there",
                    link == r->link_copies.end() ? "missing" : "there", r->link_count, r->last_count);
        for (const auto& [key, unused] : r->shadows) std::printf(" own %u", key - 1);
        for (const auto& [key, unused] : r->link_copies) std::printf(" link %u", key);
        std::printf(")\n");
        return false;
    }
    out.own_values = own->second.own_values;
    out.camera = own->second.camera;
    out.region_image = own->second.region_image;
    out.link_copy = link->second.link_copy;
    out.switches = link->second.switches;
    const LinkArea b = read_link_area(bus);
    constexpr uint32_t area_in_copy = ram::link_area - ram::link_region;
    LinkArea a{};
    // A link copy too short to hold the area leaves it all zeros.
    if (out.link_copy.size() >= area_in_copy + 4 * a.size()) a = area_of(out.link_copy.data() + area_in_copy);
    // An empty record makes make_slot pass over the worker's record as a source.
    record.clear();
    const uint32_t p = slot_offset(newest_slot(a));
    make_slot(*r, a, b, c + 1, clock.frame_of(*r, c + 1), p);
    out.slot.resize(4 * ram::slot_words);
    const uint32_t s = slot_offset(c + 1);
    for (uint32_t i = 0; i < out.slot.size(); ++i) out.slot[i] = area_byte(a, s + i);

    // Must follow make_slot, which may just have ended some of the swaps tested here.
    out.patches.clear();
    for (uint32_t i = 0; i < ram::records; ++i)
        for (size_t k = 0; k < 4; ++k) {
            const KeptField& f = r->kept[i].fields[k];
            const uint32_t address = ram::player_record(i) + kept_fields[k].offset;
            // The whole field is compared, not the low byte: once this board has written another
            // value, the one from the take is out of date and is not patched in.
            if (f.active && read_field(bus, address, kept_fields[k].size) == f.here)
                out.patches.push_back({address, kept_fields[k].size, f.its});
        }
    for (uint32_t i = 0; i < ram::records; ++i) {
        const CharacterSums& sums = r->sums[i];
        if (!sums.differs) continue;
        for (size_t j = 0; j < 7; ++j) {
            const uint32_t address = ram::player_record(i) + summed_fields[j].offset;
            // The sum can still differ while single fields have moved on, so each is tested by
            // itself.
            if (read_field(bus, address, summed_fields[j].size) == sums.here[j])
                out.patches.push_back({address, summed_fields[j].size, sums.its[j]});
        }
    }
    return true;
}

// Ends the link but keeps the record as a shadow, the state mark_take requires. What was kept for
// past counts is left in place.
void Cabinets::stop_remote(uint64_t board) {
    wait_workers();
    Remote* r = find_remote(board);
    if (!r) return;
    r->linked = false;
    r->shadow = true;
    r->pending_link_frame = ~0ull;
    r->camera.clear();
    r->hand_back = false;
    r->hand_back_at = 0;
    r->spoken = false;
    r->spoken_hand_back = false;
}

void Cabinets::mark_take(uint64_t board) {
    wait_workers();
    Remote* r = find_remote(board);
    // A second call changes nothing, so a hand-back time set since the first is not reset.
    if (!r || !r->shadow || r->hand_back) return;
    r->hand_back = true;
    r->hand_back_at = 0;
}

void side_hook(uint32_t address, Cabinets::Runner& runner) {
    // Tested before the active check, so a task run stops at this address even on an inactive
    // runner; the exception unwinds out of the guest code.
    if (runner.tasks && address == 0x36E04) throw TasksDrawing{};
    if (!runner.active) return;
    if (address == 0x4DD8) runner.bus->write8(0x7100B4, 0);
    runner.hook(address);
}

void Cabinets::remote_reached(uint64_t board, uint32_t count, uint64_t frame, uint64_t cycle) {
    wait_workers();
    Remote* r = find_remote(board);
    if (!r || !r->linked) return;
    // Steps the link for the very next count and once a frame: from link count 7, count 8 steps,
    // while 7 or 9 just goes on to keep_shadow.
    if (count == r->link_count + 1 && frame != r->stepped_frame) {
        // The net board is brought up to the cycle first, so the link step finds it at that point
        // in time.
        if (r->net_board) r->net_board->run_until(cycle);
        r->stepped_frame = frame;
        link_or_defer(*r, frame);
    }
    keep_shadow(*r);
}

}  // namespace tools::remote
