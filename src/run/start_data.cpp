// A board's start data and its recording: see start_data.hpp.
#include "run/start_data.hpp"

#include "platform/files.hpp"
#include "saves/save_file.hpp"

#include <cstring>
#include <stdexcept>

// Prepares what a board starts from (clock, EEPROM, backup RAM or a loaded state) and writes the
// recording of its run. A recording copies the clock and memories into its header when it starts,
// so they have to be filled in before that; frame entries follow. The state loaders turn a
// standard exception into `load_error` and set `resume` only after the load returned. The two that
// are handed a recording also end it, since its header would no longer describe the start.
// Messages go through this function, whose flush makes a line on standard output show at once.
void print_line(const LinePrinter& print, const std::string& line) {
    if (print) {
        print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

namespace {

// Low byte first whatever the machine's own order: 0x1234 in 2 bytes gives 34 12. `bytes` may be 8
// at most, as a wider shift is undefined.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Years are counted from March, so a leap day falls at the end of its year and shifts no later
// month. 1970-01-01 becomes year 1969, era 4, year 369 of the era and day 306; that is 584388 +
// 135080 - 719468 = 0 days.
int64_t seconds_of_civil(int64_t year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 of a Gregorian date, counted in 400-year eras from 0000-03-01.
    year -= month <= 2;
    // The 399 makes the division round down for negative years: -1 belongs to era -1, where plain
    // division would give 0 and a negative `yoe`.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // March counts as month 0, and the fraction yields the days before each month: 0 for March, 31
    // for April, 306 for January.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// `tm_year` counts from 1900 and `tm_mon` from 0, hence the two corrections. As local time is
// used, the value jumps when daylight saving time changes.
int64_t board_clock_at(std::time_t moment) {
    std::tm local{};
    if (!localtime_r(&moment, &local)) return 0;
    return seconds_of_civil(int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, local.tm_sec);
}

int64_t board_clock_now() { return board_clock_at(std::time(nullptr)); }

void apply_slot_memories(EepromWords& eeprom, std::span<uint8_t> backup_ram,
                         const std::vector<uint8_t>& slot_eeprom, const std::vector<uint8_t>& slot_backup) {
    // Copied as raw memory, with no byte swap, unlike the room's image below. The two images are
    // checked apart, so a bad one doesn't keep the other from being used.
    if (slot_eeprom.size() == kEepromBytes) std::memcpy(eeprom.data(), slot_eeprom.data(), kEepromBytes);
    if (slot_backup.size() == kBackupRamBytes && backup_ram.size() == kBackupRamBytes)
        std::memcpy(backup_ram.data(), slot_backup.data(), kBackupRamBytes);
}

// Both memories are overwritten in every case, so nothing of the slot's own contents is carried
// into a network game, even when the room's images are absent or of the wrong size.
void apply_room_memories(EepromWords& eeprom, std::span<uint8_t> backup_ram,
                         std::span<const uint8_t> room_eeprom, const std::vector<uint8_t>* room_backup) {
    if (room_eeprom.size() == kEepromBytes) {
        // Built by shifts, so the result doesn't depend on the machine's byte order: the bytes 12
        // 34 become 0x1234.
        for (size_t i = 0; i < eeprom.size(); ++i)
            eeprom[i] = static_cast<uint16_t>(room_eeprom[2 * i] << 8 | room_eeprom[2 * i + 1]);
    } else {
        eeprom.fill(0xFFFF);
    }
    if (room_backup && room_backup->size() == kBackupRamBytes && backup_ram.size() == kBackupRamBytes)
        std::memcpy(backup_ram.data(), room_backup->data(), kBackupRamBytes);
    else
        std::memset(backup_ram.data(), 0, backup_ram.size());
}

std::string numbered_record_path(const std::string& path, uint64_t count) {
    if (count <= 1) return path;
    // Only the file name's dot: a dot in a folder's name is no extension, and numbering before it
    // would name a folder that does not exist. A leading dot names a hidden file, not an extension.
    const size_t slash = path.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    std::string mark(1, '-');
    mark += std::to_string(count);
    // With "a.tar.gz" and count 2 the last dot counts, giving "a.tar-2.gz"; ".rec" has its dot at
    // the start of the name and becomes ".rec-2".
    if (dot == std::string::npos || dot <= name) return path + mark;
    return path.substr(0, dot) + mark + path.substr(dot);
}

// Taking 8 bytes a step gives other values than the usual bytewise FNV-1a. The hashes are stored
// in recordings, so a change here would make old ones disagree.
uint64_t ram_hash(std::span<const uint8_t> ram) {
    uint64_t h = 0xcbf29ce484222325ull;
    const size_t words = ram.size() / 8;
    for (size_t i = 0; i < words; ++i) {
        uint64_t w = 0;
        // `memcpy` because the span need not be aligned for 64-bit reads.
        std::memcpy(&w, ram.data() + 8 * i, 8);  // x86-64: already little-endian
        h = (h ^ w) * 0x100000001b3ull;
    }
    return h;
}

// The header is 148 bytes plus the backup RAM: 8 of magic, 8 of clock, 128 of EEPROM and 4 of
// length. With the full 131072 bytes the first frame entry is at 131220.
std::unique_ptr<BoardRecording> BoardRecording::start(const std::string& path, int64_t clock_seconds,
                                                      const EepromWords& eeprom,
                                                      std::span<const uint8_t> backup_ram) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    std::vector<uint8_t> header(kMagic, kMagic + 8);
    put_le(header, static_cast<uint64_t>(clock_seconds), 8);
    for (uint16_t w : eeprom) put_le(header, w, 2);
    put_le(header, backup_ram.size(), 4);
    header.insert(header.end(), backup_ram.begin(), backup_ram.end());
    // Takes over the file before the write, so the early return on a short write closes it through
    // the destructor. The partly written file stays on the disk.
    std::unique_ptr<BoardRecording> r(new BoardRecording(f, path));
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return nullptr;
    return r;
}

BoardRecording::~BoardRecording() { close(); }

// Can be called again, and the destructor does so: the null pointer marks the file as closed, and
// `write_frame` then does nothing.
void BoardRecording::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

// Also false after `close`. Since `write_frame` reports no failure itself, this is where a failed
// write shows.
bool BoardRecording::good() const { return file_ && !std::ferror(file_); }

void BoardRecording::write_frame(uint64_t frame, const uint8_t inputs[4], std::span<const uint8_t> ram) {
    if (!file_) return;
    // Room for both entries: 'H' takes 1 + 4 + 8 = 13 bytes and 'I' takes 1 + 4 + 4 = 9. Frame 120
    // writes 22 bytes, frame 121 only 9.
    uint8_t entry[13 + 9];
    size_t n = 0;
    // The file holds the low 32 bits of the frame, while the test for a hash uses the full count.
    const uint32_t f32 = static_cast<uint32_t>(frame);
    if (frame % 60 == 0) {
        entry[n++] = 'H';
        for (int i = 0; i < 4; ++i) entry[n++] = static_cast<uint8_t>(f32 >> (8 * i));
        const uint64_t h = ram_hash(ram);
        for (int i = 0; i < 8; ++i) entry[n++] = static_cast<uint8_t>(h >> (8 * i));
    }
    entry[n++] = 'I';
    for (int i = 0; i < 4; ++i) entry[n++] = static_cast<uint8_t>(f32 >> (8 * i));
    for (int i = 0; i < 4; ++i) entry[n++] = inputs[i];
    std::fwrite(entry, 1, n, file_);
}

std::unique_ptr<BoardRecording> start_board_recording(const std::string& record_path, uint64_t count,
                                                      int64_t clock_seconds, const EepromWords& eeprom,
                                                      std::span<const uint8_t> backup_ram,
                                                      const LinePrinter& print) {
    const std::string path = numbered_record_path(record_path, count);
    auto r = BoardRecording::start(path, clock_seconds, eeprom, backup_ram);
    if (!r) {
        print_line(print, "quarrend: can't record to " + path + "\n");
        return nullptr;
    }
    print_line(print, "quarrend: recording to " + path + "\n");
    return r;
}

namespace {

// Does nothing, and says nothing, when no recording was open.
void end_recording_for_state(std::unique_ptr<BoardRecording>& recording, const LinePrinter& print) {
    if (!recording) return;
    recording->close();
    recording.reset();
    print_line(print, "quarrend: not recording (a recording starts at power-on)\n");
}

}  // namespace

namespace {

const char* const kOtherVersion = " (a save from another version of the game, or from before saves said theirs: tried)";

void loaded_line(const std::string& path, uint64_t frame, bool other_version, const LinePrinter& print) {
    print_line(print, "quarrend: loaded " + path + " (frame " + std::to_string(frame) + ")" + (other_version ? kOtherVersion : "") +
                   "\n");
}

}  // namespace

StartState load_state_file(const std::string& path, SaveFileParser* parser,
                           const std::function<uint64_t(std::span<const uint8_t>)>& load,
                           uint64_t build_hash, std::unique_ptr<BoardRecording>& recording,
                           const LinePrinter& print) {
    StartState out;
    try {
        std::vector<uint8_t> bytes;
        if (platform::FileRead r = platform::read_regular_file(path, saves::kMaxStateFileBytes, bytes); !r)
            throw std::runtime_error(r.error);
        if (!parser) throw std::runtime_error("this build reads no save files yet");
        SavedBoardState saved = parser->parse(std::move(bytes));
        // `load` must throw to refuse a state; whatever it returns counts as a frame number.
        const uint64_t frame = load(saved.board_state);
        // An optional without a value equals no number, so a save that lacks its tag or hash
        // counts as another version. It is loaded all the same; only the message differs.
        const bool ours = saved.build_tag == kSaveBuildTag && saved.build_hash == build_hash;
        loaded_line(path, frame, !ours, print);
        out.resume = true;
    } catch (const std::exception& e) {
        out.load_error = path + ": " + e.what();
        print_line(print, "quarrend: can't load " + out.load_error + "\n");
    }
    // Reached after a failed load as well, so the recording ends either way.
    end_recording_for_state(recording, print);
    return out;
}

StartState load_checked_state(const std::string& path, std::span<const uint8_t> state, bool other_version,
                              const std::function<uint64_t(std::span<const uint8_t>)>& load,
                              std::unique_ptr<BoardRecording>& recording, const LinePrinter& print) {
    StartState out;
    try {
        // `load` runs before the line is printed, so a throw leaves only the "can't load" message.
        loaded_line(path, load(state), other_version, print);
        out.resume = true;
    } catch (const std::exception& e) {
        out.load_error = path + ": " + e.what();
        print_line(print, "quarrend: can't load " + out.load_error + "\n");
    }
    end_recording_for_state(recording, print);
    return out;
}

// Prints nothing on success and leaves recordings alone; the frame count that `load` returns is
// not used.
StartState load_host_state(std::vector<uint8_t> state,
                           const std::function<uint64_t(std::span<const uint8_t>)>& load,
                           const LinePrinter& print) {
    StartState out;
    try {
        load(state);
        out.resume = true;
    } catch (const std::exception& e) {
        out.load_error = "the host's state: " + std::string(e.what());
        print_line(print, "quarrend: can't run on from " + out.load_error + "\n");
    }
    return out;
}
