// Loading an accepted set: every file read whole, its CRC-32 computed, and its bytes spread over its
// region the way the chips sit on the boards' buses. A file's size is compared with the expected
// one before it is read, so a wrong-size member is a verdict, not an allocation.
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "m3/rom/crc32.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "platform/files.hpp"
#include "platform/unshared_work.hpp"

namespace m3 {

namespace {

std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::vector<std::uint8_t> read_loose_file(const std::filesystem::path& path, std::uint64_t size) {
    // A file that changed since its size was asked for gets a sentence; one that shrank is read as
    // it is now, and its CRC tells.
    std::vector<std::uint8_t> bytes;
    platform::FileRead read = platform::read_regular_file(utf8(path), size, bytes);
    if (!read) throw std::runtime_error(read.error);
    return bytes;
}

// Chips that sit side by side on one bus fill the same bytes of their region; placing them together
// writes each cache line of the region a quarter as often. pending holds up to four such chips (at
// most 32 MB) in offset order, all of one size; four are as fast as sixteen.
struct PendingChips {
    const RegionSpec* region = nullptr;
    std::vector<std::pair<const RomFileSpec*, std::vector<std::uint8_t>>> chips;

    bool continues(const RomFileSpec& file, std::size_t size) const {
        if (chips.empty()) return true;
        const auto& [last, data] = chips.back();
        return file.offset == last->offset + region->chunk && size == data.size() &&
               (chips.size() + 1) * region->chunk <= region->stride && chips.size() < 4;
    }
    void flush(std::vector<std::uint8_t>& bytes) {
        if (chips.size() == 1) {
            place_rom_file(*region, *chips[0].first, chips[0].second, bytes);
        } else if (!chips.empty()) {
            for (const auto& [file, data] : chips)  // the same checks, before anything is written
                if (data.size() % 2 || file->offset + std::uint64_t(region->stride) * (data.size() / 2 - 1) + 2 > bytes.size())
                    return place_each(bytes);
            const std::size_t n = chips[0].second.size() / 2, s = region->stride, base = chips[0].first->offset;
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t j = 0; j < chips.size(); ++j) {
                    std::uint16_t v;
                    std::memcpy(&v, chips[j].second.data() + 2 * k, 2);
                    if (region->swap16) v = std::uint16_t(v << 8 | v >> 8);
                    std::memcpy(bytes.data() + base + k * s + 2 * j, &v, 2);
                }
        }
        chips.clear();
    }
    void place_each(std::vector<std::uint8_t>& bytes) {
        for (const auto& [file, data] : chips) place_rom_file(*region, *file, data, bytes);
        chips.clear();
    }
};

}  // namespace

RomSet load_rom_set(const GameSpec& spec, const std::filesystem::path& path, const InstructionDecoder& decode) {
    const platform::UnsharedWork unshared;  // the set is this thread's until it is returned
    RomSet rom;
    RomSource source(path);
    for (const auto& region : spec.regions) {
        auto& bytes = rom.regions[region.kind];
        bytes.assign(region.size, 0);
        PendingChips pending;
        pending.region = &region;
        for (const auto& file : region.files) {
            FileResult r{region.kind, file.name, FileVerdict::ok, 0, 0, file.crc};
            const std::string key = lower_case(file.name);
            std::optional<std::vector<std::uint8_t>> data;
            std::uint64_t found_size = 0;
            bool found = false;
            if (source.zip) {
                const auto& index = source.zip->by_name();
                if (auto it = index.find(key); it != index.end()) {
                    found = true;
                    found_size = it->second.uncompressed_size;
                    if (found_size == file.size)
                        data = source.zip->read(it->second, file.size);
                }
            } else if (auto it = source.files.find(key); it != source.files.end()) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(it->second, ec);
                if (!ec) {
                    found = true;
                    found_size = size;
                    if (size == file.size)
                        data = read_loose_file(it->second, size);
                }
            }
            if (!found) {
                r.verdict = FileVerdict::missing;
            } else if (!data) {
                r.verdict = FileVerdict::wrong_size;
                r.size = found_size;
            } else {
                r.size = data->size();
                r.crc = crc32(data->data(), data->size());
                if (r.size != file.size) {
                    r.verdict = FileVerdict::wrong_size;
                } else {
                    if (r.crc != file.crc) r.verdict = FileVerdict::crc_differs;
                    if (region.chunk == 2 && region.stride > 2) {
                        if (!pending.continues(file, data->size())) pending.flush(bytes);
                        pending.chips.emplace_back(&file, std::move(*data));
                    } else {
                        place_rom_file(region, file, *data, bytes);
                    }
                }
            }
            rom.results.push_back(std::move(r));
        }
        pending.flush(bytes);
    }
    rom.crom_layout = detect_crom_layout(rom.regions[crom], decode);
    apply_layout(rom.regions[crom], rom.crom_layout);
    apply_layout(rom.regions[banked_crom], rom.crom_layout);
    return rom;
}

}  // namespace m3
