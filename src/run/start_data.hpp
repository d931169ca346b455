// What a board starts from: its clock (the local wall-clock time counted as if it were UTC), its
// EEPROM and backup RAM (the slot's images from the last run, or the room's in a network game),
// the start state ("--load-state" for board 0 in single play), and the recording of a single-play
// run from power-on ("QRDREC1": the start data, then an input entry every frame and a RAM hash
// every 60 frames).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr size_t kEepromBytes = 128;
inline constexpr size_t kBackupRamBytes = 131072;

using EepromWords = std::array<uint16_t, 64>;
using LinePrinter = std::function<void(const std::string&)>;  // null: standard output
// The line to the printer, or to standard output (flushed) when there is none.
void print_line(const LinePrinter& print, const std::string& line);

// Seconds from 1970 to the broken-down time in the proleptic Gregorian calendar, no zone applied.
int64_t seconds_of_civil(int64_t year, int month, int day, int hour, int minute, int second);
// The board clock's start value for a moment: its local time read as UTC; 0 when it has none.
int64_t board_clock_at(std::time_t moment);
int64_t board_clock_now();

// The slot's images from the last run, taken when their sizes are right (any other size leaves
// the power-on contents). The EEPROM image is the words in the board's own order.
void apply_slot_memories(EepromWords& eeprom, std::span<uint8_t> backup_ram,
                         const std::vector<uint8_t>& slot_eeprom, const std::vector<uint8_t>& slot_backup);
// A network game's images: the room's EEPROM as big-endian byte pairs (erased, 0xFFFF, unless it
// is 128 bytes) and the room's backup RAM (zeros unless it is 131,072 bytes).
void apply_room_memories(EepromWords& eeprom, std::span<uint8_t> backup_ram,
                         std::span<const uint8_t> room_eeprom, const std::vector<uint8_t>* room_backup);

// The path of the count-th recording of a process: "-count" before the extension of the file
// name (run.bin: run-2.bin), or at the end without one (runs/rec, my.dir/rec: runs/rec-2,
// my.dir/rec-2). The first keeps the path.
std::string numbered_record_path(const std::string& path, uint64_t count);

// FNV-1a over 64-bit little-endian words of the RAM (whole words only).
uint64_t ram_hash(std::span<const uint8_t> ram);

// The single-play recording of board 0.
class BoardRecording {
public:
    static constexpr char kMagic[8] = {'Q', 'R', 'D', 'R', 'E', 'C', '1', 0};

    // Opens (replacing) the file and writes the header; null when it can't be opened.
    static std::unique_ptr<BoardRecording> start(const std::string& path, int64_t clock_seconds,
                                                 const EepromWords& eeprom, std::span<const uint8_t> backup_ram);
    ~BoardRecording();
    BoardRecording(const BoardRecording&) = delete;
    BoardRecording& operator=(const BoardRecording&) = delete;

    // One frame's entries: a RAM hash ('H') when the frame is a multiple of 60, then the inputs
    // used for it ('I').
    void write_frame(uint64_t frame, const uint8_t inputs[4], std::span<const uint8_t> ram);
    bool good() const;
    void close();
    const std::string& path() const { return path_; }

private:
    BoardRecording(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    std::FILE* file_;
    std::string path_;
};

// Starts the recording of the count-th recorded run with its messages; null when none.
std::unique_ptr<BoardRecording> start_board_recording(const std::string& record_path, uint64_t count,
                                                      int64_t clock_seconds, const EepromWords& eeprom,
                                                      std::span<const uint8_t> backup_ram,
                                                      const LinePrinter& print = {});

// The save-file parser (save states bring the real one): checks the file and gives its board
// state and the build that wrote it. Throws std::exception on a bad file.
struct SavedBoardState {
    std::vector<uint8_t> board_state;
    std::optional<uint32_t> build_tag;
    std::optional<uint64_t> build_hash;
};
class SaveFileParser {
public:
    virtual ~SaveFileParser() = default;
    virtual SavedBoardState parse(std::vector<uint8_t> file) = 0;
};

// The outcome of reading a start state.
struct StartState {
    bool resume = false;     // the board continues a loaded state
    std::string load_error;  // not empty: the run fails with it
};

// Board 0's "--load-state" file: read, parsed, loaded into the board by `load` (which gives the
// frame count after the load). Prints "loaded" or "can't load"; a recording open until now is
// closed, since a recording starts at power-on. A null parser fails every load.
StartState load_state_file(const std::string& path, SaveFileParser* parser,
                           const std::function<uint64_t(std::span<const uint8_t>)>& load,
                           uint64_t build_hash, std::unique_ptr<BoardRecording>& recording,
                           const LinePrinter& print = {});
// A state checked already (a load during the game): its verified stream, loaded without reading
// the file again, with the same lines as a file's.
StartState load_checked_state(const std::string& path, std::span<const uint8_t> state, bool other_version,
                              const std::function<uint64_t(std::span<const uint8_t>)>& load,
                              std::unique_ptr<BoardRecording>& recording, const LinePrinter& print = {});
// A network game's start state from the host: a raw board state, no file header.
StartState load_host_state(std::vector<uint8_t> state,
                           const std::function<uint64_t(std::span<const uint8_t>)>& load,
                           const LinePrinter& print = {});

// The save's build tag that goes with this build's hash.
inline constexpr uint32_t kSaveBuildTag = 6;
